// Tabs remembered and brought back. The container program keeps its tab file
// as tabs come, go and change folder; killed, it is started again by our
// control program and every folder that was a tab is a tab again, in its
// order, with its active tab and its container's placement, never one the
// user closed; killed again and again within a minute it is left off, and
// the log says why.
//
// Reopened folders go the shell's way: the folder verb of this test's own
// prefix (HKLM\Software\Classes\Folder\shell\open\command) starts the
// explorer.exe fixture at the folder, as Explorer would open a window; Wine's
// own verb would open its "ExplorerWClass" windows, which no rule docks. Run
// in a Wine prefix and server of its own: the verb is changed for the whole
// prefix, and the fixtures the shell starts are ended with the server.
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/event_log.h"
#include "common/tab_commands.h"
#include "container/tab_file_store.h"
#include "tests/endtoend/chain_harness.h"

namespace vm::test {
namespace {

using container::TabFileContent;
using container::TabFileStore;

constexpr char kRestarted[] = ";Succeeded;ContainerRestarted;";
constexpr char kEnded[] = ";Failed;ContainerEnded;";
constexpr char kGaveUp[] = ";Failed;ContainerGaveUp;";

std::size_t Occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c > 0 && c < 128 ? static_cast<char>(c) : '?';
  return out;
}

bool SetRegistryText(HKEY root, const wchar_t* key, const wchar_t* value,
                     const std::wstring& text) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const LONG status =
      RegSetValueExW(handle, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return status == ERROR_SUCCESS;
}

// Folders compared as the file system does, whatever case a path was given in.
std::wstring Lower(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}
std::vector<std::wstring> Lower(std::vector<std::wstring> texts) {
  for (auto& t : texts) t = Lower(t);
  return texts;
}

// The folder names of a container's remembered tabs, in order.
std::vector<std::wstring> Names(const container::RememberedContainer& c) {
  std::vector<std::wstring> names;
  for (const auto& tab : c.tabs) names.push_back(Lower(tab.name));
  return names;
}

std::string DescribeNames(const std::vector<std::wstring>& names) {
  std::string all;
  for (const auto& n : names) all += " [" + Narrow(n) + "]";
  return all;
}

class TabRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSharedNames(Deliverable::HookLibrary);
    // The shell's folder verb opens the fixture at the folder, without DDE.
    ASSERT_TRUE(SetRegistryText(HKEY_LOCAL_MACHINE,
                                L"Software\\Classes\\Folder\\shell\\open\\command", nullptr,
                                L"\"" + TestPath(L"fixtures\\explorer.exe") + L"\" --open \"%1\""));
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Folder\\shell\\open\\ddeexec");
    // The container keeps its tab file in the user's configuration folder.
    store_ = std::make_unique<TabFileStore>(TabFileStore::PathIn(eventlog::ResolveConfigFolder()));
    ASSERT_FALSE(store_->path().empty());
    DeleteFileW(store_->path().c_str());
    DeleteFileW(store_->PreviousPath().c_str());
  }
  void TearDown() override {
    container_.Kill();
    container_.Reset();
    explorer_.reset();
    control_.reset();
    EndShellStartedFixtures();
  }

  void StartProduct() {
    control_ = std::make_unique<ControlProgram>();
    ASSERT_TRUE(control_->WaitUntilHooked()) << "no hook host announced itself\n"
                                             << control_->Log();
  }
  // The fixture with a window per folder, all docked in one container.
  HWND StartDocked(const std::vector<std::wstring>& folders) {
    explorer_ = ExplorerFixture::Start({folders.front()}, kChainBound);
    if (explorer_ == nullptr) {
      ADD_FAILURE() << "no fixture";
      return nullptr;
    }
    windows_ = {explorer_->Window(0)};
    for (std::size_t i = 1; i < folders.size(); ++i) {
      HWND w = explorer_->Open(folders[i], kChainBound);
      EXPECT_NE(w, nullptr) << Narrow(folders[i]);
      if (w != nullptr) windows_.push_back(w);
    }
    if (!container_.WaitForStart()) {
      ADD_FAILURE() << "the container program never started";
      return nullptr;
    }
    if (!PumpUntil([&] { return AllOf(windows_, IsDocked); }, kChainBound)) {
      ADD_FAILURE() << "not every window became a tab:" << DescribeAll(windows_);
      return nullptr;
    }
    return ContainerProgram::ContainerOf(windows_.front());
  }

  // The tab file read the way the program reads it; empty content when it
  // does not read.
  TabFileContent Remembered() const { return store_->Load().value_or(TabFileContent{}); }
  bool WaitRemembered(const std::vector<std::wstring>& names, int active) {
    return PumpUntil(
        [&] {
          const TabFileContent c = Remembered();
          return c.containers.size() == 1 && Names(c.containers[0]) == names &&
                 c.containers[0].active == active;
        },
        kChainBound);
  }
  std::string Report() const {
    const TabFileContent c = Remembered();
    std::string text = std::to_string(c.containers.size()) + " containers";
    for (const auto& one : c.containers) {
      text += "\n  active " + std::to_string(one.active) + ":" + DescribeNames(Names(one));
    }
    return text;
  }

  // The strip's active tab; -1 when it does not answer.
  static int ActiveTab(HWND container) {
    HWND strip = FindWindowExW(container, nullptr, L"TUnicodePageControl", nullptr);
    DWORD_PTR index = 0;
    if (strip == nullptr ||
        !SendMessageTimeoutW(strip, TCM_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 2000, &index)) {
      return -1;
    }
    return static_cast<int>(static_cast<INT_PTR>(index));
  }
  // Tab `index` made active as a key would; its window. The container
  // answers a tab command before it runs it.
  static HWND Select(HWND container, int index) {
    if (!ContainerProgram::SendCommand(container, static_cast<WORD>(CMD_TAB_SELECT1 + index)) ||
        !PumpUntil([&] { return ActiveTab(container) == index; }, kChainBound)) {
      return nullptr;
    }
    return ContainerProgram::ActiveWindowOf(container);
  }
  // The folders of a container's tabs in strip order (the fixture's caption
  // is the folder it was opened at), each tab selected in turn, and the tab
  // that was active, which is active again at the end.
  static std::vector<std::wstring> TabFolders(HWND container, int& active) {
    std::vector<std::wstring> folders;
    active = ActiveTab(container);
    const int count = TabCount(container);
    for (int i = 0; i < count && i < 8; ++i) folders.push_back(Lower(TextOf(Select(container, i))));
    if (active >= 0) Select(container, active);
    return folders;
  }

  // The fixtures the shell started for reopened folders (not Wine's own
  // explorer.exe, which owns the desktop).
  static void EndShellStartedFixtures() {
    const std::wstring fixture = TestPath(L"fixtures\\explorer.exe");
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
      if (_wcsicmp(entry.szExeFile, L"explorer.exe") != 0) continue;
      UniqueHandle process(
          OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                      entry.th32ProcessID));
      wchar_t path[MAX_PATH * 2] = {};
      DWORD size = MAX_PATH * 2;
      if (!process || !QueryFullProcessImageNameW(process.get(), 0, path, &size) ||
          _wcsicmp(path, fixture.c_str()) != 0) {
        continue;
      }
      TerminateProcess(process.get(), 0);
      WaitForSingleObject(process.get(), 5000);
    }
  }

  // Our control program watches the container program that runs now (it
  // finds a program the hook library started within a second).
  bool WaitWatched() {
    const std::string needle =
        ";Succeeded;WatchContainer;process " + std::to_string(container_.id());
    return control_->WaitForLog(needle);
  }
  // Kills the container program as a crash would; the time of the kill.
  ULONGLONG KillContainer() {
    const ULONGLONG at = GetTickCount64();
    container_.Kill();
    container_.Reset();
    return at;
  }

  std::unique_ptr<TabFileStore> store_;
  std::unique_ptr<ControlProgram> control_;
  StartedContainer container_;
  std::unique_ptr<ExplorerFixture> explorer_;
  std::vector<HWND> windows_;
};

