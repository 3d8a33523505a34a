#pragma once
// The menu bar (ribbon) of Office-like windows, for parts that subscribe to
// it: once someone subscribes, the extender looks among the window's
// descendants for the bar of a known kind sitting at the window's top edge,
// subclasses it with the extender as child handler, tells the subscribers,
// and checks every 300 ms that it is still the bar, looking again when not.
#include <windows.h>

#include "hooklib/framework/collections.h"
#include "hooklib/framework/interfaces.h"

namespace vm::framework {

class ChildSubclasser;

class MenuBarWatcher {
 public:
  // `self` is the extender as child handler of the bar; `handler` gives
  // the window and its timers. Both outlive the watcher.
  MenuBarWatcher(ChildSubclasser& children, IChildMessageHandler* self) noexcept
      : children_(children), self_(self) {}
  MenuBarWatcher(const MenuBarWatcher&) = delete;
  MenuBarWatcher& operator=(const MenuBarWatcher&) = delete;

  void Subscribe(IWindowHandler& handler, IOffice2007MenuBarMessageHandler* subscriber) noexcept;
  void Unsubscribe(IOffice2007MenuBarMessageHandler* subscriber) noexcept;
  HWND Bar() const noexcept { return bar_; }
  bool Enabled() const noexcept { return enabled_; }

  // The bar's messages, as the extender's own child handler sees them.
  bool BeforeChildMessage(HWND wnd, Message& message) noexcept;
  void AfterChildMessage(HWND wnd, Message& message, bool before_handled) noexcept;

  // The extender lets go of its window: its timers are gone already.
  void Detach() noexcept;

 private:
  void StartSearch() noexcept;
  void OnSearchTick() noexcept;
  void OnRecheckTick() noexcept;
  void ReleaseBar() noexcept;
  bool Matches(HWND candidate) const;
  HWND FindBar() const;
  // The subscribers as they are now, to be told without the lock.
  std::vector<Microsoft::WRL::ComPtr<IOffice2007MenuBarMessageHandler>> Subscribers();

  ChildSubclasser& children_;
  IChildMessageHandler* self_;
  IWindowHandler* handler_ = nullptr;  // the extender, set by the first subscription
  InterfaceCollection<IOffice2007MenuBarMessageHandler> subscribers_;
  bool enabled_ = false;
  HWND bar_ = nullptr;
  ExtenderTimer* search_timer_ = nullptr;
  int hits_left_ = 0;
  ExtenderTimer* recheck_timer_ = nullptr;
  DWORD full_recheck_time_ = 0;
};

}  // namespace vm::framework
