#pragma once
// Subclassing of child windows on behalf of the parts of one window
// extender. Each subclassed child has a record: a window-procedure stub in
// front of the child's own procedure and the list of handlers that see the
// child's messages, BeforeChildMessage in registration order before the
// child's procedure and AfterChildMessage in reverse order after it.
//
// The child is let go when its last handler goes, when it is destroyed
// (WM_DESTROY has passed all handlers, WM_NCDESTROY at the latest) and when
// the extender clears everything on detach. Letting go leaves the stub as a
// pass-through, so a procedure that someone put on the child after us keeps
// its chain, and the child answers with its own procedure.
//
// One re-entrant lock guards the records and is held for the whole of each
// child message, the child's own procedure included.
#include <windows.h>

#include <memory>
#include <vector>

#include "hooklib/core/window_message.h"
#include "hooklib/framework/collections.h"
#include "hooklib/framework/interfaces.h"
#include "hooklib/framework/keyed_list.h"

namespace vm::framework {

class ChildSubclasser {
 public:
  // `keeper` is the extender: each child message holds a reference on it
  // for the duration of the call.
  explicit ChildSubclasser(IUnknown* keeper) noexcept;
  ~ChildSubclasser();
  ChildSubclasser(const ChildSubclasser&) = delete;
  ChildSubclasser& operator=(const ChildSubclasser&) = delete;

  // Null handlers are ignored; the same handler may be registered twice.
  void Subclass(HWND child, IChildMessageHandler* handler) noexcept;
  // With a handler: drops its last registration; with null: all of them.
  // A child left without handlers is let go.
  void Unsubclass(HWND child, IChildMessageHandler* handler) noexcept;
  // Lets go of every child (detach of the extender).
  void Clear() noexcept;

  int HandlerCount(HWND child) const noexcept;
  int ChildCount() const noexcept;

  // The lock that guards the records, re-entrant for its owning thread;
  // also guards what the extender keeps beside them (menu-bar handlers).
  CRITICAL_SECTION& Lock() noexcept { return lock_; }

  struct Record;
  struct Link;

 private:
  friend struct Link;
  void ChildWindowProc(Link* link, HWND wnd, hooklib::WindowMessage& message) noexcept;
  static void StubProc(void* object, HWND wnd, hooklib::WindowMessage* message) noexcept;
  std::shared_ptr<Record> Find(HWND child) const;
  void Release(int index) noexcept;

  IUnknown* keeper_;
  mutable CRITICAL_SECTION lock_;
  mutable KeyedList<std::shared_ptr<Record>> records_;
};

}  // namespace vm::framework