std::vector<std::wstring> Folders(std::size_t n) {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring w = windows;
  const std::vector<std::wstring> all = {w,
                                         w + L"\\system32",
                                         w + L"\\Fonts",
                                         w + L"\\temp",
                                         w + L"\\system32\\drivers",
                                         w + L"\\help"};
  for (const auto& f : all) CreateDirectoryW(f.c_str(), nullptr);
  return Lower(
      std::vector<std::wstring>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)));
}

TEST_F(TabRestore, TheTabFileFollowsTabsTheirFoldersAndTheActiveOne) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  const std::vector<std::wstring> folders = Folders(4);
  const HWND container = StartDocked(folders);
  ASSERT_NE(container, nullptr);
  int active = -1;
  const std::vector<std::wstring> order = TabFolders(container, active);
  ASSERT_EQ(order.size(), folders.size());
  EXPECT_TRUE(WaitRemembered(order, active)) << Report();

  // Another tab active, then closed: the file follows, and keeps the closed
  // tab where it stood.
  const HWND second = Select(container, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(WaitRemembered(order, 1)) << Report();
  ASSERT_TRUE(ContainerProgram::SendCommand(container, CMD_TAB_CLOSE));
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(second); }, kChainBound));
  std::vector<std::wstring> left = order;
  left.erase(left.begin() + 1);
  // The left neighbour of a closed tab becomes active.
  EXPECT_TRUE(WaitRemembered(left, 0)) << Report();
  const TabFileContent after_close = Remembered();
  ASSERT_EQ(after_close.containers.size(), 1u);
  ASSERT_EQ(after_close.containers[0].closed.size(), 1u);
  EXPECT_EQ(Lower(after_close.containers[0].closed[0].folder.name), order[1]);
  EXPECT_EQ(after_close.containers[0].closed[0].position, 1);

  // A tab that moves to another folder is remembered at its new one.
  ASSERT_TRUE(PumpUntil([&] { return ActiveTab(container) == 0; }, kChainBound));
  const HWND first = ContainerProgram::ActiveWindowOf(container);
  const std::wstring elsewhere = Folders(6)[5];
  wchar_t handle[32];
  std::swprintf(handle, 32, L"0x%llX",
                static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(first)));
  ASSERT_EQ(explorer_->Command(L"browse " + std::wstring(handle) + L" " + elsewhere), 1);
  EXPECT_TRUE(PumpUntil(
      [&] {
        const TabFileContent c = Remembered();
        return c.containers.size() == 1 && !c.containers[0].tabs.empty() &&
               Lower(c.containers[0].tabs[0].name) == elsewhere;
      },
      kChainBound))
      << Report();
  // The previous version stays beside it, whole.
  EXPECT_TRUE(std::holds_alternative<TabFileContent>(
      container::ReadTabFile(ReadWholeFile(store_->PreviousPath()))));
}

