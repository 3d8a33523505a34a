#pragma once
// Bringing a window to the foreground can fail for a moment (the system has
// not handed the right to us yet, another window is still taking it). The
// program tries again, up to 6 times 100 ms apart, from a timer of the
// calling thread: a Sleep between the tries would stop that thread's
// messages, and the container's UI thread must keep answering meanwhile.
//
// One request at a time per object: a newer request replaces the one still
// retrying. The timer is a thread timer; the calling thread needs a message
// loop.
#include <windows.h>

#include <functional>

namespace vm::container {

class ForegroundRetry {
 public:
  // One try; true when it is done (succeeded, or there is nothing more to
  // try), false to try again later.
  using Attempt = std::function<bool()>;

  static constexpr int kTries = 6;
  static constexpr UINT kIntervalMs = 100;

  ForegroundRetry() = default;
  ForegroundRetry(const ForegroundRetry&) = delete;
  ForegroundRetry& operator=(const ForegroundRetry&) = delete;
  ~ForegroundRetry();

  // Tries at once; when that is not done, again from the timer until done
  // or `tries` tries in all. True when the first try was done.
  bool Start(Attempt attempt, int tries = kTries, UINT interval_ms = kIntervalMs);
  void Cancel();
  bool Pending() const { return timer_ != 0; }

 private:
  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) noexcept;
  void Tick();

  Attempt attempt_;
  int tries_left_ = 0;
  UINT_PTR timer_ = 0;
};

}  // namespace vm::container
