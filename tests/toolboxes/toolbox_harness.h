#pragma once
// What the toolbox tests share: the library linked in and started, plain
// windows of any class name with controls of given ids, a small owner in
// place of the rule dispatcher, and an observer that counts publications.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hooklib/core/library.h"
#include "hooklib/framework/class_registry.h"
#include "hooklib/framework/criterion.h"
#include "hooklib/framework/toolbox_values.h"
#include "hooklib/framework/window_extender.h"
#include "tests/support/extender_life.h"
#include "tests/support/library_environment.h"
#include "tests/support/message_pump.h"

namespace vm::test {

using framework::ComPtr;

// The library started, with the toolbox classes, on a COM thread.
class ToolboxLibraryEnvironment : public LibraryEnvironment {
 public:
  ToolboxLibraryEnvironment()
      : LibraryEnvironment([] {
          ASSERT_TRUE(framework::EnsureWindowExtenderClass());
          ASSERT_TRUE(framework::EnsureToolboxClasses());
          CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        }) {}
};

// A local window class of that name (system names included: a local class
// comes first), with room for one window long as the shell's view has.
inline void EnsurePlainClass(const wchar_t* name) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  wc.cbWndExtra = sizeof(LONG_PTR);
  RegisterClassW(&wc);  // a second registration fails harmlessly
}

// A child of `parent` with that class and control id; plain classes are
// made on the way, the system's controls ("Edit", "Button", ...) used as they are.
inline HWND MakeChild(HWND parent, const wchar_t* cls, int id = 0, const wchar_t* text = L"") {
  const bool system = wcscmp(cls, L"Edit") == 0 || wcscmp(cls, L"Button") == 0 ||
                      wcscmp(cls, L"ListBox") == 0 || wcscmp(cls, L"ComboBox") == 0 ||
                      wcscmp(cls, L"Static") == 0;
  if (!system) EnsurePlainClass(cls);
  // File-name boxes scroll, as the dialogs' do: text wider than the box is kept.
  const DWORD style = WS_CHILD | WS_VISIBLE | (wcscmp(cls, L"Edit") == 0 ? ES_AUTOHSCROLL : 0);
  return CreateWindowExW(0, cls, text, style, 0, 0, 50, 20, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

// A top-level window of that class ("#32770" makes a dialog).
inline HWND MakeTopLevel(const wchar_t* cls, const wchar_t* caption = L"toolbox test",
                         bool visible = true) {
  if (wcscmp(cls, L"#32770") != 0) EnsurePlainClass(cls);
  HWND wnd = CreateWindowExW(0, cls, caption, WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 10,
                             10, 300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  return wnd;
}

struct WindowCloser {
  HWND wnd;
  ~WindowCloser() {
    if (IsWindow(wnd)) DestroyWindow(wnd);
  }
};

class TestOwner : public framework::AbstractItem<framework::IWindowExtenderOwner> {
 public:
  void STDMETHODCALLTYPE OnClose(framework::IWindowExtender* e, int) noexcept override {
    if (closed) return;
    closed = true;
    vm::test::CloseExtender(e);
  }
  bool closed = false;
};

class CountingObserver : public framework::IEAObserver {
 public:
  void STDMETHODCALLTYPE Update(framework::IPublisher*) noexcept override { ++updates; }
  void* FindInterface(REFIID riid) noexcept {
    return framework::FindInterfaceIn<framework::IEAObserver>(this, riid);
  }
  IUnknown* Identity() noexcept { return this; }
  int updates = 0;
};

// One extender on one window, made, attached and closed as the rule
// dispatcher does it, with the toolbox the criteria choose.
class ExtendedWindow {
 public:
  explicit ExtendedWindow(HWND wnd, std::wstring toolbox = {}) : wnd_(wnd) {
    if (toolbox.empty()) toolbox = framework::TheCriterionClasses().FirstProperToolbox(wnd);
    extender_ = vm::test::AttachExtender(wnd, L"toolbox=" + toolbox, owner_.Get());
    if (!extender_) return;
    ComPtr<framework::IWindowHandler> handler;
    if (SUCCEEDED(extender_.As(&handler))) toolbox_ = handler->GetToolbox();
    observer_ = framework::MakeCom<CountingObserver>();
    if (toolbox_ && observer_) toolbox_->GetPublisher()->Attach(observer_.Get());
  }
  ~ExtendedWindow() {
    if (extender_) owner_->OnClose(extender_.Get(), 0);
  }
  ExtendedWindow(const ExtendedWindow&) = delete;
  ExtendedWindow& operator=(const ExtendedWindow&) = delete;

  framework::IToolbox* toolbox() const { return toolbox_.Get(); }
  template <class T>
  T* As() const {
    return dynamic_cast<T*>(toolbox_.Get());
  }
  int updates() const { return observer_ ? observer_->updates : 0; }

  // The value "path", or "<none>".
  std::wstring Path() const {
    if (!toolbox_) return L"<no toolbox>";
    const framework::Variant v = toolbox_->GetWindowParamDefault(L"path", std::wstring(L"<none>"));
    const std::wstring* s = std::get_if<std::wstring>(&v);
    return s ? *s : L"<not text>";
  }
  // The value "path" read as a plain path ("<none>" stays).
  std::wstring PlainPath() const {
    const std::wstring hex = Path();
    return hex.starts_with(L"<") ? hex : framework::HexToPath(hex);
  }
  bool Set(const std::wstring& value) const {
    return toolbox_ && toolbox_->SetWindowParam(L"path", value);
  }
  bool SetPlain(const std::wstring& path) const { return Set(framework::PathToHex(path)); }

 private:
  HWND wnd_;
  ComPtr<TestOwner> owner_ = framework::MakeCom<TestOwner>();
  ComPtr<framework::IWindowExtender> extender_;
  ComPtr<framework::IToolbox> toolbox_;
  ComPtr<CountingObserver> observer_;
};

inline std::wstring CaptionOf(HWND wnd) {
  wchar_t text[512] = {};
  GetWindowTextW(wnd, text, 512);
  return text;
}

}  // namespace vm::test
