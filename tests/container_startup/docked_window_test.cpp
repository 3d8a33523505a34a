// The workers that make the calls into docked windows, and the timer-driven
// foreground retries: with windows of other threads of this process that
// hang on demand, standing in for Explorer threads.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "container/docked_window.h"
#include "container/foreground_retry.h"
#include "tests/support/message_pump.h"
#include "tests/support/windows_under_test.h"

namespace {

using namespace vm::container;
using vm::test::PumpUntil;

constexpr UINT kHangMessage = WM_APP + 1;

// A top-level window on a thread of its own; kHangMessage makes the thread
// sleep for wParam milliseconds.
class WindowThread {
 public:
  WindowThread() {
    thread_ = std::thread([this] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == kHangMessage) {
          Sleep(static_cast<DWORD>(wp));
          return 0;
        }
        return DefWindowProcW(w, m, wp, lp);
      };
      wc.lpszClassName = L"VmDockedWindowTestWindow";
      RegisterClassW(&wc);
      window_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200,
                                nullptr, nullptr, nullptr, nullptr);
      thread_id_ = GetCurrentThreadId();
      ready_ = true;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      DestroyWindow(window_);
    });
    while (!ready_) Sleep(1);
  }
  ~WindowThread() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }
  void Hang(DWORD ms) const { PostMessageW(window_, kHangMessage, ms, 0); }

 private:
  std::thread thread_;
  std::atomic<HWND> window_{nullptr};
  std::atomic<DWORD> thread_id_{0};
  std::atomic<bool> ready_{false};
};

// A message-only window of the test thread collecting the done notices.
class Replies {
 public:
  Replies() {
    window_ =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc));
  }
  ~Replies() { DestroyWindow(window_); }
  HWND window() const { return window_; }
  std::vector<std::pair<HWND, LPARAM>> got;

 private:
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kDockedBatchDoneMessage) {
      reinterpret_cast<Replies*>(GetWindowLongPtrW(w, GWLP_USERDATA))
          ->got.emplace_back(reinterpret_cast<HWND>(wp), lp);
      return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
  }
  HWND window_ = nullptr;
};

using vm::test::Hangs;

// A window whose thread hangs in the middle of its batches holds only its
// own later batches: this thread never waits, another window's batches run,
// and the hung window's run in order once it answers.
TEST(DockedWindowWorkers, AHungWindowHoldsOnlyItsOwnBatches) {
  WindowThread hung, other;
  Replies replies;
  std::mutex mutex;
  std::vector<int> order;
  auto note = [&](int step) {
    std::lock_guard lock(mutex);
    order.push_back(step);
  };
  hung.Hang(1500);
  ASSERT_TRUE(PumpUntil([&] { return Hangs(hung.window()); }));

  const HWND h = hung.window();
  const ULONGLONG t0 = GetTickCount64();
  const LPARAM first = RunForDockedWindow(
      h,
      [&, h] {
        // Sends WM_STYLECHANGING: waits for the hung thread.
        SetWindowLongPtrW(h, GWL_EXSTYLE, GetWindowLongPtrW(h, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
        note(1);
      },
      replies.window());
  const LPARAM second = RunForDockedWindow(
      h, [&] { note(2); }, replies.window());
  const LPARAM elsewhere = RunForDockedWindow(
      other.window(), [&] { note(3); }, replies.window());
  const ULONGLONG asked_ms = GetTickCount64() - t0;
  EXPECT_LT(asked_ms, 100u) << "asking waited for the window";
  EXPECT_NE(first, 0);
  EXPECT_NE(first, second);
  EXPECT_NE(second, elsewhere);

  ASSERT_TRUE(PumpUntil([&] { return replies.got.size() == 1; }, 1000));
  EXPECT_EQ(replies.got[0], std::make_pair(other.window(), elsewhere)) << "another window's batch";
  EXPECT_TRUE(Hangs(h)) << "it ran while the hung window still hung";
  EXPECT_FALSE(DockedWindowIdle(h));

  ASSERT_TRUE(PumpUntil([&] { return replies.got.size() == 3; }, 5000));
  EXPECT_EQ(replies.got[1], std::make_pair(h, first));
  EXPECT_EQ(replies.got[2], std::make_pair(h, second));
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(PumpUntil([&] { return DockedWindowIdle(h); }, 1000));
  EXPECT_TRUE(WaitForDockedWindowBatches(1000));
}

// Without a worker thread (the system is out of threads), nothing runs on
// the asking thread, which would then wait for the window with no bound: a
// dock is dropped (its asker refuses it), other batches wait for the next
// batch of their window, which tries again.
TEST(DockedWindowWorkers, WithoutAWorkerThreadNothingRunsOnTheAskingThread) {
  WindowThread window;
  const HWND w = window.window();
  Replies replies;
  const DWORD asking_thread = GetCurrentThreadId();
  std::vector<DWORD> ran_on;
  std::mutex mutex;
  auto note = [&] {
    std::lock_guard lock(mutex);
    ran_on.push_back(GetCurrentThreadId());
  };
  SetWorkerMakerForTest([](LPTHREAD_START_ROUTINE, void*) -> HANDLE { return nullptr; });
  const LPARAM dock = RunForDockedWindow(w, note, replies.window(), WithoutWorker::Drop);
  EXPECT_EQ(dock, 0) << "a dock without a worker was not refused";
  EXPECT_TRUE(DockedWindowIdle(w)) << "the refused dock stayed queued";
  const LPARAM kept = RunForDockedWindow(w, note, replies.window());
  EXPECT_NE(kept, 0);
  EXPECT_FALSE(DockedWindowIdle(w));
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ran_on.empty()) << "a batch ran on the asking thread";
  }
  SetWorkerMakerForTest(nullptr);
  // The next batch for the window starts a worker, which runs both in order.
  const LPARAM next = RunForDockedWindow(w, note, replies.window());
  ASSERT_TRUE(PumpUntil([&] { return replies.got.size() == 2; }, 5000));
  EXPECT_EQ(replies.got[0], std::make_pair(w, kept));
  EXPECT_EQ(replies.got[1], std::make_pair(w, next));
  std::lock_guard lock(mutex);
  ASSERT_EQ(ran_on.size(), 2u);
  EXPECT_NE(ran_on[0], asking_thread);
  EXPECT_TRUE(PumpUntil([&] { return DockedWindowIdle(w); }, 1000));
}