TEST_F(TabRestore, AKilledContainerBringsItsTabsBackButNotTheOneTheUserClosed) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  const std::vector<std::wstring> folders = Folders(6);
  const HWND container = StartDocked(folders);
  ASSERT_NE(container, nullptr);
  int active = -1;
  std::vector<std::wstring> order = TabFolders(container, active);
  ASSERT_EQ(order.size(), 6u);
  // The user closes the fourth tab, makes the second active and moves the
  // container.
  const HWND closed = Select(container, 3);
  ASSERT_NE(closed, nullptr);
  ASSERT_TRUE(ContainerProgram::SendCommand(container, CMD_TAB_CLOSE));
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(closed); }, kChainBound));
  const std::wstring closed_folder = order[3];
  order.erase(order.begin() + 3);
  ASSERT_NE(Select(container, 1), nullptr);
  const RECT placed = {60, 40, 60 + 900, 40 + 620};
  ASSERT_TRUE(SetWindowPos(container, nullptr, placed.left, placed.top, placed.right - placed.left,
                           placed.bottom - placed.top, SWP_NOZORDER | SWP_NOACTIVATE));
  ASSERT_TRUE(WaitRemembered(order, 1)) << Report();
  ASSERT_TRUE(PumpUntil([&] {
    const TabFileContent c = Remembered();
    return c.containers.size() == 1 && c.containers[0].placement.left == placed.left &&
           c.containers[0].placement.top == placed.top;
  })) << Report();

  ASSERT_TRUE(WaitWatched()) << control_->Log();
  const ULONGLONG killed_at = KillContainer();
  ASSERT_TRUE(control_->WaitForLog(kRestarted)) << control_->Log();
  ASSERT_TRUE(container_.WaitForStart()) << "no container program came back";
  HWND back = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] {
        const std::vector<HWND> containers = container_.Containers();
        if (containers.size() != 1 || !IsWindowVisible(containers[0])) return false;
        back = containers[0];
        return TabCount(back) == static_cast<int>(order.size());
      },
      kChainBound))
      << "tabs back: " << (back != nullptr ? TabCount(back) : -1) << "\n"
      << control_->Log();
  // The last tab is back once its window is inside its sheet.
  ASSERT_TRUE(PumpUntil([&] {
    const HWND w = ContainerProgram::ActiveWindowOf(back);
    return w != nullptr && w != reinterpret_cast<HWND>(-1) && IsDocked(w);
  }));
  const ULONGLONG took = GetTickCount64() - killed_at;
  std::printf("container killed with %zu tabs: the last tab back after %llu ms\n", order.size(),
              took);

  int back_active = -1;
  const std::vector<std::wstring> back_order = TabFolders(back, back_active);
  EXPECT_EQ(back_order, order) << "back:" << DescribeNames(back_order)
                               << "\nwas:" << DescribeNames(order);
  EXPECT_EQ(back_active, 1);
  for (const auto& f : back_order) EXPECT_NE(f, closed_folder) << "a closed folder came back";
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  ASSERT_TRUE(GetWindowPlacement(back, &placement));
  EXPECT_EQ(placement.rcNormalPosition.left, placed.left);
  EXPECT_EQ(placement.rcNormalPosition.top, placed.top);
  EXPECT_EQ(placement.rcNormalPosition.right, placed.right);
  EXPECT_EQ(placement.rcNormalPosition.bottom, placed.bottom);
  EXPECT_EQ(Occurrences(control_->Log(), kEnded), 1u) << control_->Log();
}

