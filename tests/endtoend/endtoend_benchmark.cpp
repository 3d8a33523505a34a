// Printed figures, no timed assertions: how fast a folder window becomes a
// tab by itself, end to end (our control program, its hook host, the hook
// library in the explorer.exe fixture, the container program), with the
// container program already running and started cold for each window; beside
// them, measured in the same run, how fast the same folder window appears
// with nothing of ours running, what a dock request posted straight to the
// container takes and what creating and showing a window of a class no rule
// names costs the window's thread. Each step of the way in is timed by the
// process that takes it (the dock trace, common/dock_trace.h).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/dock_trace.h"
#include "tests/endtoend/chain_harness.h"

namespace vm::test {
namespace {

constexpr int kRuns = 20;

double TicksToMs(std::int64_t ticks) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(f.QuadPart);
}

std::int64_t Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

struct Summary {
  double median = 0, p95 = 0, max = 0;
};
Summary Summarise(std::vector<double> v) {
  Summary s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p95 = v[std::min(v.size() - 1, (v.size() * 95 + 99) / 100 - 1)];
  s.max = v.back();
  return s;
}

// How long a window was shown as a top-level window (parent the desktop)
// before `until`, from the fixture's visibility records.
std::int64_t VisibleTopLevelTicks(const ExplorerFixture& explorer, HWND w, std::int64_t until) {
  const auto desktop = reinterpret_cast<ULONG_PTR>(GetDesktopWindow());
  std::int64_t total = 0, shown_since = 0;
  for (const auto& r : explorer.VisibilityOf(w)) {
    if (r.time > until) break;
    if (shown_since != 0) {
      total += r.time - shown_since;
      shown_since = 0;
    }
    if (r.visible != 0 && (r.parent == desktop || r.parent == 0)) shown_since = r.time;
  }
  if (shown_since != 0) total += until - shown_since;
  return total;
}

// Polls without the 20 ms sleep of PumpUntil, for a finer clock: the
// moment `w` is a tab of a visible container (shown, when it is shown at
// all within the bound), 0 when it never is.
std::int64_t WaitDocked(HWND w) {
  const ULONGLONG deadline = GetTickCount64() + kChainBound;
  std::int64_t docked_at = 0;
  while (GetTickCount64() < deadline) {
    RunUntilIdle();
    if (IsDocked(w)) {
      if (docked_at == 0) docked_at = Now();
      if (IsWindowVisible(w)) return Now();
      if (TicksToMs(Now() - docked_at) > 2000) return docked_at;
    }
    Sleep(0);
  }
  return docked_at;
}

// The trace the processes on the way in write their steps into, made before
// any of them starts.
class DockTrace {
 public:
  static constexpr std::uint32_t kCapacity = 32768;
  DockTrace() {
    const DWORD size =
        static_cast<DWORD>(sizeof(DockTraceHeader) + kCapacity * sizeof(DockTraceRecord));
    mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                      kDockTraceMappingName));
    if (!mapping_) return;
    view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    if (auto* header = Header()) {
      header->capacity = kCapacity;
      header->magic = kDockTraceMagic;
    }
  }
  bool ok() const { return Header() != nullptr; }
  std::uint32_t Overflow() const {
    const LONG n = Header() != nullptr ? static_cast<LONG>(Header()->count) : 0;
    return n > static_cast<LONG>(kCapacity) ? static_cast<std::uint32_t>(n) - kCapacity : 0;
  }
  // The first moment each step was noted for `w` at or after `since`; 0 for
  // a step not taken.
  std::array<std::int64_t, static_cast<int>(DockStep::Last) + 1> StepsOf(HWND w,
                                                                         std::int64_t since) const {
    std::array<std::int64_t, static_cast<int>(DockStep::Last) + 1> at{};
    const DockTraceHeader* header = Header();
    if (header == nullptr) return at;
    const LONG claimed = header->count;
    const LONG count = std::min<LONG>(claimed, static_cast<LONG>(kCapacity));
    const auto* records = reinterpret_cast<const DockTraceRecord*>(header + 1);
    for (LONG i = 0; i < count; ++i) {
      const DockTraceRecord& r = records[i];
      const std::uint32_t step = r.step;
      if (step == 0 || step > static_cast<std::uint32_t>(DockStep::Last)) continue;
      if (r.window != reinterpret_cast<std::uintptr_t>(w) || r.ticks < since) continue;
      if (at[step] == 0 || r.ticks < at[step]) at[step] = r.ticks;
    }
    return at;
  }

 private:
  DockTraceHeader* Header() const { return static_cast<DockTraceHeader*>(view_.get()); }
  UniqueHandle mapping_;
  UniqueMapView view_;
};

struct WayIn {
  bool docked = false;
  std::int64_t docked_at = 0;
  std::int64_t visible_ticks = 0;
};

