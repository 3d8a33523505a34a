#include "hooklib/framework/child_subclass.h"

#include <atomic>
#include <string>

#include "common/boundary.h"
#include "common/critical_section_lock.h"
#include "common/srw_lock.h"
#include "hooklib/core/hook_frame.h"
#include "hooklib/core/window_hook.h"

namespace vm::framework {

using hooklib::WindowMessage;

// The stub's object. `owner` is cleared (under the lock) when the child is
// let go; a stub call that races with that on another thread finds it null
// and passes the message on to the procedure before the stub.
struct ChildSubclasser::Link {
  SRWLOCK lock = SRWLOCK_INIT;
  ChildSubclasser* owner = nullptr;
  void* old_proc = nullptr;
  bool unicode = true;
  bool kept = false;  // let go by another thread than the child's: may still be in use
};

struct ChildSubclasser::Record {
  HWND child = nullptr;
  Link* link = nullptr;
  std::unique_ptr<hooklib::WindowHook> hook;
  std::vector<ComPtr<IChildMessageHandler>> handlers;

  // Lets go of the child: the stub becomes a pass-through at once, also
  // while a message of the child is still on its way through it.
  void LetGo() noexcept {
    if (link != nullptr) {
      {
        ExclusiveLock lock(link->lock);
        link->owner = nullptr;
      }
      if (IsWindow(child) && GetWindowThreadProcessId(child, nullptr) != GetCurrentThreadId())
        link->kept = true;
    }
    if (hook) hook->UnhookWindow();
  }
  ~Record() {
    LetGo();
    hook.reset();
    if (link != nullptr && !link->kept) delete link;
  }
};

namespace {

std::wstring KeyOf(HWND child) { return std::to_wstring(reinterpret_cast<std::uintptr_t>(child)); }

void PassOn(void* proc, bool unicode, HWND wnd, WindowMessage& m) noexcept {
  if (proc == nullptr)
    proc = unicode ? reinterpret_cast<void*>(&DefWindowProcW)
                   : reinterpret_cast<void*>(&DefWindowProcA);
  m.Result = unicode
                 ? CallWindowProcW(reinterpret_cast<WNDPROC>(proc), wnd, m.Msg, m.WParam, m.LParam)
                 : CallWindowProcA(reinterpret_cast<WNDPROC>(proc), wnd, m.Msg, m.WParam, m.LParam);
}

}  // namespace

ChildSubclasser::ChildSubclasser(IUnknown* keeper) noexcept : keeper_(keeper) {
  InitializeCriticalSection(&lock_);
}

ChildSubclasser::~ChildSubclasser() {
  Clear();
  DeleteCriticalSection(&lock_);
}

std::shared_ptr<ChildSubclasser::Record> ChildSubclasser::Find(HWND child) const {
  const std::shared_ptr<Record>* found = records_.GetItemsK(KeyOf(child));
  return found != nullptr ? *found : nullptr;
}

void ChildSubclasser::Subclass(HWND child, IChildMessageHandler* handler) noexcept {
  if (handler == nullptr || child == nullptr) return;
  CriticalSectionLock lock(lock_);
  try {
    std::shared_ptr<Record> record = Find(child);
    if (!record) {
      if (!IsWindow(child)) return;
      record = std::make_shared<Record>();
      record->child = child;
      record->link = new Link();
      record->link->owner = this;
      record->link->unicode = IsWindowUnicode(child) != FALSE;
      record->hook = std::make_unique<hooklib::WindowHook>(
          child, hooklib::StubMethod{&ChildSubclasser::StubProc, record->link});
      if (!record->hook->Enabled()) return;  // not ours to subclass: no record
      record->link->old_proc = record->hook->OldWndProc();
      records_.Add(record, false, KeyOf(child));
    }
    record->handlers.emplace_back(handler);
  } catch (...) {
    LogCaught("ChildSubclasser::Subclass");
  }
}

void ChildSubclasser::Release(int index) noexcept {
  std::shared_ptr<Record> record;
  if (const std::shared_ptr<Record>* p = records_.GetItemsI(index)) record = *p;
  records_.Delete(index);
  // A message of this child still on its way holds the record; the stub
  // already passes later ones straight on.
  if (record) record->LetGo();
}

void ChildSubclasser::Unsubclass(HWND child, IChildMessageHandler* handler) noexcept {
  CriticalSectionLock lock(lock_);
  try {
    const int index = records_.IndexByKey(KeyOf(child));
    if (index < 0) return;
    std::shared_ptr<Record> record = *records_.GetItemsI(index);
    auto& list = record->handlers;
    if (handler == nullptr) {
      list.clear();
    } else {
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->Get() == handler) {
          list.erase(std::next(it).base());
          break;
        }
      }
    }
    if (list.empty()) Release(index);
  } catch (...) {
    LogCaught("ChildSubclasser::Unsubclass");
  }
}

