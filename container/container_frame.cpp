// The container's frame: the tab row on the glass of an extended frame when
// desktop composition is on (the classic frame otherwise), the hit tests
// that make the free part of the row a caption, the frame's set-up when the
// container is shown, size-move tracking and DPI changes.
#include "container/container_window_parts.h"

#include <uxtheme.h>
#include <vsstyle.h>
#include <windowsx.h>

#include "container/frame_hit_test.h"

namespace vm::container {

using namespace window_parts;

namespace {

RECT ScreenRectOfClient(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The monitor's rectangles; the primary work area when the monitor cannot
// tell.
MONITORINFO MonitorOf(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &info.rcWork, 0);
    info.rcMonitor = info.rcWork;
  }
  return info;
}

bool VistaOrSeven() { return Os().flags.vista || Os().flags.windows7; }

// The DWM draws the glass and the caption buttons only while it composes. A
// DWM that reports composition but cannot tell the colour it composes with
// composes nothing (Wine reports composition from Windows 8.1 on and draws
// none of it): the frame then stays classic, with the system's caption and
// buttons, rather than a black band without buttons.
bool DwmComposes() {
  if (!DwmCompositionEnabled()) return false;
  DWORD colour = 0;
  BOOL opaque = FALSE;
  return SUCCEEDED(Api().DwmGetColorizationColor(&colour, &opaque));
}

}  // namespace

// ---------------------------------------------------------------------------
// Glass

bool ContainerWindow::DetectGlass() {
  const bool was = glass_;
  if (DwmComposes()) {
    glass_ = true;
    const DWMNCRENDERINGPOLICY policy = DWMNCRP_ENABLED;
    Api().DwmSetWindowAttribute(hwnd(), DWMWA_NCRENDERING_POLICY, &policy, sizeof(policy));
  } else {
    glass_ = false;
    const LONG_PTR ex_style = GetWindowLongPtrW(hwnd(), GWL_EXSTYLE);
    if ((ex_style & WS_EX_LAYERED) != 0) {
      SetWindowLongPtrW(hwnd(), GWL_EXSTYLE, ex_style & ~WS_EX_LAYERED);
    }
  }
  if (strip_ != nullptr) strip_->SetUseGlassBorder(glass_);
  return was != glass_;
}

void ContainerWindow::ExtendFrame() {
  if (!glass_ || strip_ == nullptr || hwnd() == nullptr) return;
  RECT display = strip_->DisplayRect();
  MapWindowPoints(strip_->hwnd(), HWND_DESKTOP, reinterpret_cast<POINT*>(&display), 2);
  RECT window{};
  GetWindowRect(hwnd(), &window);
  // The tab row lies on glass; the strip and the "+" button make what they
  // paint opaque.
  const int side = Os().flags.windows10_or_later ? 0 : 2;
  const MARGINS margins{side, side, display.top - window.top, side};
  Api().DwmExtendFrameIntoClientArea(hwnd(), &margins);
}

