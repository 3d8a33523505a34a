// Moving a docked window from one container to another (what a tab dragged
// onto another container's strip, or torn off into a new one, ends in). The
// program's main window and its containers live in this test process, so the
// move can be asked for directly; the folder windows belong to the
// explorer.exe fixture, another process, as Explorer's windows would.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/names.h"
#include "container/container_window.h"
#include "container/main_window.h"
#include "tests/docking/docking_support.h"
#include "tests/fixtures/explorer/fixture_client.h"
#include "tests/support/container_host.h"
#include "tests/support/message_pump.h"

namespace {

using namespace vm::names;
using vm::container::ContainerWindow;
using vm::container::MainWindow;
using vm::test::ContainerProgram;
using vm::test::ExplorerFixture;
using vm::test::PumpFor;
using vm::test::PumpUntil;

constexpr DWORD kBound = 10000;
constexpr LONG_PTR kFrameStyles = WS_CAPTION | WS_THICKFRAME | WS_SYSMENU;

constexpr unsigned Bit(DockLock lock) { return 1u << static_cast<unsigned>(lock); }

// Given back: top-level again and no longer tagged as docked.
bool Released(HWND w) {
  return GetPropW(w, kPropContainerWnd) == nullptr && GetPropW(w, kPropMainWnd) == nullptr &&
         GetAncestor(w, GA_PARENT) == GetDesktopWindow();
}

// Docked in `container` in the full sense: inside one of its sheets (the
// active one in its strip, or a parked one), tagged with its handle, and the
// container on screen.
// Less than `ms` has passed since `start`.
bool Within(ULONGLONG start, ULONGLONG ms) { return GetTickCount64() - start < ms; }

bool DockedIn(HWND w, const ContainerWindow& container) {
  return container.HoldsWindow(w) && ContainerProgram::IsDocked(w) &&
         ContainerProgram::ContainerOf(w) == container.hwnd();
}

class ContainerMovesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vm::test::NoMainWindowYet());
    explorer_ = ExplorerFixture::Start({L"Zero", L"One", L"Two", L"Three"});
    ASSERT_NE(explorer_, nullptr);
    ASSERT_TRUE(main_.Create());
  }
  void TearDown() override {
    // Every window goes back to the fixture before it quits.
    if (main_.hwnd() != nullptr) SendMessageW(main_.hwnd(), WM_TC_UNDOCKALL, 0, 0);
    vm::test::RunUntilIdle();
    explorer_.reset();
  }

  HWND W(int i) const { return explorer_->Window(i); }

  // The requests as the hook library posts them, handled at once.
  ContainerWindow* Dock(HWND w, DockLock lock = DockLock::Vfo) {
    return vm::test::DockAndWait(main_, w, static_cast<LPARAM>(lock));
  }
  void Undock(HWND w, DockLock lock = DockLock::Vfo) {
    SendMessageW(main_.hwnd(), WM_TC_UNDOCKWINDOW, reinterpret_cast<WPARAM>(w),
                 static_cast<LPARAM>(lock));
  }
  // A second container, docking `w` into it when given.
  ContainerWindow* SecondContainer(HWND w = nullptr) {
    ContainerWindow* c = main_.CreateNewContainer(700, 80, 520, 400);
    if (c != nullptr && w != nullptr) {
      main_.SetContainerForNextDockWindow(c);
      if (Dock(w) != c) return nullptr;
    }
    return c;
  }
  // A drag of `w` from `from` to `to`, dragged again while the target
  // refuses it: a window that does not answer the target at once (a busy
  // machine) is not moved. True once `to` holds it.
  bool Move(ContainerWindow& from, HWND w, ContainerWindow& to) {
    return PumpUntil([&] {
      if (from.HoldsWindow(w)) from.MoveWindowToOtherContainer(w, to);
      return to.HoldsWindow(w);
    });
  }
  // A holds W(0) and W(1), the active tab, docked and shown; B holds W(2).
  bool TwoContainers(ContainerWindow*& a, ContainerWindow*& b) {
    a = Dock(W(0));
    if (a == nullptr || Dock(W(1)) != a) return false;
    b = SecondContainer(W(2));
    return b != nullptr && PumpUntil([&] { return DockedIn(W(1), *a) && IsWindowVisible(W(1)); });
  }
  unsigned LockBits(const ContainerWindow& c, HWND w) const {
    const vm::container::DockLocks* locks = c.LocksOf(w);
    return locks != nullptr ? locks->bits() : 0xFFFFu;
  }
  // Milliseconds from `start` until `w` is given back; 0 when it is not
  // within the bound.
  ULONGLONG WaitReleased(HWND w, ULONGLONG start) const {
    if (!PumpUntil([&] { return Released(w); }, kBound)) return 0;
    return GetTickCount64() - start;
  }
  int FilterOffCount(HWND w) const {
    int n = 0;
    for (const auto& r : explorer_->LogFor(w, explorer_->ipc_message())) {
      if (r.wparam == static_cast<WPARAM>(IpcCommand::FilterFrameStyles) && r.lparam == 0) ++n;
    }
    return n;
  }

  std::unique_ptr<ExplorerFixture> explorer_;
  MainWindow main_{MainWindow::Options{false}};
};

