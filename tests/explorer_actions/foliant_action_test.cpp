// The Explorer-to-container action on real windows of this process with a
// real extender: the dock request to a stand-in of the container's main
// window, the hold of the unblock while the dock is on its way, a container
// program that is missing or still starting, the container's commands, the
// frame-style filter, F11, the message pre-filter, the placement copy, and
// the branches of other Windows versions through the version seam.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/accelerators.h"
#include "common/tab_commands.h"
#include "common/unique_handle.h"
#include "hooklib/actions/action_system.h"
#include "hooklib/actions/block_visibility_state.h"
#include "hooklib/actions/foreground_grant.h"
#include "hooklib/app/pattern_library.h"
#include "hooklib/app/product_folder.h"
#include "tests/explorer_actions/explorer_actions_support.h"
#include "tests/protocol/container_standin.h"
#include "tests/support/child_process.h"
#include "tests/support/input.h"
#include "tests/support/paths.h"

namespace vm::test {
namespace {

using actions::BlockState;
using names::IpcCommand;
namespace bs = actions::block_state;

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new LibraryEnvironment(ExplorerActionClasses()));

class FoliantTest : public ActionTest {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterTestToolbox()); }
};

// ---- Docking -------------------------------------------------------------------

TEST_F(FoliantTest, AttachPostsTheDockRequestAndDetachTheUndockRequestWithLockOne) {
  StandIn main(names::kMainWindowClass);
  FolderWindow w;
  auto e = Attach(w.wnd, FoliantRule(L"unused.exe"));
  ASSERT_TRUE(e && Foliant(e));
  EXPECT_EQ(Foliant(e)->ContainerCommandLine(), L"unused.exe");
  EXPECT_TRUE(Foliant(e)->KeyboardHooked());
  EXPECT_EQ(actions::AttachedFoliantActions(), 1);
  ASSERT_TRUE(PumpUntil([&] { return main.Of(names::WM_TC_DOCKWINDOW).size() == 1; }, 2000));
  const auto dock = main.Of(names::WM_TC_DOCKWINDOW)[0];
  EXPECT_EQ(reinterpret_cast<HWND>(dock.wparam), w.wnd);
  EXPECT_EQ(dock.lparam, 1);
  EXPECT_TRUE(actions::DockFlightOf(w.wnd).in_flight);

  Close(e);
  EXPECT_EQ(actions::AttachedFoliantActions(), 0);
  EXPECT_FALSE(actions::DockFlightOf(w.wnd).in_flight);
  ASSERT_TRUE(PumpUntil([&] { return main.Of(names::WM_TC_UNDOCKWINDOW).size() == 1; }, 2000));
  const auto undock = main.Of(names::WM_TC_UNDOCKWINDOW)[0];
  EXPECT_EQ(reinterpret_cast<HWND>(undock.wparam), w.wnd);
  EXPECT_EQ(undock.lparam, 1);
}

TEST_F(FoliantTest, TheUnblockWaitsForTheContainerWhileTheDockIsOnItsWay) {
  enum class Then { ContainerUnblocks, ContainerGoes, NothingHappens };
  struct Case {
    const char* what;
    Then then;
    DWORD bound_ms;
  } cases[] = {
      {"the container unblocks", Then::ContainerUnblocks, 1000},
      {"the container's main window goes", Then::ContainerGoes, 1500},
      {"no answer: the bound shows it", Then::NothingHappens, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto main = std::make_unique<StandIn>(names::kMainWindowClass);
    FolderWindow w(names::kCabinetClass);
    auto e = Attach(w.wnd, FoliantRule(L"unused.exe") + L"\\" + BlockRule());
    ASSERT_TRUE(e && Block(e) && Foliant(e));
    ShowWindow(w.wnd, SW_SHOWNA);
    ASSERT_EQ(BlockState(w.wnd), bs::kBlocking | bs::kShowSuppressed);
    // Well past the 200 ms timer, the window is still held back.
    PumpFor(700);
    EXPECT_FALSE(IsWindowVisible(w.wnd));
    EXPECT_TRUE(Block(e)->UnblockTimerRunning());
    switch (c.then) {
      case Then::ContainerUnblocks:
        EXPECT_EQ(Ipc(w.wnd, IpcCommand::UnblockVisibility), 1);
        EXPECT_TRUE(IsWindowVisible(w.wnd));  // at once, not at a later tick
        break;
      case Then::ContainerGoes:
        main.reset();
        break;
      case Then::NothingHappens:
        break;
    }
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(w.wnd) != FALSE; }, c.bound_ms));
    EXPECT_EQ(BlockState(w.wnd), 0u);
    Close(e);
  }
}

TEST_F(FoliantTest, WithoutAnyContainerProgramTheWindowAppearsAsAnOrdinaryWindow) {
  ASSERT_EQ(FindWindowW(names::kMainWindowClass, L""), nullptr);
  FolderWindow w(names::kCabinetClass);
  auto e = Attach(w.wnd, FoliantRule(TestPath(L"no_such_container.exe")) + L"\\" + BlockRule());
  ASSERT_TRUE(e && Block(e));
  ShowWindow(w.wnd, SW_SHOWNA);
  EXPECT_FALSE(IsWindowVisible(w.wnd));
  EXPECT_TRUE(
      PumpUntil([&] { return IsWindowVisible(w.wnd) != FALSE; }, actions::kDockWaitBoundMs + 2000));
  EXPECT_EQ(BlockState(w.wnd), 0u);
  EXPECT_TRUE(PumpUntil([] { return actions::RunningDockStarts() == 0; }, 5000));
}

