// The product end to end, with nothing but our own programs under Wine: our
// control program starts the hook host, the host's global hooks bring the
// hook library into the explorer.exe fixture, and the library turns each
// folder window into a tab of one container, starting the container program
// by itself. No test here posts a dock request or answers for Explorer.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/container_protocol.h"
#include "common/tab_commands.h"
#include "container/folder_handoff.h"
#include "tests/endtoend/chain_harness.h"
#include "tests/endtoend/docked_typing.h"
#include "tests/support/input.h"

namespace vm::test {
namespace {

using names::IpcCommand;

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { InitSharedNames(Deliverable::HookLibrary); }
  // Processes go in the order that ends them fastest: the container first
  // (its windows would otherwise be released one by one), then the fixture,
  // then our control program, which waits for its hook host.
  void TearDown() override { EndAll(); }
  void EndAll() {
    container_.Kill();
    container_.Reset();
    explorer_.reset();
    control_.reset();
  }

  void StartProduct(const std::wstring& extra = L"") {
    control_ = std::make_unique<ControlProgram>(extra);
    ASSERT_TRUE(control_->WaitUntilHooked()) << "no hook host announced itself\n"
                                             << control_->Log();
  }
  // The fixture with one window, and the library inside it.
  void StartExplorer() {
    explorer_ = ExplorerFixture::Start({L"Folder 1"}, kChainBound);
    ASSERT_NE(explorer_, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return LibraryIn(explorer_->process_id()); }, kChainBound))
        << "the hook library never came into explorer.exe";
  }
  // Opens folder windows one after the other (a start of the container
  // program may hold the window's thread, hence the long bound).
  std::vector<HWND> Open(const std::vector<std::wstring>& captions) {
    std::vector<HWND> out;
    for (const auto& c : captions) {
      HWND w = explorer_->Open(c, kChainBound);
      EXPECT_NE(w, nullptr) << "the fixture did not open " << Narrow(c);
      if (w != nullptr) out.push_back(w);
    }
    return out;
  }
  // Every window is a tab of one container; that container.
  HWND WaitAllDocked(const std::vector<HWND>& windows) {
    if (!container_.WaitForStart()) {
      ADD_FAILURE() << "the container program never started" << DescribeAll(windows);
      return nullptr;
    }
    if (!PumpUntil([&] { return AllOf(windows, IsDocked); }, kChainBound)) {
      ADD_FAILURE() << "not every window became a tab:" << DescribeAll(windows);
      return nullptr;
    }
    HWND container = ContainerProgram::ContainerOf(windows.front());
    for (HWND w : windows) EXPECT_EQ(ContainerProgram::ContainerOf(w), container) << Describe(w);
    EXPECT_EQ(container_.Containers().size(), 1u);
    EXPECT_TRUE(PumpUntil([&] { return TabCount(container) == static_cast<int>(windows.size()); }))
        << TabCount(container) << " tabs";
    return container;
  }
  static std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c > 0 && c < 128 ? static_cast<char>(c) : '?';
    return out;
  }

  std::unique_ptr<ControlProgram> control_;
  StartedContainer container_;
  std::unique_ptr<ExplorerFixture> explorer_;
};

TEST_F(EndToEnd, FolderWindowsBecomeTabsOfOneContainerAndLeaveItAsTheyClose) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  ASSERT_NO_FATAL_FAILURE(StartExplorer());
  std::vector<HWND> w = {explorer_->Window(0)};
  for (HWND h : Open({L"Folder 2", L"Folder 3", L"Folder 4"})) w.push_back(h);
  ASSERT_EQ(w.size(), 4u);
  HWND container = WaitAllDocked(w);
  ASSERT_NE(container, nullptr);
  for (HWND h : w) {
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE) & WS_CAPTION, 0)
        << "kept its caption: " << Describe(h);
  }

  // Closing a tab closes its folder window; the others stay.
  HWND active = ContainerProgram::ActiveWindowOf(container);
  ASSERT_NE(active, nullptr);
  ASSERT_TRUE(ContainerProgram::SendCommand(container, CMD_TAB_CLOSE));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(active); }, kChainBound)) << Describe(active);
  std::vector<HWND> left;
  for (HWND h : w) {
    if (h != active) left.push_back(h);
  }
  EXPECT_TRUE(PumpUntil([&] { return TabCount(container) == 3; }, kChainBound));
  EXPECT_TRUE(AllOf(left, IsDocked)) << DescribeAll(left);

  // A folder window that closes itself leaves its tab, and took the
  // container's place first (Explorer saves it for its next window).
  HWND inside = left[0];
  ASSERT_TRUE(explorer_->Close(inside));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(inside); }, kChainBound)) << Describe(inside);
  EXPECT_EQ(explorer_->LogFor(inside, WM_EXITSIZEMOVE).size(), 1u) << "no placement copy";
  EXPECT_TRUE(PumpUntil([&] { return TabCount(container) == 2; }, kChainBound))
      << TabCount(container) << " tabs";
  EXPECT_TRUE(IsDocked(left[1]) && IsDocked(left[2])) << DescribeAll(left);

  // The last windows close themselves: the container goes, and its program.
  ASSERT_TRUE(explorer_->Close(left[1]));
  ASSERT_TRUE(explorer_->Close(left[2]));
  EXPECT_TRUE(container_.WaitEnd()) << "the container program outlived its last tab";
}