TEST_F(ContainerMovesTest, TheActiveWindowMovesWithItsLockAndLeavesItsLeftNeighbourActive) {
  ContainerWindow* a = Dock(W(0));
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Dock(W(1)), a);
  ASSERT_EQ(Dock(W(2)), a);
  ASSERT_EQ(a->ActiveWindow(), W(2));
  ContainerWindow* b = SecondContainer();
  ASSERT_NE(b, nullptr);
  ASSERT_FALSE(IsWindowVisible(b->hwnd())) << "an empty container is not shown";

  ASSERT_TRUE(Move(*a, W(2), *b));

  // B holds it as its only, active tab, with the lock it had in A and no
  // trace of the drag lock the move used.
  EXPECT_TRUE(b->HoldsWindow(W(2)));
  EXPECT_EQ(b->WindowCount(), 1u);
  EXPECT_EQ(b->ActiveWindow(), W(2));
  EXPECT_EQ(LockBits(*b, W(2)), Bit(DockLock::Vfo));
  // The window itself is moved by its worker.
  EXPECT_TRUE(PumpUntil([&] { return GetPropW(W(2), kPropContainerWnd) == b->hwnd(); }));
  EXPECT_EQ(GetPropW(W(2), kPropMainWnd), main_.hwnd());
  // A lost exactly that tab; its left neighbour is active.
  EXPECT_FALSE(a->HoldsWindow(W(2)));
  ASSERT_EQ(a->WindowCount(), 2u);
  EXPECT_EQ(a->WindowAt(0), W(0));
  EXPECT_EQ(a->WindowAt(1), W(1));
  EXPECT_EQ(a->ActiveWindow(), W(1));
  EXPECT_EQ(LockBits(*a, W(0)), Bit(DockLock::Vfo));
  EXPECT_EQ(LockBits(*a, W(1)), Bit(DockLock::Vfo));

  // On screen: B shows itself now that its first window is in, with the
  // window inside its strip; A shows its new active tab.
  EXPECT_TRUE(PumpUntil([&] {
    return DockedIn(W(2), *b) &&
           GetAncestor(ContainerProgram::SheetOf(W(2)), GA_ROOT) == b->hwnd() &&
           IsWindowVisible(W(2));
  }));
  EXPECT_TRUE(PumpUntil([&] {
    return GetAncestor(ContainerProgram::SheetOf(W(1)), GA_ROOT) == a->hwnd() &&
           IsWindowVisible(W(1));
  }));
  EXPECT_EQ(GetWindowLongPtrW(W(2), GWL_STYLE) & kFrameStyles, 0);
  EXPECT_EQ(FilterOffCount(W(2)), 0) << "the window was never given back on the way";

  // The lock went with it: the hook library's undock releases it from B
  // half a second later, and B, empty, closes; A stays as it is.
  HWND b_window = b->hwnd();
  const ULONGLONG start = GetTickCount64();
  Undock(W(2));
  PumpFor(300);
  // "Not yet" means something only while the half second has not passed; a
  // test process starved by a busy machine can look later than it meant to.
  if (Within(start, 450)) EXPECT_TRUE(DockedIn(W(2), *b)) << "not before 500 ms";
  const ULONGLONG released = WaitReleased(W(2), start);
  EXPECT_GE(released, 450u);
  std::printf("moved window released %llu ms after its undock request\n", released);
  EXPECT_EQ(GetWindowLongPtrW(W(2), GWL_STYLE) & kFrameStyles, kFrameStyles);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(b_window); }));
  EXPECT_EQ(main_.Containers(), std::vector<ContainerWindow*>{a});
  EXPECT_EQ(a->WindowCount(), 2u);
  EXPECT_TRUE(IsWindow(W(2))) << "given back, not closed";
}

