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
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/event_log.h"
#include "common/tab_commands.h"
#include "container/tab_file_store.h"
#include "controlcenter/handler_commands.h"
#include "controlcenter/previous_tabs.h"
#include "tests/endtoend/chain_harness.h"
#include "tests/endtoend/docked_typing.h"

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
    // Every version the reader may take goes: a new version a killed save
    // left behind is read when there is no file, and would bring an
    // earlier test's tabs into this one.
    for (const std::wstring& version : {store_->path(), store_->NewPath(), store_->PreviousPath()})
      DeleteFileW(version.c_str());
  }
  void TearDown() override {
    // Our control program goes first: it would start a killed container
    // program again, which would then live on into the next test.
    control_.reset();
    container_.Kill();
    container_.Reset();
    // A copy this test did not follow (started again while the test had
    // stopped looking, or a second copy that had not ended yet) would keep
    // and write its tabs into the next test's file.
    EndProcessesOf(BinPath(names::kContainerExe));
    explorer_.reset();
    EndShellStartedFixtures();
  }

  void StartProduct(const std::wstring& extra = L"") {
    control_ = std::make_unique<ControlProgram>(extra);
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
  // How many closed tabs the file keeps for its only container; -1 when it
  // does not hold exactly one.
  int ClosedCount() const {
    const TabFileContent c = Remembered();
    return c.containers.size() == 1 ? static_cast<int>(c.containers[0].closed.size()) : -1;
  }
  // The tab `index` closed as Ctrl+W closes it; true once its window is gone.
  static bool CloseTab(HWND container, int index) {
    const HWND w = Select(container, index);
    return w != nullptr && ContainerProgram::SendCommand(container, CMD_TAB_CLOSE) &&
           PumpUntil([&] { return !IsWindow(w); }, kChainBound);
  }
  // The container holds exactly `names` (fixture captions are their
  // folders), in that order; each tab is selected in turn to read it.
  bool WaitTabFolders(HWND container, const std::vector<std::wstring>& names) {
    if (!PumpUntil([&] { return TabCount(container) == static_cast<int>(names.size()); },
                   kChainBound)) {
      return false;
    }
    // The last tab back is in once its window is inside its sheet.
    if (!PumpUntil([&] {
          const HWND w = ContainerProgram::ActiveWindowOf(container);
          return w != nullptr && w != reinterpret_cast<HWND>(-1) && IsDocked(w);
        })) {
      return false;
    }
    int active = -1;
    return TabFolders(container, active) == names;
  }
  // The container program's own event log, beside its tab file.
  std::string ContainerLog() const {
    const std::wstring& path = store_->path();
    return ReadWholeFile(path.substr(0, path.find_last_of(L'\\') + 1) + names::kEventLogFile);
  }
  std::string Report() const {
    const TabFileContent c = Remembered();
    std::string text = std::to_string(c.containers.size()) + " containers";
    for (const auto& one : c.containers) {
      text += "\n  active " + std::to_string(one.active) + ":" + DescribeNames(Names(one));
      if (!one.closed.empty()) {
        std::vector<std::wstring> closed;
        for (const auto& tab : one.closed) closed.push_back(Lower(tab.folder.name));
        text += "\n    closed:" + DescribeNames(closed);
      }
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
  static void EndShellStartedFixtures() { EndProcessesOf(TestPath(L"fixtures\\explorer.exe")); }
  // Every process running the program at `image`, by its whole path.
  static void EndProcessesOf(const std::wstring& image) {
    const std::wstring name = image.substr(image.find_last_of(L'\\') + 1);
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
      if (_wcsicmp(entry.szExeFile, name.c_str()) != 0) continue;
      UniqueHandle process(
          OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                      entry.th32ProcessID));
      wchar_t path[MAX_PATH * 2] = {};
      DWORD size = MAX_PATH * 2;
      if (!process || !QueryFullProcessImageNameW(process.get(), 0, path, &size) ||
          _wcsicmp(path, image.c_str()) != 0) {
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
  // After a kill: our control program logs its `restarts`-th restart, the
  // container program is back, and it shows one container with `tabs` tabs;
  // that container. Fatal failures inside: call it through
  // ASSERT_NO_FATAL_FAILURE.
  void WaitBackInOneContainer(int tabs, HWND& back, std::size_t restarts = 1) {
    back = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return Occurrences(control_->Log(), kRestarted) == restarts; },
                          kChainBound))
        << control_->Log();
    ASSERT_NO_FATAL_FAILURE(WaitOneVisibleContainer(back, tabs));
  }
  // The container program runs with one container, shown, holding `tabs`
  // tabs (any number when `tabs` is negative).
  void WaitOneVisibleContainer(HWND& back, int tabs = -1) {
    back = nullptr;
    ASSERT_TRUE(container_.WaitForStart()) << "no container program came back";
    ASSERT_TRUE(PumpUntil(
        [&] {
          const std::vector<HWND> containers = container_.Containers();
          if (containers.size() != 1 || !IsWindowVisible(containers[0])) return false;
          back = containers[0];
          return tabs < 0 || TabCount(back) == tabs;
        },
        kChainBound))
        << "tabs back: " << (back != nullptr ? TabCount(back) : -1) << "\n"
        << control_->Log();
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
  HWND back = nullptr;
  ASSERT_NO_FATAL_FAILURE(WaitBackInOneContainer(static_cast<int>(order.size()), back));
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

  // The closed tab came back with its container's closed list: Ctrl+Shift+T
  // opens it where it stood.
  ASSERT_TRUE(ContainerProgram::SendCommand(back, CMD_TAB_REOPENCLOSED));
  order.insert(order.begin() + 3, closed_folder);
  EXPECT_TRUE(WaitTabFolders(back, order))
      << "back:" << DescribeNames(TabFolders(back, back_active))
      << "\nwanted:" << DescribeNames(order);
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

  HWND back = nullptr;
  ASSERT_NO_FATAL_FAILURE(WaitBackInOneContainer(2, back));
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
    HWND back = nullptr;
    ASSERT_NO_FATAL_FAILURE(WaitBackInOneContainer(1, back, kill));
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

// Ctrl+Shift+T brings closed tabs back one by one, the newest first, each at
// its folder and where it stood. The first press is typed inside a docked
// folder window (the hook library translates it there), the next two are
// the container's command one right after the other: the second waits for
// the first one's window, so each lands at its own place.
TEST_F(TabRestore, CtrlShiftTReopensClosedTabsNewestFirstAtTheirPlaces) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  const HWND container = StartDocked(Folders(5));
  ASSERT_NE(container, nullptr);
  int active = -1;
  const std::vector<std::wstring> order = TabFolders(container, active);
  ASSERT_EQ(order.size(), 5u);
  // A closed tab is offered again with the folder the container read from
  // its window; a window closed before it was read leaves nothing to offer.
  ASSERT_TRUE(WaitRemembered(order, active)) << Report();

  // Closed: the second, then the third of what is left, then the first.
  std::vector<std::vector<std::wstring>> states = {order};
  for (const int index : {1, 2, 0}) {
    ASSERT_TRUE(CloseTab(container, index)) << "tab " << index;
    std::vector<std::wstring> left = states.back();
    left.erase(left.begin() + index);
    states.push_back(left);
  }
  ASSERT_TRUE(WaitTabFolders(container, states[3])) << Report();
  ASSERT_TRUE(PumpUntil([&] { return ClosedCount() == 3; }, kChainBound)) << Report();

  // Typed inside the active folder window, one of the fixture's own: a
  // press Wine delivered without its modifiers reaches the window as a
  // plain T, and is pressed again.
  const HWND typed_into = ContainerProgram::ActiveWindowOf(container);
  bool took = false;
  for (int press = 0; press < 3 && !took; ++press) {
    ASSERT_TRUE(ReadyToType(container, typed_into));
    const std::size_t plain_before = KeyDowns(*explorer_, typed_into, 'T');
    INPUT down[] = {KeyInput(VK_CONTROL, true), KeyInput(VK_SHIFT, true), KeyInput('T', true),
                    KeyInput('T', false)};
    SendInput(4, down, sizeof(INPUT));
    took = PumpUntil(
        [&] { return ClosedCount() == 2 || KeyDowns(*explorer_, typed_into, 'T') > plain_before; },
        kChainBound);
    INPUT up[] = {KeyInput(VK_SHIFT, false), KeyInput(VK_CONTROL, false)};
    SendInput(2, up, sizeof(INPUT));
    took = took && ClosedCount() == 2;
    if (!took) std::printf("the shortcut did not take at press %d; pressed again\n", press + 1);
  }
  ASSERT_TRUE(took) << KeyTrail(*explorer_, typed_into);
  EXPECT_TRUE(WaitTabFolders(container, states[2]))
      << "after one press:" << DescribeNames(TabFolders(container, active))
      << "\nwanted:" << DescribeNames(states[2]);

  // Two more, at once.
  ASSERT_TRUE(ContainerProgram::SendCommand(container, CMD_TAB_REOPENCLOSED));
  ASSERT_TRUE(ContainerProgram::SendCommand(container, CMD_TAB_REOPENCLOSED));
  EXPECT_TRUE(WaitTabFolders(container, order))
      << "after three presses:" << DescribeNames(TabFolders(container, active))
      << "\nwanted:" << DescribeNames(order);
  EXPECT_TRUE(PumpUntil([&] { return ClosedCount() == 0; }, kChainBound)) << Report();

  // Nothing left to reopen: a fourth press changes nothing.
  ASSERT_TRUE(ContainerProgram::SendCommand(container, CMD_TAB_REOPENCLOSED));
  ASSERT_TRUE(PumpUntil([&] { return Names(Remembered().containers.at(0)) == order; })) << Report();
  EXPECT_EQ(TabCount(container), 5);
}

// A tab closed the moment after its window went to another folder, and one
// closed the moment its window became a tab, before the tab file had read
// either: Ctrl+Shift+T brings each back at the folder its window showed
// when it was closed, never the folder it had left.
//
// Off for now: the container reads each closed window's folder at the close,
// yet in about half the runs the fixture still answers with the folder it
// left although its caption names the new one, and a window closed the
// moment it came may answer with no folder yet. Run it with
// --gtest_also_run_disabled_tests; on the code before the close read it
// fails every time.
TEST_F(TabRestore, DISABLED_ATabClosedRightAfterItMovedOnOrCameReopensAtTheFolderItShowed) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  const std::vector<std::wstring> pool = Folders(6);
  const HWND container = StartDocked({pool[0], pool[1], pool[2]});
  ASSERT_NE(container, nullptr);
  int active = -1;
  const std::vector<std::wstring> order = TabFolders(container, active);
  ASSERT_EQ(order.size(), 3u);
  ASSERT_TRUE(WaitRemembered(order, active)) << Report();

  // The second tab's window goes to another folder (the fixture's caption
  // then says only the folder's own name) and is closed as soon as it shows it.
  const HWND moved = Select(container, 1);
  ASSERT_NE(moved, nullptr);
  const std::wstring elsewhere = pool[5];
  const std::wstring elsewhere_name = elsewhere.substr(elsewhere.find_last_of(L'\\') + 1);
  wchar_t handle[32];
  std::swprintf(handle, 32, L"0x%llX",
                static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(moved)));
  ASSERT_EQ(explorer_->Command(L"browse " + std::wstring(handle) + L" " + elsewhere), 1);
  ASSERT_TRUE(PumpUntil([&] { return Lower(TextOf(moved)) == elsewhere_name; }, kChainBound))
      << Narrow(TextOf(moved));
  ASSERT_TRUE(ContainerProgram::SendCommand(container, CMD_TAB_CLOSE));
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(moved); }, kChainBound));

  // A new folder window, closed the moment it is the active tab.
  const HWND fresh = explorer_->Open(pool[3], kChainBound);
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(PumpUntil(
      [&] { return IsDocked(fresh) && ContainerProgram::ActiveWindowOf(container) == fresh; },
      kChainBound))
      << Describe(fresh);
  const int fresh_at = ActiveTab(container);
  ASSERT_EQ(fresh_at, 2);
  ASSERT_TRUE(ContainerProgram::SendCommand(container, CMD_TAB_CLOSE));
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(fresh); }, kChainBound));

  // Both are offered, newest first, at the folders their windows showed.
  ASSERT_TRUE(PumpUntil([&] { return ClosedCount() == 2; }, kChainBound)) << Report();
  const auto closed = Remembered().containers.at(0).closed;
  EXPECT_EQ(Lower(closed[0].folder.name), elsewhere) << Report();
  EXPECT_EQ(closed[0].position, 1);
  EXPECT_EQ(Lower(closed[1].folder.name), pool[3]) << Report();
  EXPECT_EQ(closed[1].position, fresh_at);

  ASSERT_TRUE(ContainerProgram::SendCommand(container, CMD_TAB_REOPENCLOSED));
  ASSERT_TRUE(ContainerProgram::SendCommand(container, CMD_TAB_REOPENCLOSED));
  const std::vector<std::wstring> wanted = {order[0], elsewhere, order[2], pool[3]};
  EXPECT_TRUE(WaitTabFolders(container, wanted))
      << "back:" << DescribeNames(TabFolders(container, active))
      << "\nwanted:" << DescribeNames(wanted);
}