// The windows of a process that are visible and not children.
std::vector<HWND> VisibleTopLevelWindowsOf(DWORD process_id) {
  struct Search {
    DWORD process_id;
    std::vector<HWND> found;
  } search{process_id, {}};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == s->process_id && IsWindowVisible(w)) s->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// No folder window waits for the container program's start: our control
// program starts it ahead of the first one, hidden, and the first window
// docks into that very process.
TEST_F(EndToEnd, TheContainerProgramWaitsHiddenFromOurStartAndTakesTheFirstFolderWindow) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  ASSERT_TRUE(container_.WaitForStart()) << "no container program before any folder window\n"
                                         << control_->Log();
  const DWORD ahead = container_.id();
  // The hooks reach it once it takes messages: an idle program that runs
  // its message loop, neither ending nor showing anything.
  EXPECT_TRUE(PumpUntil([&] { return LibraryIn(ahead); }, kChainBound));
  EXPECT_TRUE(container_.Running()) << "the program started ahead ended by itself";
  EXPECT_TRUE(container_.Containers().empty());
  EXPECT_TRUE(VisibleTopLevelWindowsOf(ahead).empty()) << "the idle program shows a window";

  ASSERT_NO_FATAL_FAILURE(StartExplorer());
  HWND first = explorer_->Window(0);
  ASSERT_NE(WaitAllDocked({first}), nullptr);
  DWORD owner = 0;
  GetWindowThreadProcessId(ContainerProgram::ContainerOf(first), &owner);
  EXPECT_EQ(owner, ahead) << "the first window went to a program started for it";

  // With its last tab the program ends, as one started for a window does.
  ASSERT_TRUE(explorer_->Close(first));
  EXPECT_TRUE(container_.WaitEnd()) << "the container program outlived its last tab";
}

// A program started ahead that never got a window ends with our control
// program; without the warm start, only a folder window starts one.
TEST_F(EndToEnd, AnIdleContainerProgramEndsWithOurControlProgram) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  EXPECT_NE(control_->Log().find(";Succeeded;StartContainer;"), std::string::npos)
      << control_->Log();
  ASSERT_TRUE(container_.WaitForStart()) << control_->Log();
  ASSERT_TRUE(control_->Close());
  EXPECT_TRUE(container_.WaitEnd(10000)) << "the idle container program outlived our program";
  container_.Reset();
  control_.reset();

  // The start ahead is logged before the hook host's announcement.
  ASSERT_NO_FATAL_FAILURE(StartProduct(L"--no-warm-container"));
  EXPECT_EQ(control_->Log().find(";StartContainer;"), std::string::npos) << control_->Log();
  EXPECT_EQ(FindWindowW(names::kMainWindowClass, L""), nullptr)
      << "started ahead although told not to";
}

// ---------------------------------------------------------------------------
// Keys typed inside a docked window

