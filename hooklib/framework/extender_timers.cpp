/*
 * Timers of one window, keyed by id. Each ExtenderTimer mirrors its settings into SetTimer and
 * KillTimer through Apply, and the collection maps a WM_TIMER id back to its timer by subtracting
 * the id seed. An id is the seed plus the timer's position in the vector. That holds because
 * timers are only ever appended and are all freed together by Clear.
 */
#include "hooklib/framework/extender_timers.h"

namespace vm::framework {

ExtenderTimer::~ExtenderTimer() {
  if (window_ != nullptr) KillTimer(window_, id_);
}

void ExtenderTimer::Apply() noexcept {
  if (window_ == nullptr) return;
  KillTimer(window_, id_);
  // Killing the timer first makes every change restart the interval from now. A null timer
  // procedure makes the system post WM_TIMER to the window.
  if (!stopped_ && enabled_ && interval_ != 0 && callback_)
    SetTimer(window_, id_, interval_, nullptr);
}

void ExtenderTimer::SetInterval(UINT interval_ms) {
  interval_ = interval_ms;
  Apply();
}

void ExtenderTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Apply();
}

void ExtenderTimer::SetCallback(Callback callback) {
  callback_ = std::move(callback);
  Apply();
}

void ExtenderTimer::Stop() noexcept {
  stopped_ = true;
  Apply();
}

void ExtenderTimer::Fire() {
  if (!stopped_ && callback_) {
    // The callback may change this timer (disable it, even set a new
    // callback): it runs on a copy.
    Callback call = callback_;
    call();
  }
}

ExtenderTimer* TimerCollection::CreateNewTimer() {
  if (window_ == nullptr || stopped_) return nullptr;
  const auto id = static_cast<UINT_PTR>(id_seed_) + timers_.size();
  timers_.push_back(std::make_unique<ExtenderTimer>(window_, id));
  return timers_.back().get();
}

bool TimerCollection::ProcessMessage(UINT msg, WPARAM wparam) {
  if (msg != WM_TIMER || clearing_ || stopped_) return false;
  // Example with seed 1000: the fourth timer gets id 1003, and WM_TIMER with wparam 1003 maps back
  // to position 3.
  const auto position = static_cast<INT_PTR>(wparam) - id_seed_;
  if (position < 0 || position >= static_cast<INT_PTR>(timers_.size())) return false;
  timers_[static_cast<std::size_t>(position)]->Fire();
  return true;
}

void TimerCollection::StopAll() noexcept {
  stopped_ = true;
  for (const auto& timer : timers_) timer->Stop();
}

void TimerCollection::Clear() noexcept {
  if (clearing_) return;
  // While this is set, ProcessMessage ignores WM_TIMER and a nested Clear returns at once.
  clearing_ = true;
  timers_.clear();
  clearing_ = false;
  stopped_ = false;
}

}  // namespace vm::framework
