// Docking, undocking and the tab behaviour of the real container program,
// with folder windows of the explorer.exe fixture (another process) docked
// the way the hook library asks for Explorer's windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/names.h"
#include "common/tab_commands.h"
#include "tests/docking/docking_support.h"
#include "tests/fixtures/explorer/fixture_client.h"
#include "tests/support/windows_under_test.h"

namespace {

using namespace vm::names;
using vm::test::ContainerProgram;
using vm::test::ExplorerFixture;
using vm::test::Hangs;
using vm::test::HookLibraryNotices;
using vm::test::PumpFor;
using vm::test::PumpUntil;
using vm::test::RectOf;

constexpr DWORD kBound = 10000;
constexpr LONG_PTR kFrameStyles = WS_CAPTION | WS_THICKFRAME | WS_SYSMENU;

LONG_PTR StyleOf(HWND w) { return GetWindowLongPtrW(w, GWL_STYLE); }

int CountOf(const std::vector<vm::fixture::LogRecord>& log, WPARAM wparam) {
  return static_cast<int>(
      std::count_if(log.begin(), log.end(), [&](const auto& r) { return r.wparam == wparam; }));
}

// The sheet of `w` is in the container's strip and shown, and no other shown
// sheet lies above it.
bool OnTop(HWND container, HWND w) {
  HWND sheet = ContainerProgram::SheetOf(w);
  if (sheet == nullptr || GetAncestor(sheet, GA_ROOT) != container || !IsWindowVisible(sheet)) {
    return false;
  }
  for (HWND above = GetWindow(sheet, GW_HWNDPREV); above != nullptr;
       above = GetWindow(above, GW_HWNDPREV)) {
    if (IsWindowVisible(above) && vm::test::ClassOf(above) == kTabSheetClass) return false;
  }
  return true;
}

class DockingTest : public ::testing::Test {
 protected:
  void StartWith(const std::vector<std::wstring>& captions) {
    explorer_ = ExplorerFixture::Start(captions);
    ASSERT_NE(explorer_, nullptr);
    ASSERT_TRUE(program_.Start()) << "no container program, or another one is running";
    notices_ = std::make_unique<HookLibraryNotices>(explorer_->process_id(), program_.main());
    ASSERT_TRUE(notices_->ok());
  }
  // Docks every fixture window in order; all land in one container.
  HWND DockAll() { return program_.DockAll(explorer_->OpenWindows()); }
  HWND W(int i) const { return explorer_->Window(i); }
  HWND Active(HWND container) const { return ContainerProgram::ActiveWindowOf(container); }

  void TearDown() override {
    notices_.reset();
    if (program_.process().Running()) {
      PostMessageW(program_.main(), WM_TC_UNDOCKALL, 0, 0);
      program_.process().WaitExit(kBound);
    }
  }