// How the windows were shown and hidden, for a failure message: each show
// (+) or hide (-) the fixture's window took in order, with the milliseconds
// since the window's first one and where it was then (d: the desktop, s: a
// sheet), the hook library's block state left on it, and the container
// commands the fixture itself answered (those the hook library did not
// take).
std::string ShowTrail(const ExplorerFixture& explorer, const std::vector<HWND>& windows) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const auto desktop = reinterpret_cast<ULONG_PTR>(GetDesktopWindow());
  std::string out;
  char item[64];
  for (HWND w : windows) {
    std::snprintf(item, sizeof(item), "\n  %p shown/hidden:", static_cast<void*>(w));
    out += item;
    const auto records = explorer.VisibilityOf(w);
    for (const auto& r : records) {
      std::snprintf(
          item, sizeof(item), " %c%lld%c", r.visible != 0 ? '+' : '-',
          static_cast<long long>((r.time - records.front().time) * 1000 / frequency.QuadPart),
          r.parent == desktop || r.parent == 0 ? 'd' : 's');
      out += item;
    }
    // The hook library's block on its showing, when one is left on it.
    std::snprintf(item, sizeof(item), "; block state %llu",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(
                      GetPropW(w, names::kBlockVisibilityStateAtom))));
    out += item;
    out += "; commands it answered itself:";
    for (const auto& r : explorer.LogFor(w, explorer.ipc_message())) {
      std::snprintf(item, sizeof(item), " %llu", static_cast<unsigned long long>(r.wparam));
      out += item;
    }
  }
  return out;
}

TEST_F(EndToEnd, KeysTypedInADockedWindowActOnTheContainerAndF11IsSwallowedUntilItLeaves) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  ASSERT_NO_FATAL_FAILURE(StartExplorer());
  std::vector<HWND> w = {explorer_->Window(0)};
  for (HWND h : Open({L"Folder 2", L"Folder 3"})) w.push_back(h);
  ASSERT_EQ(w.size(), 3u);
  HWND container = WaitAllDocked(w);
  ASSERT_NE(container, nullptr);
  // The tabs stand in the order the dock requests came, which need not be
  // the order the windows were made in (the first window was there before
  // the library): the test follows the container's active tab.
  HWND first = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (first = ContainerProgram::ActiveWindowOf(container)); }));
  ASSERT_TRUE(std::find(w.begin(), w.end(), first) != w.end()) << Describe(first);
  ASSERT_TRUE(FocusActiveWindow(container));

  // F11 never reaches the docked window's thread; a plain key typed after
  // it does, so the input did arrive there.
  ASSERT_TRUE(ReadyToType(container, first));
  Type({VK_F11});
  Type({'A'});
  EXPECT_TRUE(PumpUntil([&] { return KeyDowns(*explorer_, first, 'A') == 1; }))
      << "the typed keys never reached the folder window" << KeyTrail(*explorer_, first);
  EXPECT_EQ(KeyDowns(*explorer_, first, VK_F11), 0u) << "F11 reached the docked window";

  // Ctrl+Tab inside the folder window goes to the container as its command
  // (another tab becomes active), and Explorer never sees it.
  ASSERT_TRUE(ReadyToType(container, first));
  const int tab_misses = TypeChord(VK_CONTROL, VK_TAB, [&] {
    // A question the container did not answer in time is no answer.
    HWND active = ContainerProgram::ActiveWindowOf(container);
    return active != first && std::find(w.begin(), w.end(), active) != w.end();
  });
  HWND next = nullptr;
  EXPECT_TRUE(PumpUntil([&] {
    next = ContainerProgram::ActiveWindowOf(container);
    return next != first && std::find(w.begin(), w.end(), next) != w.end();
  })) << "Ctrl+Tab did not select another tab (active "
      << ContainerProgram::ActiveWindowOf(container) << ")" << KeyTrail(*explorer_, first);
  // Only presses that did not take reached Explorer.
  EXPECT_EQ(KeyDowns(*explorer_, first, VK_TAB), static_cast<std::size_t>(tab_misses))
      << "Explorer saw the Ctrl+Tab";
  ASSERT_NE(next, first);

  // Ctrl+W inside the newly active window closes its tab and the window.
  ASSERT_TRUE(ReadyToType(container, next));
  const int w_misses = TypeChord(VK_CONTROL, 'W', [&] { return !IsWindow(next); });
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(next); }, kChainBound))
      << Describe(next) << KeyTrail(*explorer_, next);
  EXPECT_EQ(KeyDowns(*explorer_, next, 'W'), static_cast<std::size_t>(w_misses))
      << "Explorer saw the Ctrl+W";

  // Tabs off: the windows leave the container, and F11 works there again.
  ASSERT_TRUE(control_->SwitchTabs(false));
  std::vector<HWND> rest;
  for (HWND h : w) {
    if (h != next) rest.push_back(h);
  }
  ASSERT_TRUE(PumpUntil([&] { return AllOf(rest, IsReleased); }, kChainBound))
      << DescribeAll(rest) << ShowTrail(*explorer_, rest);
  // Typed only once the window's own thread has the focus in it as well:
  // under Wine the activation reaches that thread a moment after the
  // foreground has changed.
  ASSERT_TRUE(PumpUntil([&] {
    if (GetForegroundWindow() != first) SetForegroundWindow(first);
    return GetForegroundWindow() == first && FocusIn(first);
  })) << "the released window did not come to the foreground with the focus";
  // F11 and a plain key after it: once the plain key arrived, F11 must have.
  Type({VK_F11});
  Type({'B'});
  ASSERT_TRUE(PumpUntil([&] { return KeyDowns(*explorer_, first, 'B') == 1; }))
      << "the typed keys never reached the released window";
  EXPECT_EQ(KeyDowns(*explorer_, first, VK_F11), 1u)
      << "F11 still swallowed after the window left its container";
}