// The program's end waits for batches still running, and gives up at its
// bound for a window that does not answer.
TEST(DockedWindowWorkers, WaitingForTheBatchesIsBounded) {
  WindowThread hung;
  hung.Hang(1500);
  ASSERT_TRUE(PumpUntil([&] { return Hangs(hung.window()); }));
  const HWND h = hung.window();
  RunForDockedWindow(
      h, [h] { SendMessageW(h, WM_NULL, 0, 0); }, nullptr);
  const ULONGLONG t0 = GetTickCount64();
  EXPECT_FALSE(WaitForDockedWindowBatches(200));
  EXPECT_LT(GetTickCount64() - t0, 1000u);
  EXPECT_TRUE(WaitForDockedWindowBatches(5000));
}

// ---------------------------------------------------------------------------

TEST(ForegroundRetries, TryUntilDoneOrSixTimesFromATimer) {
  struct Case {
    const char* name;
    int succeeds_at;  // 0: never
    int expected_tries;
  } cases[] = {
      {"done at once", 1, 1},
      {"done at the third try", 3, 3},
      {"never done: six tries", 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForegroundRetry retry;
    int tries = 0;
    const bool at_once = retry.Start([&] { return ++tries == c.succeeds_at; }, 6, 20);
    EXPECT_EQ(at_once, c.succeeds_at == 1);
    EXPECT_EQ(tries, 1) << "the first try is made at once, the others later";
    EXPECT_TRUE(PumpUntil([&] { return !retry.Pending(); }, 3000));
    EXPECT_EQ(tries, c.expected_tries);
    vm::test::PumpFor(100);
    EXPECT_EQ(tries, c.expected_tries) << "no try after the last";
  }
}

TEST(ForegroundRetries, ANewerRequestReplacesTheOlderOne) {
  ForegroundRetry retry;
  int older = 0, newer = 0;
  retry.Start([&] { return ++older < 0; }, 6, 20);
  retry.Start([&] { return ++newer == 2; }, 6, 20);
  EXPECT_TRUE(PumpUntil([&] { return !retry.Pending(); }, 3000));
  EXPECT_EQ(older, 1);
  EXPECT_EQ(newer, 2);
  {
    ForegroundRetry gone;
    gone.Start([&] { return ++older < 0; }, 6, 20);
  }
  vm::test::PumpFor(100);
  EXPECT_EQ(older, 2) << "a destroyed retry tries no more";
}

}  // namespace