TEST_F(ContainerMovesTest, AWindowWithTwoLocksNeedsBothUndoneInItsNewContainer) {
  ContainerWindow* a = Dock(W(0));
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Dock(W(0), DockLock::Kestrel), a) << "a second lock on the same tab";
  ASSERT_EQ(Dock(W(1)), a);
  ContainerWindow* b = SecondContainer(W(2));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->WindowCount(), 2u);

  ASSERT_TRUE(Move(*a, W(0), *b));
  ASSERT_TRUE(b->HoldsWindow(W(0)));
  EXPECT_EQ(b->WindowCount(), 2u);
  EXPECT_EQ(b->ActiveWindow(), W(0)) << "the arriving window is the active tab";
  EXPECT_EQ(LockBits(*b, W(0)), Bit(DockLock::Kestrel) | Bit(DockLock::Vfo));
  EXPECT_EQ(a->WindowCount(), 1u);
  EXPECT_EQ(a->ActiveWindow(), W(1)) << "removing the first tab leaves the one that followed";

  Undock(W(0), DockLock::Vfo);
  PumpFor(800);
  EXPECT_TRUE(DockedIn(W(0), *b)) << "the other lock still holds it";
  EXPECT_EQ(LockBits(*b, W(0)), Bit(DockLock::Kestrel));

  const ULONGLONG start = GetTickCount64();
  Undock(W(0), DockLock::Kestrel);
  const ULONGLONG released = WaitReleased(W(0), start);
  EXPECT_GE(released, 450u);
  EXPECT_FALSE(b->HoldsWindow(W(0)));
  EXPECT_EQ(b->ActiveWindow(), W(2));
  EXPECT_TRUE(DockedIn(W(1), *a));
}

// The hook library asked to undock the window, and while that undock waits
// its half second the window is moved. The release still comes, from the new
// container, half a second after the move: the pending undock neither
// releases it at once, nor follows it as the old container's timer, nor is
// lost on the way (which would leave the window docked with nothing that
// could ever give it back).
TEST_F(ContainerMovesTest, AnUndockPendingDuringTheMoveReleasesFromTheNewContainerLater) {
  ContainerWindow* a = Dock(W(0));
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Dock(W(1)), a);
  ContainerWindow* b = SecondContainer(W(2));
  ASSERT_NE(b, nullptr);

  const ULONGLONG undocked_at = GetTickCount64();
  Undock(W(0));
  ASSERT_TRUE(a->HoldsWindow(W(0))) << "pending, not released";
  PumpFor(250);
  if (!DockedIn(W(0), *a)) {
    const ULONGLONG elapsed = GetTickCount64() - undocked_at;
    ASSERT_GE(elapsed, 500u) << "released before its half second";
    GTEST_SKIP() << "a 250 ms pause took " << elapsed
                 << " ms on this machine: the undock was no longer pending for the move";
  }
  const ULONGLONG moved_at = GetTickCount64();
  ASSERT_TRUE(Move(*a, W(0), *b));
  EXPECT_TRUE(b->HoldsWindow(W(0))) << "not released at once";
  EXPECT_FALSE(a->HoldsWindow(W(0)));
  EXPECT_FALSE(Released(W(0)));

  // Past the moment the old container's undock would have fired.
  PumpUntil([&] { return Released(W(0)); }, 350);
  if (Within(moved_at, 450))
    EXPECT_TRUE(DockedIn(W(0), *b)) << "released " << GetTickCount64() - undocked_at
                                    << " ms after the undock request: the old timer followed it";
  const ULONGLONG released = WaitReleased(W(0), moved_at);
  EXPECT_NE(released, 0u) << "never released: the pending undock was lost on the move";
  EXPECT_GE(released, 450u);
  std::printf("released %llu ms after the move\n", released);
  EXPECT_EQ(b->ActiveWindow(), W(2));
  EXPECT_TRUE(DockedIn(W(1), *a));
}

