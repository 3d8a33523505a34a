#include "container/foreground_retry.h"

#include <unordered_map>
#include <utility>

namespace vm::container {
namespace {

// Thread timers carry no object: the timer's id finds its retry.
std::unordered_map<UINT_PTR, ForegroundRetry*>& Retries() {
  thread_local std::unordered_map<UINT_PTR, ForegroundRetry*> retries;
  return retries;
}

}  // namespace

ForegroundRetry::~ForegroundRetry() { Cancel(); }

void ForegroundRetry::Cancel() {
  if (timer_ != 0) {
    KillTimer(nullptr, timer_);
    Retries().erase(timer_);
    timer_ = 0;
  }
  attempt_ = nullptr;
  tries_left_ = 0;
}

bool ForegroundRetry::Start(Attempt attempt, int tries, UINT interval_ms) {
  Cancel();
  if (!attempt || tries <= 0) return false;
  if (attempt()) return true;
  if (tries > 1) {
    attempt_ = std::move(attempt);
    tries_left_ = tries - 1;
    timer_ = SetTimer(nullptr, 0, interval_ms, &ForegroundRetry::OnTimer);
    if (timer_ != 0) Retries()[timer_] = this;
  }
  return false;
}

void ForegroundRetry::Tick() {
  // The attempt may start a new request on this object: it runs on a copy.
  Attempt attempt = attempt_;
  const bool last = --tries_left_ <= 0;
  const UINT_PTR timer = timer_;
  bool done = true;
  try {
    done = attempt && attempt();
  } catch (...) {
  }
  if (timer_ == timer && (done || last)) Cancel();
}

void CALLBACK ForegroundRetry::OnTimer(HWND, UINT, UINT_PTR id, DWORD) noexcept {
  auto& retries = Retries();
  auto it = retries.find(id);
  if (it == retries.end()) {
    KillTimer(nullptr, id);
    return;
  }
  it->second->Tick();
}

}  // namespace vm::container