// ---------------------------------------------------------------------------
// The switches of our control program

TEST_F(EndToEnd, TabsOffReleasesEveryWindowAndKeepsNewOnesTabsOnDocksThemAllAgain) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  ASSERT_NO_FATAL_FAILURE(StartExplorer());
  std::vector<HWND> w = {explorer_->Window(0)};
  for (HWND h : Open({L"Folder 2", L"Folder 3"})) w.push_back(h);
  ASSERT_NE(WaitAllDocked(w), nullptr);

  ASSERT_TRUE(control_->SwitchTabs(false));
  EXPECT_TRUE(PumpUntil([&] { return AllOf(w, IsReleased); }, kChainBound))
      << DescribeAll(w) << ShowTrail(*explorer_, w);
  EXPECT_TRUE(container_.WaitEnd()) << "the container program outlived its last tab";
  container_.Reset();

  // A folder window opened now stays an ordinary window, and nothing starts
  // the container program for it.
  std::vector<HWND> fresh = Open({L"Folder 4"});
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_TRUE(PumpUntil([&] { return IsReleased(fresh[0]); }, kChainBound)) << Describe(fresh[0]);
  PumpFor(1500);
  EXPECT_TRUE(IsReleased(fresh[0])) << Describe(fresh[0]);
  EXPECT_EQ(FindWindowW(names::kMainWindowClass, L""), nullptr)
      << "the container program was started with tabs off";

  // Tabs on: every folder window there is becomes a tab again.
  ASSERT_TRUE(control_->SwitchTabs(true));
  w.push_back(fresh[0]);
  EXPECT_NE(WaitAllDocked(w), nullptr);
}

// Our control program ends, the ordinary way or killed as a crash would end
// it: its library withdraws from Explorer and every docked window is
// released. Started again, the library comes back to life in Explorer at its
// next hook call and reads the rules again: the folder windows there are
// get their rule as a new one does, and all become tabs again, as when tabs
// are switched back on.
TEST_F(EndToEnd, EndingTheControlProgramReleasesEveryWindowAndARestartDocksThemAllAgain) {
  struct Case {
    const char* name;
    bool kill;
  };
  for (const Case& c : {Case{"closed", false}, Case{"killed", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartProduct());
    ASSERT_NO_FATAL_FAILURE(StartExplorer());
    std::vector<HWND> w = {explorer_->Window(0)};
    for (HWND h : Open({L"Folder 2", L"Folder 3"})) w.push_back(h);
    ASSERT_NE(WaitAllDocked(w), nullptr);

    if (c.kill) {
      control_->Kill();
    } else {
      ASSERT_TRUE(control_->Close()) << "the control program did not end when asked";
    }
    EXPECT_TRUE(ProcessEnds(control_->host())) << "the hook host outlived its control program";
    EXPECT_TRUE(PumpUntil([&] { return AllOf(w, IsReleased); }, kChainBound))
        << DescribeAll(w) << ShowTrail(*explorer_, w);
    EXPECT_TRUE(container_.WaitEnd()) << "the container program outlived its last tab";
    container_.Reset();
    control_.reset();

    ASSERT_NO_FATAL_FAILURE(StartProduct());
    std::vector<HWND> fresh = Open({L"Folder 4"});
    ASSERT_EQ(fresh.size(), 1u);
    w.push_back(fresh[0]);
    EXPECT_NE(WaitAllDocked(w), nullptr);
    EndAll();
  }
}

// No tab outlives its window, with the whole product at work: twenty
// folder windows docked by the library, then all closed at once (as Explorer
// closes its windows) or their process killed. The container has no tab
// left within a bound and ends with its last one.
TEST_F(EndToEnd, NoTabOutlivesItsWindowAfterABurstOfClosesOrItsProcessKilled) {
  constexpr int kWindows = 20;
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "process killed" : "burst of closes");
    ASSERT_NO_FATAL_FAILURE(StartProduct());
    ASSERT_NO_FATAL_FAILURE(StartExplorer());
    std::vector<HWND> w = {explorer_->Window(0)};
    std::vector<std::wstring> captions;
    for (int i = 2; i <= kWindows; ++i) captions.push_back(L"Folder " + std::to_wstring(i));
    for (HWND h : Open(captions)) w.push_back(h);
    ASSERT_EQ(w.size(), static_cast<std::size_t>(kWindows));
    HWND container = WaitAllDocked(w);
    ASSERT_NE(container, nullptr);

    if (kill) {
      ASSERT_TRUE(TerminateProcess(explorer_->process(), 9));
    } else {
      for (HWND h : w) PostMessageW(h, WM_CLOSE, 0, 0);
    }
    EXPECT_TRUE(PumpUntil(
        [&] {
          return std::none_of(w.begin(), w.end(), [](HWND h) { return IsWindow(h) != FALSE; });
        },
        kChainBound))
        << "the folder windows did not go";
    EXPECT_TRUE(container_.WaitEnd(10000))
        << "the container program outlived the windows of its tabs: "
        << (IsWindow(container) ? std::to_string(TabCount(container)) + " tabs left" : "");
    EndAll();
  }
}

