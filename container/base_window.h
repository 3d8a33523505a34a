#pragma once
// Binds a C++ object to its window: the object pointer travels in
// CreateWindowExW's lpParam, is stored on WM_NCCREATE and found again for
// every later message. Derived classes implement
//     LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
// and call DefaultHandling() for what they do not handle. Exceptions never
// leave the window procedure: a throwing handler falls back to the default
// handling of the message. A superclass of a system control (see
// RegisterSuperclass) has the control's own procedure as its default
// handling.
#include <windows.h>

#include "common/boundary.h"

namespace vm::container {

template <typename T>
class BaseWindow {
 public:
  BaseWindow(const BaseWindow&) = delete;
  BaseWindow& operator=(const BaseWindow&) = delete;

  HWND hwnd() const noexcept { return hwnd_; }

 protected:
  BaseWindow() = default;
  // A window that outlives its object would call into freed memory: it is
  // unbound first (so its last messages get the default handling) and
  // destroyed.
  ~BaseWindow() { DestroyBoundWindow(); }

  // What the destructor does, for a derived class whose window must go
  // before the rest of the object.
  void DestroyBoundWindow() noexcept {
    if (HWND window = hwnd_) {
      hwnd_ = nullptr;
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      DestroyWindow(window);
    }
  }

  // Registers the class once per process; the class's window procedure is ours.
  static bool RegisterWindowClass(WNDCLASSEXW wc) {
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &BaseWindow::WndProc;
    if (wc.hInstance == nullptr) wc.hInstance = GetModuleHandleW(nullptr);
    if (wc.hCursor == nullptr) wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(wc.hInstance, wc.lpszClassName, &existing)) return true;
    return RegisterClassExW(&wc) != 0;
  }

  // Registers `class_name` once per process as a superclass of the system
  // class `base_class` (which must be registered already, e.g. by
  // InitCommonControlsEx): the same class data, our window procedure, and
  // the base class's procedure as the default handling.
  static bool RegisterSuperclass(const wchar_t* base_class, const wchar_t* class_name) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    if (!GetClassInfoExW(nullptr, base_class, &wc)) return false;
    base_proc_ = wc.lpfnWndProc;
    wc.lpszClassName = class_name;
    wc.style &= ~CS_GLOBALCLASS;
    wc.hInstance = nullptr;
    return RegisterWindowClass(wc);
  }

  // CreateWindowExW with this object bound from the first message on.
  HWND CreateBound(DWORD ex_style, const wchar_t* class_name, const wchar_t* title, DWORD style,
                   int x, int y, int width, int height, HWND parent, HINSTANCE instance) {
    if (instance == nullptr) instance = GetModuleHandleW(nullptr);
    return CreateWindowExW(ex_style, class_name, title, style, x, y, width, height, parent, nullptr,
                           instance, static_cast<T*>(this));
  }

  LRESULT DefaultHandling(UINT message, WPARAM wparam, LPARAM lparam) const noexcept {
    return Default(hwnd_, message, wparam, lparam);
  }

 private:
  static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam,
                                  LPARAM lparam) noexcept {
    T* self = nullptr;
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      self = static_cast<T*>(create->lpCreateParams);
      if (self != nullptr) {
        self->hwnd_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      }
    } else {
      self = reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    if (self == nullptr) return Default(window, message, wparam, lparam);

    LRESULT result = 0;
    try {
      result = self->HandleMessage(message, wparam, lparam);
    } catch (...) {
      LogCaught("BaseWindow::WindowProc");
      result = Default(window, message, wparam, lparam);
    }
    if (message == WM_NCDESTROY) {
      // The last message: the object may outlive the window, never the reverse.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      if (self->hwnd_ == window) self->hwnd_ = nullptr;
    }
    return result;
  }

  static LRESULT Default(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    return base_proc_ != nullptr ? CallWindowProcW(base_proc_, window, message, wparam, lparam)
                                 : DefWindowProcW(window, message, wparam, lparam);
  }

  // The system class's procedure of a superclass; null for a class of our own.
  static inline WNDPROC base_proc_ = nullptr;
  HWND hwnd_ = nullptr;
};

}  // namespace vm::container
