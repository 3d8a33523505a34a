// What the extender service tests share: the library started in this
// process, a small owner in place of the rule dispatcher, a window whose own
// procedure answers a probe, and an extender attached to it the way the
// dispatcher attaches one.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "hooklib/core/library.h"
#include "hooklib/framework/class_registry.h"
#include "hooklib/framework/window_extender.h"
#include "tests/support/extender_life.h"
#include "tests/support/library_environment.h"
#include "tests/support/message_pump.h"

namespace vm::test::services {

using framework::ComPtr;
using framework::IWindowExtender;
using framework::IWindowHandler;
using framework::WindowExtender;

inline constexpr UINT kProbe = WM_APP + 30;  // the window's own procedure answers kOwnAnswer
inline constexpr LRESULT kOwnAnswer = 3131;

// One for the whole test program, whichever of its files it links.
inline ::testing::Environment* const g_library_environment = ::testing::AddGlobalTestEnvironment(
    new LibraryEnvironment([] { ASSERT_TRUE(framework::EnsureWindowExtenderClass()); }));

// Stands in for the rule dispatcher: closes an extender the way it does.
class Owner : public framework::AbstractItem<framework::IWindowExtenderOwner> {
 public:
  int closes = 0;
  void STDMETHODCALLTYPE OnClose(IWindowExtender* e, int) noexcept override {
    ++closes;
    vm::test::CloseExtender(e);
  }
};

// A window of this thread whose own procedure counts the probes it gets.
struct ProbeWindow {
  static inline std::map<HWND, int> own_calls;
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kProbe) {
      ++own_calls[w];
      return kOwnAnswer;
    }
    return DefWindowProcW(w, m, wp, lp);
  }
  explicit ProbeWindow(const wchar_t* class_name = L"vm_services_test", HWND parent = nullptr,
                       DWORD style = WS_OVERLAPPEDWINDOW, RECT rc = {40, 40, 340, 240}) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassW(&wc);
    wnd =
        CreateWindowExW(0, class_name, L"services test", style, rc.left, rc.top, rc.right - rc.left,
                        rc.bottom - rc.top, parent, nullptr, wc.hInstance, nullptr);
  }
  ~ProbeWindow() {
    if (IsWindow(wnd)) DestroyWindow(wnd);
  }
  ProbeWindow(const ProbeWindow&) = delete;
  ProbeWindow& operator=(const ProbeWindow&) = delete;
  LRESULT Send(UINT m, WPARAM wp = 0, LPARAM lp = 0) const { return SendMessageW(wnd, m, wp, lp); }
  int OwnCalls() const { return own_calls[wnd]; }
  HWND wnd = nullptr;
};

class ServiceTest : public ::testing::Test {
 protected:
  void TearDown() override { Close(); }
  // Creates, initialises, binds and attaches as the dispatcher does.
  bool Attach(HWND wnd, const std::wstring& params = L"") {
    extender = vm::test::AttachExtender(wnd, params, owner.Get());
    return extender && SUCCEEDED(extender.As(&handler));
  }
  void Close() {
    handler.Reset();
    if (extender) {
      if (extender->GetWnd() != nullptr) owner->OnClose(extender.Get(), 0);
      extender.Reset();
    }
  }
  WindowExtender* Own() { return dynamic_cast<WindowExtender*>(extender.Get()); }

  ComPtr<Owner> owner = framework::MakeCom<Owner>();
  ComPtr<IWindowExtender> extender;
  ComPtr<IWindowHandler> handler;
};

}  // namespace vm::test::services