void ChildSubclasser::Clear() noexcept {
  CriticalSectionLock lock(lock_);
  try {
    while (records_.Count() > 0) Release(records_.Count() - 1);
  } catch (...) {
    LogCaught("ChildSubclasser::Clear");
  }
}

int ChildSubclasser::HandlerCount(HWND child) const noexcept {
  CriticalSectionLock lock(lock_);
  try {
    std::shared_ptr<Record> record = Find(child);
    return record ? static_cast<int>(record->handlers.size()) : 0;
  } catch (...) {
    return LogCaught("ChildSubclasser::HandlerCount", 0);
  }
}

int ChildSubclasser::ChildCount() const noexcept {
  CriticalSectionLock lock(lock_);
  return records_.Count();
}

void ChildSubclasser::StubProc(void* object, HWND wnd, WindowMessage* m) noexcept {
  auto* link = static_cast<Link*>(object);
  // The reference on the extender is taken while the link still names its
  // subclasser: the extender clears the link before it goes.
  ChildSubclasser* owner = nullptr;
  void* old_proc = nullptr;
  bool unicode = false;
  {
    SharedLock lock(link->lock);
    owner = link->owner;
    if (owner != nullptr && owner->keeper_ != nullptr) owner->keeper_->AddRef();
    old_proc = link->old_proc;
    unicode = link->unicode;
  }
  if (owner == nullptr) {
    PassOn(old_proc, unicode, wnd, *m);
    return;
  }
  IUnknown* keeper = owner->keeper_;
  owner->ChildWindowProc(link, wnd, *m);
  if (keeper != nullptr) keeper->Release();
}

void ChildSubclasser::ChildWindowProc(Link* link, HWND wnd, WindowMessage& m) noexcept {
  hooklib::HookFrame frame;
  std::shared_ptr<Record> record;
  std::vector<ComPtr<IChildMessageHandler>> handlers;
  {
    // Held only to copy what the call needs: the handlers and the child's
    // own procedure may send to a window of another thread, whose procedure
    // may come back here (or into Subclass) and wait for this lock.
    CriticalSectionLock lock(lock_);
    try {
      record = Find(wnd);
      if (record) handlers = record->handlers;
    } catch (...) {
      LogCaught("ChildSubclasser::ChildWindowProc");
      record.reset();
    }
  }
  if (!record) {
    PassOn(link->old_proc, link->unicode, wnd, m);
    return;
  }
  Message message{m.Msg, m.WParam, m.LParam, m.Result};
  bool handled = false;
  for (const auto& handler : handlers) {
    if (handler) handled = handler->BeforeChildMessage(wnd, message) || handled;
  }
  if (!handled) {
    WindowMessage call;
    call.Msg = message.Msg;
    call.WParam = message.WParam;
    call.LParam = message.LParam;
    record->hook->CallOldProc(wnd, call);
    message.Result = call.Result;
  }
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    if (*it) (*it)->AfterChildMessage(wnd, message, handled);
  }
  // The child goes: every handler has seen its WM_DESTROY; WM_NCDESTROY
  // covers a record made while the child was already being destroyed.
  if (message.Msg == WM_DESTROY || message.Msg == WM_NCDESTROY) Unsubclass(wnd, nullptr);
  m.Result = message.Result;
}

}  // namespace vm::framework