// Two containers, three tabs and two, killed: each comes back at its place
// with its tabs in their order and its active tab.
TEST_F(TabRestore, TwoKilledContainersComeBackEachWithItsTabsActiveTabAndPlace) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  const std::vector<std::wstring> folders = Folders(5);
  const HWND first = StartDocked({folders[0], folders[1], folders[2]});
  ASSERT_NE(first, nullptr);
  // The next folder window goes into a new container, the one after it
  // into the container in front, that new one.
  ASSERT_TRUE(ContainerProgram::SendCommand(first, CMD_TAB_NEWCONTAINER));
  ASSERT_TRUE(PumpUntil([&] { return container_.Containers().size() == 2; }));
  HWND second = nullptr;
  for (const std::wstring& folder : {folders[3], folders[4]}) {
    const HWND w = explorer_->Open(folder, kChainBound);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return IsDocked(w); }, kChainBound)) << Describe(w);
    if (second == nullptr) second = ContainerProgram::ContainerOf(w);
    ASSERT_EQ(ContainerProgram::ContainerOf(w), second);
  }
  ASSERT_NE(second, first);
  const RECT places[] = {{40, 30, 40 + 700, 30 + 480}, {480, 320, 480 + 620, 320 + 440}};
  const HWND containers[] = {first, second};
  const int actives[] = {2, 0};
  std::vector<std::wstring> orders[2];
  for (int i = 0; i < 2; ++i) {
    const RECT& r = places[i];
    ASSERT_TRUE(SetWindowPos(containers[i], nullptr, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE));
    int ignored = -1;
    orders[i] = TabFolders(containers[i], ignored);
    ASSERT_NE(Select(containers[i], actives[i]), nullptr);
  }
  ASSERT_EQ(orders[0].size(), 3u);
  ASSERT_EQ(orders[1].size(), 2u);
  ASSERT_TRUE(PumpUntil([&] {
    const TabFileContent c = Remembered();
    if (c.containers.size() != 2) return false;
    for (int i = 0; i < 2; ++i) {
      const auto& one = c.containers[i];
      if (Names(one) != orders[i] || one.active != actives[i] ||
          one.placement.left != places[i].left || one.placement.top != places[i].top) {
        return false;
      }
    }
    return true;
  })) << Report();

  ASSERT_TRUE(WaitWatched()) << control_->Log();
  const ULONGLONG killed_at = KillContainer();
  ASSERT_TRUE(control_->WaitForLog(kRestarted)) << control_->Log();
  ASSERT_TRUE(container_.WaitForStart()) << "no container program came back";
  HWND back[2] = {};
  ASSERT_TRUE(PumpUntil(
      [&] {
        back[0] = back[1] = nullptr;
        for (HWND c : container_.Containers()) {
          if (!IsWindowVisible(c)) continue;
          const int count = TabCount(c);
          if (count == 3) back[0] = c;
          if (count == 2) back[1] = c;
        }
        if (back[0] == nullptr || back[1] == nullptr) return false;
        // The last tab is back once its window is inside its sheet.
        for (HWND c : back) {
          const HWND w = ContainerProgram::ActiveWindowOf(c);
          if (w == nullptr || w == reinterpret_cast<HWND>(-1) || !IsDocked(w)) return false;
        }
        return true;
      },
      kChainBound))
      << control_->Log();
  std::printf("two containers (3 + 2 tabs) killed: the last tab back after %llu ms\n",
              GetTickCount64() - killed_at);
  EXPECT_EQ(container_.Containers().size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("container " + std::to_string(i + 1));
    int back_active = -1;
    const std::vector<std::wstring> back_order = TabFolders(back[i], back_active);
    EXPECT_EQ(back_order, orders[i])
        << "back:" << DescribeNames(back_order) << "\nwas:" << DescribeNames(orders[i]);
    EXPECT_EQ(back_active, actives[i]);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    ASSERT_TRUE(GetWindowPlacement(back[i], &placement));
    EXPECT_TRUE(EqualRect(&placement.rcNormalPosition, &places[i]))
        << placement.rcNormalPosition.left << "," << placement.rcNormalPosition.top << " "
        << placement.rcNormalPosition.right << "," << placement.rcNormalPosition.bottom;
  }
}