// The product folder the library vouches for, for the tests that start a
// container program: the stand-in under the container's name in a folder of
// its own. (The library here is linked into the test program, so the real
// check, which compares the folder's hook library with the running one's
// bytes, would vouch for no folder.)
class VouchedStandInFolder {
 public:
  VouchedStandInFolder() {
    hooklib::SetProductFolderCheckForTest([](std::wstring_view) { return true; });
    hooklib::ProcessPatternLibrary().SetProductFolder(TestPath(L"standin_product"));
  }
  ~VouchedStandInFolder() {
    hooklib::ProcessPatternLibrary().Done();
    hooklib::SetProductFolderCheckForTest(nullptr);
  }
  static std::wstring Program() { return TestPath(L"standin_product\\") + names::kContainerExe; }
};

TEST_F(FoliantTest, OnlyOurContainerProgramFromTheVouchedFolderIsStarted) {
  ASSERT_EQ(FindWindowW(names::kMainWindowClass, L""), nullptr);
  VouchedStandInFolder folder;
  struct Case {
    const char* what;
    std::wstring command;
  } const cases[] = {
      {"another program in the folder", L"\"" + TestPath(L"container_standin.exe") + L"\""},
      {"our name in another folder",
       L"\"" + TestPath(L"rulesfixture\\") + names::kContainerExe + L"\""},
      {"our name, climbing out of the folder",
       L"\"" + TestPath(L"standin_product\\..\\standin_product\\") + names::kContainerExe + L"\""},
      {"a command of another shell", L"cmd.exe /c " + VouchedStandInFolder::Program()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderWindow w(names::kCabinetClass);
    auto e = Attach(w.wnd, FoliantRule(c.command) + L"\\" + BlockRule());
    ASSERT_TRUE(e && Block(e));
    EXPECT_EQ(actions::RunningDockStarts(), 0) << "a start was tried";
    ShowWindow(w.wnd, SW_SHOWNA);
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(w.wnd) != FALSE; },
                          actions::kDockWaitBoundMs + 2000));
    EXPECT_EQ(FindWindowW(names::kMainWindowClass, L""), nullptr);
    Close(e);
  }
  // Without a vouched folder nothing is started at all.
  hooklib::SetProductFolderCheckForTest([](std::wstring_view) { return false; });
  hooklib::ProcessPatternLibrary().Done();
  hooklib::ProcessPatternLibrary().SetProductFolder(TestPath(L"standin_product"));
  FolderWindow w(names::kCabinetClass);
  auto e = Attach(w.wnd, FoliantRule(L"\"" + VouchedStandInFolder::Program() + L"\""));
  ASSERT_TRUE(e);
  EXPECT_EQ(actions::RunningDockStarts(), 0);
  Close(e);
}

TEST(ProductFolder, OnlyAFolderWithOurHookHostAndOurVeryLibraryIsVouchedFor) {
  struct Case {
    const char* what;
    hooklib::ProductFolderFacts facts;
    bool vouched;
  } const cases[] = {
      {"ours", {true, true, 0x1234u, 0x1234u}, true},
      {"another library", {true, true, 0x1234u, 0x9999u}, false},
      {"no library", {true, true, std::nullopt, 0x1234u}, false},
      {"our own bytes unknown", {true, true, 0x1234u, std::nullopt}, false},
      {"no hook host", {true, false, 0x1234u, 0x1234u}, false},
      {"a share or a relative path", {false, true, 0x1234u, 0x1234u}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(hooklib::VouchesForFolder(c.facts), c.vouched) << c.what;

  struct Start {
    const wchar_t* command;
    bool starts;
  } const starts[] = {
      {L"\"C:\\P\\VellmarkToolsTabbedContainer64.exe\" -", true},
      {L"C:\\P\\vellmarktoolstabbedcontainer64.EXE -", true},
      {L"\"C:\\P\\Other.exe\" -", false},
      {L"\"C:\\Q\\VellmarkToolsTabbedContainer64.exe\" -", false},
      {L"\"C:\\P\\sub\\VellmarkToolsTabbedContainer64.exe\"", false},
      {L"\"C:\\P\\..\\P\\VellmarkToolsTabbedContainer64.exe\"", false},
      {L"\"C:\\P\\VellmarkToolsTabbedContainer64.exe", false},  // unterminated quote
      {L"", false},
  };
  for (const Start& s : starts) {
    EXPECT_EQ(hooklib::StartsContainerFrom(s.command, L"C:\\P\\"), s.starts)
        << std::string(s.command, s.command + wcslen(s.command));
  }
  EXPECT_FALSE(hooklib::StartsContainerFrom(L"C:\\P\\VellmarkToolsTabbedContainer64.exe", L""));
}

TEST_F(FoliantTest, AContainerProgramStillStartingIsWaitedForOffTheWindowsThread) {
  ASSERT_EQ(FindWindowW(names::kMainWindowClass, L""), nullptr);
  VouchedStandInFolder folder;
  FolderWindow w(names::kCabinetClass);
  const std::wstring command = L"\"" + VouchedStandInFolder::Program() + L"\" --window-delay=1500";
  auto e = Attach(w.wnd, FoliantRule(command) + L"\\" + BlockRule());
  ASSERT_TRUE(e && Block(e));
  // Attaching came back before the program had its window: the start runs
  // on a library thread.
  EXPECT_EQ(FindWindowW(names::kMainWindowClass, L""), nullptr);
  EXPECT_EQ(actions::RunningDockStarts(), 1);
  ShowWindow(w.wnd, SW_SHOWNA);
  EXPECT_TRUE(actions::DockFlightOf(w.wnd).container_alive);

  HWND main = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] { return (main = FindWindowW(names::kMainWindowClass, L"")) != nullptr; }, 15000));
  auto ask = [&](UINT query) {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(main, query, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer);
    return static_cast<LRESULT>(answer);
  };
  EXPECT_TRUE(PumpUntil([&] { return ask(container_standin::kQueryDockCount) == 1; }, 5000));
  EXPECT_EQ(reinterpret_cast<HWND>(ask(container_standin::kQueryLastDockWindow)), w.wnd);
  EXPECT_EQ(ask(container_standin::kQueryLastDockLock), 1);
  // The stand-in never unblocks: the bound shows the window.
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(w.wnd) != FALSE; }, 6000));

  Close(e);
  EXPECT_TRUE(PumpUntil([&] { return ask(container_standin::kQueryUndockCount) == 1; }, 5000));
  DWORD pid = 0;
  GetWindowThreadProcessId(main, &pid);
  UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  PostMessageW(main, WM_CLOSE, 0, 0);
  if (process) {
    EXPECT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
  }
}

