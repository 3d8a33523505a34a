#pragma once
// What the container window's files share: its timers and private messages
// and small helpers for its own windows. Only for container_*.cpp.
#include <algorithm>
#include <optional>
#include <utility>

#include "common/dock_trace.h"
#include "common/shared_names.h"
#include "common/system_info.h"
#include "common/tab_commands.h"
#include "container/docked_window.h"
#include "container/docked_window_calls.h"
#include "container/key_forwarding.h"
#include "container/container_host.h"
#include "container/tab_sheet.h"
#include "container/taskbar_services.h"
#include "container/container_window.h"

namespace vm::container::window_parts {

using names::DockLock;
using names::IpcCommand;

// The caption of a container before its first window is in.
inline constexpr wchar_t kDesignTimeCaption[] = L"Vellmark Foliant";

// Container timers. The deferred undocks use the window handles as ids,
// which never come this low.
constexpr UINT_PTR kFirstNCRedrawTimer = 1;
// Parked sheets follow the page area's size in small batches; on Windows 8
// and later their docked windows too (the taskbar's previews show them).
constexpr UINT_PTR kParkedSheetsTimer = 2;
constexpr UINT kParkedSheetsDelayMs = 100;
constexpr UINT kParkedSheetsNextBatchMs = 10;
constexpr int kParkedSheetsPerBatch = 8;
constexpr UINT_PTR kActivateAfterAeroSnapTimer = 3;
// A burst of colour-set changes reaches the docked windows once, a second
// after the last one: Explorer re-colours itself on each it gets.
constexpr UINT_PTR kColorSetTimer = 5;
constexpr UINT_PTR kDockRetryTimer = 6;
constexpr UINT_PTR kFirstWindowTimer = 7;
// The taskbar tabs' previews follow the container when it moves.
constexpr UINT_PTR kUpdateTaskbarTabsTimer = 8;
constexpr UINT kUpdateTaskbarTabsDelayMs = 100;
// Data dragged in from outside rests on a tab (kOleDragDropDelayMs).
constexpr UINT_PTR kOleDragDropTimer = 9;
constexpr UINT kColorSetDelayMs = 1000;
constexpr UINT_PTR kLastOwnTimer = 0xFF;
// The system menu at a screen point (lParam): sent by the taskbar, and by
// the container itself for a right click on its free tab row.
constexpr UINT kSystemMenuRequestMessage = 0x0313;
// A tab command deferred to the container's own queue.
constexpr UINT kExecuteTabCommandMessage = WM_APP + 0x7F0;
// A docked window that had not answered took in the container's WM_NULL
// (wParam: the window).
constexpr UINT kWindowAnsweredMessage = WM_APP + 0x7F1;
// Turns the strip's redraw on again should a size change end without
// WM_WINDOWPOSCHANGED.
constexpr UINT kStripRedrawMessage = WM_APP + 0x7F2;

// A tab to come forward whose window took the ask in too late is asked
// again once the window answers; this many times in a row at most. A window
// whose thread takes every ask in too late (and, on Windows, is then
// refused the foreground it is late for) would be asked for ever, each ask
// holding the container for its bound.
constexpr int kForwardAsksOnAnswer = 5;

// A container destroyed without closing waits this long at most for its
// docked windows to be given back.
constexpr DWORD kTearDownWaitMs = 5000;

// Counts the container's operations in progress on this thread.
struct BusyScope {
  int& depth;
  explicit BusyScope(int& d) : depth(d) { ++depth; }
  ~BusyScope() { --depth; }
};

inline UINT_PTR UndockTimerId(HWND window) { return reinterpret_cast<UINT_PTR>(window); }

inline bool Windows8() { return Os().flags.windows8_or_later; }
inline bool Windows10Build17763() {
  return Os().flags.windows10_or_later && Os().BuildAtLeast(17763);
}

inline void Cloak(HWND window, bool cloak) {
  const BOOL value = cloak ? TRUE : FALSE;
  Api().DwmSetWindowAttribute(window, DWMWA_CLOAK, &value, sizeof(value));
}

// ShowOwnedPopups asks each owned popup's thread to show or hide itself: it
// runs on the window's worker, after whatever was asked of it before.
inline void ShowPopupsOf(HWND window, bool show) {
  if (window != nullptr && IsWindow(window)) {
    RunForDockedWindow(
        window, [window, show] { ShowPopups(window, show); }, nullptr);
  }
}

// Sheets move between the strip and the desktop. Joining the strip, a sheet
// becomes WS_CHILD before SetParent; leaving it, WS_POPUP only after
// SetParent. In the other order the system takes the moving sheet for a
// top-level window and activates it, which takes the keyboard focus from the
// docked window that has it and waits for that window's thread: a hung
// Explorer window would freeze the container.
inline void SetSheetStyle(HWND sheet, bool child) {
  const LONG_PTR style = GetWindowLongPtrW(sheet, GWL_STYLE);
  const LONG_PTR wanted = child ? (style & ~WS_POPUP) | WS_CHILD : (style & ~WS_CHILD) | WS_POPUP;
  if (wanted != style) SetWindowLongPtrW(sheet, GWL_STYLE, wanted);
}

// The window lies at `rect`, in the client coordinates of `parent` (the
// screen for null).
inline bool LiesAt(HWND window, HWND parent, const RECT& rect) {
  RECT now{};
  if (!GetWindowRect(window, &now)) return false;
  if (parent != nullptr && parent != GetDesktopWindow()) {
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&now), 2);
  }
  return EqualRect(&now, &rect) != FALSE;
}