// ---------------------------------------------------------------------------
// Without a container program

// Figures, no assertion: what becomes of docked folder windows when the
// container program dies under them.
TEST_F(EndToEnd, KillingTheContainerProgramPrintsWhatBecomesOfTheWindows) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  ASSERT_NO_FATAL_FAILURE(StartExplorer());
  std::vector<HWND> w = {explorer_->Window(0)};
  for (HWND h : Open({L"Folder 2", L"Folder 3"})) w.push_back(h);
  ASSERT_NE(WaitAllDocked(w), nullptr);

  const ULONGLONG killed = GetTickCount64();
  container_.Kill();
  std::printf("container program killed with %zu docked windows:%s\n", w.size(),
              DescribeAll(w).c_str());
  // Settled: every window is gone or top-level again, or 10 s passed.
  const bool settled = PumpUntil(
      [&] {
        for (HWND h : w) {
          if (IsWindow(h) && GetAncestor(h, GA_PARENT) != GetDesktopWindow()) return false;
        }
        return true;
      },
      10000);
  const ULONGLONG after = GetTickCount64() - killed;
  int gone = 0, visible = 0, top_level = 0, framed = 0;
  for (HWND h : w) {
    if (!IsWindow(h)) {
      ++gone;
      continue;
    }
    if (IsWindowVisible(h)) ++visible;
    if (GetAncestor(h, GA_PARENT) == GetDesktopWindow()) ++top_level;
    if ((GetWindowLongPtrW(h, GWL_STYLE) & WS_CAPTION) == WS_CAPTION) ++framed;
  }
  std::printf("%s after %llu ms: %d gone, %d still there (%d visible, %d top-level, %d framed)%s\n",
              settled ? "settled" : "NOT settled", after, gone, static_cast<int>(w.size()) - gone,
              visible, top_level, framed, DescribeAll(w).c_str());
  // A new folder window afterwards: the library starts a new program.
  std::vector<HWND> fresh = Open({L"Folder 4"});
  container_.Reset();
  const bool docked = !fresh.empty() && container_.WaitForStart(10000) &&
                      PumpUntil([&] { return IsDocked(fresh[0]); }, 10000);
  std::printf("a folder window opened afterwards: %s\n",
              docked ? "docked in a new container program" : Describe(fresh[0]).c_str());
}

TEST_F(EndToEnd, WithNoContainerProgramANewFolderWindowStillAppearsAsAWindow) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring missing = std::wstring(temp) + L"no_such_folder\\" + names::kContainerExe;
  ASSERT_NO_FATAL_FAILURE(StartProduct(L"--container \"" + missing + L"\""));
  ASSERT_NO_FATAL_FAILURE(StartExplorer());
  LARGE_INTEGER start, now, frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  std::vector<HWND> w = Open({L"Folder 2"});
  ASSERT_EQ(w.size(), 1u);
  w.insert(w.begin(), explorer_->Window(0));
  EXPECT_TRUE(PumpUntil([&] { return AllOf(w, IsReleased); }, 15000)) << DescribeAll(w);
  QueryPerformanceCounter(&now);
  std::printf(
      "without a container program the window was on screen %.0f ms after it was asked "
      "for\n",
      1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) /
          static_cast<double>(frequency.QuadPart));
  // And it stays so: nothing hides it later.
  PumpFor(1000);
  EXPECT_TRUE(AllOf(w, IsReleased)) << DescribeAll(w);
}