  std::unique_ptr<ExplorerFixture> explorer_;
  ContainerProgram program_;
  std::unique_ptr<HookLibraryNotices> notices_;
};

TEST_F(DockingTest, ADockedWindowBecomesAFramelessChildOfASheetOfAVisibleContainer) {
  StartWith({L"Documents", L"Music", L"Pictures"});
  HWND container = DockAll();
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(program_.Containers(), std::vector<HWND>{container});
  EXPECT_TRUE(IsWindowVisible(container));

  for (int i = 0; i < 3; ++i) {
    HWND w = W(i);
    SCOPED_TRACE(i);
    EXPECT_NE(ContainerProgram::SheetOf(w), nullptr);
    EXPECT_EQ(StyleOf(w) & kFrameStyles, 0);
    EXPECT_EQ(GetPropW(w, kPropContainerWnd), container);
    EXPECT_EQ(GetPropW(w, kPropMainWnd), program_.main());
    // What the container asked of the window's hook, in order. The window
    // counts as docked once it is in its sheet, a moment before the last
    // request of the dock reaches it.
    std::vector<vm::fixture::LogRecord> log;
    EXPECT_TRUE(PumpUntil([&] {
      log = explorer_->LogFor(w, explorer_->ipc_message());
      return CountOf(log, static_cast<WPARAM>(IpcCommand::UnblockVisibility)) >= 1;
    }));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].wparam, static_cast<WPARAM>(IpcCommand::FilterFrameStyles));
    EXPECT_EQ(log[0].lparam, 1);
    EXPECT_EQ(CountOf(log, static_cast<WPARAM>(IpcCommand::UnblockVisibility)), 1);
  }
  // The last docked window is the active tab; its sheet lies in the strip of
  // the container, the other sheets are parked outside it.
  EXPECT_EQ(Active(container), W(2));
  EXPECT_TRUE(PumpUntil(
      [&] { return GetAncestor(ContainerProgram::SheetOf(W(2)), GA_ROOT) == container; }));
  // Shown by the relayout that follows the dock.
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(W(2)) != FALSE; }));
  // A sheet that stops being active is parked once its window has answered
  // the container, a moment after the dock that replaced it.
  for (int i : {0, 1}) {
    HWND sheet = ContainerProgram::SheetOf(W(i));
    EXPECT_TRUE(PumpUntil([&] {
      return GetAncestor(sheet, GA_PARENT) == GetDesktopWindow() && !IsWindowVisible(W(i));
    })) << "the inactive tab "
        << i << " is still on screen";
  }
  // The active window's client area fills its sheet.
  HWND sheet = ContainerProgram::SheetOf(W(2));
  EXPECT_TRUE(PumpUntil([&] {
    RECT window_client{}, sheet_client{};
    GetClientRect(W(2), &window_client);
    GetClientRect(sheet, &sheet_client);
    return window_client.right == sheet_client.right &&
           window_client.bottom == sheet_client.bottom && sheet_client.right > 0;
  }));
  // The container's caption follows the active tab.
  EXPECT_TRUE(
      PumpUntil([&] { return vm::test::TextOf(container) == L"Pictures - Vellmark Foliant"; }));

  // The window's attempt to give itself a frame back is filtered.
  ASSERT_TRUE(explorer_->GiveFrameBack(W(2)));
  EXPECT_EQ(StyleOf(W(2)) & kFrameStyles, 0);
}

TEST_F(DockingTest, UndockWaitsHalfASecondAndCascadesTheReleasedWindows) {
  StartWith({L"One", L"Two", L"Three"});
  HWND container = DockAll();
  ASSERT_NE(container, nullptr);
  const RECT home = RectOf(container);
  const int step = GetSystemMetrics(SM_CYCAPTION);

  const ULONGLONG start = GetTickCount64();
  program_.PostUndock(W(2));
  ASSERT_TRUE(PumpUntil([&] { return GetPropW(W(2), kPropContainerWnd) == nullptr; }, kBound));
  const ULONGLONG released = GetTickCount64() - start;
  EXPECT_GE(released, 450u) << "not before 500 ms";
  std::printf("released after %llu ms\n", released);

  HWND w = W(2);
  EXPECT_EQ(GetAncestor(w, GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(StyleOf(w) & kFrameStyles, kFrameStyles);
  EXPECT_EQ(GetPropW(w, kPropMainWnd), nullptr);
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(w) != FALSE; }));
  RECT r = RectOf(w);
  EXPECT_EQ(r.left, home.left + step);
  EXPECT_EQ(r.top, home.top + step);
  EXPECT_EQ(r.right - r.left, home.right - home.left);
  auto log = explorer_->LogFor(w, explorer_->ipc_message());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().wparam, static_cast<WPARAM>(IpcCommand::FilterFrameStyles));
  EXPECT_EQ(log.back().lparam, 0) << "the filter goes off when the window goes";
  EXPECT_TRUE(PumpUntil([&] { return Active(container) == W(1); }))
      << "the left neighbour is active";

  // The next one lands one caption height further.
  program_.PostUndock(W(1));
  ASSERT_TRUE(PumpUntil([&] { return GetPropW(W(1), kPropContainerWnd) == nullptr; }, kBound));
  r = RectOf(W(1));
  EXPECT_EQ(r.left, home.left + 2 * step);
  EXPECT_EQ(r.top, home.top + 2 * step);
  EXPECT_TRUE(program_.process().Running());
}