// The window (or a child of it) has the keyboard focus of the foreground
// thread.
inline bool HoldsKeyboard(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (GetGUIThreadInfo(0, &info) && info.hwndFocus != nullptr) {
    return info.hwndFocus == window || IsChild(window, info.hwndFocus);
  }
  return GetForegroundWindow() == window;
}

// The window, or a child of it, is the active window or has the keyboard
// focus in the input state our thread shares with the docked windows
// (whichever program is in the foreground).
inline bool HasOurInput(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (window == nullptr || !GetGUIThreadInfo(GetCurrentThreadId(), &info)) return false;
  for (HWND w : {info.hwndActive, info.hwndFocus}) {
    if (w != nullptr && (w == window || IsChild(window, w))) return true;
  }
  return false;
}

// SendMessageCallbackW's answer: the container learns it from its queue.
inline void CALLBACK WindowAnsweredCallback(HWND window, UINT, ULONG_PTR container, LRESULT) {
  PostMessageW(reinterpret_cast<HWND>(container), kWindowAnsweredMessage,
               reinterpret_cast<WPARAM>(window), 0);
}

// Top-left of the work area of the monitor `window` is on.
inline POINT WorkAreaOrigin(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) {
    return {info.rcWork.left, info.rcWork.top};
  }
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return {work.left, work.top};
}

// Height of Explorer's own title area at the top of a docked window, which
// the sheet clips away; 0 when the window has none.
inline int ExplorerTitleAreaHeight(HWND window) {
  RECT window_rect{};
  if (!GetWindowRect(window, &window_rect)) return 0;
  RECT child{};
  const auto& flags = Os().flags;
  if (flags.windows11_22621) {
    HWND bar = FindWindowExW(window, nullptr, L"TITLE_BAR_SCAFFOLDING_WINDOW_CLASS", nullptr);
    if (bar == nullptr || !GetWindowRect(bar, &child)) return 0;
    const int dpi = MonitorDpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
    return child.bottom - window_rect.top + MulDiv(5, dpi, SystemDpi());
  }
  HWND bar =
      flags.windows11
          ? FindWindowExW(window, nullptr, L"Windows.UI.Composition.DesktopWindowContentBridge",
                          L"DesktopWindowXamlSource")
          : FindWindowExW(window, nullptr, L"UIRibbonCommandBarDock", L"UIRibbonDockTop");
  if (bar == nullptr || !GetWindowRect(bar, &child)) return 0;
  return child.top - window_rect.top;
}

}  // namespace vm::container::window_parts