// ---------------------------------------------------------------------------
// The container's commands answered by the library inside Explorer (they
// need the fixture's shell view and the toolbox reading it)

// The text a docked window wrote into its path buffer, empty when none.
std::string ReadPathBuffer(HWND w) {
  UniqueHandle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, protocol::PathBufferName(w).c_str()));
  if (!mapping) return {};
  const char* view = static_cast<const char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (view == nullptr) return {};
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(view, &info, sizeof(info));
  std::string text;
  for (std::size_t i = 0; i < info.RegionSize && view[i] != '\0'; ++i) text += view[i];
  UnmapViewOfFile(view);
  return text;
}

TEST_F(EndToEnd, NavigateFromTheContainerChangesTheFolderAndReadPathReadsItBack) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  ASSERT_NO_FATAL_FAILURE(StartExplorer());
  std::vector<HWND> w = {explorer_->Window(0)};
  for (HWND h : Open({L"Folder 2"})) w.push_back(h);
  HWND container = WaitAllDocked(w);
  ASSERT_NE(container, nullptr);
  // Docks finish after the windows are inside their sheets: the folder goes
  // to the tab that is active once the container settled (the library takes
  // a folder only for a window that is shown).
  HWND target = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] {
        target = ContainerProgram::ActiveWindowOf(container);
        return (target == w[0] || target == w[1]) && IsWindowVisible(target) &&
               TextOf(container).rfind(TextOf(target), 0) == 0;
      },
      kChainBound))
      << "the container did not settle on a shown tab: " << DescribeAll(w);
  const std::wstring before = TextOf(target);

  // The container hands a folder over as it does for a folder dropped on a
  // tab: IPC_PREPAREBUFFER, the folder reference, IPC_NAVIGATE.
  wchar_t windows_folder[MAX_PATH] = {};
  GetWindowsDirectoryW(windows_folder, MAX_PATH);
  protocol::UniqueIdList folder(ILCreateFromPathW(windows_folder));
  ASSERT_TRUE(folder);
  // The fixture's shell view lists the folder while it answers IPC_NAVIGATE,
  // which on a busy machine takes longer than the container's own bound.
  container::HandoffTimeouts timeouts;
  timeouts.command_ms = kChainBound;
  const container::HandoffResult handed = container::HandFolderToWindow(
      target, folder.get(), [](HWND) {}, timeouts);
  EXPECT_EQ(handed.handoff, container::FolderHandoff::Navigated)
      << "handed over as " << static_cast<int>(handed.handoff) << "; " << Describe(target);
  EXPECT_TRUE(PumpUntil([&] { return TextOf(target) != before; }, kChainBound))
      << "the folder window's caption stayed \"" << Narrow(before) << "\"";
  EXPECT_TRUE(
      PumpUntil([&] { return TextOf(container).rfind(TextOf(target), 0) == 0; }, kChainBound))
      << "the tab caption did not follow: container \"" << Narrow(TextOf(container))
      << "\", window \"" << Narrow(TextOf(target)) << "\"";

  // IPC_READPATH: the library writes the folder the window shows now.
  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(target, Names().container_ipc,
                                  static_cast<WPARAM>(IpcCommand::ReadPath), 0, SMTO_ABORTIFHUNG,
                                  5000, &answer));
  EXPECT_NE(answer, 0u);
  // The toolbox's "path" value is the folder's UTF-16LE text in hexadecimal
  // (four digits a character, low byte first).
  std::string path;
  const std::string hex = ReadPathBuffer(target);
  for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
    const unsigned value =
        std::strtoul((hex.substr(i + 2, 2) + hex.substr(i, 2)).c_str(), nullptr, 16);
    path += value > 0 && value < 128 ? static_cast<char>(value) : '?';
  }
  std::string expected = Narrow(windows_folder);
  for (auto* s : {&path, &expected}) CharLowerBuffA(s->data(), static_cast<DWORD>(s->size()));
  EXPECT_NE(path.find(expected), std::string::npos)
      << "read back \"" << hex << "\", navigated to \"" << expected << "\"";
}

}  // namespace
}  // namespace vm::test