// A container program that takes longer to come up than the wait for its
// answer (a cold start on a busy machine): the window is not shown as an
// ordinary window before its dock request even reached the program.
TEST_F(FoliantTest, ASlowContainerStartDoesNotUseUpTheWaitForItsAnswer) {
  ASSERT_EQ(FindWindowW(names::kMainWindowClass, L""), nullptr);
  VouchedStandInFolder folder;
  FolderWindow w(names::kCabinetClass);
  const DWORD delay = actions::kDockWaitBoundMs + 1500;
  const std::wstring command =
      L"\"" + VouchedStandInFolder::Program() + L"\" --window-delay=" + std::to_wstring(delay);
  auto e = Attach(w.wnd, FoliantRule(command) + L"\\" + BlockRule());
  ASSERT_TRUE(e && Block(e));
  ShowWindow(w.wnd, SW_SHOWNA);
  HWND main = nullptr;
  bool shown_before = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        shown_before = shown_before || IsWindowVisible(w.wnd) != FALSE;
        main = FindWindowW(names::kMainWindowClass, L"");
        return main != nullptr;
      },
      delay + 15000));
  EXPECT_FALSE(shown_before) << "shown as an ordinary window while the program was starting";
  auto ask = [&](UINT query) {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(main, query, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer);
    return static_cast<LRESULT>(answer);
  };
  EXPECT_TRUE(PumpUntil(
      [&] {
        shown_before = shown_before || IsWindowVisible(w.wnd) != FALSE;
        return ask(container_standin::kQueryDockCount) == 1;
      },
      5000));
  EXPECT_FALSE(shown_before) << "shown before its dock request reached the program";
  // The stand-in never unblocks: the bound, counted from the request, shows it.
  EXPECT_TRUE(
      PumpUntil([&] { return IsWindowVisible(w.wnd) != FALSE; }, actions::kDockWaitBoundMs + 3000));

  Close(e);
  DWORD pid = 0;
  GetWindowThreadProcessId(main, &pid);
  UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  PostMessageW(main, WM_CLOSE, 0, 0);
  if (process) {
    EXPECT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
  }
  EXPECT_TRUE(PumpUntil([] { return actions::RunningDockStarts() == 0; }, 5000));
}

// ---- The container's commands ------------------------------------------------------

std::size_t MappingSize(HWND wnd) {
  UniqueHandle mapping(
      OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, protocol::PathBufferName(wnd).c_str()));
  if (!mapping) return 0;
  UniqueMapView view(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  MEMORY_BASIC_INFORMATION info{};
  if (!view || VirtualQuery(view.get(), &info, sizeof info) == 0) return 0;
  return info.RegionSize;
}

bool WriteMapping(HWND wnd, const std::string& bytes) {
  UniqueHandle mapping(
      OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, protocol::PathBufferName(wnd).c_str()));
  if (!mapping) return false;
  UniqueMapView view(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view) return false;
  std::copy(bytes.begin(), bytes.end(), static_cast<char*>(view.get()));
  return true;
}

std::string ReadMapping(HWND wnd) {
  UniqueHandle mapping(
      OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, protocol::PathBufferName(wnd).c_str()));
  if (!mapping) return "<none>";
  UniqueMapView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  return view ? std::string(static_cast<const char*>(view.get())) : "<none>";
}

