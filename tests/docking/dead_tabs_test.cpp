// No tab outlives its window. Twenty folder windows of the explorer.exe
// fixture are docked into the real container program; then they all go at
// once, the ways Explorer's windows go: a burst of WM_CLOSE, the process
// killed, the process ending by itself. Whatever notice was lost on the way
// (none is forwarded here, as when the notices of a burst or of a dying
// process never come), the container finds the dead tabs by itself, within a
// bound, and ends with its last one. The same with windows of programs
// nobody here wrote: Wine's notepad and Wine's own shell browser.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/docking/docking_support.h"
#include "tests/fixtures/explorer/fixture_client.h"
#include "tests/support/child_process.h"

namespace vm::test {
namespace {

constexpr int kWindows = 20;
// The container's own look at its tabs comes once a second; the rest is
// the program's ordinary end, on a busy machine.
constexpr DWORD kDeadTabBound = 10000;

enum class Ending { BurstOfCloses, ProcessKilled, ProcessEnds, UndocksAfterTheirWindows };

struct Case {
  const char* name;
  Ending ending;
};

class DeadTabs : public ::testing::TestWithParam<Case> {};

std::vector<std::wstring> Captions() {
  std::vector<std::wstring> out;
  for (int i = 1; i <= kWindows; ++i) out.push_back(L"Folder " + std::to_wstring(i));
  return out;
}

std::string TabsLeft(const ContainerProgram& program) {
  std::string out;
  for (HWND c : program.Containers()) {
    out += " container with " + std::to_string(TabCount(c)) + " tabs";
  }
  return out;
}

bool AllDocked(const std::vector<HWND>& windows) {
  return std::all_of(windows.begin(), windows.end(), &ContainerProgram::IsDocked);
}

TEST_P(DeadTabs, TheContainerDropsEveryTabWhoseWindowIsGoneAndEnds) {
  const Case c = GetParam();
  auto explorer = ExplorerFixture::Start(Captions(), 30000);
  ASSERT_NE(explorer, nullptr);
  ContainerProgram program;
  ASSERT_TRUE(program.Start()) << "no container program, or another one is running";
  const std::vector<HWND> windows = explorer->OpenWindows();
  ASSERT_EQ(windows.size(), static_cast<std::size_t>(kWindows));
  for (HWND w : windows) program.PostDock(w);
  ASSERT_TRUE(PumpUntil([&] { return AllDocked(windows); }, 60000))
      << "not every window was docked";
  const std::vector<HWND> containers = program.Containers();
  ASSERT_EQ(containers.size(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return TabCount(containers[0]) == kWindows; }, kDeadTabBound));