TEST_F(DockingTest, ADockRequestWithinTheHalfSecondKeepsTheWindowDocked) {
  StartWith({L"Stays", L"Other"});
  HWND container = DockAll();
  ASSERT_NE(container, nullptr);
  HWND sheet = ContainerProgram::SheetOf(W(0));
  // Both requests reach the main window in order, the dock one well within
  // the half second.
  program_.PostUndock(W(0));
  program_.PostDock(W(0));
  // A window undocked after them is released half a second later: by then
  // the first one's release would have come too.
  program_.PostUndock(W(1));
  ASSERT_TRUE(PumpUntil([&] { return GetPropW(W(1), kPropContainerWnd) == nullptr; }, kBound));
  EXPECT_TRUE(ContainerProgram::IsDocked(W(0)));
  EXPECT_EQ(ContainerProgram::ContainerOf(W(0)), container);
  EXPECT_EQ(ContainerProgram::SheetOf(W(0)), sheet) << "the same tab, never released";
  EXPECT_EQ(StyleOf(W(0)) & kFrameStyles, 0);
  EXPECT_EQ(CountOf(explorer_->LogFor(W(0), explorer_->ipc_message()),
                    static_cast<WPARAM>(IpcCommand::UnblockVisibility)),
            1)
      << "docked once";
}

TEST_F(DockingTest, TheLastWindowUndockedClosesTheContainerAndEndsTheProgram) {
  StartWith({L"Only"});
  HWND container = DockAll();
  ASSERT_NE(container, nullptr);
  program_.PostUndock(W(0));
  EXPECT_EQ(program_.process().WaitExit(kBound), 0u);
  EXPECT_FALSE(IsWindow(container));
  EXPECT_TRUE(IsWindow(W(0))) << "given back, not closed";
  EXPECT_EQ(StyleOf(W(0)) & kFrameStyles, kFrameStyles);
}

TEST_F(DockingTest, TabCommandsSelectWrapAroundAndIgnoreMissingTabs) {
  StartWith({L"A", L"B", L"C"});
  HWND container = DockAll();
  ASSERT_NE(container, nullptr);
  ASSERT_EQ(Active(container), W(2));

  struct Case {
    WORD command;
    int expected;  // window index active afterwards
    const char* what;
  } cases[] = {
      {vm::CMD_TAB_SELECT1, 0, "Ctrl+1"},
      {vm::CMD_TAB_SELECTLAST, 2, "Ctrl+9 with three tabs selects the third"},
      {vm::CMD_TAB_SELECT1 + 4, 2, "Ctrl+5 with three tabs does nothing"},
      {vm::CMD_TAB_NEXT, 0, "Ctrl+Tab on the last wraps to the first"},
      {vm::CMD_TAB_PREVIOUS, 2, "Ctrl+Shift+Tab on the first wraps to the last"},
      {vm::CMD_TAB_PREVIOUS, 1, "Ctrl+Shift+Tab"},
      {vm::CMD_TAB_SELECT1 + 1, 1, "Ctrl+2 on the active tab"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ContainerProgram::SendCommand(container, c.command)) << c.what;
    // The send returns before the command runs (the container replies at
    // once): wait for its result. Only the active tab's window is on screen,
    // inside the strip.
    auto shown = [&] {
      for (int i = 0; i < 3; ++i) {
        if ((IsWindowVisible(W(i)) != FALSE) != (i == c.expected)) return false;
      }
      return GetAncestor(ContainerProgram::SheetOf(W(c.expected)), GA_ROOT) == container;
    };
    EXPECT_TRUE(PumpUntil([&] { return Active(container) == W(c.expected) && shown(); }, 2000))
        << c.what;
    for (int i = 0; i < 3; ++i) {
      HWND sheet = ContainerProgram::SheetOf(W(i));
      std::printf("  %s: window %d visible %d own-visible %d sheet %p visible %d parent %p\n",
                  c.what, i, IsWindowVisible(W(i)),
                  (GetWindowLongPtrW(W(i), GWL_STYLE) & WS_VISIBLE) != 0, (void*)sheet,
                  IsWindowVisible(sheet), (void*)GetAncestor(sheet, GA_PARENT));
    }
  }
  // Not from an accelerator (high word 0): default handling, nothing selected.
  DWORD_PTR result = 0;
  SendMessageTimeoutW(container, WM_COMMAND, MAKEWPARAM(vm::CMD_TAB_SELECT1, 0), 0,
                      SMTO_ABORTIFHUNG, 2000, &result);
  // Whatever it started has run once the container paints (its queue is empty).
  EXPECT_TRUE(ContainerProgram::Repaints(container, kBound));
  EXPECT_EQ(Active(container), W(1));
}