// The container asks a docked window's own thread to move the foreground
// and the keyboard (the two share one input state, and a move made from the
// container's thread would wait for the window's). Any process can send the
// commands: the window takes the foreground only for itself, a window of its
// own process, its container or the desktop.
TEST_F(FoliantTest, TheWindowMovesTheForegroundOnlyWithinItsOwnReach) {
  FolderWindow w(names::kCabinetClass);
  StandIn own(L"VmOwnPopup", WS_POPUP | WS_VISIBLE, {0, 0, 50, 50});
  auto e = Attach(w.wnd, FoliantRule(L"unused.exe"));
  ASSERT_TRUE(e && Foliant(e));
  ShowWindow(w.wnd, SW_SHOW);
  ChildProcess other(TestPath(L"container_standin.exe"), L"");
  ASSERT_TRUE(other.started());
  HWND foreign = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] { return (foreign = FindWindowW(names::kMainWindowClass, L"")) != nullptr; }, 10000));
  HWND gone =
      CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);

  struct Case {
    const char* what;
    HWND target;
    LRESULT answer;
    HWND foreground;  // afterwards
  } const cases[] = {
      {"itself", nullptr, 1, w.wnd},
      {"a window of another process", foreign, 0, w.wnd},
      {"a window of its process", own.wnd, 1, own.wnd},
      {"a window that is gone", gone, 0, own.wnd},
      {"itself, by handle", w.wnd, 1, w.wnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Ipc(w.wnd, IpcCommand::TakeForeground, reinterpret_cast<LPARAM>(c.target)), c.answer);
    EXPECT_EQ(GetForegroundWindow(), c.foreground);
  }

  // Handing the keyboard to the container: nothing to hand while the window
  // is not docked; docked, the focus goes from inside it to its container.
  EXPECT_EQ(Ipc(w.wnd, IpcCommand::HandInputToContainer), 0);
  StandIn container(L"VmContainerStandIn", WS_POPUP | WS_VISIBLE, {0, 0, 300, 300});
  SetWindowLongPtrW(w.wnd, GWL_STYLE, (GetWindowLongPtrW(w.wnd, GWL_STYLE) & ~WS_POPUP) | WS_CHILD);
  SetParent(w.wnd, container.wnd);
  SetForegroundWindow(container.wnd);
  SetFocus(w.wnd);
  ASSERT_EQ(GetFocus(), w.wnd);
  EXPECT_EQ(Ipc(w.wnd, IpcCommand::HandInputToContainer), 1);
  EXPECT_EQ(GetFocus(), container.wnd);
  EXPECT_EQ(Ipc(w.wnd, IpcCommand::HandInputToContainer), 1) << "nothing left to hand";
  SetParent(w.wnd, nullptr);
  Close(e);
}

TEST_F(FoliantTest, EachContainerCommandGetsItsAnswer) {
  StandIn main(names::kMainWindowClass);
  FolderWindow w(names::kCabinetClass);
  FolderWindow bare(names::kCabinetClass);  // a window without a toolbox
  auto e = Attach(
      w.wnd, FoliantRule(L"unused.exe") + L"\\" + BlockRule() + L"\\toolbox=" + kTestToolboxClass);
  auto b = Attach(bare.wnd, FoliantRule(L"unused.exe"));
  ASSERT_TRUE(e && Foliant(e) && b && Foliant(b));
  g_toolbox = {};
  ShowWindow(w.wnd, SW_SHOWNA);
  ASSERT_FALSE(IsWindowVisible(w.wnd));

  // The commands that need no buffer.
  EXPECT_EQ(Ipc(w.wnd, IpcCommand::UnblockVisibility), 1);
  EXPECT_TRUE(IsWindowVisible(w.wnd));
  EXPECT_EQ(Ipc(bare.wnd, IpcCommand::UnblockVisibility), 1);  // no such action: still 1
  EXPECT_EQ(Ipc(w.wnd, IpcCommand::CopyPlacement), 1);
  // The right to take the foreground goes to the container program only:
  // not to this process (no container program), nor to "any".
  EXPECT_EQ(Ipc(w.wnd, IpcCommand::AllowSetForeground, GetCurrentProcessId()), 0);
  EXPECT_EQ(Ipc(w.wnd, IpcCommand::AllowSetForeground, static_cast<LPARAM>(ASFW_ANY)), 0);
  EXPECT_EQ(Ipc(w.wnd, IpcCommand::EnableWindow, 0), 1);
  EXPECT_FALSE(IsWindowEnabled(w.wnd));
  EXPECT_EQ(Ipc(w.wnd, IpcCommand::EnableWindow, 7), 1);
  EXPECT_TRUE(IsWindowEnabled(w.wnd));

  struct Filter {
    LPARAM lparam;
    bool on;
  } filters[] = {{1, true}, {0x100, false}, {0x101, true}, {0, false}, {0xFF, true}, {0, false}};
  for (const Filter& f : filters) {
    SCOPED_TRACE(f.lparam);
    EXPECT_EQ(Ipc(w.wnd, IpcCommand::FilterFrameStyles, f.lparam), 0);
    EXPECT_EQ(Foliant(e)->StylesLocked(), f.on);
  }

  // The buffer: sizes, refusals, and the two commands that use it.
  struct Prepare {
    LPARAM length;
    LRESULT answer;
    std::size_t size;  // of the mapping afterwards
  } prepares[] = {{4096, 1, 8192},
                  {100, 1, 8192},
                  {8192, 1, 12288},
                  {static_cast<LPARAM>(protocol::kMaxPathBufferRequest) + 1, 0, 12288},
                  {-1, 0, 12288}};
  for (const Prepare& p : prepares) {
    SCOPED_TRACE(p.length);
    EXPECT_EQ(Ipc(w.wnd, IpcCommand::PrepareBuffer, p.length), p.answer);
    EXPECT_EQ(MappingSize(w.wnd), p.size);
  }

  EXPECT_EQ(Ipc(w.wnd, IpcCommand::ReadPath), 1);
  EXPECT_EQ(ReadMapping(w.wnd), "C:\\Folder\\Sub");
  ASSERT_TRUE(WriteMapping(w.wnd, std::string("{\\pidl=00\\Caption=}") + '\0'));
  EXPECT_EQ(Ipc(w.wnd, IpcCommand::Navigate), 1);
  ASSERT_EQ(g_toolbox.set_values.size(), 1u);
  EXPECT_EQ(g_toolbox.set_values[0], L"{\\pidl=00\\Caption=}");
  g_toolbox.set_result = false;  // the toolbox could not open the folder
  EXPECT_EQ(Ipc(w.wnd, IpcCommand::Navigate), 0);
  g_toolbox.set_result = true;
  ASSERT_TRUE(WriteMapping(w.wnd, std::string(12288, 'a')));  // no terminator in it
  EXPECT_EQ(Ipc(w.wnd, IpcCommand::Navigate), 0);
  EXPECT_EQ(g_toolbox.set_values.size(), 2u);

  // Without a toolbox nothing can be read or navigated.
  EXPECT_EQ(Ipc(bare.wnd, IpcCommand::ReadPath), 0);
  EXPECT_EQ(Ipc(bare.wnd, IpcCommand::PrepareBuffer, 10), 1);
  ASSERT_TRUE(WriteMapping(bare.wnd, std::string("C:\\") + '\0'));
  EXPECT_EQ(Ipc(bare.wnd, IpcCommand::Navigate), 0);
  EXPECT_EQ(Ipc(w.wnd, static_cast<IpcCommand>(99)), 0);  // unknown code

  // Detaching releases the buffer.
  Close(e);
  EXPECT_EQ(MappingSize(w.wnd), 0u);
}