// A folder as the tab file keeps it: its item ID list and its path.
container::RememberedFolder FolderAt(const std::wstring& path) {
  container::RememberedFolder folder;
  folder.name = path;
  PIDLIST_ABSOLUTE list = nullptr;
  if (SUCCEEDED(SHParseDisplayName(path.c_str(), nullptr, &list, 0, nullptr)) && list != nullptr) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(list);
    folder.id_list.assign(bytes, bytes + ILGetSize(list));
    CoTaskMemFree(list);
  }
  return folder;
}

// Tabs of an earlier run that are not open now come back at the user's
// choice: "Restore previous tabs" in our control program's menu, and at the
// program's start once "Reopen tabs at log-on" is on (off, a start leaves
// them be). The second start follows an end of the session as Windows ends
// one: the container program is asked first, then our control program goes
// and lets the windows go; the tab file still holds the tabs afterwards.
TEST_F(TabRestore, PreviousTabsComeBackThroughTheMenuAndAtStartWhenTheOptionIsOn) {
  using controlcenter::kReopenTabsAtLogonValue;
  RegDeleteKeyValueW(HKEY_CURRENT_USER, names::kProductKey, kReopenTabsAtLogonValue);
  const std::vector<std::wstring> folders = Folders(3);
  container::RememberedContainer previous;
  previous.placement = {80, 60, 80 + 900, 60 + 600, container::kPlacementNormal};
  for (const auto& f : folders) {
    previous.tabs.push_back(FolderAt(f));
    ASSERT_FALSE(previous.tabs.back().id_list.empty()) << Narrow(f);
  }
  previous.active = 1;
  ASSERT_TRUE(store_->Save(TabFileContent{{previous}}));

  // Started with the option off. The option switched on after the start
  // is logged after anything the start did.
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  PostMessageW(control_->Handler(), WM_COMMAND, controlcenter::kCommandReopenTabsAtLogon, 0);
  ASSERT_TRUE(control_->WaitForLog(";Succeeded;ReopenTabsAtLogon;on")) << control_->Log();
  EXPECT_EQ(control_->Log().find(";RestoreTabs;"), std::string::npos) << control_->Log();
  EXPECT_EQ(FindWindowW(names::kContainerWindowClass, nullptr), nullptr) << "restored unasked";

  // From the menu.
  PostMessageW(control_->Handler(), WM_COMMAND, controlcenter::kCommandRestoreTabs, 0);
  ASSERT_TRUE(control_->WaitForLog(";Succeeded;RestoreTabs;menu")) << control_->Log();
  HWND back = nullptr;
  ASSERT_NO_FATAL_FAILURE(WaitOneVisibleContainer(back));
  EXPECT_TRUE(WaitTabFolders(back, folders)) << control_->Log();
  EXPECT_EQ(ActiveTab(back), 1);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  ASSERT_TRUE(GetWindowPlacement(back, &placement));
  EXPECT_EQ(placement.rcNormalPosition.left, previous.placement.left);
  EXPECT_EQ(placement.rcNormalPosition.top, previous.placement.top);

  // Open now: asked again, it starts nothing.
  PostMessageW(control_->Handler(), WM_COMMAND, controlcenter::kCommandRestoreTabs, 0);
  EXPECT_TRUE(control_->WaitForLog(";Failed;RestoreTabs;menu: no previous tabs"))
      << control_->Log();

  // The session ends: the container program hears of it first, then our
  // control program goes, and the windows leave their tabs.
  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(container_.main(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                  SMTO_ABORTIFHUNG, kChainBound, &answer));
  EXPECT_NE(answer, 0u) << "the container program held the session up";
  const std::vector<std::wstring> order = Names(Remembered().containers.at(0));
  control_.reset();
  // Every window given back, the container program ends by itself, its
  // last word in the tab file written.
  EXPECT_TRUE(container_.WaitEnd())
      << "the container program outlived its tabs: " << container_.Containers().size()
      << " containers\n"
      << ContainerLog();
  container_.Reset();
  EndShellStartedFixtures();
  ASSERT_EQ(Remembered().containers.size(), 1u) << Report();
  EXPECT_EQ(Names(Remembered().containers[0]), order) << Report();

  // The next log-on: the option is on, and the tabs come back by themselves.
  EXPECT_EQ(FindWindowW(names::kMainWindowClass, L""), nullptr);
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  ASSERT_TRUE(control_->WaitForLog(";Succeeded;RestoreTabs;reopen tabs at log-on"))
      << control_->Log();
  ASSERT_NO_FATAL_FAILURE(WaitOneVisibleContainer(back));
  EXPECT_TRUE(WaitTabFolders(back, folders)) << control_->Log();
  RegDeleteKeyValueW(HKEY_CURRENT_USER, names::kProductKey, kReopenTabsAtLogonValue);
}