TEST_F(DockingTest, CtrlWClosesOnlyTheActiveTabAndTheLastTabClosesTheContainer) {
  StartWith({L"A", L"B", L"C"});
  HWND container = DockAll();
  ASSERT_NE(container, nullptr);
  ASSERT_TRUE(ContainerProgram::SendCommand(container, vm::CMD_TAB_SELECT1 + 1));
  ASSERT_TRUE(PumpUntil([&] { return Active(container) == W(1); }));

  ASSERT_TRUE(ContainerProgram::SendCommand(container, vm::CMD_TAB_CLOSE));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(W(1)); }, kBound)) << "the window was closed";
  EXPECT_EQ(explorer_->LogFor(W(1), WM_CLOSE).size(), 1u);
  EXPECT_TRUE(PumpUntil([&] { return Active(container) == W(0); }, kBound))
      << "the left neighbour is active";
  for (int i : {0, 2}) {
    EXPECT_TRUE(IsWindow(W(i)));
    EXPECT_TRUE(explorer_->LogFor(W(i), WM_CLOSE).empty());
    EXPECT_EQ(ContainerProgram::ContainerOf(W(i)), container);
  }
  EXPECT_TRUE(IsWindowVisible(container));

  // Closing tabs until none is left closes the container and ends the program.
  ASSERT_TRUE(ContainerProgram::SendCommand(container, vm::CMD_TAB_CLOSE));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(W(0)); }, kBound));
  ASSERT_TRUE(PumpUntil([&] { return Active(container) == W(2); }, kBound));
  ASSERT_TRUE(ContainerProgram::SendCommand(container, vm::CMD_TAB_CLOSE));
  EXPECT_EQ(program_.process().WaitExit(kBound), 0u);
  EXPECT_FALSE(IsWindow(W(2)));
}

TEST_F(DockingTest, ClosingAContainerClosesEveryWindowAndHandsItsPlaceToTheActiveOne) {
  StartWith({L"A", L"B", L"C"});
  HWND container = DockAll();
  ASSERT_NE(container, nullptr);
  SetWindowPos(container, nullptr, 140, 120, 700, 480, SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(ContainerProgram::Repaints(container, kBound)) << "laid out anew and painted";
  PostMessageW(container, WM_CLOSE, 0, 0);
  EXPECT_EQ(program_.process().WaitExit(kBound), 0u) << "the last container closed";
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(W(i)); }, kBound)) << i;
    EXPECT_EQ(explorer_->LogFor(W(i), WM_CLOSE).size(), 1u) << i;
  }
  // Explorer remembers the last active window's place for its next window.
  EXPECT_EQ(explorer_->LogFor(W(2), WM_EXITSIZEMOVE).size(), 1u);
  EXPECT_TRUE(explorer_->LogFor(W(0), WM_EXITSIZEMOVE).empty());
}

