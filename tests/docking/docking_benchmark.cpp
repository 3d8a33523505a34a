// Printed figures, no timed assertions: how long a dock request takes from
// the post to the window sitting in a visible container, beside the least
// container that can take a window in and beside the container's own
// docking steps made as plain calls (both floor_container.exe), and how long
// the container's relayout and repaint take with many tabs.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/docking/docking_support.h"
#include "tests/docking/floor_container.h"
#include "tests/fixtures/explorer/fixture_client.h"

namespace {

using vm::test::ChildProcess;
using vm::test::ContainerProgram;
using vm::test::ExplorerFixture;

double Ms(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) /
         static_cast<double>(f.QuadPart);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Polls without the 20 ms sleep of PumpUntil, for a finer clock.
template <typename Condition>
bool WaitTight(Condition done, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (GetTickCount64() < deadline) {
    vm::test::RunUntilIdle();
    if (done()) return true;
    Sleep(0);
  }
  return false;
}

LARGE_INTEGER Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t;
}

// The bare parts of a container's relayout after a size change, made by
// this thread with nothing else: a window of the system tab control with
// `tabs` tabs of its own class, resized with its frame and repainted, and one
// sheet holding a folder window of another process, both resized to the
// page area (the folder window queued to its thread, as the container does).
// Returns the median of 20 size changes, each until the strip is painted.
struct BareParts {
  double tabs_painted = 0;   // the tab control resized and repainted alone
  double sheet_resized = 0;  // the sheet and its foreign window alone
  double both = 0;
};
BareParts MeasureBareParts(HWND foreign, int tabs, RECT home) {
  BareParts parts;
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_TAB_CLASSES};
  InitCommonControlsEx(&icc);
  HWND frame = CreateWindowExW(0, L"STATIC", L"bare parts", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                               home.left, home.top, home.right - home.left, home.bottom - home.top,
                               nullptr, nullptr, nullptr, nullptr);
  if (frame == nullptr) return parts;
  RECT client{};
  GetClientRect(frame, &client);
  HWND tab_control = CreateWindowExW(
      0, WC_TABCONTROLW, L"",
      WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TCS_FIXEDWIDTH | TCS_SINGLELINE,
      0, 0, client.right, client.bottom, frame, nullptr, nullptr, nullptr);
  for (int i = 0; i < tabs; ++i) {
    std::wstring text = L"Folder " + std::to_wstring(i + 1);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    SendMessageW(tab_control, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
  HWND sheet = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 10,
                               10, tab_control, nullptr, nullptr, nullptr);
  SetParent(foreign, sheet);
  ShowWindow(foreign, SW_SHOWNA);
  vm::test::RunUntilIdle();
  auto page_area = [&] {
    RECT r{};
    GetClientRect(tab_control, &r);
    TabCtrl_AdjustRect(tab_control, FALSE, &r);
    return r;
  };
  auto run = [&](bool paint_tabs, bool move_sheet) {
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
      const LARGE_INTEGER t0 = Now();
      SetWindowPos(frame, nullptr, 0, 0, home.right - home.left + (i % 2 == 0 ? 40 : 0),
                   home.bottom - home.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      GetClientRect(frame, &client);
      SetWindowPos(tab_control, nullptr, 0, 0, client.right, client.bottom,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      if (move_sheet) {
        const RECT r = page_area();
        SetWindowPos(sheet, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowPos(foreign, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS | SWP_ASYNCWINDOWPOS);
      }
      if (paint_tabs) {
        InvalidateRect(tab_control, nullptr, FALSE);
        UpdateWindow(tab_control);
      }
      ms.push_back(Ms(t0, Now()));
      vm::test::RunUntilIdle();
    }
    return Median(ms);
  };
  parts.tabs_painted = run(true, false);
  parts.sheet_resized = run(false, true);
  parts.both = run(true, true);
  SetParent(foreign, nullptr);
  DestroyWindow(frame);
  return parts;
}

// The container's docking path against two floors: the same fixture
// windows, the same machine, the same moments. The least container takes a
// window in with nothing but what docking needs; the steps floor makes the
// container's own docking steps (the frame change, with the window's layout
// it sets off, the IPC commands, WM_ACTIVATE) as plain calls, which tells the
// cost of the steps from the cost of the container's way of making them.
// Each round docks one window into each, in turns (which goes first
// rotates), from the post of the request to the window shown in its sheet
// in a visible container; between two docks the container finishes what
// its dock started (layout, caption, activation), so that none measures
// another's work.
TEST(DockingBenchmark, DockLatencyBesideTheLeastContainer) {
  constexpr int kRounds = 20;
  constexpr int kWays = 3;  // one fixture process holds at most 64 windows
  std::vector<std::wstring> captions;
  for (int i = 0; i < kWays * kRounds; ++i) captions.push_back(L"Folder " + std::to_wstring(i + 1));
  auto explorer = ExplorerFixture::Start(captions, 60000);
  ASSERT_NE(explorer, nullptr);
  const std::vector<HWND> windows = explorer->OpenWindows();
  ASSERT_EQ(windows.size(), captions.size());

  ContainerProgram program;
  ASSERT_TRUE(program.Start());
  namespace fc = vm::test::floor_container;
  ChildProcess floor_process(vm::test::TestPath(L"floor_container.exe"), L"");
  ASSERT_TRUE(floor_process.started());
  HWND floor_main = nullptr;
  ASSERT_TRUE(vm::test::PumpUntil(
      [&] { return (floor_main = FindWindowW(fc::kMainClass, nullptr)) != nullptr; }, 10000));

  auto in = [](HWND w) { return ContainerProgram::IsDocked(w) && IsWindowVisible(w) != FALSE; };
  std::vector<double> container_ms, floor_ms, steps_ms;
  HWND container = nullptr;
  for (int round = 0; round < kRounds; ++round) {
    auto dock_container = [&](HWND window) {
      const LARGE_INTEGER t0 = Now();
      program.PostDock(window);
      ASSERT_TRUE(WaitTight([&] { return in(window); }, 10000));
      container_ms.push_back(Ms(t0, Now()));
      container = ContainerProgram::ContainerOf(window);
      // Idle again: its queue is empty once it paints.
      ASSERT_TRUE(ContainerProgram::Repaints(container, 10000));
    };
    auto dock_floor = [&](HWND window, UINT request, std::vector<double>& times) {
      const LARGE_INTEGER t0 = Now();
      PostMessageW(floor_main, request, reinterpret_cast<WPARAM>(window), 0);
      ASSERT_TRUE(WaitTight([&] { return in(window); }, 10000));
      times.push_back(Ms(t0, Now()));
    };
    for (int turn = 0; turn < kWays; ++turn) {
      const HWND window = windows[kWays * round + turn];
      switch ((round + turn) % kWays) {
        case 0:
          dock_container(window);
          break;
        case 1:
          dock_floor(window, fc::kFloorDockMessage, floor_ms);
          break;
        default:
          dock_floor(window, fc::kFloorStepsDockMessage, steps_ms);
          break;
      }
      if (HasFatalFailure()) return;
    }
  }
  auto figures = [](const std::vector<double>& v) {
    char text[96];
    std::snprintf(text, sizeof text, "median %.1f ms (first %.1f, max %.1f)", Median(v), v.front(),
                  *std::max_element(v.begin(), v.end()));
    return std::string(text);
  };
  const double mine = Median(container_ms);
  const double least = Median(floor_ms);
  const double steps = Median(steps_ms);
  std::printf(
      "dock latency over %d windows each: container %s, least container %s; ratio %.2f (goal 1.5 "
      "or less)\n"
      "  beside the container's own docking steps made directly (%s): ratio %.2f\n",
      kRounds, figures(container_ms).c_str(), figures(floor_ms).c_str(),
      least > 0 ? mine / least : 0.0, figures(steps_ms).c_str(), steps > 0 ? mine / steps : 0.0);

  PostMessageW(program.main(), vm::names::WM_TC_UNDOCKALL, 0, 0);
  EXPECT_EQ(program.process().WaitExit(60000), 0u);
}

TEST(DockingBenchmark, DockLatencyAndRelayout) {
  // Two fixture processes: one holds at most 64 windows.
  constexpr int kWindows = 100;
  std::vector<std::unique_ptr<ExplorerFixture>> explorers;
  std::vector<HWND> windows;
  for (int first : {0, kWindows / 2}) {
    std::vector<std::wstring> captions;
    for (int i = first; i < first + kWindows / 2; ++i) {
      captions.push_back(L"Folder " + std::to_wstring(i + 1));
    }
    explorers.push_back(ExplorerFixture::Start(captions, 60000));
    ASSERT_NE(explorers.back(), nullptr);
    for (HWND w : explorers.back()->OpenWindows()) windows.push_back(w);
  }
  ASSERT_EQ(windows.size(), static_cast<std::size_t>(kWindows));
  ContainerProgram program;
  ASSERT_TRUE(program.Start());

  // Each request is posted once the previous window is docked, as windows
  // arrive one after the other; the container may still be finishing the
  // previous dock (its relayout and repaint), which counts.
  std::vector<double> docks;
  HWND container = nullptr;
  for (HWND w : windows) {
    const LARGE_INTEGER t0 = Now();
    program.PostDock(w);
    ASSERT_TRUE(WaitTight([&] { return ContainerProgram::IsDocked(w); }, 10000));
    docks.push_back(Ms(t0, Now()));
    container = ContainerProgram::ContainerOf(w);
  }
  // The cost grows with the tabs already there (the strip repaints them all).
  std::printf(
      "dock latency over %zu windows: median %.1f ms (first 20: %.1f ms), first %.1f ms, max %.1f "
      "ms\n",
      docks.size(), Median(docks), Median({docks.begin(), docks.begin() + 20}), docks.front(),
      *std::max_element(docks.begin(), docks.end()));

  HWND strip = FindWindowExW(container, nullptr, L"TUnicodePageControl", nullptr);
  ASSERT_NE(strip, nullptr);
  // Waits until the container painted its strip: only its WM_PAINT, from its
  // queue, empties the update region.
  auto painted = [&] {
    return WaitTight([&] { return GetUpdateRect(strip, nullptr, FALSE) == FALSE; }, 5000);
  };
  ASSERT_TRUE(painted());
  RECT home{};
  GetWindowRect(container, &home);
  DWORD_PTR r = 0;

  // Relayout and repaint after a size change: the container grows or shrinks
  // by a few pixels (tab widths, "+" button, page area and the active docked
  // window change), lays out (a sent request, handled at once) and repaints
  // the whole strip.
  std::vector<double> resized;
  for (int i = 0; i < 20; ++i) {
    const LARGE_INTEGER t0 = Now();
    SetWindowPos(container, nullptr, 0, 0, home.right - home.left + (i % 2 == 0 ? 40 : 0),
                 home.bottom - home.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageTimeoutW(container, vm::names::WM_TC_RELAYOUT, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
    InvalidateRect(strip, nullptr, FALSE);
    ASSERT_TRUE(painted());
    resized.push_back(Ms(t0, Now()));
  }
  // The same without a change: a relayout request and a full repaint.
  std::vector<double> unchanged;
  for (int i = 0; i < 20; ++i) {
    const LARGE_INTEGER t0 = Now();
    SendMessageTimeoutW(container, vm::names::WM_TC_RELAYOUT, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
    InvalidateRect(strip, nullptr, FALSE);
    ASSERT_TRUE(painted());
    unchanged.push_back(Ms(t0, Now()));
  }
  std::printf(
      "relayout + repaint with %d tabs: median %.2f ms after a size change, %.2f ms "
      "unchanged\n",
      kWindows, Median(resized), Median(unchanged));

  // Beside it, the same size change made of its bare parts by this thread,
  // with a folder window no container holds.
  HWND spare = explorers.back()->Open(L"Bare parts", 30000);
  ASSERT_NE(spare, nullptr);
  const BareParts bare = MeasureBareParts(spare, kWindows, home);
  std::printf(
      "bare parts of that size change: system tab control with %d tabs resized and painted "
      "%.2f ms, one sheet with a foreign window resized %.2f ms, both %.2f ms; "
      "the container's relayout is %.2fx the bare parts (goal 1.2x)\n",
      kWindows, bare.tabs_painted, bare.sheet_resized, bare.both,
      bare.both > 0 ? Median(resized) / bare.both : 0.0);

  // Giving back 100 windows of another process costs several bounded calls
  // each; on a busy machine that alone can take half a minute. The bound
  // only keeps a stuck program from holding the run.
  const LARGE_INTEGER undock_start = Now();
  PostMessageW(program.main(), vm::names::WM_TC_UNDOCKALL, 0, 0);
  EXPECT_EQ(program.process().WaitExit(90000), 0u);
  std::printf("undock-all of %d windows and exit: %.0f ms\n", kWindows, Ms(undock_start, Now()));
}

}  // namespace