struct Sample {
  HWND window;
  std::int64_t created, visible;
};

struct Figures {
  std::vector<double> to_tab, show_to_tab, visible, held;
  std::vector<Sample> samples;
};

// A folder window opened through the fixture, its way into a tab measured.
bool OpenAndMeasure(const ExplorerFixture& explorer, const std::wstring& caption,
                    StartedContainer& container, Figures& into, HWND* opened = nullptr) {
  HWND w = explorer.Open(caption, kChainBound);
  if (w == nullptr) {
    std::printf(
        "  %ls: the fixture's window thread did not come back from making the window "
        "within %lu ms\n",
        caption.c_str(), static_cast<unsigned long>(kChainBound));
    return false;
  }
  if (opened != nullptr) *opened = w;
  const std::int64_t docked_at = container.WaitForStart() ? WaitDocked(w) : 0;
  if (docked_at == 0) {
    std::printf("  %ls not docked: %s\n", caption.c_str(), Describe(w).c_str());
    return false;
  }
  const fixture::WindowTimes times = explorer.TimesOf(explorer.IndexOf(w));
  WayIn way{true, docked_at, VisibleTopLevelTicks(explorer, w, docked_at)};
  into.to_tab.push_back(TicksToMs(way.docked_at - times.create_start));
  into.show_to_tab.push_back(TicksToMs(way.docked_at - times.show_start));
  into.visible.push_back(TicksToMs(way.visible_ticks));
  into.held.push_back(TicksToMs(times.shown - times.create_start));
  into.samples.push_back({w, times.create_start, way.docked_at});
  return true;
}

void Print(const char* what, const std::vector<double>& v) {
  const Summary s = Summarise(v);
  std::printf("  %-58s median %7.1f ms  p95 %7.1f ms  max %7.1f ms  (n=%zu)\n", what, s.median,
              s.p95, s.max, v.size());
}

constexpr const char* kStepNames[] = {
    "",
    "rule matched (library)",
    "tab action attached (library)",
    "container program start begun (library)",
    "container program found (library)",
    "dock request posted (library)",
    "dock request received (container)",
    "sheet and tab made (container)",
    "window hidden (worker)",
    "frame styles gone, frame changed (worker)",
    "frame-style filter on (worker)",
    "WM_ACTIVATE answered (worker)",
    "re-parented into the sheet (worker)",
    "properties set (worker)",
    "visibility unblocked (worker)",
    "dock batch done (worker)",
    "tab finished (container)",
    "window sized into its sheet (container)",
    "new container shown (container)",
};
static_assert(std::size(kStepNames) == static_cast<std::size_t>(DockStep::Last) + 1);

// Each step's moment since the window's CreateWindowExW (median over the
// windows that took it) and what it added to the step taken just before it,
// in the order the steps were taken.
void PrintSteps(const char* what, const DockTrace& trace, const Figures& figures) {
  std::printf("Steps of the way in, %s (ms since CreateWindowExW; +ms since the step before):\n",
              what);
  constexpr int kSteps = static_cast<int>(DockStep::Last) + 1;  // the last: seen visible
  std::vector<std::vector<double>> since(kSteps + 1), added(kSteps + 1);
  for (const Sample& s : figures.samples) {
    const auto at = trace.StepsOf(s.window, s.created);
    std::vector<std::pair<std::int64_t, int>> taken;
    for (int step = 1; step < kSteps; ++step) {
      if (at[step] != 0) taken.emplace_back(at[step], step);
    }
    taken.emplace_back(s.visible, kSteps);
    std::stable_sort(taken.begin(), taken.end());
    std::int64_t before = s.created;
    for (const auto& [when, step] : taken) {
      since[step].push_back(TicksToMs(when - s.created));
      added[step].push_back(TicksToMs(when - before));
      before = when;
    }
  }
  std::vector<std::pair<double, int>> order;
  for (int step = 1; step <= kSteps; ++step) {
    if (!since[step].empty()) order.emplace_back(Summarise(since[step]).median, step);
  }
  std::sort(order.begin(), order.end());
  for (const auto& [median, step] : order) {
    const char* name = step < kSteps ? kStepNames[step] : "visible as a tab (seen by the test)";
    std::printf("  %-44s %7.1f  +%6.1f  (n=%zu)\n", name, median, Summarise(added[step]).median,
                since[step].size());
  }
}

// The moment `w` first became visible as a top-level window.
std::int64_t FirstShownTopLevel(const ExplorerFixture& explorer, HWND w) {
  const auto desktop = reinterpret_cast<ULONG_PTR>(GetDesktopWindow());
  for (const auto& r : explorer.VisibilityOf(w)) {
    if (r.visible != 0 && (r.parent == desktop || r.parent == 0)) return r.time;
  }
  return 0;
}