TEST_F(FoliantTest, WhileTheFilterIsOnTheWindowCannotGiveItselfItsFrameBack) {
  StandIn main(names::kMainWindowClass);
  FolderWindow w(names::kCabinetClass);
  auto e = Attach(w.wnd, FoliantRule(L"unused.exe"));
  ASSERT_TRUE(e);
  constexpr LONG_PTR kFrame = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
  struct Case {
    LPARAM filter;
    bool frame_kept;
  } cases[] = {{1, false}, {0x100, true}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    SetWindowLongPtrW(w.wnd, GWL_STYLE, WS_POPUP);
    Ipc(w.wnd, IpcCommand::FilterFrameStyles, c.filter);
    SetWindowLongPtrW(w.wnd, GWL_STYLE, WS_POPUP | kFrame | WS_MINIMIZEBOX);
    const LONG_PTR style = GetWindowLongPtrW(w.wnd, GWL_STYLE);
    EXPECT_EQ((style & kFrame) == kFrame, c.frame_kept);
    EXPECT_NE(style & WS_MINIMIZEBOX, 0);  // other bits pass
  }
}

// ---- Keys ------------------------------------------------------------------------------

TEST_F(FoliantTest, F11DoesNothingWhileDockedAndWorksWhenTheDockFailedOrAfterTheLastDetach) {
  StandIn main(names::kMainWindowClass);
  FolderWindow w(names::kCabinetClass, true);
  FolderWindow second(names::kCabinetClass, true, {460, 40, 700, 300});
  SetForegroundWindow(w.wnd);
  ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == w.wnd; }, 2000));
  SetFocus(w.wnd);
  auto press = [&](WORD vk) {
    INPUT keys[2] = {KeyInput(vk, true), KeyInput(vk, false)};
    SendInput(2, keys, sizeof(INPUT));
  };
  // Input reaches this thread's hooks and windows: a marker key arrives.
  press(VK_F11);
  ASSERT_TRUE(PumpUntil([&] { return w.Counts().f11_down == 1; }, 2000));

  auto e1 = Attach(w.wnd, FoliantRule(L"unused.exe"));
  auto e2 = Attach(second.wnd, FoliantRule(L"unused.exe"));
  ASSERT_TRUE(e1 && e2);
  // Docked is what the container marks: its window in the property.
  StandIn container(names::kContainerWindowClass);
  struct Step {
    const char* what;
    std::function<void()> before;
    int f11_after;
  } steps[] = {
      {"both attached, the dock failed: F11 is the window's", [] {}, 2},
      {"docked", [&] { SetPropW(w.wnd, names::kPropContainerWnd, container.wnd); }, 2},
      {"the other docked, this one not",
       [&] {
         RemovePropW(w.wnd, names::kPropContainerWnd);
         SetPropW(second.wnd, names::kPropContainerWnd, container.wnd);
       },
       3},
      {"docked again", [&] { SetPropW(w.wnd, names::kPropContainerWnd, container.wnd); }, 3},
      {"one left on the thread", [&] { Close(e2); }, 3},
      {"none left", [&] { Close(e1); }, 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.before();
    const int marks = w.Counts().a_down;
    press(VK_F11);
    press('A');  // a key that always arrives: the F11 before it has been handled then
    ASSERT_TRUE(PumpUntil([&] { return w.Counts().a_down == marks + 1; }, 2000));
    EXPECT_EQ(w.Counts().f11_down, s.f11_after);
  }
}

// Ctrl held down in the key state of the thread that made it (and of any
// thread that asks), as the filter reads it; the state before comes back
// when it goes.
class CtrlHeld {
 public:
  CtrlHeld() {
    GetKeyboardState(before_);
    std::copy(std::begin(before_), std::end(before_), held_);
    held_[VK_CONTROL] = held_[VK_LCONTROL] = 0x80;
    HoldInThisThread();
  }
  ~CtrlHeld() { SetKeyboardState(before_); }
  CtrlHeld(const CtrlHeld&) = delete;
  CtrlHeld& operator=(const CtrlHeld&) = delete;
  void HoldInThisThread() const { SetKeyboardState(const_cast<BYTE*>(held_)); }

 private:
  BYTE before_[256] = {};
  BYTE held_[256] = {};
};

