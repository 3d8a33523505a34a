#pragma once
// What a window of any process says of itself: its class name and the
// caption the system keeps for it. Neither read sends the window a message,
// so a hung window never stalls the reader.
#include <windows.h>

#include <string>
#include <string_view>

namespace vm {

// Class names have at most 256 characters.
inline constexpr int kMaxClassNameLength = 256;

// The class name, or empty when the window is gone.
inline std::wstring WindowClassName(HWND window) {
  wchar_t name[kMaxClassNameLength + 1] = {};
  const int n = window != nullptr ? GetClassNameW(window, name, kMaxClassNameLength + 1) : 0;
  return n > 0 ? std::wstring(name, static_cast<std::size_t>(n)) : std::wstring();
}

// Whether the window's class is `class_name`. Reads into a buffer of its
// own: no allocation, nothing thrown, so patched calls and hooks can ask.
inline bool HasWindowClass(HWND window, std::wstring_view class_name) noexcept {
  if (class_name.empty() || window == nullptr) return false;
  wchar_t name[kMaxClassNameLength + 1];
  const int n = GetClassNameW(window, name, kMaxClassNameLength + 1);
  return n > 0 && std::wstring_view(name, static_cast<std::size_t>(n)) == class_name;
}

// The caption the system stores for the window (InternalGetWindowText, no
// WM_GETTEXT), at most `max_length` characters; empty when the window is
// gone. What the window's own procedure would answer may differ.
inline std::wstring StoredWindowText(HWND window, int max_length = 1024) {
  if (window == nullptr || max_length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(max_length) + 1, L'\0');
  const int n = InternalGetWindowText(window, text.data(), max_length + 1);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

}  // namespace vm