// The close of a tab reaches the tab file before anything else can end the
// program: a kill right after it does not bring the closed tab back, though
// other changes wait a moment to be written together.
TEST_F(TabRestore, AKillRightAfterACloseDoesNotBringTheClosedTabBack) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  const HWND container = StartDocked(Folders(3));
  ASSERT_NE(container, nullptr);
  int active = -1;
  std::vector<std::wstring> order = TabFolders(container, active);
  ASSERT_EQ(order.size(), 3u);
  ASSERT_TRUE(WaitRemembered(order, active)) << Report();
  ASSERT_TRUE(WaitWatched()) << control_->Log();
  ASSERT_NE(Select(container, 1), nullptr);
  ASSERT_TRUE(ContainerProgram::SendCommand(container, CMD_TAB_CLOSE));
  // Killed the moment its strip shows the close, without a pause.
  const ULONGLONG deadline = GetTickCount64() + kChainBound;
  while (TabCount(container) == 3 && GetTickCount64() < deadline) Sleep(0);
  ASSERT_EQ(TabCount(container), 2);
  KillContainer();
  const std::wstring closed_folder = order[1];
  order.erase(order.begin() + 1);

  ASSERT_TRUE(control_->WaitForLog(kRestarted)) << control_->Log();
  ASSERT_TRUE(container_.WaitForStart()) << "no container program came back";
  HWND back = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] {
        const std::vector<HWND> containers = container_.Containers();
        if (containers.size() != 1 || !IsWindowVisible(containers[0])) return false;
        back = containers[0];
        return TabCount(back) == 2;
      },
      kChainBound))
      << control_->Log();
  // Nothing more comes: the restore is over once no folder is left to open.
  ASSERT_TRUE(PumpUntil([&] {
    const TabFileContent c = Remembered();
    return c.containers.size() == 1 && c.containers[0].tabs.size() == 2;
  })) << Report();
  int back_active = -1;
  const std::vector<std::wstring> back_order = TabFolders(back, back_active);
  EXPECT_EQ(back_order, order) << "back:" << DescribeNames(back_order)
                               << "\nwas:" << DescribeNames(order);
  for (const auto& f : back_order) EXPECT_NE(f, closed_folder) << "the closed folder came back";
}

