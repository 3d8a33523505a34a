#pragma once
// The class name of a window, which may belong to any process. Reading it
// never waits on the window's thread.
#include <windows.h>

#include <string>
#include <string_view>

namespace vm {

// The class name, or empty when the window is gone. Class names have at most
// 256 characters.
inline std::wstring WindowClassName(HWND window) {
  wchar_t name[257] = {};
  const int n = window != nullptr ? GetClassNameW(window, name, 257) : 0;
  return n > 0 ? std::wstring(name, static_cast<std::size_t>(n)) : std::wstring();
}

inline bool HasWindowClass(HWND window, std::wstring_view class_name) {
  return !class_name.empty() && WindowClassName(window) == class_name;
}

}  // namespace vm
