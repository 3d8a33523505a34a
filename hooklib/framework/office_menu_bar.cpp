/*
 * Finds the Office-style menu bar among the descendants of the handler's window, subclasses it,
 * and passes its messages on to subscribers. The first Subscribe starts a timed search; a found
 * and visible bar starts a recheck timer, which drops the bar and searches again once it is
 * hidden, gone or no longer matches. The subscriber list is guarded by the child-subclass lock,
 * and subscribers are always told from a copy taken under that lock. Detach ends everything.
 */
#include "hooklib/framework/office_menu_bar.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "common/boundary.h"
#include "common/critical_section_lock.h"
#include "common/system_info.h"
#include "common/window_text.h"
#include "hooklib/framework/child_subclass.h"
#include "hooklib/framework/extender_services_rules.h"
#include "hooklib/framework/extender_timers.h"

namespace vm::framework {
namespace {

// The first search tick comes after 300 ms and each retry after 1000 ms. With 20 tries, a bar
// never found stops being looked for after about 19.3 seconds.
constexpr UINT kSearchInterval = 300;
constexpr UINT kSearchRetryInterval = 1000;
constexpr int kSearchTries = 20;
constexpr UINT kRecheckInterval = 300;
constexpr DWORD kFullRecheckAfter = 2000;

// Converts a client point of wnd to a screen point and returns only its y.
int ScreenY(HWND wnd, int x, int y) {
  POINT pt{x, y};
  ClientToScreen(wnd, &pt);
  return pt.y;
}

}  // namespace

void MenuBarWatcher::Subscribe(IWindowHandler& handler,
                               IOffice2007MenuBarMessageHandler* subscriber) noexcept {
  if (subscriber == nullptr) return;
  try {
    // The search starts only when the watcher goes from disabled to enabled, so a second
    // subscriber does not restart a search or recheck that is already running.
    bool first = false;
    {
      CriticalSectionLock lock(children_.Lock());
      subscribers_.Add(ComPtr<IOffice2007MenuBarMessageHandler>(subscriber), true);
      first = !enabled_;
      enabled_ = true;
    }
    // Set outside the lock on every call, so the handler passed last is the one the timers and
    // window lookups use.
    handler_ = &handler;
    if (first) StartSearch();
  } catch (...) {
    LogCaught("MenuBarWatcher::Subscribe");
  }
}

void MenuBarWatcher::Unsubscribe(IOffice2007MenuBarMessageHandler* subscriber) noexcept {
  try {
    bool none_left = false;
    {
      CriticalSectionLock lock(children_.Lock());
      // Scans from the end and removes one entry at most, so a subscriber added twice needs two
      // calls. An unknown pointer removes nothing but still lets an empty list release the bar.
      for (int i = subscribers_.Count() - 1; i >= 0; --i) {
        if (subscribers_.EntryAt(i)->value.Get() == subscriber) {
          subscribers_.Delete(i);
          break;
        }
      }
      none_left = subscribers_.Count() == 0;
    }
    if (none_left && enabled_) {
      ReleaseBar();
      enabled_ = false;
    }
  } catch (...) {
    LogCaught("MenuBarWatcher::Unsubscribe");
  }
}

void MenuBarWatcher::Detach() noexcept {
  search_timer_ = nullptr;
  recheck_timer_ = nullptr;
  // The bar is unsubclassed before bar_ is cleared, because Unsubclass needs the handle.
  if (bar_ != nullptr) children_.Unsubclass(bar_, self_);
  bar_ = nullptr;
  try {
    CriticalSectionLock lock(children_.Lock());
    subscribers_.Clear();
  } catch (...) {
    LogCaught("MenuBarWatcher::Detach");
  }
  enabled_ = false;
  handler_ = nullptr;
}

void MenuBarWatcher::StartSearch() noexcept {
  if (handler_ == nullptr) return;
  try {
    // The timer is made once, on first need, and reused by later searches. Each start resets the
    // try count and the first interval.
    if (search_timer_ == nullptr) {
      search_timer_ = handler_->CreateNewTimer();
      if (search_timer_ == nullptr) return;
      search_timer_->SetCallback([this] { OnSearchTick(); });
    }
    search_timer_->SetInterval(kSearchInterval);
    hits_left_ = kSearchTries;
    search_timer_->SetEnabled(true);
  } catch (...) {
    LogCaught("MenuBarWatcher::StartSearch");
  }
}

bool MenuBarWatcher::Matches(HWND candidate) const {
  HWND top = handler_ ? handler_->GetWnd() : nullptr;
  if (top == nullptr || candidate == nullptr) return false;
  MenuBarFacts f;
  f.class_name = WindowClassName(candidate);
  f.parent_class_name = WindowClassName(GetParent(candidate));
  f.has_jriver_child =
      FindWindowExW(candidate, nullptr, L"JRiver Owner Draw Class", nullptr) != nullptr;
  RECT rc{};
  GetWindowRect(top, &rc);
  f.window_top = rc.top;
  f.client_top = ScreenY(top, 0, 0);
  if (Os().flags.windows10_or_later)
    f.dpi_step = (MonitorDpi(MonitorFromWindow(top, MONITOR_DEFAULTTONEAREST)) - 96) / 24;
  f.mso_loaded = GetModuleHandleW(L"mso.dll") != nullptr;
  f.origin_y = ScreenY(candidate, 0, 0);
  f.point_4_0_y = ScreenY(candidate, 4, 0);
  f.point_m1_m1_y = ScreenY(candidate, -1, -1);
  return IsMenuBarWindow(f);
}

HWND MenuBarWatcher::FindBar() const {
  HWND top = handler_ ? handler_->GetWnd() : nullptr;
  if (top == nullptr) return nullptr;
  std::vector<HWND> descendants;
  // EnumChildWindows also visits grandchildren. Handles are gathered first and then tested in
  // enumeration order, and the first match is returned.
  EnumChildWindows(
      top,
      [](HWND w, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&descendants));
  for (HWND w : descendants) {
    if (Matches(w)) return w;
  }
  return nullptr;
}

void MenuBarWatcher::OnSearchTick() noexcept {
  try {
    // Each tick disables the timer, so it runs again only when a miss re-arms it below.
    if (search_timer_) search_timer_->SetEnabled(false);
    bar_ = FindBar();
    if (bar_ != nullptr && IsWindowVisible(bar_)) {
      children_.Subclass(bar_, self_);
      if (recheck_timer_ == nullptr && handler_ != nullptr) {
        recheck_timer_ = handler_->CreateNewTimer();
        if (recheck_timer_) recheck_timer_->SetCallback([this] { OnRecheckTick(); });
      }
      if (recheck_timer_) {
        recheck_timer_->SetInterval(kRecheckInterval);
        recheck_timer_->SetEnabled(true);
      }
      full_recheck_time_ = GetTickCount();
      for (const auto& s : Subscribers()) {
        if (s) s->OnMenuBarAttached();
      }
      return;
    }
    // Starting from 20, the twentieth miss brings the count to 0, and the search ends with the
    // timer off.
    if (--hits_left_ > 0 && search_timer_ != nullptr) {
      search_timer_->SetInterval(kSearchRetryInterval);
      search_timer_->SetEnabled(true);
    }
  } catch (...) {
    LogCaught("MenuBarWatcher::OnSearchTick");
  }
}

void MenuBarWatcher::OnRecheckTick() noexcept {
  try {
    HWND top = handler_ ? handler_->GetWnd() : nullptr;
    // While the top window is hidden nothing is checked, and the timer keeps running.
    if (top == nullptr || !IsWindowVisible(top)) return;
    bool right = bar_ != nullptr && IsWindowVisible(bar_);
    const DWORD now = GetTickCount();
    // Takes the absolute difference of the tick counts, so a clock that looks earlier still counts
    // as time passed.
    const DWORD since =
        now >= full_recheck_time_ ? now - full_recheck_time_ : full_recheck_time_ - now;
    // A visible bar is only fully re-matched every 2 seconds. Between those checks, visibility
    // alone keeps it.
    if (right && since > kFullRecheckAfter) {
      right = Matches(bar_);
      full_recheck_time_ = now;
    }
    if (right) return;
    if (recheck_timer_) recheck_timer_->SetEnabled(false);
    ReleaseBar();
    StartSearch();
  } catch (...) {
    LogCaught("MenuBarWatcher::OnRecheckTick");
  }
}

void MenuBarWatcher::ReleaseBar() noexcept {
  if (search_timer_) search_timer_->SetEnabled(false);
  if (recheck_timer_) recheck_timer_->SetEnabled(false);
  if (bar_ == nullptr) return;
  children_.Unsubclass(bar_, self_);
  if (IsWindow(bar_)) {
    // Repaints the bar and its frame at once, now that the subclass is gone.
    RedrawWindow(bar_, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_NOINTERNALPAINT | RDW_NOERASE | RDW_UPDATENOW | RDW_FRAME);
  }
  bar_ = nullptr;
}

// Copied under the lock, told outside it: the bar may belong to another
// thread, whose messages take this lock on their way through the subclass
// while a subscriber may wait for that thread.
std::vector<ComPtr<IOffice2007MenuBarMessageHandler>> MenuBarWatcher::Subscribers() {
  std::vector<ComPtr<IOffice2007MenuBarMessageHandler>> copy;
  CriticalSectionLock lock(children_.Lock());
  subscribers_.ForEach(
      [&](const ComPtr<IOffice2007MenuBarMessageHandler>& s) { copy.push_back(s); });
  return copy;
}

bool MenuBarWatcher::BeforeChildMessage(HWND wnd, Message& message) noexcept {
  // A bar that goes is looked for again at once.
  if (message.Msg == WM_DESTROY && wnd == bar_ && recheck_timer_ != nullptr)
    recheck_timer_->SetInterval(10);
  std::vector<ComPtr<IOffice2007MenuBarMessageHandler>> list;
  try {
    list = Subscribers();
  } catch (...) {
    LogCaught("MenuBarWatcher::BeforeChildMessage");
  }
  bool handled = false;
  for (const auto& s : list) {
    // The subscriber is called before the || is evaluated, so every subscriber sees the message
    // even after an earlier one handled it. If copying the list failed, no one is told and false
    // is returned.
    if (s) handled = s->BeforeChildMessage(wnd, message) || handled;
  }
  return handled;
}

void MenuBarWatcher::AfterChildMessage(HWND wnd, Message& message, bool before_handled) noexcept {
  std::vector<ComPtr<IOffice2007MenuBarMessageHandler>> list;
  try {
    list = Subscribers();
  } catch (...) {
    LogCaught("MenuBarWatcher::AfterChildMessage");
  }
  for (const auto& s : list) {
    if (s) s->AfterChildMessage(wnd, message, before_handled);
  }
}

}  // namespace vm::framework