// A container program that ends in its first moments is seen all the same
// and started again: it told our control program that it runs before it
// had a window to be found by (the control program looks for that window
// only once a second).
TEST_F(TabRestore, AContainerKilledTheMomentItHasAWindowIsStartedAgain) {
  // The program is the test's own, not one our control program starts ahead.
  ASSERT_NO_FATAL_FAILURE(StartProduct(L"--no-warm-container"));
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
  std::set<std::wstring> closed;         // by the user, and not opened again since
  std::map<HWND, std::wstring> browsed;  // the folder each window was sent to last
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
      // A window browsed to a folder shows only the folder's own name, not
      // its path: without this, a second tab could be sent to the same
      // folder, and the restore would rightly bring both.
      for (const auto& [w, f] : browsed) {
        if (IsWindow(w)) open.insert(f);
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
            browsed[w] = folder;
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
  HWND back = nullptr;
  ASSERT_NO_FATAL_FAILURE(WaitBackInOneContainer(3, back));
  EXPECT_TRUE(PumpUntil([&] { return AllOf(windows_, IsDocked); }, kChainBound))
      << DescribeAll(windows_);
  EXPECT_EQ(ContainerProgram::ContainerOf(windows_.front()), back);
  EXPECT_EQ(TabCount(back), 3);
  EXPECT_EQ(container_.Containers().size(), 1u);
  int back_active = -1;
  EXPECT_EQ(TabFolders(back, back_active), order);
  EXPECT_EQ(back_active, active);
}

}  // namespace
}  // namespace vm::test
