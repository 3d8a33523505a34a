// The hook host's restart limit and the watch that notices its end.
#include "controlcenter/hook_host_watch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/message_pump.h"
#include "tests/support/paths.h"

namespace vm::controlcenter {
namespace {

TEST(HookHostRestartLimit, AtMostThreeRestartsWithinAnyMinute) {
  constexpr ULONGLONG kNow = 1'000'000;
  struct Case {
    const char* name;
    std::vector<ULONGLONG> restarts;
    bool may_restart;
  };
  const Case cases[] = {
      {"none yet", {}, true},
      {"one", {kNow - 1000}, true},
      {"two", {kNow - 2000, kNow - 1000}, true},
      {"three just now", {kNow - 3, kNow - 2, kNow - 1}, false},
      {"three in the same tick", {kNow, kNow, kNow}, false},
      {"three, the oldest 59.999 s ago", {kNow - 59999, kNow - 10, kNow - 5}, false},
      {"three, the oldest exactly a minute ago", {kNow - 60000, kNow - 10, kNow - 5}, true},
      {"three, all older than a minute", {kNow - 90000, kNow - 80000, kNow - 70000}, true},
      {"many old, two recent", {10, 20, 30, kNow - 60001, kNow - 2, kNow - 1}, true},
      {"a time after now counts as recent", {kNow + 5000, kNow - 2, kNow - 1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MayRestartHookHost(c.restarts, kNow), c.may_restart) << c.name;
    // Forgetting the old ones never changes the answer.
    std::vector<ULONGLONG> kept = c.restarts;
    ForgetOldRestarts(kept, kNow);
    EXPECT_EQ(MayRestartHookHost(kept, kNow), c.may_restart) << c.name;
    EXPECT_LE(kept.size(), c.restarts.size()) << c.name;
  }
}

TEST(ContainerRestartLimit, AtMostTwoRestartsWithinAnyMinute) {
  constexpr ULONGLONG kNow = 1'000'000;
  struct Case {
    std::vector<ULONGLONG> restarts;
    bool may_restart;
  } cases[] = {
      {{}, true},
      {{kNow - 1000}, true},
      {{kNow - 2000, kNow - 1000}, false},
      {{kNow - 60000, kNow - 1000}, true},
      {{kNow + 10, kNow - 1000}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MayRestartContainer(c.restarts, kNow), c.may_restart) << c.restarts.size();
  }
}

// Anyone may say a container program started: only a process running
// ours is watched.
TEST(ContainerStartedNotice, OnlyOurContainerProgramsImageIsTaken) {
  struct Case {
    const wchar_t* path;
    bool ours;
  } cases[] = {
      {L"C:\\Program Files\\Vellmark\\VellmarkToolsTabbedContainer64.exe", true},
      {L"\\Device\\HarddiskVolume2\\x\\vellmarktoolstabbedcontainer64.EXE", true},
      {L"Z:/work/build/bin/VellmarkToolsTabbedContainer64.exe", true},
      {L"VellmarkToolsTabbedContainer64.exe", true},
      {L"C:\\evil\\VellmarkToolsTabbedContainer64.exe.bat", false},
      {L"C:\\evil\\xVellmarkToolsTabbedContainer64.exe", false},
      {L"C:\\VellmarkToolsTabbedContainer64.exe\\notepad.exe", false},
      {L"C:\\windows\\explorer.exe", false},
      {L"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsContainerProgramPath(c.path), c.ours);
}

TEST(HookHostRestartLimit, ACrashEveryFewSecondsGetsThreeRestartsThenNoneUntilAMinutePassed) {
  // The host ends every 5 s; the control program restarts it whenever the
  // limit allows.
  std::vector<ULONGLONG> restarts;
  std::vector<ULONGLONG> restarted_at;
  for (ULONGLONG now = 100'000; now < 100'000 + 130'000; now += 5000) {
    ForgetOldRestarts(restarts, now);
    if (MayRestartHookHost(restarts, now)) {
      restarts.push_back(now);
      restarted_at.push_back(now);
    }
  }
  const std::vector<ULONGLONG> expected = {100'000, 105'000, 110'000, 160'000,
                                           165'000, 170'000, 220'000, 225'000};
  EXPECT_EQ(restarted_at, expected);
}

// A window on this thread that records the messages the watch posts.
class Receiver {
 public:
  Receiver() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"vm_process_end_watch_test";
    RegisterClassW(&wc);
    window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
  }
  ~Receiver() { DestroyWindow(window); }
  // The wParams of the notices that arrived within `timeout_ms`.
  std::vector<WPARAM> Notices(DWORD timeout_ms) {
    std::vector<WPARAM> out;
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (GetTickCount64() < deadline) {
      MSG m;
      while (PeekMessageW(&m, window, kMessageHookHostEnded, kMessageHookHostEnded, PM_REMOVE)) {
        out.push_back(m.wParam);
      }
      if (!out.empty()) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_POSTMESSAGE);
    }
    return out;
  }
  HWND window = nullptr;
};

// A process that stays until it is ended: the common library's helper
// waiting (at most 30 s) for an event nobody sets.
test::ChildProcess StartSleeper() {
  static const std::wstring name =
      L"vm_process_end_watch_test_" + std::to_wstring(GetCurrentProcessId());
  static const HANDLE never_set = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  (void)never_set;
  return test::ChildProcess(test::TestPath(L"vm_common_helper.exe"), L"wait " + name);
}

TEST(ProcessEndWatch, PostsOneCurrentNoticeWhenTheProcessIsKilled) {
  Receiver receiver;
  ASSERT_NE(receiver.window, nullptr);
  test::ChildProcess child = StartSleeper();
  ASSERT_TRUE(child.Running());
  ProcessEndWatch watch;
  ASSERT_TRUE(watch.Watch(child.handle(), receiver.window, kMessageHookHostEnded));
  EXPECT_TRUE(receiver.Notices(300).empty()) << "a notice while the process runs";
  EXPECT_EQ(watch.ExitCode(), STILL_ACTIVE);

  TerminateProcess(child.handle(), 42);
  const std::vector<WPARAM> notices = receiver.Notices(10000);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(watch.IsCurrent(notices[0]));
  EXPECT_EQ(watch.ExitCode(), 42u);
}

TEST(ProcessEndWatch, ACancelledWatchPostsNothingAndAnEarlierNoticeIsNoLongerCurrent) {
  Receiver receiver;
  ASSERT_NE(receiver.window, nullptr);
  {
    // Cancelled before the end (a stop we asked for): nothing arrives.
    test::ChildProcess child = StartSleeper();
    ProcessEndWatch watch;
    ASSERT_TRUE(watch.Watch(child.handle(), receiver.window, kMessageHookHostEnded));
    watch.Cancel();
    TerminateProcess(child.handle(), 1);
    WaitForSingleObject(child.handle(), 10000);
    EXPECT_TRUE(receiver.Notices(500).empty());
  }
  {
    // The notice was posted, then a new host is watched: the old notice
    // must not be read as the new host's end.
    test::ChildProcess first = StartSleeper();
    test::ChildProcess second = StartSleeper();
    ProcessEndWatch watch;
    ASSERT_TRUE(watch.Watch(first.handle(), receiver.window, kMessageHookHostEnded));
    TerminateProcess(first.handle(), 1);
    const std::vector<WPARAM> old_notices = receiver.Notices(10000);
    ASSERT_EQ(old_notices.size(), 1u);
    ASSERT_TRUE(watch.Watch(second.handle(), receiver.window, kMessageHookHostEnded));
    EXPECT_FALSE(watch.IsCurrent(old_notices[0]));
    TerminateProcess(second.handle(), 1);
  }
}

}  // namespace
}  // namespace vm::controlcenter