TEST_F(DockingTest, CaptionsFollowTheDockedWindows) {
  StartWith({L"Downloads", L"Videos"});
  HWND container = DockAll();
  ASSERT_NE(container, nullptr);
  const std::size_t notices = notices_->posted();
  ASSERT_TRUE(explorer_->Rename(W(0), L"Desktop"));
  // The notice is on its way to the container once posted, and handled once
  // the container paints (its queue is empty).
  ASSERT_TRUE(PumpUntil([&] { return notices_->posted() > notices; }));
  ASSERT_TRUE(ContainerProgram::Repaints(container, kBound));
  EXPECT_EQ(vm::test::TextOf(container), L"Videos - Vellmark Foliant")
      << "a background tab's caption does not rename the container";
  ASSERT_TRUE(explorer_->Rename(W(1), L"Projects"));
  EXPECT_TRUE(
      PumpUntil([&] { return vm::test::TextOf(container) == L"Projects - Vellmark Foliant"; }));
  ASSERT_TRUE(ContainerProgram::SendCommand(container, vm::CMD_TAB_SELECT1));
  EXPECT_TRUE(
      PumpUntil([&] { return vm::test::TextOf(container) == L"Desktop - Vellmark Foliant"; }));
}

// A docked window whose thread hangs must not hang the container: every call
// into it is bounded, so the container keeps answering and switching tabs.
// Here the hung window is a background tab; the next case hangs the active one.
TEST_F(DockingTest, AHungDockedWindowDoesNotFreezeTheContainer) {
  StartWith({L"Hangs", L"B", L"C"});
  HWND container = DockAll();
  ASSERT_NE(container, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Active(container) == W(2); }));
  ASSERT_TRUE(explorer_->Hang(W(0), 5000));
  ASSERT_TRUE(PumpUntil([&] { return Hangs(W(0)); })) << "the window's thread hangs";
  const ULONGLONG hang_end = GetTickCount64() + 4000;
  ULONGLONG worst = 0;
  int switches = 0;
  const WORD commands[] = {vm::CMD_TAB_PREVIOUS,   vm::CMD_TAB_NEXT,    vm::CMD_TAB_SELECT1 + 1,
                           vm::CMD_TAB_SELECTLAST, vm::CMD_TAB_SELECT1, vm::CMD_TAB_SELECT1 + 1};
  const int expected[] = {1, 2, 1, 2, 0, 1};  // onto the hung tab and away again
  for (int i = 0; i < 6 && GetTickCount64() < hang_end; ++i) {
    const ULONGLONG t0 = GetTickCount64();
    ContainerProgram::PostCommand(container, commands[i]);
    HWND want = W(expected[i]);
    EXPECT_TRUE(
        PumpUntil([&] { return Active(container) == want && OnTop(container, want); }, 3000))
        << "switch " << i;
    EXPECT_TRUE(ContainerProgram::Repaints(container, 3000)) << "switch " << i;
    worst = std::max(worst, GetTickCount64() - t0);
    ++switches;
  }
  // A caption query of the hung window gives up after its bound.
  const ULONGLONG t0 = GetTickCount64();
  PostMessageW(program_.main(), vm::Names().win_event, EVENT_OBJECT_NAMECHANGE,
               reinterpret_cast<LPARAM>(W(0)));
  EXPECT_TRUE(ContainerProgram::Repaints(container, 3000));
  const ULONGLONG caption_ms = GetTickCount64() - t0;
  std::printf("%d switches while a docked window hung; slowest %llu ms; caption refresh %llu ms\n",
              switches, worst, caption_ms);
  EXPECT_EQ(switches, 6);
  EXPECT_LT(worst, 2500u) << "the container waited for the hung window";
  EXPECT_LT(caption_ms, 2500u);
  EXPECT_TRUE(IsWindowVisible(container));
}

