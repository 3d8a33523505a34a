#pragma once
// Finding the controls of dialogs and file managers by class and control id.
// A child lookup looks only at direct children, a descendant lookup at the
// whole tree below a window; class names compare case-insensitively, and an
// empty id list accepts any control id.
#include <windows.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/window_text.h"

namespace vm::framework {

using ControlIds = std::initializer_list<int>;

using vm::WindowClassName;
bool HasClass(HWND wnd, std::wstring_view class_name);

// The first direct child of that class (and id); null when none.
HWND FindChildWindow(HWND parent, std::wstring_view class_name, ControlIds ids = {});
// The first descendant of that class (and id), in EnumChildWindows order.
HWND FindDescendantWindow(HWND parent, std::wstring_view class_name, ControlIds ids = {});

// The window's text through WM_GETTEXT with a bounded wait, so that a hung
// window cannot stall the caller; empty on time-out.
std::wstring WindowTextWithin(HWND wnd, UINT timeout_ms);
// WM_SETTEXT with the same bound; false on time-out.
bool SetWindowTextWithin(HWND wnd, const std::wstring& text, UINT timeout_ms);

// Exists and is visible: the toolboxes neither read nor navigate a window
// that is gone or hidden.
bool IsShownWindow(HWND wnd) noexcept;

}  // namespace vm::framework
