// The container program's decisions, without windows: which container gets a
// window, what a foreground change means, the Alt+Tab state, which windows
// count, the lock set, the command line. The keys: key_forwarding_test.cpp.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "container/alt_tab_state.h"
#include "container/container_choice.h"
#include "container/dock_locks.h"
#include "container/foreground_tracking.h"
#include "container/program.h"

namespace {

using namespace vm::container;
using vm::names::DockLock;

// Turns a number into a handle that is never a real window, since the decisions tested here only
// compare handles and pass them to the fake facts below.
HWND H(std::uintptr_t value) { return reinterpret_cast<HWND>(value); }

// ---------------------------------------------------------------------------

TEST(ContainerChoice, NamedThenTopmostThenFirst) {
  // ChooseContainer returns an index into this list. In the first case the named H(10) wins even
  // though H(30) is topmost, so the index is 0.
  const std::vector<HWND> list = {H(10), H(20), H(30)};
  struct Case {
    const char* name;
    HWND named, topmost;
    std::size_t expected;
  } cases[] = {
      {"named wins over the Z order", H(10), H(30), 0},
      {"topmost when none is named", nullptr, H(20), 1},
      {"a named container that is gone: Z order", H(99), H(30), 2},
      {"topmost not ours: the first", nullptr, H(77), 0},
      {"nothing known: the first", nullptr, nullptr, 0},
  };
  // When the named handle is not in the list, the topmost one decides: H(99) falls through to
  // H(30), index 2. When the topmost is not in the list either, it falls back to index 0.
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseContainer(list, c.named, c.topmost), c.expected) << c.name;
  }
  // A single container with nothing named or topmost still yields index 0.
  const std::vector<HWND> one = {H(5)};
  EXPECT_EQ(ChooseContainer(one, nullptr, nullptr), 0u);
}

// ---------------------------------------------------------------------------

TEST(AltTabState, SwitchEventsHotKeyAndClosingDelay) {
  // A new state is not invoked, and ending a switcher that never started reports nothing to close.
  AltTabState s;
  EXPECT_FALSE(s.invoked());
  EXPECT_FALSE(s.SwitcherEnded()) << "nothing to close";

  s.SwitcherStarted(0x8000, H(1));
  EXPECT_TRUE(s.invoked());
  EXPECT_FALSE(s.via_hotkey());
  EXPECT_EQ(s.direction(), 0x8000) << "Shift held: backwards";
  EXPECT_EQ(s.foreground(), H(1));

  s.SwitcherStarted(0, H(2));
  EXPECT_EQ(s.foreground(), H(1)) << "a second start while open is ignored";
  EXPECT_EQ(s.direction(), 0x8000);

  EXPECT_TRUE(s.SwitcherEnded()) << "the closing delay starts";
  EXPECT_TRUE(s.invoked()) << "the state outlives the switcher until the delay ran out";
  // Clear is what ends the closing delay. It resets invoked, the foreground and the direction
  // together.
  s.Clear();
  EXPECT_FALSE(s.invoked());
  EXPECT_EQ(s.foreground(), nullptr);
  EXPECT_EQ(s.direction(), 0);
}