TEST_F(ContainerMovesTest, MovingTheLastWindowClosesItsContainerAndAMoveToItselfDoesNothing) {
  ContainerWindow* a = Dock(W(0));
  ASSERT_NE(a, nullptr);
  ContainerWindow* b = SecondContainer(W(1));
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return DockedIn(W(0), *a) && DockedIn(W(1), *b); }));

  // Into its own container, or from a container that does not hold it: nothing.
  a->MoveWindowToOtherContainer(W(0), *a);
  b->MoveWindowToOtherContainer(W(0), *a);
  EXPECT_EQ(a->WindowCount(), 1u);
  EXPECT_EQ(b->WindowCount(), 1u);
  EXPECT_EQ(LockBits(*a, W(0)), Bit(DockLock::Vfo)) << "no drag lock left behind";
  PumpFor(700);  // longer than an undock would wait
  EXPECT_TRUE(DockedIn(W(0), *a));
  EXPECT_EQ(FilterOffCount(W(0)), 0);

  HWND a_window = a->hwnd();
  ASSERT_TRUE(Move(*a, W(0), *b));
  // A goes once the window is out of its sheet (the object lives on until
  // the main window frees it).
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(a_window); }));
  EXPECT_EQ(main_.Containers(), std::vector<ContainerWindow*>{b});
  EXPECT_NE(main_.hwnd(), nullptr) << "the program goes on with the other container";
  EXPECT_EQ(b->WindowCount(), 2u);
  EXPECT_EQ(b->ActiveWindow(), W(0));
  EXPECT_EQ(LockBits(*b, W(0)), Bit(DockLock::Vfo));
  EXPECT_TRUE(PumpUntil([&] { return DockedIn(W(0), *b) && IsWindowVisible(W(0)); }));
  EXPECT_TRUE(IsWindow(W(0)));
  EXPECT_TRUE(explorer_->LogFor(W(0), WM_CLOSE).empty()) << "closing A closed nothing";
  EXPECT_EQ(FilterOffCount(W(0)), 0);
}

// A target that cannot take the window (here: its window is already gone,
// as a container under a drag may close meanwhile) leaves the window where
// it was, docked and on screen, instead of hidden and frameless on the
// desktop, lost to the user.
TEST_F(ContainerMovesTest, AMoveTheTargetCannotTakeLeavesTheWindowWhereItWas) {
  ContainerWindow* a = nullptr;
  ContainerWindow* b = nullptr;
  ASSERT_TRUE(TwoContainers(a, b));
  // Destroyed, and not yet freed: the main window frees it from its queue.
  DestroyWindow(b->hwnd());
  ASSERT_EQ(b->hwnd(), nullptr);

  a->MoveWindowToOtherContainer(W(1), *b);
  EXPECT_TRUE(a->HoldsWindow(W(1)));
  EXPECT_EQ(a->WindowCount(), 2u);
  EXPECT_EQ(a->ActiveWindow(), W(1));
  EXPECT_EQ(LockBits(*a, W(1)), Bit(DockLock::Vfo));
  EXPECT_TRUE(PumpUntil([&] { return DockedIn(W(1), *a) && IsWindowVisible(W(1)); }));
  EXPECT_EQ(main_.Containers(), std::vector<ContainerWindow*>{a});
}

// A window that does not answer when it is moved (its thread hangs) is not
// moved: it stays in its tab, and no dock put off meanwhile takes it into
// the target later, which would leave it in two containers at once.
TEST_F(ContainerMovesTest, AWindowThatDoesNotAnswerStaysInItsContainerOnly) {
  ContainerWindow* a = nullptr;
  ContainerWindow* b = nullptr;
  ASSERT_TRUE(TwoContainers(a, b));
  const std::size_t ended = explorer_->HangsEnded(W(1));
  ASSERT_TRUE(explorer_->Hang(W(1), 1000));

  a->MoveWindowToOtherContainer(W(1), *b);
  EXPECT_TRUE(a->HoldsWindow(W(1)));
  EXPECT_FALSE(b->HoldsWindow(W(1)));
  ASSERT_TRUE(PumpUntil([&] { return explorer_->HangsEnded(W(1)) > ended; }, kBound));
  // A put-off dock is retried every kDockRetryMs: a few of those go by.
  PumpFor(4 * vm::container::kDockRetryMs);
  EXPECT_FALSE(b->HoldsWindow(W(1))) << "taken into the target after all";
  EXPECT_TRUE(a->HoldsWindow(W(1)));
  EXPECT_TRUE(DockedIn(W(1), *a));
  EXPECT_EQ(b->WindowCount(), 1u);
}

}  // namespace