// A container program started between a kill and the restart (for a folder
// window opened meanwhile, or with no control program to start it again)
// keeps the killed program's tabs remembered after its own; the copy started
// to bring tabs back has it bring them back, in a container of their own,
// and no folder is shown twice.
TEST_F(TabRestore, AProgramStartedBeforeTheRestoreKeepsTheKilledTabsAndBringsThemBack) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  const std::vector<std::wstring> folders = Folders(4);
  const HWND container = StartDocked({folders[0], folders[1]});
  ASSERT_NE(container, nullptr);
  int active = -1;
  const std::vector<std::wstring> killed = TabFolders(container, active);
  ASSERT_TRUE(WaitRemembered(killed, active)) << Report();
  // Our control program is not running when the program is killed, so
  // nothing starts it again; started afterwards, it never knew that program.
  ASSERT_TRUE(control_->Close());
  control_.reset();
  KillContainer();
  ASSERT_NO_FATAL_FAILURE(StartProduct());

  // A new folder window: the hook library starts a program the plain way
  // for it.
  const HWND fresh = explorer_->Open(folders[3], kChainBound);
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(container_.WaitForStart()) << "no program started for the new window";
  ASSERT_TRUE(PumpUntil([&] { return IsDocked(fresh); }, kChainBound)) << Describe(fresh);
  ASSERT_TRUE(PumpUntil([&] {
    const TabFileContent c = Remembered();
    return !c.containers.empty() && Names(c.containers[0]) == std::vector<std::wstring>{folders[3]};
  })) << Report();
  const TabFileContent both = Remembered();
  ASSERT_EQ(both.containers.size(), 2u) << "the killed program's tabs were written over\n"
                                        << Report();
  EXPECT_EQ(Names(both.containers[1]), killed) << Report();

  // Started to bring tabs back, as our control program starts it.
  ChildProcess restore(BinPath(names::kContainerExe), L"- restore");
  EXPECT_EQ(restore.WaitExit(kChainBound), 0u) << "a second copy stayed";
  const HWND fresh_container = ContainerProgram::ContainerOf(fresh);
  HWND back = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (HWND c : container_.Containers()) {
          if (c != fresh_container && IsWindowVisible(c) && TabCount(c) == 2) back = c;
        }
        return back != nullptr;
      },
      kChainBound))
      << control_->Log();
  int back_active = -1;
  EXPECT_EQ(TabFolders(back, back_active), killed);
  EXPECT_EQ(back_active, active);
  EXPECT_EQ(TabCount(fresh_container), 1);
  EXPECT_EQ(container_.Containers().size(), 2u);
}

TEST_F(TabRestore, KilledThreeTimesWithinAMinuteItIsStartedTwiceThenLeftOffWithAReason) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  ASSERT_NE(StartDocked(Folders(1)), nullptr);
  ASSERT_TRUE(WaitRemembered(Folders(1), 0)) << Report();
  for (std::size_t kill = 1; kill <= 2; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    ASSERT_TRUE(WaitWatched()) << control_->Log();
    KillContainer();
    ASSERT_TRUE(
        PumpUntil([&] { return Occurrences(control_->Log(), kRestarted) == kill; }, kChainBound))
        << control_->Log();
    ASSERT_TRUE(container_.WaitForStart()) << "no container program came back";
    ASSERT_TRUE(PumpUntil(
        [&] {
          const std::vector<HWND> containers = container_.Containers();
          return containers.size() == 1 && TabCount(containers[0]) == 1;
        },
        kChainBound))
        << control_->Log();
  }
  ASSERT_TRUE(WaitWatched()) << control_->Log();
  KillContainer();
  ASSERT_TRUE(control_->WaitForLog(kGaveUp)) << control_->Log();
  const std::string log = control_->Log();
  EXPECT_EQ(Occurrences(log, kEnded), 3u) << log;
  EXPECT_EQ(Occurrences(log, kRestarted), 2u) << log;
  EXPECT_EQ(FindWindowW(names::kMainWindowClass, L""), nullptr) << "a third restart";
  // The tabs stay remembered for a later start.
  EXPECT_EQ(Names(Remembered().containers.at(0)), Folders(1)) << Report();
}

// A container program that ends in its first moments is seen all the same
// and started again: it told our control program that it runs before it
// had a window to be found by (the control program looks for that window
// only once a second).
TEST_F(TabRestore, AContainerKilledTheMomentItHasAWindowIsStartedAgain) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  ChildProcess program(BinPath(names::kContainerExe), L"-");
  ASSERT_TRUE(program.started());
  // No pause between the looks: the kill must come before the next of the
  // control program's own looks.
  const ULONGLONG deadline = GetTickCount64() + kChainBound;
  bool has_window = false;
  while (!has_window && program.Running() && GetTickCount64() < deadline) {
    const HWND main = FindWindowW(names::kMainWindowClass, L"");
    DWORD owner = 0;
    has_window =
        main != nullptr && GetWindowThreadProcessId(main, &owner) != 0 && owner == program.id();
    if (!has_window) Sleep(0);
  }
  ASSERT_TRUE(has_window) << "the container program made no main window";
  ASSERT_TRUE(TerminateProcess(program.handle(), 99));
  EXPECT_TRUE(control_->WaitForLog(kEnded)) << control_->Log();
  EXPECT_TRUE(control_->WaitForLog(kRestarted)) << control_->Log();
  // Nothing was remembered: the program started again ends by itself.
  EXPECT_TRUE(
      PumpUntil([] { return FindWindowW(names::kMainWindowClass, L"") == nullptr; }, kChainBound));
}