TEST_F(FoliantTest, ContainerShortcutsTypedInADockedWindowGoToTheContainer) {
  StandIn main(names::kMainWindowClass);
  StandIn container(names::kContainerWindowClass, WS_OVERLAPPEDWINDOW);
  FolderWindow w(names::kCabinetClass);
  FolderWindow loose(names::kCabinetClass);  // not docked anywhere
  auto e = Attach(w.wnd, FoliantRule(L"unused.exe"));
  ASSERT_TRUE(e);
  SetPropW(w.wnd, names::kPropContainerWnd, container.wnd);
  HWND child = w.Child(L"vm_item_view");

  CtrlHeld ctrl;
  struct Case {
    HWND target;
    UINT msg;
    WPARAM vk;
    bool consumed;
  } cases[] = {
      {child, WM_KEYDOWN, '1', true},  // Ctrl+1 inside the docked window
      {w.wnd, WM_KEYDOWN, '2', true},      {child, WM_KEYUP, '1', false},  // only key downs
      {child, WM_KEYDOWN, 'Q', false},                                     // not a shortcut
      {loose.wnd, WM_KEYDOWN, '1', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.msg << " " << c.vk);
    const std::size_t before = container.Of(WM_COMMAND).size();
    MSG msg{c.target, c.msg, c.vk, 1, GetTickCount(), {}};
    EXPECT_EQ(actions::FoliantMessageFilter(nullptr, &msg), c.consumed);
    // The command is posted: it arrives once this thread pumps.
    PumpUntil([&] { return container.Of(WM_COMMAND).size() > before; }, c.consumed ? 5000 : 200);
    EXPECT_EQ(container.Of(WM_COMMAND).size() - before, c.consumed ? 1u : 0u);
    if (c.consumed && container.Of(WM_COMMAND).size() > before) {
      const WPARAM command = container.Of(WM_COMMAND).back().wparam;
      EXPECT_EQ(HIWORD(command), 1);
      EXPECT_EQ(LOWORD(command), CMD_TAB_SELECT1 + (c.vk - '1'));
    }
  }
}

