/*
 * Shows a tracking tooltip beside the cursor whose text is joined from two captions. Show stores a
 * caption and calls Refresh. Refresh builds the text and destroys the tooltip when that text is
 * empty. Otherwise it creates the tooltip on first use, updates its text, remakes the font when
 * the cursor's monitor DPI changed, activates tracking and positions it. The font is the system
 * message font scaled from system DPI to monitor DPI, and the width is capped to a sample text.
 */
#include "hooklib/framework/size_move_tooltip.h"

#include <commctrl.h>

#include "common/boundary.h"
#include "common/system_info.h"
#include "hooklib/framework/extender_services_rules.h"

namespace vm::framework {
namespace {

int CursorMonitorDpi() {
  POINT pt{};
  GetCursorPos(&pt);
  return MonitorDpi(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST));
}

// TTF_IDISHWND with uId set to the window identifies the tool by that window, so every message
// must name the same tool_wnd. A null text is for messages that do not change the text.
TTTOOLINFOW ToolInfo(HWND tool_wnd, const std::wstring* text) {
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof(ti);
  ti.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE;
  ti.hwnd = tool_wnd;
  ti.uId = reinterpret_cast<UINT_PTR>(tool_wnd);
  ti.lpszText = text ? const_cast<wchar_t*>(text->c_str()) : nullptr;
  return ti;
}

// The vertical distance from the cursor: the sizing cursors are drawn
// around their hot spot, the arrow below it.
int CursorOffset(int dpi) {
  CURSORINFO ci{};
  ci.cbSize = sizeof(ci);
  int offset = 20;
  if (GetCursorInfo(&ci)) {
    if (ci.hCursor == LoadCursorW(nullptr, IDC_SIZENWSE) ||
        ci.hCursor == LoadCursorW(nullptr, IDC_SIZENESW)) {
      offset = 14;
    } else if (ci.hCursor == LoadCursorW(nullptr, IDC_SIZEWE)) {
      offset = 11;
    }
  }
  // Scaled from 96 DPI: an offset of 20 at 144 DPI gives MulDiv(20, 144, 96) = 30.
  return MulDiv(offset, dpi, 96);
}

}  // namespace

// Any exception from storing the caption or from window work is logged, not passed on.
void SizeMoveTooltip::Show(HWND tool_wnd, int index, std::wstring_view caption) noexcept {
  if (index < 0 || index > 1) return;
  try {
    if (captions_[index] == caption) return;
    captions_[index].assign(caption);
    Refresh(tool_wnd);
  } catch (...) {
    LogCaught("SizeMoveTooltip::Show");
  }
}

// Resetting font_dpi_ to 0 makes the next Create build the font again.
void SizeMoveTooltip::Destroy() noexcept {
  if (font_ != nullptr) {
    DeleteObject(font_);
    font_ = nullptr;
  }
  if (tip_ != nullptr) {
    // A tooltip of another thread cannot be destroyed from here.
    if (!DestroyWindow(tip_)) PostMessageW(tip_, WM_CLOSE, 0, 0);
    tip_ = nullptr;
  }
  font_dpi_ = 0;
}

// The unscaled height comes from the system message font and is scaled by monitor DPI over system
// DPI; -12 at system 96 and monitor 192 becomes -24. Without metrics, the stock system font is
// used with a height of 8.
void SizeMoveTooltip::MakeFont(int dpi) {
  if (font_ != nullptr) DeleteObject(font_);
  font_ = nullptr;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    font_height_ = metrics.lfMessageFont.lfHeight;
    metrics.lfMessageFont.lfHeight = MulDiv(font_height_, dpi, SystemDpi());
    font_ = CreateFontIndirectW(&metrics.lfMessageFont);
  } else {
    font_height_ = 8;
    LOGFONTW system{};
    GetObjectW(GetStockObject(SYSTEM_FONT), sizeof(system), &system);
    system.lfHeight = MulDiv(font_height_, dpi, SystemDpi());
    font_ = CreateFontIndirectW(&system);
  }
  font_dpi_ = dpi;
  // No redraw here; the caller positions and shows the tooltip afterwards.
  SendMessageW(tip_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  // Wide enough for two sizes side by side, and no wider.
  int width = 0;
  if (HDC dc = GetDC(nullptr)) {
    HGDIOBJ old = SelectObject(dc, font_ ? font_ : GetStockObject(SYSTEM_FONT));
    SIZE size{};
    const wchar_t sample[] = L"-MMMMM M -MMMMM";
    if (GetTextExtentPoint32W(dc, sample, static_cast<int>(std::size(sample) - 1), &size))
      width = size.cx;
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
  }
  // When no width could be measured, the tooltip's width limit is left as it was.
  if (width > 0) SendMessageW(tip_, TTM_SETMAXTIPWIDTH, 0, width);
}

// Made topmost without an owner, and TTS_NOPREFIX keeps ampersands literal. The tool is added once
// here; later text changes go through TTM_UPDATETIPTEXTW.
void SizeMoveTooltip::Create(HWND tool_wnd, int dpi) {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  tip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                         WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (tip_ == nullptr) return;
  MakeFont(dpi);
  TTTOOLINFOW ti = ToolInfo(tool_wnd, &caption_);
  SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

void SizeMoveTooltip::Refresh(HWND tool_wnd) {
  // A member and not a local, because the tool messages point into this text.
  caption_ = TooltipCaption(captions_[0], captions_[1]);
  if (caption_.empty()) {
    Destroy();
    return;
  }
  const int dpi = CursorMonitorDpi();
  if (tip_ == nullptr) Create(tool_wnd, dpi);
  if (tip_ == nullptr) return;
  TTTOOLINFOW ti = ToolInfo(tool_wnd, &caption_);
  SendMessageW(tip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  // The font follows the cursor's monitor: moving to a monitor with another DPI rebuilds it.
  if (dpi != font_dpi_) MakeFont(dpi);
  if (!IsWindowVisible(tip_)) {
    // Activated off the screen first, so it never shows at a stale place.
    SendMessageW(tip_, TTM_TRACKPOSITION, 0, MAKELPARAM(-30000, -30000));
    TTTOOLINFOW active = ToolInfo(tool_wnd, nullptr);
    SendMessageW(tip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&active));
  }
  Position(tool_wnd);
}

// Places the tooltip the offset below the cursor. It shifts left if it would pass the work area's
// right edge, and moves above the cursor if it would pass the bottom. Cursor y 1070, offset 20,
// height 30 and bottom 1080 give 1090 + 30 > 1080, so y becomes 1090 - 40 = 1050.
void SizeMoveTooltip::Position(HWND tool_wnd) {
  POINT pt{};
  GetCursorPos(&pt);
  const int offset = CursorOffset(MonitorDpi(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST)));
  TTTOOLINFOW ti = ToolInfo(tool_wnd, nullptr);
  const LRESULT bubble = SendMessageW(tip_, TTM_GETBUBBLESIZE, 0, reinterpret_cast<LPARAM>(&ti));
  const int width = LOWORD(bubble);
  const int height = HIWORD(bubble);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  GetMonitorInfoW(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST), &mi);
  int x = pt.x;
  int y = pt.y + offset;
  if (x + width > mi.rcWork.right) x = mi.rcWork.right - width;
  if (y + height > mi.rcWork.bottom) y -= 2 * offset;
  SendMessageW(tip_, TTM_TRACKPOSITION, 0, MAKELPARAM(x, y));
  // Shown without activation, so the window being sized keeps focus.
  if (!IsWindowVisible(tip_)) {
    SetWindowPos(tip_, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }
}

}  // namespace vm::framework