// The active tab's window hangs while it has the keyboard focus. Leaving its
// tab must not wait for it (moving the focus out of it would), so its sheet
// stays in the strip below the new active one, and is parked once the
// window answers again; then the chosen tab gets the keyboard.
TEST_F(DockingTest, AHungActiveTabCanBeLeftAndIsParkedOnceItAnswers) {
  StartWith({L"A", L"B", L"Hangs"});
  HWND container = DockAll();
  ASSERT_NE(container, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Active(container) == W(2); }));
  // Narrow enough that the tabs share the width: their width follows the
  // container's.
  SetWindowPos(container, nullptr, 0, 0, 420, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT narrow = RectOf(container);
  ASSERT_TRUE(ContainerProgram::Repaints(container, kBound)) << "laid out and painted";
  // The container's dock is over once it gave the new window the foreground.
  ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == W(2); }, kBound));
  ASSERT_TRUE(explorer_->Hang(W(2), 5000));
  ASSERT_TRUE(PumpUntil([&] { return Hangs(W(2)); })) << "the window's thread hangs";
  const ULONGLONG hang_end = GetTickCount64() + 4000;

  // A size change lays the tabs out anew (their width follows the
  // container's) and sizes the hung window's sheet.
  const ULONGLONG resize_start = GetTickCount64();
  SetWindowPos(container, nullptr, 0, 0, narrow.right - narrow.left + 40,
               narrow.bottom - narrow.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  EXPECT_TRUE(PumpUntil(
      [&] {
        RECT now{};
        GetWindowRect(container, &now);
        return now.right - now.left == narrow.right - narrow.left + 40;
      },
      3000));
  EXPECT_TRUE(ContainerProgram::Repaints(container, 3000));
  const ULONGLONG resize_ms = GetTickCount64() - resize_start;

  struct Step {
    WORD command;
    int expected;
  } steps[] = {{vm::CMD_TAB_SELECT1 + 1, 1},
               {vm::CMD_TAB_SELECT1, 0},
               {vm::CMD_TAB_SELECTLAST, 2},  // back onto the hung tab
               {vm::CMD_TAB_SELECT1 + 1, 1}};
  ULONGLONG worst = 0;
  int switches = 0;
  for (const Step& step : steps) {
    if (GetTickCount64() >= hang_end) break;
    SCOPED_TRACE(step.expected);
    const ULONGLONG t0 = GetTickCount64();
    ContainerProgram::PostCommand(container, step.command);
    HWND want = W(step.expected);
    EXPECT_TRUE(
        PumpUntil([&] { return Active(container) == want && OnTop(container, want); }, 3000));
    EXPECT_TRUE(ContainerProgram::Repaints(container, 3000));
    EXPECT_EQ(ContainerProgram::ActiveWindowOf(container, 3000), want);
    worst = std::max(worst, GetTickCount64() - t0);
    ++switches;
  }
  std::printf(
      "%d switches away from and back to a hung active tab; slowest %llu ms; resize %llu "
      "ms\n",
      switches, worst, resize_ms);
  EXPECT_EQ(switches, 4);
  EXPECT_LT(worst, 2500u) << "the container waited for the hung window";
  EXPECT_LT(resize_ms, 2500u) << "the container waited for the hung window";

  // The hang ends: its sheet is parked, hidden on the desktop, and the active
  // tab's window takes the foreground the hung one kept.
  ASSERT_TRUE(PumpUntil([&] { return !Hangs(W(2)); }, kBound));
  HWND hung_sheet = ContainerProgram::SheetOf(W(2));
  EXPECT_TRUE(PumpUntil([&] {
    return GetAncestor(hung_sheet, GA_PARENT) == GetDesktopWindow() && !IsWindowVisible(hung_sheet);
  }));
  EXPECT_TRUE(OnTop(container, W(1)));
  EXPECT_EQ(Active(container), W(1));
  EXPECT_TRUE(PumpUntil([&] { return GetForegroundWindow() == W(1); }));
}

