#include "container/foreground_retry.h"

#include <unordered_map>
#include <utility>

#include "common/boundary.h"
#include "common/srw_lock.h"

namespace vm::container {
namespace {

// Thread timers carry no object: the timer's id finds its retry. Each
// thread's timers fire on that thread only, but the ids share one map.
struct Registry {
  SRWLOCK lock = SRWLOCK_INIT;
  std::unordered_map<UINT_PTR, ForegroundRetry*> by_timer;
};

Registry& Retries() {
  static Registry* registry = new Registry;  // never destroyed: timers may outlive statics
  return *registry;
}

}  // namespace

ForegroundRetry::~ForegroundRetry() { Cancel(); }

void ForegroundRetry::Cancel() {
  if (timer_ != 0) {
    KillTimer(nullptr, timer_);
    Registry& registry = Retries();
    ExclusiveLock locked(registry.lock);
    registry.by_timer.erase(timer_);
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
    if (timer_ != 0) {
      Registry& registry = Retries();
      ExclusiveLock locked(registry.lock);
      registry.by_timer[timer_] = this;
    }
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
    LogCaught("ForegroundRetry::Tick");
  }
  if (timer_ == timer && (done || last)) Cancel();
}

void CALLBACK ForegroundRetry::OnTimer(HWND, UINT, UINT_PTR id, DWORD) noexcept {
  ForegroundRetry* retry = nullptr;
  {
    Registry& registry = Retries();
    ExclusiveLock locked(registry.lock);
    auto it = registry.by_timer.find(id);
    if (it != registry.by_timer.end()) retry = it->second;
  }
  if (retry == nullptr) {
    KillTimer(nullptr, id);
    return;
  }
  retry->Tick();
}

}  // namespace vm::container
