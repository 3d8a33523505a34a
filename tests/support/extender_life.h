#pragma once
// A window extender's life as the rule dispatcher leads it, for tests that
// drive an extender without the dispatcher: made, initialised, bound and
// attached while holding its exclusive access, and ended the same way when
// its window closes.
#include <windows.h>
#include <wrl/client.h>

#include <string>

#include "hooklib/framework/class_registry.h"
#include "hooklib/framework/exclusive_access.h"
#include "hooklib/framework/interfaces.h"

namespace vm::test {

// A new extender of `params` attached to `wnd`, with `owner` told of its
// window's end; null when the item could not be made.
inline Microsoft::WRL::ComPtr<framework::IWindowExtender> AttachExtender(
    HWND wnd, const std::wstring& params, framework::IWindowExtenderOwner* owner) {
  Microsoft::WRL::ComPtr<framework::IItem> item =
      framework::CreateItem(framework::kWindowExtenderClassName, params);
  Microsoft::WRL::ComPtr<framework::IWindowExtender> extender;
  if (!item || FAILED(item.As(&extender))) return nullptr;
  framework::ExclusiveAccess access(*extender.Get());
  extender->Init(owner);
  extender->Bind();
  extender->AttachWindow(wnd);
  return extender;
}

// What an owner does when the extender's window closes: the extender lets
// the window go and ends.
inline void CloseExtender(framework::IWindowExtender* extender) {
  Microsoft::WRL::ComPtr<framework::IWindowExtender> keep(extender);
  framework::ExclusiveAccess access(*extender);
  extender->DetachWindow();
  extender->Unbind();
  extender->Done();
}

}  // namespace vm::test