// A window docked while the active tab's window hangs (with the keyboard
// focus) comes in as the new active tab without waiting for the hung one.
TEST_F(DockingTest, AWindowDockedWhileTheActiveTabHangsComesInAtOnce) {
  StartWith({L"A", L"Hangs"});
  HWND container = DockAll();
  ASSERT_NE(container, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == W(1); }, kBound));
  HWND extra = explorer_->Open(L"New");
  ASSERT_NE(extra, nullptr);
  ASSERT_TRUE(explorer_->Hang(W(1), 5000));
  ASSERT_TRUE(PumpUntil([&] { return Hangs(W(1)); })) << "the window's thread hangs";

  const ULONGLONG t0 = GetTickCount64();
  program_.PostDock(extra);
  EXPECT_TRUE(PumpUntil([&] { return ContainerProgram::IsDocked(extra); }, 3000));
  EXPECT_TRUE(
      PumpUntil([&] { return Active(container) == extra && OnTop(container, extra); }, 3000));
  EXPECT_TRUE(ContainerProgram::Repaints(container, 3000));
  const ULONGLONG dock_ms = GetTickCount64() - t0;
  std::printf("docked while the active tab hung in %llu ms\n", dock_ms);
  EXPECT_LT(dock_ms, 2500u) << "the container waited for the hung window";
  EXPECT_EQ(StyleOf(extra) & (kFrameStyles | WS_CHILD), 0);

  // Once it answers, the hung window's sheet is parked.
  ASSERT_TRUE(PumpUntil([&] { return !Hangs(W(1)); }, kBound));
  HWND hung_sheet = ContainerProgram::SheetOf(W(1));
  EXPECT_TRUE(PumpUntil([&] {
    return GetAncestor(hung_sheet, GA_PARENT) == GetDesktopWindow() && !IsWindowVisible(hung_sheet);
  }));
  EXPECT_TRUE(OnTop(container, extra));
}

// Giving a window back while the active tab's window hangs does not wait
// for the hung one either.
TEST_F(DockingTest, AWindowUndockedWhileTheActiveTabHangsGoesAtOnce) {
  StartWith({L"Goes", L"Hangs"});
  HWND container = DockAll();
  ASSERT_NE(container, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == W(1); }, kBound));
  ASSERT_TRUE(explorer_->Hang(W(1), 5000));
  ASSERT_TRUE(PumpUntil([&] { return Hangs(W(1)); })) << "the window's thread hangs";

  const ULONGLONG t0 = GetTickCount64();
  program_.PostUndock(W(0));
  EXPECT_TRUE(PumpUntil(
      [&] {
        return GetPropW(W(0), kPropContainerWnd) == nullptr &&
               GetAncestor(W(0), GA_PARENT) == GetDesktopWindow() && IsWindowVisible(W(0));
      },
      3000));
  EXPECT_TRUE(ContainerProgram::Repaints(container, 3000));
  const ULONGLONG undock_ms = GetTickCount64() - t0;
  std::printf("undocked while the active tab hung in %llu ms\n", undock_ms);
  EXPECT_LT(undock_ms, 2500u) << "the container waited for the hung window";
  EXPECT_EQ(StyleOf(W(0)) & (kFrameStyles | WS_CHILD), kFrameStyles);
  EXPECT_EQ(Active(container), W(1));
}

// A window whose thread hangs when its dock request arrives is docked once
// it answers; the container goes on meanwhile.
TEST_F(DockingTest, AWindowThatHangsWhenItsDockRequestArrivesIsDockedOnceItAnswers) {
  StartWith({L"A", L"Late"});
  HWND container = program_.DockAndWait(W(0));
  ASSERT_NE(container, nullptr);
  ASSERT_TRUE(explorer_->Hang(W(1), 4000));
  ASSERT_TRUE(PumpUntil([&] { return Hangs(W(1)); })) << "the window's thread hangs";

  program_.PostDock(W(1));
  ULONGLONG worst = 0;
  int other_answers = 0;
  // The fixture records the end of the hang from the window's own thread
  // before that thread takes another message: an answer that came while no
  // such record exists was given while the window still hung.
  const std::size_t ended_before = explorer_->HangsEnded(W(1));
  while (explorer_->HangsEnded(W(1)) == ended_before) {
    const ULONGLONG t0 = GetTickCount64();
    const HWND active = ContainerProgram::ActiveWindowOf(container, 3000);
    worst = std::max(worst, GetTickCount64() - t0);
    if (active != W(0) && explorer_->HangsEnded(W(1)) == ended_before) ++other_answers;
    PumpFor(100);
  }
  std::printf("the container answered within %llu ms while the window hung\n", worst);
  EXPECT_LT(worst, 2500u) << "the container waited for the hung window";
  EXPECT_EQ(other_answers, 0) << "the hung window became a tab before it answered";
  EXPECT_TRUE(PumpUntil([&] { return ContainerProgram::IsDocked(W(1)); }, kBound));
  EXPECT_EQ(ContainerProgram::ContainerOf(W(1)), container);
  EXPECT_TRUE(PumpUntil([&] { return Active(container) == W(1); }));
}

