#pragma once
// The DPI a window extender reports for its window and for the window's
// frame. The extender caches both and clears the caches on WM_DPICHANGED.
#include <windows.h>

namespace vm::framework {

// Windows 10 and later: the window's own DPI, else its monitor's effective
// DPI, else the system DPI. Earlier systems: the system DPI.
int QueryWindowDpi(HWND wnd) noexcept;
// The system DPI, unless on Windows 10 and later the window is an
// application frame window or its frame scales with its monitor: then the
// window's DPI.
int QueryWindowNonClientDpi(HWND wnd, bool application_frame) noexcept;

}  // namespace vm::framework