// Kills at random moments while tabs are opened, closed and navigated and
// containers moved. After every kill the tab file reads whole, and the tabs
// brought back show no folder twice and none the user closed. A burst of
// changes per round, the kill after a random one of them and a random
// moment later; the seed is printed for a run to be repeated.
TEST_F(TabRestore, KillsAtRandomMomentsNeverBringAFolderTwiceOrOneTheUserClosed) {
  const unsigned seed = GetTickCount();
  std::printf("stress seed %u\n", seed);
  std::mt19937 random(seed);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  const std::vector<std::wstring> pool = Folders(6);
  ASSERT_NE(StartDocked({pool[0], pool[1]}), nullptr);
  const std::wstring events = eventlog::ResolveConfigFolder() + names::kEventLogFile;
  auto restores_ended = [&] {
    // Every end of a restore says how many folders came back.
    const std::string log = ReadWholeFile(events);
    std::size_t n = 0;
    for (std::size_t at = log.find(";RestoreTabs;"); at != std::string::npos;
         at = log.find(";RestoreTabs;", at + 1)) {
      const std::size_t end = log.find('\n', at);
      if (log.substr(at, end - at).find("back") != std::string::npos) ++n;
    }
    return n;
  };
  std::set<std::wstring> closed;  // by the user, and not opened again since
  // Ours end with the test: one of them may be the program that runs.
  std::vector<ChildProcess> restarts;
  constexpr int kRounds = 4;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t steps = 1 + below(5);
    const std::size_t kill_after = below(steps);
    for (std::size_t step = 0; step <= kill_after; ++step) {
      const std::vector<HWND> containers = container_.Containers();
      ASSERT_FALSE(containers.empty());
      const HWND c = containers[below(containers.size())];
      std::set<std::wstring> open;
      for (HWND each : container_.Containers()) {
        int ignored = -1;
        for (const auto& f : TabFolders(each, ignored)) open.insert(f);
      }
      std::vector<std::wstring> away;
      for (const auto& f : pool) {
        if (!open.contains(f)) away.push_back(f);
      }
      switch (below(4)) {
        case 0:  // a folder window opened
          if (!away.empty()) {
            const std::wstring folder = away[below(away.size())];
            const HWND w = explorer_->Open(folder, kChainBound);
            ASSERT_NE(w, nullptr);
            ASSERT_TRUE(PumpUntil([&] { return IsDocked(w); }, kChainBound)) << Describe(w);
            closed.erase(folder);
          }
          break;
        case 1:  // a tab closed, never a container's last
          if (const int count = TabCount(c); count >= 2) {
            const HWND w = Select(c, static_cast<int>(below(static_cast<std::size_t>(count))));
            ASSERT_NE(w, nullptr);
            const std::wstring folder = Lower(TextOf(w));
            ASSERT_TRUE(ContainerProgram::SendCommand(c, CMD_TAB_CLOSE));
            ASSERT_TRUE(PumpUntil([&] { return TabCount(c) == count - 1; }, kChainBound));
            closed.insert(folder);
          }
          break;
        case 2:  // a tab of the fixture's own process goes to another folder
          if (const HWND w = ContainerProgram::ActiveWindowOf(c);
              !away.empty() && w != nullptr && ProcessOf(w) == explorer_->process_id()) {
            const std::wstring folder = away[below(away.size())];
            wchar_t handle[32];
            std::swprintf(handle, 32, L"0x%llX",
                          static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(w)));
            ASSERT_EQ(explorer_->Command(L"browse " + std::wstring(handle) + L" " + folder), 1);
            closed.erase(folder);
          }
          break;
        default:  // a container moved
          SetWindowPos(c, nullptr, static_cast<int>(below(400)), static_cast<int>(below(300)), 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
          break;
      }
    }
    // The kill, a random moment after the last change.
    PumpFor(static_cast<DWORD>(below(400)));
    const std::size_t ended_before = restores_ended();
    KillContainer();
    // A kill between the two renames of a write leaves only the previous
    // version (ReplaceFileW is two renames under Wine too): the reader
    // takes the newest version there is, and every version there is reads
    // whole.
    bool any = false;
    for (const std::wstring& version : {store_->path(), store_->PreviousPath()}) {
      if (GetFileAttributesW(version.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
      any = true;
      const auto read = container::ReadTabFile(ReadWholeFile(version));
      EXPECT_TRUE(std::holds_alternative<TabFileContent>(read))
          << Narrow(version) << ": " << std::get<container::TabFileRefusal>(read).reason;
    }
    ASSERT_TRUE(any) << "no version of the tab file";
    ASSERT_TRUE(store_->Load().has_value());
    // Started again as our control program starts it; whichever copy comes
    // second (ours or our control program's) leaves it to the first.
    restarts.emplace_back(BinPath(names::kContainerExe), L"- restore");
    ASSERT_TRUE(restarts.back().started());
    ASSERT_TRUE(PumpUntil([&] { return restores_ended() > ended_before; }, 60000))
        << "the restore did not end\n"
        << Report();
    ASSERT_TRUE(container_.WaitForStart()) << "no container program came back";
    // A container shows once the first of its windows is inside.
    ASSERT_TRUE(PumpUntil(
        [&] {
          for (HWND each : container_.Containers()) {
            if (TabCount(each) > 0 && !IsWindowVisible(each)) return false;
          }
          return true;
        },
        kChainBound));

    std::vector<std::wstring> back;
    for (HWND each : container_.Containers()) {
      if (!IsWindowVisible(each)) continue;
      int ignored = -1;
      for (const auto& f : TabFolders(each, ignored)) back.push_back(f);
    }
    ASSERT_FALSE(back.empty()) << "nothing came back\n" << Report();
    const std::set<std::wstring> distinct(back.begin(), back.end());
    EXPECT_EQ(distinct.size(), back.size()) << "a folder shown twice:" << DescribeNames(back);
    for (const auto& f : back)
      EXPECT_FALSE(closed.contains(f)) << "closed, but back: " << Narrow(f);
  }
}

// A crash (a thread started in the program at an address where nothing is)
// gives every docked window back before the program ends; the program
// started again docks those same windows again and opens none twice.
TEST_F(TabRestore, ACrashedContainerGivesItsWindowsBackAndTakesThemAgain) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  const std::vector<std::wstring> folders = Folders(3);
  const HWND container = StartDocked(folders);
  ASSERT_NE(container, nullptr);
  int active = -1;
  const std::vector<std::wstring> order = TabFolders(container, active);
  ASSERT_TRUE(WaitRemembered(order, active)) << Report();
  ASSERT_TRUE(WaitWatched()) << control_->Log();

  UniqueHandle process(OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                       PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ |
                                       SYNCHRONIZE,
                                   FALSE, container_.id()));
  ASSERT_TRUE(process);
  UniqueHandle thread(CreateRemoteThread(process.get(), nullptr, 0,
                                         reinterpret_cast<LPTHREAD_START_ROUTINE>(0x10), nullptr, 0,
                                         nullptr));
  ASSERT_TRUE(thread) << "no thread started: error " << GetLastError();
  ASSERT_TRUE(ProcessEnds(process.get())) << "the crashed program did not end";
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  std::printf("the crashed container ended with 0x%08lX\n", static_cast<unsigned long>(code));
  // None lost: every window outlived the program that held it, back on
  // the desktop with its frame (or docked again already). A window left in
  // the dead program's sheets goes a moment after the program.
  auto settled = [](HWND w) {
    return !IsWindow(w) || IsDocked(w) ||
           (GetAncestor(w, GA_PARENT) == GetDesktopWindow() &&
            (GetWindowLongPtrW(w, GWL_STYLE) & WS_CAPTION) == WS_CAPTION);
  };
  EXPECT_TRUE(PumpUntil([&] { return AllOf(windows_, +settled); }, kChainBound))
      << DescribeAll(windows_);
  for (HWND w : windows_) EXPECT_TRUE(IsWindow(w)) << "lost with the crash: " << Describe(w);
  container_.Reset();

  // Started again, the program takes the same windows back: no folder is
  // opened a second time.
  ASSERT_TRUE(control_->WaitForLog(kRestarted)) << control_->Log();
  ASSERT_TRUE(container_.WaitForStart()) << "no container program came back";
  EXPECT_TRUE(PumpUntil([&] { return AllOf(windows_, IsDocked); }, kChainBound))
      << DescribeAll(windows_);
  const HWND back = ContainerProgram::ContainerOf(windows_.front());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(TabCount(back), 3);
  EXPECT_EQ(container_.Containers().size(), 1u);
  int back_active = -1;
  EXPECT_EQ(TabFolders(back, back_active), order);
  EXPECT_EQ(back_active, active);
}

}  // namespace
}  // namespace vm::test