// The direction keeps only the Shift bit of the modifiers, so Alt gives 0 and Alt+Shift gives
// MOD_SHIFT. A foreground window is recorded only when the third argument is true and Control is
// not held.
TEST(AltTabState, HotKeyNotice) {
  struct Case {
    const char* name;
    UINT modifiers;
    bool windows8;
    int direction;
    HWND foreground;
  } cases[] = {
      {"Alt+Tab on Windows 8", MOD_ALT, true, 0, H(7)},
      {"Alt+Shift+Tab", MOD_ALT | MOD_SHIFT, true, MOD_SHIFT, H(7)},
      {"Ctrl+Alt+Tab keeps the switcher open: no window", MOD_ALT | MOD_CONTROL, true, 0, nullptr},
      {"before Windows 8: no window", MOD_ALT, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    AltTabState s;
    // The third argument says whether the system counts as Windows 8 or later.
    s.HotKeyPressed(c.modifiers, H(7), c.windows8);
    EXPECT_TRUE(s.invoked()) << c.name;
    EXPECT_TRUE(s.via_hotkey()) << c.name;
    EXPECT_EQ(s.direction(), c.direction) << c.name;
    EXPECT_EQ(s.foreground(), c.foreground) << c.name;
  }
  // The hot key after a switch-start event takes over.
  AltTabState s;
  // A start event first records H(1). The hot key that follows replaces it with H(2) and sets
  // via_hotkey.
  s.SwitcherStarted(0, H(1));
  s.HotKeyPressed(MOD_ALT | MOD_SHIFT, H(2), true);
  EXPECT_TRUE(s.via_hotkey());
  EXPECT_EQ(s.foreground(), H(2));
  // ... and a switch-start event after the hot key leaves it alone.
  s.SwitcherStarted(0, H(3));
  // The later start event neither clears via_hotkey nor overwrites the MOD_SHIFT direction with
  // its own 0.
  EXPECT_TRUE(s.via_hotkey());
  EXPECT_EQ(s.direction(), MOD_SHIFT);
}

// ---------------------------------------------------------------------------

TEST(IgnoredForegroundWindows, ByClassTitleAndProcess) {
  // Each case gives a class, a title, whether the window belongs to this process, and the expected
  // answer.
  struct Case {
    const wchar_t* cls;
    const wchar_t* title;
    bool own;
    bool ignored;
  } cases[] = {
      {L"TPUtilWindow", L"", true, true},
      {L"TPUtilWindow", L"", false, false},
      {L"#32771", L"", false, true},
      {L"TaskSwitcherWnd", L"", false, true},
      {L"MultitaskingViewFrame", L"", false, true},
      {L"VellmarkTools_TaskSwitcher", L"", false, true},
      {L"ForegroundStaging", L"", false, true},
      {L"TaskListOverlayWnd", L"", false, true},
      {L"TaskListThumbnailWnd", L"", false, true},
      {L"XamlExplorerHostIslandWindow", L"Task Switching", false, true},
      {L"XamlExplorerHostIslandWindow", L"Task Switching ", false, false},
      {L"XamlExplorerHostIslandWindow", L"Start", false, false},
      {L"CabinetWClass", L"Task Switching", false, false},
      {L"taskswitcherwnd", L"", false, false},
      {L"", L"", false, false},
  };
  // Class names compare case-sensitively, so "taskswitcherwnd" is not ignored. The XAML host class
  // counts only with the exact title, and a trailing space already fails. TPUtilWindow counts only
  // when it is the program's own, and an empty class never counts.
  for (const Case& c : cases) {
    EXPECT_EQ(IsIgnoredForegroundWindow(c.cls, c.title, c.own), c.ignored)
        << c.cls << " / " << c.title;
  }
}

// ---------------------------------------------------------------------------

TEST(DockLocks, SetOfKinds) {
  // One bit per lock kind below 8. The test reads the raw bits as 1 << kind.
  DockLocks locks;
  EXPECT_TRUE(locks.Empty());
  locks.Add(DockLock::Vfo);
  locks.Add(DockLock::DragAndDrop);
  EXPECT_TRUE(locks.Has(DockLock::Vfo));
  EXPECT_FALSE(locks.Has(DockLock::Kestrel));
  // Remove returns the set, so the result can be checked in the same expression. Dropping Vfo
  // still leaves DragAndDrop.
  EXPECT_FALSE(locks.Remove(DockLock::Vfo).Empty()) << "the drag lock remains";
  EXPECT_TRUE(locks.Remove(DockLock::DragAndDrop).Empty());
  // Kind 8 falls outside the eight bits and is dropped. Kind 7 is kept as 1 << 7 = 0x80.
  locks.Add(static_cast<DockLock>(8));
  EXPECT_TRUE(locks.Empty()) << "kinds above 7 are ignored";
  locks.Add(static_cast<DockLock>(7));
  EXPECT_EQ(locks.bits(), 0x80);
  // Removing a kind the set does not hold leaves the other bits as they are.
  EXPECT_TRUE(locks.Remove(DockLock::Kestrel).Has(static_cast<DockLock>(7)));

  // Only kinds 0 through 3 are accepted from a request, even though the set can store up to 7.
  // 0x100000001 is refused, so the whole LPARAM is checked, not only its low 32 bits.
  for (LPARAM v : {LPARAM{0}, LPARAM{1}, LPARAM{2}, LPARAM{3}})
    EXPECT_TRUE(IsKnownDockLock(v)) << v;
  for (LPARAM v : {LPARAM{-1}, LPARAM{4}, LPARAM{7}, LPARAM{8}, LPARAM{0x100000001LL}})
    EXPECT_FALSE(IsKnownDockLock(v)) << v;
}

// ---------------------------------------------------------------------------

TEST(Program, CommandLineMustBeExactlyOneDash) {
  // The first token is the program path, quoted or not, and is skipped. What follows must be
  // exactly one "-" token. Quotes around it and extra blanks are allowed, and an empty quoted
  // argument is refused.
  struct Case {
    const wchar_t* line;
    bool runs;
  } cases[] = {
      {L"VellmarkToolsTabbedContainer64.exe -", true},
      {L"\"C:\\Program Files\\Vellmark\\VellmarkToolsTabbedContainer64.exe\" -", true},
      {L"prog.exe \"-\"", true},
      {L"prog.exe    -   ", true},
      {L"prog.exe", false},
      {L"prog.exe -x", false},
      {L"prog.exe --", false},
      {L"prog.exe - -", false},
      {L"prog.exe - extra", false},
      {L"prog.exe /", false},
      {L"prog.exe \"\"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsContainerCommandLine(c.line), c.runs) << c.line;
  // A null command line is refused rather than read.
  EXPECT_FALSE(IsContainerCommandLine(nullptr));
}

// Restore is asked for only by an exact, case-sensitive "restore" after the dash, quoted or not. A
// third token, or "restore" without the dash, refuses the start altogether.
TEST(Program, OurControlProgramAsksForTheRememberedTabsWithASecondArgument) {
  struct Case {
    const wchar_t* line;
    ContainerStart start;
  } cases[] = {
      {L"prog.exe -", ContainerStart::Plain},
      {L"\"C:\\Program Files\\V\\prog.exe\" - restore", ContainerStart::Restore},
      {L"prog.exe - \"restore\"", ContainerStart::Restore},
      {L"prog.exe restore", ContainerStart::Refused},
      {L"prog.exe - Restore", ContainerStart::Refused},
      {L"prog.exe - restore x", ContainerStart::Refused},
      {L"prog.exe -- restore", ContainerStart::Refused},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseContainerCommandLine(c.line), c.start) << c.line;
  // A null line is Refused here as well.
  EXPECT_EQ(ParseContainerCommandLine(nullptr), ContainerStart::Refused);
}

// Version flags are built from a major and minor number only. 6.0 has no identity, 6.1 gets a
// path-style ID, and 6.2 and every later version shown get the same name.
TEST(Program, ExplorersTaskbarIdentity) {
  auto flags = [](std::uint32_t major, std::uint32_t minor) {
    return vm::ComputeVersionFlags({major, minor, 0, 0});
  };
  EXPECT_EQ(ExplorerAppUserModelId(flags(6, 0)), nullptr);
  EXPECT_STREQ(ExplorerAppUserModelId(flags(6, 1)),
               L"{F38BF404-1D43-42F2-9305-67DE0B28FC23}\\explorer.exe");
  EXPECT_STREQ(ExplorerAppUserModelId(flags(6, 2)), L"Microsoft.Windows.Explorer");
  EXPECT_STREQ(ExplorerAppUserModelId(flags(10, 0)), L"Microsoft.Windows.Explorer");
}

// ---------------------------------------------------------------------------
// Foreground tracking

class FakeFacts : public WindowFacts {
 public:
  // Each field describes a fake window. A handle missing from a map reads as a null handle or a
  // zero atom.
  std::set<HWND> windows;
  std::map<HWND, UINT> atoms;
  std::set<HWND> own;
  std::map<HWND, HWND> first_child, root_owner, host;

  // Only handles listed in `windows` count as alive. Any other handle stands for a window already
  // destroyed.
  bool IsWindow(HWND w) const override { return windows.count(w) != 0; }
  UINT ClassAtom(HWND w) const override { return Get(atoms, w); }
  bool IsOwnProcess(HWND w) const override { return own.count(w) != 0; }
  HWND FirstChild(HWND w) const override { return Get(first_child, w); }
  HWND RootOwner(HWND w) const override {
    // Like GetAncestor(GA_ROOTOWNER): the window itself when it has no owner.
    auto it = root_owner.find(w);
    return it != root_owner.end() ? it->second : (IsWindow(w) ? w : nullptr);
  }
  HWND HostingContainer(HWND w) const override { return Get(host, w); }

 private:
  // Gives V{} for a missing entry, so unlisted windows have no atom, first child or hosting
  // container.
  template <typename V>
  static V Get(const std::map<HWND, V>& m, HWND w) {
    auto it = m.find(w);
    return it != m.end() ? it->second : V{};
  }
};

// Arbitrary distinct values standing in for class atoms. Only their equality with the ones set in
// TrackingAtoms matters.
constexpr UINT kRibbonAtom = 0xC101, kSheetAtom = 0xC102, kSwitcherAtom = 0xC103,
               kExplorerAtom = 0xC104, kContainerAtom = 0xC105;

class ForegroundTrackingTest : public ::testing::Test {
 protected:
  // Two containers; container 1 hosts the Explorer window `docked` inside
  // the sheet `sheet`; `dialog` is owned by `docked`.
  HWND c1 = H(0x100), c2 = H(0x200), docked = H(0x300), sheet = H(0x310), dialog = H(0x320),
       other = H(0x400), ribbon = H(0x500), switcher = H(0x600);
  // The plan has one action per container, in this order: actions[0] for c1 and actions[1] for c2.
  std::vector<HWND> containers = {c1, c2};
  TrackingAtoms atoms;
  FakeFacts facts;
  ForegroundMemory memory;

  // Only c1, c2 and sheet count as the program's own. The sheet's first child is docked, dialog's
  // root owner is docked, and docked is hosted by c1.
  void SetUp() override {
    atoms.net_ui_tool_window = kRibbonAtom;
    atoms.tab_sheet = kSheetAtom;
    atoms.task_switchers[0] = kSwitcherAtom;
    facts.windows = {c1, c2, docked, sheet, dialog, other, ribbon, switcher};
    facts.atoms = {{c1, kContainerAtom}, {c2, kContainerAtom},  {docked, kExplorerAtom},
                   {sheet, kSheetAtom},  {ribbon, kRibbonAtom}, {switcher, kSwitcherAtom}};
    facts.own = {c1, c2, sheet};
    facts.first_child = {{sheet, docked}};
    facts.root_owner = {{dialog, docked}};
    facts.host = {{docked, c1}};
  }

  // The memory persists across calls within one test, so each call can change what the next one
  // decides.
  ForegroundPlan Plan(HWND window, DWORD thread = 1, HWND keep_active = nullptr) {
    return PlanForegroundChange(memory, window, thread, containers, keep_active, atoms, facts);
  }
};

using A = ContainerAction;

TEST_F(ForegroundTrackingTest, ADockedWindowActivatesItsContainerAndDeactivatesTheOthers) {
  // The sheet is followed into its first child because it is the program's own and has the sheet
  // atom. The dialog is followed through its root owner. In every case c1 gets WindowActivated and
  // c2 Deactivate.
  for (HWND w : {docked, dialog, sheet}) {  // directly, through its owned dialog, through its sheet
    const ForegroundPlan p = Plan(w);
    ASSERT_FALSE(p.stop);
    EXPECT_EQ(p.window, docked);
    EXPECT_EQ(p.actions, (std::vector<A>{A::WindowActivated, A::Deactivate}));
    EXPECT_TRUE(p.end_alt_tab);
  }
}

TEST_F(ForegroundTrackingTest, AContainerItselfOrAnyOtherWindow) {
  // Each container compares against itself. c2 gets Activate and c1 Deactivate, any other window
  // deactivates both, and keep_active turns c2's entry into None.
  ForegroundPlan p = Plan(c2);
  EXPECT_EQ(p.actions, (std::vector<A>{A::Deactivate, A::Activate}));
  p = Plan(other);
  EXPECT_EQ(p.actions, (std::vector<A>{A::Deactivate, A::Deactivate}));
  p = Plan(other, 1, c2);
  EXPECT_EQ(p.actions, (std::vector<A>{A::Deactivate, A::None})) << "the container kept active";
}

TEST_F(ForegroundTrackingTest, OurOwnChangeWaitsForItsNotice) {
  // A remembered window means the program is waiting for the notice of its own change. A notice
  // for another window stops the plan and keeps the memory.
  memory.last_foreground_window = docked;
  ForegroundPlan p = Plan(other);
  EXPECT_TRUE(p.stop) << "a stale notice";
  EXPECT_EQ(p.set_active, nullptr);
  EXPECT_EQ(memory.last_foreground_window, docked);

  // The awaited notice also stops the plan, but it asks for docked to be made active and clears
  // the memory.
  p = Plan(docked);
  EXPECT_TRUE(p.stop);
  EXPECT_EQ(p.set_active, docked);
  EXPECT_EQ(memory.last_foreground_window, nullptr);

  p = Plan(docked);
  EXPECT_FALSE(p.stop) << "later notices are tracked again";
}

TEST_F(ForegroundTrackingTest, AWindowThatDiedBeforeItsNoticeDoesNotHoldTheTracking) {
  // H(0xDEAD) is not among the fake windows, so the wait is dropped and this notice is planned
  // normally.
  memory.last_foreground_window = H(0xDEAD);
  const ForegroundPlan p = Plan(docked);
  EXPECT_FALSE(p.stop);
  EXPECT_EQ(memory.last_foreground_window, nullptr);
  EXPECT_EQ(p.actions, (std::vector<A>{A::WindowActivated, A::Deactivate}));
}

TEST_F(ForegroundTrackingTest, ARibbonToolWindowAndTheWayBackAreNoChange) {
  // The ribbon's thread is remembered, so that returning to the docked window on that same thread
  // is not treated as a change. Only that return clears the memory.
  ForegroundPlan p = Plan(ribbon, 42);
  EXPECT_TRUE(p.stop);
  EXPECT_EQ(memory.last_ribbon_tool_thread, 42u);

  p = Plan(docked, 42);  // back to the docked window on the ribbon's thread
  EXPECT_TRUE(p.stop);
  EXPECT_EQ(memory.last_ribbon_tool_thread, 0u);

  memory.last_ribbon_tool_thread = 42;
  p = Plan(docked, 43);  // another thread: a real change, the ribbon memory stays
  EXPECT_FALSE(p.stop);
  EXPECT_EQ(memory.last_ribbon_tool_thread, 42u);

  p = Plan(other, 42);  // not docked: a real change as well
  EXPECT_FALSE(p.stop);
}

TEST_F(ForegroundTrackingTest, OnlyTaskSwitchersKeepTheAltTabState) {
  // Only the switcher's atom is in task_switchers, so only it keeps the Alt+Tab state going.
  EXPECT_FALSE(Plan(switcher).end_alt_tab);
  EXPECT_TRUE(Plan(other).end_alt_tab);
  EXPECT_TRUE(Plan(c1).end_alt_tab);
}

TEST_F(ForegroundTrackingTest, ASheetOfAnotherProcessIsNotFollowedIntoItsChild) {
  // With the sheet no longer the program's own, it is not followed into docked. It has no host, so
  // both containers are deactivated.
  facts.own.erase(sheet);
  const ForegroundPlan p = Plan(sheet);
  EXPECT_EQ(p.window, sheet);
  EXPECT_EQ(p.actions, (std::vector<A>{A::Deactivate, A::Deactivate}));
}

}  // namespace
