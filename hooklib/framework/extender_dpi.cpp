/*
 * Works out a window's DPI, giving the system DPI before Windows 10. The frame query first decides
 * whether the window's frame scales, then reuses QueryWindowDpi. Any exception is logged and gives
 * 96.
 */
#include "hooklib/framework/extender_dpi.h"

#include "common/boundary.h"
#include "common/system_info.h"

namespace vm::framework {

int QueryWindowDpi(HWND wnd) noexcept {
  try {
    if (!Os().flags.windows10_or_later) return SystemDpi();
    // A zero from GetDpiForWindow, as for an invalid window, falls through to the monitor's DPI.
    if (const UINT dpi = Api().GetDpiForWindow(wnd); dpi != 0) return static_cast<int>(dpi);
    if (HMONITOR monitor = MonitorFromWindow(wnd, MONITOR_DEFAULTTONEAREST))
      return MonitorDpi(monitor, MDT_EFFECTIVE_DPI);
    return SystemDpi();
  } catch (...) {
    return LogCaught("QueryWindowDpi", 96);
  }
}

int QueryWindowNonClientDpi(HWND wnd, bool application_frame) noexcept {
  try {
    if (!Os().flags.windows10_or_later) return SystemDpi();
    // The frame query is missing on earlier builds of Windows 10, whose
    // per-monitor windows broadcast their DPI to their children instead.
    static const bool has_frame_query =
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "IsNonClientDpiScalingEnabled") != nullptr;
    const bool frame_scales = has_frame_query
                                  ? Api().IsNonClientDpiScalingEnabled(wnd) != FALSE
                                  : Api().IsWindowBroadcastingDpiToChildren(wnd) != FALSE;
    if (application_frame || frame_scales) return QueryWindowDpi(wnd);
    return SystemDpi();
  } catch (...) {
    return LogCaught("QueryWindowNonClientDpi", 96);
  }
}

}  // namespace vm::framework