// The container's thread may be busy or hung: a shortcut typed in a docked
// window must not make Explorer's thread wait for it. The container here
// lives on a thread that stops answering; the shortcut is still taken as
// the container's and its command is there once that thread answers again.
TEST_F(FoliantTest, AShortcutNeverWaitsForAHungContainer) {
  StandIn main(names::kMainWindowClass);
  FolderWindow w(names::kCabinetClass);
  auto e = Attach(w.wnd, FoliantRule(L"unused.exe"));
  ASSERT_TRUE(e);

  UniqueHandle created(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<HWND> hung_container{nullptr};
  std::atomic<int> commands{0};
  std::thread container_thread([&] {
    StandIn container(names::kContainerWindowClass, WS_OVERLAPPEDWINDOW);
    hung_container = container.wnd;
    SetEvent(created.get());
    WaitForSingleObject(release.get(), 60000);  // hung: no messages
    PumpUntil([&] { return !container.Of(WM_COMMAND).empty(); }, 5000);
    commands = static_cast<int>(container.Of(WM_COMMAND).size());
  });
  ASSERT_EQ(WaitForSingleObject(created.get(), 10000), WAIT_OBJECT_0);
  SetPropW(w.wnd, names::kPropContainerWnd, hung_container.load());

  CtrlHeld ctrl;
  // Run on a thread of its own, so that a filter that waits cannot hold the
  // test past its bound.
  std::atomic<int> consumed{-1};
  std::thread typing([&] {
    ctrl.HoldInThisThread();
    MSG msg{w.wnd, WM_KEYDOWN, VK_TAB, 1, GetTickCount(), {}};
    consumed = actions::FoliantMessageFilter(nullptr, &msg) ? 1 : 0;
  });
  const bool returned = PumpUntil([&] { return consumed.load() >= 0; }, 5000);
  EXPECT_TRUE(returned) << "the filter waited for the hung container";
  EXPECT_EQ(consumed.load(), 1) << "Ctrl+Tab was not taken as the container's shortcut";
  SetEvent(release.get());
  container_thread.join();
  typing.join();
  EXPECT_EQ(commands.load(), 1) << "the command never reached the container";
}

TEST(ForegroundGrant, OnlyTheContainerProgramThatDocksTheWindowGetsIt) {
  struct Case {
    const char* what;
    actions::ForegroundAsker asker;
    bool granted;
  } const cases[] = {
      {"the container program", {500, 500, true, L"VellmarkToolsTabbedContainer64.exe"}, true},
      {"its name in other case", {500, 500, true, L"vellmarktoolstabbedcontainer64.EXE"}, true},
      {"any process", {ASFW_ANY, ASFW_ANY, true, L"VellmarkToolsTabbedContainer64.exe"}, false},
      {"no process", {0, 0, true, L"VellmarkToolsTabbedContainer64.exe"}, false},
      {"not the container window's process",
       {501, 500, true, L"VellmarkToolsTabbedContainer64.exe"},
       false},
      {"a window of another class",
       {500, 500, false, L"VellmarkToolsTabbedContainer64.exe"},
       false},
      {"another program", {500, 500, true, L"evil.exe"}, false},
      {"a name that only starts alike",
       {500, 500, true, L"VellmarkToolsTabbedContainer64.exe.evil.exe"},
       false},
      {"no image name", {500, 500, true, L""}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(actions::MayGrantForeground(c.asker), c.granted) << c.what;
  }
}

// ---- Placement -------------------------------------------------------------------------

TEST_F(FoliantTest, ClosingTakesTheContainersPlacementFirst) {
  StandIn main(names::kMainWindowClass);
  StandIn container(names::kContainerWindowClass, WS_OVERLAPPEDWINDOW, {200, 150, 900, 650});
  struct Case {
    const char* what;
    std::function<void(HWND)> close;
  } cases[] = {
      {"WM_CLOSE taken from the queue",
       [](HWND wnd) {
         MSG msg{wnd, WM_CLOSE, 0, 0, GetTickCount(), {}};
         EXPECT_FALSE(actions::FoliantMessageFilter(nullptr, &msg));
       }},
      {"SC_CLOSE", [](HWND wnd) { SendMessageW(wnd, WM_SYSCOMMAND, SC_CLOSE, 0); }},
      {"end of session", [](HWND wnd) { SendMessageW(wnd, WM_QUERYENDSESSION, 0, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderWindow w(names::kCabinetClass, false, {10, 10, 110, 110});
    auto e = Attach(w.wnd, FoliantRule(L"unused.exe"));
    ASSERT_TRUE(e);
    SetPropW(w.wnd, names::kPropContainerWnd, container.wnd);
    c.close(w.wnd);
    WINDOWPLACEMENT mine{}, theirs{};
    mine.length = theirs.length = sizeof(WINDOWPLACEMENT);
    GetWindowPlacement(w.wnd, &mine);
    GetWindowPlacement(container.wnd, &theirs);
    EXPECT_TRUE(EqualRect(&mine.rcNormalPosition, &theirs.rcNormalPosition));
    EXPECT_EQ(w.Counts().exit_size_move, 1);
    Close(e);
  }
}

TEST_F(FoliantTest, ThePlacementCopyKeepsTheWindowsOwnShowStateAndActivatesNothing) {
  StandIn main(names::kMainWindowClass);
  StandIn container(names::kContainerWindowClass, WS_OVERLAPPEDWINDOW, {200, 150, 900, 650});
  HWND bystander = CreateWindowExW(0, L"STATIC", L"bystander", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                   nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(bystander, nullptr);
  struct Case {
    const char* what;
    int container_show;
    bool window_shown;
  } const cases[] = {
      {"maximised container, hidden tab", SW_SHOWMAXIMIZED, false},
      {"normal container, hidden tab", SW_SHOWNORMAL, false},
      {"maximised container, shown tab", SW_SHOWMAXIMIZED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShowWindow(container.wnd, c.container_show);
    FolderWindow w(names::kCabinetClass, false, {10, 10, 110, 110});
    auto e = Attach(w.wnd, FoliantRule(L"unused.exe"));
    ASSERT_TRUE(e);
    SetPropW(w.wnd, names::kPropContainerWnd, container.wnd);
    if (c.window_shown) ShowWindow(w.wnd, SW_SHOWNA);
    SetForegroundWindow(bystander);
    SetActiveWindow(bystander);
    // As any process can ask for it.
    EXPECT_EQ(Ipc(w.wnd, IpcCommand::CopyPlacement), 1);
    EXPECT_EQ(IsWindowVisible(w.wnd) != FALSE, c.window_shown);
    EXPECT_NE(GetActiveWindow(), w.wnd);
    EXPECT_NE(GetForegroundWindow(), w.wnd);
    WINDOWPLACEMENT mine{}, theirs{};
    mine.length = theirs.length = sizeof(WINDOWPLACEMENT);
    GetWindowPlacement(w.wnd, &mine);
    GetWindowPlacement(container.wnd, &theirs);
    EXPECT_TRUE(EqualRect(&mine.rcNormalPosition, &theirs.rcNormalPosition));
    // What Explorer saves on closing: the container's maximised state.
    EXPECT_EQ(mine.showCmd == SW_SHOWMAXIMIZED, c.container_show == SW_SHOWMAXIMIZED);
    Close(e);
  }
  DestroyWindow(bystander);
}

TEST_F(FoliantTest, ExplorersModulesSeeTheRootOwnerAsTheTabsRootWhileAnActionIsAttached) {
  // Our module named as the shell-tabs module asks GetAncestor the ordinary way.
  actions::ScopedActionOs os(actions::MakeSystemVersion(10, 0, 19045));
  StandIn main(names::kMainWindowClass);
  FolderWindow owner(L"vm_owner_window");
  FolderWindow frame(names::kCabinetClass, false, {40, 40, 440, 340}, owner.wnd);
  // An owned popup: its root owner is the owner.
  SetWindowLongPtrW(frame.wnd, GWL_STYLE, WS_POPUP | WS_CLIPCHILDREN);
  HWND tab = frame.Child(L"ShellTabWindowClass");
  auto e = Attach(frame.wnd, FoliantRule(L"unused.exe"));
  ASSERT_TRUE(e);
  // Loaded after the first attach: patched at the window's next message.
  HMODULE module = LoadLibraryW(TestPath(L"actionsfixture\\ntshrui.dll").c_str());
  ASSERT_NE(module, nullptr);
  // The patches find the module by name, as they find Explorer's.
  ASSERT_EQ(GetModuleHandleA("ntshrui.dll"), module);
  ASSERT_EQ(GetAncestor(tab, GA_ROOTOWNER), owner.wnd);
  using AskAncestor = HWND (*)(HWND, UINT);
  auto ask = reinterpret_cast<AskAncestor>(GetProcAddress(module, "AskAncestor"));
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask(tab, GA_ROOT), frame.wnd);
  SendMessageW(frame.wnd, WM_NULL, 0, 0);
  EXPECT_EQ(ask(tab, GA_ROOT), owner.wnd);
  EXPECT_EQ(ask(tab, GA_PARENT), frame.wnd);
  Close(e);  // the last detach undoes it
  EXPECT_EQ(ask(tab, GA_ROOT), frame.wnd);
  FreeLibrary(module);
}

// ---- Other systems -----------------------------------------------------------------------

TEST_F(FoliantTest, OnWindows11TheAttachWaitsForTheBandChild) {
  struct Case {
    const char* what;
    std::uint32_t ubr;
    const wchar_t* band_class;
    const wchar_t* band_name;
    bool band_is_address_bar;
  } cases[] = {
      {"22621", 0, names::kCoreWindowClass, L"DesktopWindowXamlSource", false},
      {"22621.2861", 2861, L"Microsoft.UI.Content.DesktopChildSiteBridge", L"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    actions::ScopedActionOs os(actions::MakeSystemVersion(10, 0, 22621, c.ubr));
    StandIn main(names::kMainWindowClass);
    FolderWindow w(names::kCabinetClass);
    auto e = Attach(w.wnd, FoliantRule(L"unused.exe"));
    ASSERT_TRUE(e && Foliant(e));
    EXPECT_TRUE(Foliant(e)->WaitingForBand());
    EXPECT_FALSE(Foliant(e)->IsAttached());
    PumpFor(200);  // a few ticks without the band: still waiting, nothing asked
    EXPECT_TRUE(main.Of(names::WM_TC_DOCKWINDOW).empty());

    HWND band = w.Child(c.band_class, c.band_name);
    ASSERT_TRUE(PumpUntil([&] { return main.Of(names::WM_TC_DOCKWINDOW).size() == 1; }, 2000));
    EXPECT_FALSE(Foliant(e)->WaitingForBand());
    EXPECT_TRUE(Foliant(e)->IsAttached());
    EXPECT_EQ(Foliant(e)->AddressBarWnd() == band, c.band_is_address_bar);
    Close(e);

    // A window closed before its band came asks for nothing either way.
    FolderWindow early(names::kCabinetClass);
    auto gone = Attach(early.wnd, FoliantRule(L"unused.exe"));
    ASSERT_TRUE(gone && Foliant(gone)->WaitingForBand());
    Close(gone);
    PumpFor(150);
    for (const auto& r : StandIn::received[main.wnd])
      EXPECT_NE(reinterpret_cast<HWND>(r.wparam), early.wnd);
  }
}

TEST_F(FoliantTest, TheFrameChildrenOfEachSystemAreFoundAndAdapted) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
  InitCommonControlsEx(&icc);
  StandIn main(names::kMainWindowClass);
  struct Case {
    const char* what;
    std::uint32_t major, minor, build;
  } cases[] = {{"XP", 5, 1, 2600}, {"7", 6, 1, 7601}, {"10", 10, 0, 19045}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    actions::ScopedActionOs os(actions::MakeSystemVersion(c.major, c.minor, c.build));
    const bool xp = c.major == 5;
    FolderWindow w(names::kCabinetClass);
    HWND worker = w.Child(L"WorkerW");
    HWND status = w.Child(STATUSCLASSNAMEW);
    HWND gripper = w.Child(L"BrowserFrameGripperClass");
    auto e = Attach(w.wnd, FoliantRule(L"unused.exe"));
    ASSERT_TRUE(e && Foliant(e));
    actions::FoliantAction* f = Foliant(e);
    EXPECT_EQ(f->AddressBarWnd(), xp ? nullptr : worker);
    EXPECT_EQ(f->StatusBarWnd(), xp ? status : nullptr);
    // Explorer's tab window may come later: found after the next message.
    HWND tab = w.Child(L"ShellTabWindowClass");
    SendMessageW(w.wnd, WM_NULL, 0, 0);
    EXPECT_EQ(f->ShellTabWnd(), xp ? nullptr : tab);
    EXPECT_EQ(f->FrameGripperWnd(), c.major == 6 ? gripper : nullptr);
    if (!xp) {
      EXPECT_NE(GetWindowLongPtrW(tab, GWL_STYLE) & WS_MAXIMIZE, 0);
    }

    // The children's messages, as the child subclassing hands them over.
    framework::IChildMessageHandler* children = f;
    if (xp) {
      framework::Message paint{WM_PAINT};
      EXPECT_FALSE(children->BeforeChildMessage(status, paint));
      EXPECT_NE(GetWindowLongPtrW(w.wnd, GWL_STYLE) & WS_MAXIMIZE, 0);
      children->AfterChildMessage(status, paint, false);
      EXPECT_EQ(GetWindowLongPtrW(w.wnd, GWL_STYLE) & WS_MAXIMIZE, 0);
      framework::Message hit{WM_NCHITTEST, 0, 0, HTBOTTOMRIGHT};
      children->AfterChildMessage(status, hit, false);
      EXPECT_EQ(hit.Result, HTCLIENT);
    } else {
      framework::Message menu{WM_CONTEXTMENU};
      EXPECT_TRUE(children->BeforeChildMessage(worker, menu));
      EXPECT_EQ(menu.Result, 1);
      framework::Message close_tab{WM_COMMAND, actions::kShellTabCloseCommand};
      EXPECT_TRUE(children->BeforeChildMessage(tab, close_tab));
      ASSERT_TRUE(PumpUntil([&] { return w.Counts().sys_close == 1; }, 1000));
      if (c.major == 6) {
        framework::Message hit{WM_NCHITTEST, 0, 0, HTBOTTOMRIGHT};
        children->AfterChildMessage(gripper, hit, false);
        EXPECT_EQ(hit.Result, HTCLIENT);
      }
    }
    Close(e);
    if (!xp) {
      EXPECT_EQ(GetWindowLongPtrW(tab, GWL_STYLE) & WS_MAXIMIZE, 0);
    }
  }
}

}  // namespace
}  // namespace vm::test