// One that never answers stays a window of its own, untouched, and the
// container made for it does not stay behind unseen: here it was the only
// one, so the program ends.
TEST_F(DockingTest, AWindowThatNeverAnswersStaysItsOwnAndItsEmptyContainerCloses) {
  StartWith({L"Never"});
  const RECT before = RectOf(W(0));
  ASSERT_TRUE(explorer_->Hang(W(0), 15000));
  ASSERT_TRUE(PumpUntil([&] { return Hangs(W(0)); })) << "the window's thread hangs";
  program_.PostDock(W(0));
  EXPECT_EQ(program_.process().WaitExit(14000), 0u) << "the program gave up and ended";
  EXPECT_EQ(GetAncestor(W(0), GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(StyleOf(W(0)) & kFrameStyles, kFrameStyles);
  EXPECT_EQ(GetPropW(W(0), kPropContainerWnd), nullptr);
  const RECT after = RectOf(W(0));
  EXPECT_TRUE(EqualRect(&before, &after));
}

TEST_F(DockingTest, NewContainerCommandSendsTheNextWindowToANewContainerWithItsRectangle) {
  StartWith({L"A"});
  HWND first = DockAll();
  ASSERT_NE(first, nullptr);
  // The synthesised Win+E opens nothing under Wine: the fixture opens the
  // window Explorer would, and the test asks to dock it like the hook library.
  ASSERT_TRUE(ContainerProgram::SendCommand(first, vm::CMD_TAB_NEWCONTAINER));
  // The command runs after the container's early reply: the new container
  // waits for the next window once it exists.
  ASSERT_TRUE(PumpUntil([&] { return program_.Containers().size() == 2; }));
  HWND extra = explorer_->Open(L"New");
  ASSERT_NE(extra, nullptr);
  SetWindowPos(extra, nullptr, 200, 150, 500, 350, SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT wanted = RectOf(extra);
  HWND second = program_.DockAndWait(extra);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  const RECT got = RectOf(second);
  EXPECT_EQ(got.left, wanted.left);
  EXPECT_EQ(got.top, wanted.top);
  EXPECT_EQ(got.right, wanted.right);
  EXPECT_EQ(got.bottom, wanted.bottom);
  EXPECT_EQ(program_.Containers().size(), 2u);
}

// A new container whose folder window never comes (Explorer did not open
// one) closes by itself, and the next window docked elsewhere does not take
// over the rectangle the new container was waiting for.
TEST_F(DockingTest, ANewContainerWhoseWindowNeverComesClosesAndClaimsNothing) {
  StartWith({L"A"});
  HWND first = DockAll();
  ASSERT_NE(first, nullptr);
  SetWindowPos(first, nullptr, 60, 50, 700, 450, SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(PumpUntil([&] { return RectOf(first).left == 60 && RectOf(first).top == 50; }));
  const RECT home = RectOf(first);
  // The synthesised Win+E opens nothing under Wine, as when Explorer fails.
  ASSERT_TRUE(ContainerProgram::SendCommand(first, vm::CMD_TAB_NEWCONTAINER));
  ASSERT_TRUE(PumpUntil([&] { return program_.Containers().size() == 2; }));
  EXPECT_TRUE(PumpUntil([&] { return program_.Containers().size() == 1; }, 15000))
      << "the empty container stayed";

  HWND later = explorer_->Open(L"Later");
  ASSERT_NE(later, nullptr);
  SetWindowPos(later, nullptr, 300, 260, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(program_.DockAndWait(later), first);
  // Docking is over once the container took the new tab's caption; a
  // rectangle it took from the window would be its own by then.
  EXPECT_TRUE(
      PumpUntil([&] { return vm::test::TextOf(first) == L"Later - Vellmark Foliant"; }, kBound));
  const RECT now = RectOf(first);
  EXPECT_TRUE(EqualRect(&home, &now)) << "the container took the later window's rectangle";
}

}  // namespace
