/*
 * Gives window-extender toolboxes their shared behaviour. InitInstance makes a publisher, and Init
 * resolves the owning extender through IWindowPartOwner. On attach the toolbox registers as a
 * message handler with the extender's window handler. Losing activation publishes to observers.
 * Parameter reads return the given default and writes are refused unless a subclass overrides
 * them.
 */
#include "hooklib/framework/toolbox.h"

#include <new>

#include "common/boundary.h"
#include "hooklib/framework/text_case.h"

namespace vm::framework {

// Case-insensitive, so "Path" and "PATH" both count.
bool IsPathParam(std::wstring_view name) noexcept { return EqualsIgnoreCase(name, kPathParam); }

void AbstractToolbox::InitInstance() {
  ComPtr<Publisher> publisher = MakeCom<Publisher>();
  if (!publisher) throw std::bad_alloc();
  publisher_ = publisher;
}

// An owner without IWindowPartOwner leaves both owner pointers null; WindowHandler then returns
// null, so attaching does nothing.
void AbstractToolbox::Init(IItem* owner) noexcept {
  ComPtr<IWindowPartOwner> part_owner;
  if (owner != nullptr) owner->QueryInterface(IID_PPV_ARGS(&part_owner));
  part_owner_ = part_owner;
  owner_ = part_owner ? ComPtr<IItem>(static_cast<IItem*>(part_owner.Get())) : nullptr;
  if (publisher_) publisher_->Init(static_cast<IItem*>(static_cast<IToolbox*>(this)));
}

void AbstractToolbox::Done() noexcept {
  if (publisher_) publisher_->Done();
  part_owner_.Reset();
  owner_.Reset();
}

bool AbstractToolbox::IsProperWindow(HWND wnd) noexcept {
  // A class whose criterion has no test function recognises no window.
  const auto test = ClassCriterion().criterion_is_proper_window;
  return test != nullptr && test(wnd);
}

void AbstractToolbox::AttachWindow() noexcept {
  ComPtr<IWindowHandler> handler = WindowHandler();
  if (!handler) return;
  handler->AttachMessageHandler(static_cast<IMessageHandler*>(this));
  attached_ = true;
}

void AbstractToolbox::DetachWindow() noexcept {
  if (ComPtr<IWindowHandler> handler = WindowHandler())
    handler->DetachMessageHandler(static_cast<IMessageHandler*>(this));
  // Cleared even when no handler was reachable.
  attached_ = false;
}

Variant AbstractToolbox::GetWindowParamDefault(std::wstring_view,
                                               const Variant& default_value) noexcept {
  try {
    return default_value;
  } catch (...) {
    LogCaught("AbstractToolbox::GetWindowParamDefault");
    return {};
  }
}

bool AbstractToolbox::SetWindowParam(std::wstring_view, const Variant&) noexcept { return false; }

bool AbstractToolbox::BeforeMessage(Message& message) noexcept {
  if (message.Msg == WM_ACTIVATE && LOWORD(message.WParam) == WA_INACTIVE) Publish();
  return false;
}

void AbstractToolbox::AfterMessage(Message&, bool) noexcept {}

void* AbstractToolbox::FindInterface(REFIID riid) noexcept {
  if (void* p = FindInterfaceIn<IMessageHandler>(this, riid)) return p;
  return AbstractSlave<IToolbox>::FindInterface(riid);
}

ComPtr<IWindowHandler> AbstractToolbox::WindowHandler() const noexcept {
  return part_owner_ ? part_owner_->GetWindowHandler() : nullptr;
}

HWND AbstractToolbox::Wnd() const noexcept {
  ComPtr<IWindowHandler> handler = WindowHandler();
  return handler ? handler->GetWnd() : nullptr;
}

// Without a publisher, because InitInstance did not run, nothing is published.
void AbstractToolbox::Publish() noexcept {
  if (publisher_) publisher_->OnUpdate();
}

}  // namespace vm::framework