LRESULT ContainerWindow::OnCompositionChanged() {
  DetectGlass();
  SetWindowPos(hwnd(), nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ResizeStrip();
  return 0;
}

// ---------------------------------------------------------------------------
// Size and place

void ContainerWindow::ResizeStrip() {
  if (strip_ == nullptr || hwnd() == nullptr || IsIconic(hwnd())) return;
  RECT r{};
  GetClientRect(hwnd(), &r);
  if (glass_) {
    const int caption = strip_->metrics().caption_height;
    if (IsZoomed(hwnd())) {
      // The maximised frame reaches beyond the monitor: the row starts at
      // the work area's top.
      r = MonitorOf(hwnd()).rcWork;
      MapWindowPoints(HWND_DESKTOP, hwnd(), reinterpret_cast<POINT*>(&r), 2);
      if (WindowCount() == 0) r.top += caption;
    } else {
      r.top += caption * 5 / 4;
    }
  }
  // The strip holds the active sheet: erasing is deferred as for the sheets
  // (tab_sheet.h).
  SetWindowPos(strip_->hwnd(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | kSheetMoveFlags);
  ExtendFrame();
}

LRESULT ContainerWindow::OnSize(WPARAM wparam, LPARAM lparam) {
  ResizeStrip();
  RequestRelayout();
  host_.TabStateChanged();
  return DefaultHandling(WM_SIZE, wparam, lparam);
}

LRESULT ContainerWindow::OnMove(WPARAM wparam, LPARAM lparam) {
  const LRESULT result = DefaultHandling(WM_MOVE, wparam, lparam);
  // The taskbar tabs' previews follow the container's place.
  RestartTaskbarTabsTimer();
  host_.TabStateChanged();
  return result;
}

LRESULT ContainerWindow::OnEnterSizeMove(WPARAM wparam, LPARAM lparam) {
  in_size_move_ = true;
  return DefaultHandling(WM_ENTERSIZEMOVE, wparam, lparam);
}

LRESULT ContainerWindow::OnExitSizeMove(WPARAM wparam, LPARAM lparam) {
  in_size_move_ = false;
  return DefaultHandling(WM_EXITSIZEMOVE, wparam, lparam);
}

LRESULT ContainerWindow::OnDpiChanged(WPARAM wparam, LPARAM lparam) {
  DefaultHandling(WM_DPICHANGED, wparam, lparam);
  // Dragged onto a monitor of another DPI: the system's rectangle keeps the
  // pointer on the same spot of the frame.
  if (in_size_move_ && lparam != 0) {
    const RECT& r = *reinterpret_cast<const RECT*>(lparam);
    SetWindowPos(hwnd(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOOWNERZORDER);
  }
  RefreshAndRelayout();
  return 0;
}

void ContainerWindow::RefreshAndRelayout() {
  if (strip_ == nullptr || hwnd() == nullptr) return;
  // Sizes and fonts for the monitor's DPI, tab width and height back to
  // their widest, the row arranged again.
  strip_->UpdateMetrics();
  caption_height_ = strip_->metrics().caption_height;
  RefreshLook();
  ResizeStrip();
  RequestRelayout();
}

// ---------------------------------------------------------------------------
// Showing

LRESULT ContainerWindow::OnShowWindow(WPARAM wparam, LPARAM lparam) {
  if (wparam && strip_ != nullptr) {
    const auto& flags = Os().flags;
    if (flags.windows81_or_later) RefreshAndRelayout();
    // One taskbar button, mirrored with a right-to-left shell.
    SetWindowLongPtrW(hwnd(), GWL_EXSTYLE,
                      WS_EX_APPWINDOW | (ShellIsRightToLeft() ? WS_EX_LAYOUTRTL : 0));
    strip_->UpdateAddButtonImage();
    DetectGlass();
    if (flags.vista_or_later) {
      // The tabs carry the caption and the icon: the system draws neither.
      WTA_OPTIONS options{WTNCA_NODRAWCAPTION | WTNCA_NODRAWICON,
                          WTNCA_NODRAWCAPTION | WTNCA_NODRAWICON};
      Api().SetWindowThemeAttribute(hwnd(), WTA_NONCLIENT, &options, sizeof(options));
    }
  }
  return DefaultHandling(WM_SHOWWINDOW, wparam, lparam);
}

// ---------------------------------------------------------------------------
// Non-client messages

LRESULT ContainerWindow::OnNcCalcSize(WPARAM wparam, LPARAM lparam) {
  if (!glass_ || !wparam || lparam == 0) return DefaultHandling(WM_NCCALCSIZE, wparam, lparam);
  auto& params = *reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
  // No caption bar: the client area reaches the window's top edge, where
  // the tab row lies on the extended glass.
  const LONG top = params.rgrc[0].top;
  DefaultHandling(WM_NCCALCSIZE, wparam, lparam);
  params.rgrc[0].top = top;
  if (IsZoomed(hwnd())) {
    params.rgrc[0].bottom =
        MaximisedClientBottom(params.rgrc[0].bottom, MonitorOf(hwnd()).rcMonitor.bottom);
  }
  return 0;
}

LRESULT ContainerWindow::OnNcHitTest(WPARAM wparam, LPARAM lparam) {
  // The DWM draws the caption buttons on glass and knows where they are.
  LRESULT dwm_hit = 0;
  if (glass_ && Api().DwmDefWindowProc(hwnd(), WM_NCHITTEST, wparam, lparam, &dwm_hit)) {
    return dwm_hit;
  }
  LRESULT hit = DefaultHandling(WM_NCHITTEST, wparam, lparam);
  if (glass_) hit = GlassDefaultHit(hit);
  if (hit != HTCLIENT || strip_ == nullptr) return hit;
  // Points no child covers: the band above the strip and the row beside
  // the last tab.
  FrameHitInput in;
  in.pt = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  GetWindowRect(hwnd(), &in.window);
  const RECT client = ScreenRectOfClient(hwnd());
  in.frame = in.window.bottom - client.bottom;
  const StripMetrics& m = strip_->metrics();
  const FrameHitWidths widths =
      ComputeFrameHitWidths(Os().flags.windows8_or_later, Os().flags.windows10_or_later,
                            m.caption_button_width, m.icon_width, client.left - in.window.left);
  in.corner_width = widths.corner_width;
  in.icon_area_width = widths.icon_area_width;
  in.caption_height = m.caption_height;
  RECT display = strip_->DisplayRect();
  MapWindowPoints(strip_->hwnd(), HWND_DESKTOP, reinterpret_cast<POINT*>(&display), 2);
  in.strip_display_top = display.top;
  return RefineClientHit(in);
}

LRESULT ContainerWindow::OnNcMouseLeave(WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (glass_ && Api().DwmDefWindowProc(hwnd(), WM_NCMOUSELEAVE, wparam, lparam, &result)) {
    return result;
  }
  return DefaultHandling(WM_NCMOUSELEAVE, wparam, lparam);
}

LRESULT ContainerWindow::OnNcRButtonUp(WPARAM wparam, LPARAM lparam) {
  // The free row is the caption: a right click there opens the system menu
  // at the pointer, as the taskbar asks for it.
  if (wparam == HTCAPTION || wparam == HTSYSMENU) {
    SendMessageW(hwnd(), kSystemMenuRequestMessage, 0, lparam);
    return 0;
  }
  return DefaultHandling(WM_NCRBUTTONUP, wparam, lparam);
}

LRESULT ContainerWindow::OnNcActivate(WPARAM wparam, LPARAM lparam) {
  // The frame stays active while the program moves the foreground into
  // one of its docked windows.
  if (!wparam && active_look_ && host_.ActivatingWindow()) return 0;
  const LRESULT result = DefaultHandling(WM_NCACTIVATE, active_look_ ? TRUE : wparam, lparam);
  if (VistaOrSeven() && !glass_ && IsThemeActive()) {
    // The themed background under the row shows the caption's state too.
    RedrawWindow(hwnd(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_NOINTERNALPAINT | RDW_ERASENOW | RDW_FRAME);
  }
  return result;
}

LRESULT ContainerWindow::OnEraseBackground(WPARAM wparam, LPARAM lparam) {
  const HDC dc = reinterpret_cast<HDC>(wparam);
  RECT client{};
  GetClientRect(hwnd(), &client);
  if (glass_ || (strip_ != nullptr && strip_->dark_theme())) {
    // Black lets the glass show through; in dark mode the row beside the
    // tabs is as dark as the strip.
    SetDCBrushColor(dc, strip_ != nullptr ? strip_->RowBackground() : RGB(0, 0, 0));
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    return 1;
  }
  if (VistaOrSeven() && IsThemeActive()) {
    if (HTHEME theme = OpenThemeData(hwnd(), L"Window")) {
      WINDOWINFO info{};
      info.cbSize = sizeof(info);
      GetWindowInfo(hwnd(), &info);
      const int frame = GetSystemMetrics(SM_CXFRAME);
      InflateRect(&client, frame, 0);
      DrawThemeBackground(theme, dc, WP_FRAMELEFT,
                          info.dwWindowStatus == WS_ACTIVECAPTION ? FS_ACTIVE : FS_INACTIVE,
                          &client, nullptr);
      CloseThemeData(theme);
      return 1;
    }
  }
  return DefaultHandling(WM_ERASEBKGND, wparam, lparam);
}

}  // namespace vm::container