// The same folder windows with nothing of ours running: from
// CreateWindowExW to the moment the window is shown.
struct Bare {
  std::vector<double> shown, held;
};
Bare FolderWindowsWithoutTabs() {
  Bare bare;
  auto explorer = ExplorerFixture::Start({L"Bare warm-up"}, kChainBound);
  if (explorer == nullptr) return bare;
  for (int i = 0; i < kRuns; ++i) {
    HWND w = explorer->Open(L"Bare " + std::to_wstring(i + 1), kChainBound);
    if (w == nullptr) continue;
    const fixture::WindowTimes times = explorer->TimesOf(explorer->IndexOf(w));
    const std::int64_t at = FirstShownTopLevel(*explorer, w);
    if (at != 0) bare.shown.push_back(TicksToMs(at - times.create_start));
    bare.held.push_back(TicksToMs(times.shown - times.create_start));
    explorer->Close(w);
  }
  return bare;
}

TEST(EndToEndBenchmark, FolderWindowToTabWithTheContainerRunningAndStartedCold) {
  InitSharedNames(Deliverable::HookLibrary);
  ASSERT_EQ(FindWindowW(names::kMainWindowClass, L""), nullptr)
      << "a container program runs already: nothing would be measured cold";
  DockTrace trace;
  ASSERT_TRUE(trace.ok()) << "the dock trace could not be made";
  const Bare without_tabs = FolderWindowsWithoutTabs();
  const std::vector<double>& bare = without_tabs.shown;
  ControlProgram control;
  ASSERT_TRUE(control.WaitUntilHooked()) << control.Log();
  // The library's own cost to a window it takes no interest in, before any
  // container runs: a window of a class no rule names, from CreateWindowExW
  // to visible, beside the same with nothing of ours running. A fixture of
  // its own: one holds 64 windows in all.
  std::vector<double> hooked_plain;
  {
    auto hooked = ExplorerFixture::Start({}, kChainBound);
    ASSERT_NE(hooked, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return LibraryIn(hooked->process_id()); }, kChainBound));
    for (int i = 0; i < kRuns; ++i) {
      HWND w = hooked->OpenPlain(L"Hooked plain " + std::to_wstring(i + 1), kChainBound);
      ASSERT_NE(w, nullptr);
      const std::int64_t at = FirstShownTopLevel(*hooked, w);
      if (at != 0)
        hooked_plain.push_back(TicksToMs(at - hooked->TimesOf(hooked->IndexOf(w)).create_start));
      hooked->Close(w);
    }
  }

  StartedContainer container;
  auto explorer = ExplorerFixture::Start({L"Warm-up"}, kChainBound);
  ASSERT_NE(explorer, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return LibraryIn(explorer->process_id()); }, kChainBound));

  // The first window pays for the library's arrival: not counted.
  HWND first = explorer->Window(0);
  ASSERT_TRUE(container.WaitForStart()) << "the container program never started";
  ASSERT_TRUE(PumpUntil([&] { return IsDocked(first); }, kChainBound)) << Describe(first);
  ASSERT_TRUE(explorer->Close(first));
  ASSERT_TRUE(container.WaitEnd());
  container.Reset();

  // Cold: no container program runs when the window is made; its thread
  // starts the program and waits for it.
  // A window that does not make it is counted and cleared away; the run
  // goes on with the next one.
  Figures cold;
  int cold_failures = 0;
  for (int i = 0; i < kRuns; ++i) {
    HWND w = nullptr;
    if (!OpenAndMeasure(*explorer, L"Cold " + std::to_wstring(i + 1), container, cold, &w)) {
      ++cold_failures;
    }
    for (HWND open : explorer->OpenWindows()) explorer->Close(open);
    PumpUntil([&] { return explorer->OpenWindows().empty(); }, kChainBound);
    if (!container.WaitEnd(10000)) {
      std::printf("  the container program outlived its last tab by 10 s: killed\n");
    }
    container.Reset();
  }

  // Warm: the program runs, one window already a tab.
  Figures warm;
  HWND anchor = nullptr;
  {
    Figures ignored;
    ASSERT_TRUE(OpenAndMeasure(*explorer, L"Anchor", container, ignored, &anchor));
  }
  int warm_failures = 0;
  for (int i = 0; i < kRuns; ++i) {
    if (!OpenAndMeasure(*explorer, L"Warm " + std::to_wstring(i + 1), container, warm)) {
      ++warm_failures;
    }
  }

  // The floors of the same run: a window of a class no rule names (the
  // library leaves it alone), created and shown; then docked by a request
  // posted straight to the container, as the library posts it.
  std::vector<double> plain_held, direct;
  for (int i = 0; i < kRuns; ++i) {
    HWND w = explorer->OpenPlain(L"Plain " + std::to_wstring(i + 1), kChainBound);
    ASSERT_NE(w, nullptr);
    const fixture::WindowTimes times = explorer->TimesOf(explorer->IndexOf(w));
    plain_held.push_back(TicksToMs(times.shown - times.create_start));
    const std::int64_t posted = Now();
    PostMessageW(container.main(), names::WM_TC_DOCKWINDOW, reinterpret_cast<WPARAM>(w), 1);
    const std::int64_t docked_at = WaitDocked(w);
    ASSERT_NE(docked_at, 0) << Describe(w);
    direct.push_back(TicksToMs(docked_at - posted));
  }

  std::printf("Folder window to tab, end to end (%d windows each; not docked: %d cold, %d warm):\n",
              kRuns, cold_failures, warm_failures);
  Print("no tabs running: CreateWindowExW to a visible window", bare);
  Print("running, no container yet: no rule's class, to visible", hooked_plain);
  Print("warm: CreateWindowExW to a visible docked tab", warm.to_tab);
  Print("cold: CreateWindowExW to a visible docked tab", cold.to_tab);
  Print("warm: ShowWindow called to a visible docked tab", warm.show_to_tab);
  Print("cold: ShowWindow called to a visible docked tab", cold.show_to_tab);
  Print("direct WM_TC_DOCKWINDOW post to a visible docked tab", direct);
  Print("warm: shown as a top-level window before docked", warm.visible);
  Print("cold: shown as a top-level window before docked", cold.visible);
  Print("warm: window thread in CreateWindowExW..ShowWindow", warm.held);
  Print("cold: window thread in CreateWindowExW..ShowWindow", cold.held);
  Print("no rule's class: window thread in CreateWindowExW..ShowWindow", plain_held);
  Print("no tabs running: window thread in CreateWindowExW..ShowWindow", without_tabs.held);
  const double warm_median = Summarise(warm.to_tab).median;
  const double warm_show_median = Summarise(warm.show_to_tab).median;
  const double direct_median = Summarise(direct).median;
  const double baseline = Summarise(plain_held).median;
  const double plain_p95 = Summarise(plain_held).p95;
  const double bare_median = Summarise(bare).median;
  const double cold_median = Summarise(cold.to_tab).median;
  std::printf("Goals beside the figures:\n");
  std::printf(
      "  tab against window (creation to visible), warm: median %.1f vs %.1f ms = %.2fx "
      "(goal 1.2x), p95 %.1f vs %.1f ms\n",
      warm_median, bare_median, bare_median > 0 ? warm_median / bare_median : 0.0,
      Summarise(warm.to_tab).p95, Summarise(bare).p95);
  std::printf(
      "  tab against window (creation to visible), cold: median %.1f vs %.1f ms = %.2fx "
      "(goal 1.5x), p95 %.1f vs %.1f ms\n",
      cold_median, bare_median, bare_median > 0 ? cold_median / bare_median : 0.0,
      Summarise(cold.to_tab).p95, Summarise(bare).p95);
  std::printf("  warm median within 1.5x of the direct dock: %.1f ms vs %.1f ms = %.2fx\n",
              warm_median, direct_median, direct_median > 0 ? warm_median / direct_median : 0.0);
  // CreateWindowExW..ShowWindow is the window's own making (the fixture's
  // shell view alone takes most of it) and happens with or without us: what
  // the road adds is from the moment the window asks to be shown, when an
  // unhooked window would appear.
  std::printf(
      "  the same from ShowWindow on (what the road adds to the window's own making): "
      "%.1f ms vs %.1f ms = %.2fx\n",
      warm_show_median, direct_median, direct_median > 0 ? warm_show_median / direct_median : 0.0);
  std::printf(
      "  thread held, like against like: warm median %.1f ms vs no rule's class %.1f ms "
      "(%+.1f ms), warm p95 %.1f ms vs %.1f ms (%+.1f ms)\n",
      Summarise(warm.held).median, baseline, Summarise(warm.held).median - baseline,
      Summarise(warm.held).p95, plain_p95, Summarise(warm.held).p95 - plain_p95);
  std::printf("  0 ms shown un-tabbed: warm max %.1f ms, cold max %.1f ms\n",
              Summarise(warm.visible).max, Summarise(cold.visible).max);
  std::printf(
      "  thread held <= baseline + 16 ms: warm max %.1f ms, baseline median %.1f ms "
      "(limit %.1f ms); cold max %.1f ms (includes the program's start)\n",
      Summarise(warm.held).max, baseline, baseline + 16, Summarise(cold.held).max);

  PrintSteps("warm", trace, warm);
  PrintSteps("cold", trace, cold);
  if (trace.Overflow() != 0) std::printf("  (%u trace records did not fit)\n", trace.Overflow());

  // Our control program goes first: it would start a container program
  // killed under it again, to bring its tabs back after the test.
  EXPECT_TRUE(control.Close());
  container.Kill();
}

}  // namespace
}  // namespace vm::test
