// The product end to end, with nothing but our own programs under Wine: our
// control program starts the hook host, the host's global hooks bring the
// hook library into the explorer.exe fixture, and the library turns each
// folder window into a tab of one container, starting the container program
// by itself. No test here posts a dock request or answers for Explorer.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/container_protocol.h"
#include "common/tab_commands.h"
#include "container/folder_handoff.h"
#include "tests/endtoend/chain_harness.h"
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

// ---------------------------------------------------------------------------
// Keys typed inside a docked window

// The keyboard focus of `w`'s thread lies in `w`.
bool FocusIn(HWND w) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  return GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info) &&
         (info.hwndFocus == w || IsChild(w, info.hwndFocus));
}

void Type(const std::vector<WORD>& keys) {
  std::vector<INPUT> in;
  for (WORD k : keys) in.push_back(KeyInput(k, true));
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) in.push_back(KeyInput(*it, false));
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

std::size_t KeyDowns(const ExplorerFixture& explorer, HWND w, WORD vk) {
  std::size_t n = 0;
  for (const auto& r : explorer.Log()) {
    if (r.hwnd == reinterpret_cast<ULONG_PTR>(w) &&
        (r.message == WM_KEYDOWN || r.message == WM_SYSKEYDOWN) && r.wparam == vk) {
      ++n;
    }
  }
  return n;
}

// A shortcut typed as a person types it: modifier and key down, the key
// up, and the modifier held until the shortcut did its work (or a bound
// passed). Under Wine a thread can read a modifier that only injected input
// holds down as already up (the X server never saw it pressed, and Wine
// brings its key state in line with the X server's now and then): the key
// then reaches the folder window as a plain key. A person whose shortcut
// did not take presses it again, and so does this, up to three times.
// Returns how many presses did not take.
template <typename Done>
int TypeChord(WORD modifier, WORD key, Done done) {
  constexpr int kPresses = 3;
  for (int press = 0; press < kPresses; ++press) {
    INPUT chord[] = {KeyInput(modifier, true), KeyInput(key, true), KeyInput(key, false)};
    SendInput(3, chord, sizeof(INPUT));
    const bool took = PumpUntil(done, 3000);
    INPUT up = KeyInput(modifier, false);
    SendInput(1, &up, sizeof(INPUT));
    if (took) return press;
    std::printf("the shortcut did not take at press %d; pressed again\n", press + 1);
  }
  return kPresses;
}

// Where typed keys went, for a failure message: the fixture's key-downs in
// order (window:virtual key), the foreground, and the focus of `w`'s thread.
std::string KeyTrail(const ExplorerFixture& explorer, HWND w) {
  std::string out = "\n  key-downs the fixture's windows took:";
  char line[64];
  for (const auto& r : explorer.Log()) {
    if (r.message != WM_KEYDOWN && r.message != WM_SYSKEYDOWN) continue;
    std::snprintf(line, sizeof(line), " %llx:%02llx", static_cast<unsigned long long>(r.hwnd),
                  static_cast<unsigned long long>(r.wparam));
    out += line;
  }
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info);
  HWND foreground = GetForegroundWindow();
  std::string foreground_class;
  for (wchar_t c : ClassOf(foreground)) foreground_class += c > 0 && c < 128 ? char(c) : '?';
  char tail[256];
  std::snprintf(tail, sizeof(tail), "\n  foreground %p (%s, root %p), focus of %p's thread %p",
                static_cast<void*>(foreground), foreground_class.c_str(),
                static_cast<void*>(GetAncestor(foreground, GA_ROOT)), static_cast<void*>(w),
                static_cast<void*>(info.hwndFocus));
  return out + tail;
}

// Puts the keyboard focus into the active folder window as a user does: a
// click on the container's free tab row, then Tab (the container's own key
// for "into the folder window"); once more, as a user would, when the focus
// did not get there (the click's activation can still be on its way when
// Tab is typed).
::testing::AssertionResult FocusActiveWindow(HWND container) {
  constexpr int kAttempts = 3;
  SetWindowPos(container, HWND_TOPMOST, 40, 40, 1000, 560, SWP_NOACTIVATE);
  POINT free_point{};
  if (!PumpUntil([&] { return FreeTabRowPoint(container, free_point); }, 3000)) {
    return ::testing::AssertionFailure() << "no free place in the tab row";
  }
  HWND active = ContainerProgram::ActiveWindowOf(container);
  HWND seen_foreground = nullptr;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Click(free_point);
    if (!PumpUntil([&] { return GetForegroundWindow() == container; }, 3000)) {
      seen_foreground = GetForegroundWindow();
      continue;
    }
    Type({VK_TAB});
    if (PumpUntil([&] { return FocusIn(active); }, 3000)) return ::testing::AssertionSuccess();
    seen_foreground = GetForegroundWindow();
  }
  return ::testing::AssertionFailure()
         << "the focus did not move into the folder window in " << kAttempts
         << " tries (foreground " << static_cast<void*>(seen_foreground) << ")";
}

// Keys typed now go to `w`: the foreground is the container (or the docked
// window in it) and the keyboard focus of `w`'s thread lies in `w`. Put
// there again as a user does when it is not (under Wine a docked window's
// thread can take the foreground or the focus back a moment later).
::testing::AssertionResult ReadyToType(HWND container, HWND w) {
  auto ready = [&] {
    HWND foreground = GetForegroundWindow();
    return (foreground == container || foreground == w ||
            GetAncestor(foreground, GA_ROOT) == container) &&
           FocusIn(w);
  };
  if (PumpUntil(ready, 1000)) return ::testing::AssertionSuccess();
  if (ContainerProgram::ActiveWindowOf(container) != w) {
    return ::testing::AssertionFailure() << "the window to type into is not the active tab";
  }
  if (auto focused = FocusActiveWindow(container); !focused) return focused;
  if (!PumpUntil(ready, 3000)) {
    return ::testing::AssertionFailure()
           << "the focus did not stay in the folder window (foreground "
           << static_cast<void*>(GetForegroundWindow()) << ")";
  }
  return ::testing::AssertionSuccess();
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
  ASSERT_TRUE(PumpUntil([&] { return AllOf(rest, IsReleased); }, kChainBound)) << DescribeAll(rest);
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
  EXPECT_TRUE(PumpUntil([&] { return AllOf(w, IsReleased); }, kChainBound)) << DescribeAll(w);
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
    EXPECT_TRUE(PumpUntil([&] { return AllOf(w, IsReleased); }, kChainBound)) << DescribeAll(w);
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