  switch (c.ending) {
    case Ending::BurstOfCloses:
      // As Explorer closes its windows: all at once, nobody waits for one.
      for (HWND w : windows) PostMessageW(w, WM_CLOSE, 0, 0);
      break;
    case Ending::ProcessKilled:
      ASSERT_TRUE(TerminateProcess(explorer->process(), 9));
      ASSERT_EQ(WaitForSingleObject(explorer->process(), kDeadTabBound), WAIT_OBJECT_0);
      break;
    case Ending::ProcessEnds:
      explorer.reset();  // told to quit: the process ends with its windows
      break;
    case Ending::UndocksAfterTheirWindows:
      // The library's undock request for each window, arriving only after
      // the window is gone: the request names a dead handle.
      for (HWND w : windows) PostMessageW(w, WM_CLOSE, 0, 0);
      ASSERT_TRUE(PumpUntil(
          [&] {
            for (HWND w : windows) {
              if (IsWindow(w)) return false;
            }
            return true;
          },
          kDeadTabBound));
      for (HWND w : windows) program.PostUndock(w);
      break;
  }
  EXPECT_NE(program.process().WaitExit(kDeadTabBound), STILL_ACTIVE)
      << "the container program outlived the windows of its tabs:" << TabsLeft(program);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DeadTabs,
    ::testing::Values(Case{"BurstOfCloses", Ending::BurstOfCloses},
                      Case{"ProcessKilled", Ending::ProcessKilled},
                      Case{"ProcessEnds", Ending::ProcessEnds},
                      Case{"UndocksAfterTheirWindows", Ending::UndocksAfterTheirWindows}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Wine's own programs: each window is made by a process of its own, and how
// it goes (its close handling, its process's end) is Wine's, not shaped by
// our reading of how Explorer behaves.
struct WineProgram {
  const wchar_t* path;
  const wchar_t* arguments;
  const wchar_t* window_class;
  bool may_be_killed;
};
constexpr WineProgram kWinePrograms[] = {
    {L"C:\\windows\\system32\\notepad.exe", L"", L"Notepad", true},
    {L"C:\\windows\\system32\\notepad.exe", L"", L"Notepad", true},
    {L"C:\\windows\\explorer.exe", L"C:\\windows", L"ExplorerWClass", false},
    {L"C:\\windows\\explorer.exe", L"C:\\windows\\system32", L"ExplorerWClass", false},
};

// The visible top-level window of that class made by that process.
HWND VisibleWindowOf(DWORD process_id, const wchar_t* window_class) {
  HWND w = nullptr;
  while ((w = FindWindowExW(nullptr, w, window_class, nullptr)) != nullptr) {
    if (ProcessOf(w) == process_id && IsWindowVisible(w)) return w;
  }
  return nullptr;
}

class WineWindowsGo : public ::testing::TestWithParam<Case> {};

TEST_P(WineWindowsGo, TheContainerDropsTheTabsOfWinesOwnWindowsAndEnds) {
  const Case c = GetParam();
  std::vector<ChildProcess> programs;
  for (const WineProgram& p : kWinePrograms) {
    programs.emplace_back(p.path, p.arguments);
    ASSERT_TRUE(programs.back().started()) << "error " << programs.back().start_error();
  }
  std::vector<HWND> windows(programs.size(), nullptr);
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (std::size_t i = 0; i < programs.size(); ++i) {
          if (windows[i] == nullptr) {
            windows[i] = VisibleWindowOf(programs[i].id(), kWinePrograms[i].window_class);
          }
          if (windows[i] == nullptr) return false;
        }
        return true;
      },
      30000))
      << "Wine's notepad or shell browser did not open its window";

  ContainerProgram program;
  ASSERT_TRUE(program.Start()) << "no container program, or another one is running";
  for (HWND w : windows) program.PostDock(w);
  ASSERT_TRUE(PumpUntil([&] { return AllDocked(windows); }, 30000))
      << "not every window was docked:" << TabsLeft(program);

  switch (c.ending) {
    case Ending::BurstOfCloses:
      for (HWND w : windows) PostMessageW(w, WM_CLOSE, 0, 0);
      break;
    case Ending::ProcessKilled:
      // A shell browser killed leaves the Wine session unable to open
      // another one (later tests start theirs): the browsers are closed,
      // the notepads killed, all at once.
      for (std::size_t i = 0; i < programs.size(); ++i) {
        if (kWinePrograms[i].may_be_killed) {
          ASSERT_TRUE(TerminateProcess(programs[i].handle(), 9));
        } else {
          PostMessageW(windows[i], WM_CLOSE, 0, 0);
        }
      }
      break;
    default:
      FAIL() << "not a case for Wine's programs";
  }
  for (ChildProcess& p : programs) {
    EXPECT_NE(p.WaitExit(kDeadTabBound), STILL_ACTIVE) << "a Wine program did not end";
  }
  EXPECT_NE(program.process().WaitExit(kDeadTabBound), STILL_ACTIVE)
      << "the container program outlived the windows of its tabs:" << TabsLeft(program);
}

INSTANTIATE_TEST_SUITE_P(Endings, WineWindowsGo,
                         ::testing::Values(Case{"BurstOfCloses", Ending::BurstOfCloses},
                                           Case{"ProcessKilled", Ending::ProcessKilled}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vm::test
