// The strip's window: its class (a superclass of the system tab control),
// its window procedure, hover tracking of the close buttons, and the
// notifications the container receives for the strip and the "+" button,
// heard through a subclass of the container window.
#include "container/tab_strip.h"

#include <windowsx.h>

#include "common/boundary.h"

namespace vm::container {

bool TabStrip::RegisterStripClass() {
  static const bool registered = [] {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    return RegisterSuperclass(WC_TABCONTROLW, kClassName);
  }();
  return registered;
}

void TabStrip::InvalidateCloseButton(int index) {
  if (auto r = CloseButtonRect(index)) InvalidateRect(hwnd(), &*r, FALSE);
}

void TabStrip::OnMouseMove(POINT pt, WPARAM) {
  const StripHit hit = HitTest(pt);
  const bool on_tab = hit.part == StripPart::Tab || hit.part == StripPart::CloseButton;
  const int tab = on_tab ? hit.index : -1;
  CloseButtonState state = CloseButtonState::Normal;
  if (hit.part == StripPart::CloseButton) {
    state = CloseButtonState::Hot;
  } else if (tab >= 0 && tab == ActiveIndex()) {
    state = CloseButtonState::Selected;
  }
  if (tab != hovered_tab_) {
    InvalidateCloseButton(hovered_tab_);
    hovered_tab_ = tab;
    hovered_state_ = state;
    InvalidateCloseButton(tab);
  } else if (state != hovered_state_) {
    hovered_state_ = state;
    InvalidateCloseButton(tab);
  }
  // Asked again on every move: the strip's tooltip and the tab control track
  // the mouse too, and the system keeps one request per thread, so a request
  // made once may already have been replaced.
  TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, hwnd(), 0};
  TrackMouseEvent(&tme);
}

void TabStrip::OnMouseLeave() {
  if (hovered_tab_ >= 0) InvalidateCloseButton(hovered_tab_);
  hovered_tab_ = -1;
  hovered_state_ = CloseButtonState::Normal;
}

// The system tab control's own handling.
LRESULT TabStrip::CallSystem(UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefaultHandling(msg, wparam, lparam);
}

LRESULT TabStrip::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  const POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  switch (msg) {
    case WM_THEMECHANGED:
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
    case WM_SETFONT:
    case WM_STYLECHANGED:
    case WM_DPICHANGED_AFTERPARENT:
      // The system's tabs may look different now.
      ++layer_generation_;
      break;
    default:
      break;
  }
  switch (msg) {
    case WM_PAINT:
      if (putting_off_paint_ && wparam == 0) {
        ValidateRect(hwnd(), nullptr);
        paint_put_off_ = true;
        return 0;
      }
      if (wparam != 0) {
        Paint(reinterpret_cast<HDC>(wparam));
      } else {
        PaintBuffered();
      }
      return 0;
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painting covers the whole client area
    case WM_LBUTTONDOWN: {
      const StripHit hit = HitTest(pt);
      const bool on_tab = hit.part == StripPart::Tab || hit.part == StripPart::CloseButton;
      // The container shows the tab's sheet before the control selects it.
      // Should it drop the strip meanwhile, the click ends here.
      HWND window = hwnd();
      events_->OnTabMouseDown(on_tab ? hit.index : -1, pt);
      if (!IsWindow(window) || GetWindowLongPtrW(window, GWLP_USERDATA) == 0) return 0;
      return CallSystem(msg, wparam, lparam);
    }
    case WM_LBUTTONUP: {
      const LRESULT result = CallSystem(msg, wparam, lparam);
      const StripHit hit = HitTest(pt);
      events_->OnLeftButtonUp(pt);
      // Last: closing may remove the tab or even the whole strip.
      if (hit.part == StripPart::CloseButton) events_->OnCloseClicked(hit.index);
      return result;
    }
    case WM_MBUTTONUP: {
      const LRESULT result = CallSystem(msg, wparam, lparam);
      const StripHit hit = HitTest(pt);
      if (hit.part == StripPart::Tab || hit.part == StripPart::CloseButton) {
        events_->OnMiddleClicked(hit.index);
      }
      return result;
    }
    case WM_MOUSEMOVE: {
      const LRESULT result = CallSystem(msg, wparam, lparam);
      OnMouseMove(pt, wparam);
      events_->OnMouseMove(pt, wparam);
      return result;
    }
    case WM_MOUSELEAVE: {
      const LRESULT result = CallSystem(msg, wparam, lparam);
      OnMouseLeave();
      events_->OnMouseLeave();
      return result;
    }
    case WM_SIZE: {
      const LRESULT result = CallSystem(msg, wparam, lparam);
      events_->OnResized();
      return result;
    }
    case WM_NOTIFY: {
      // Some tab controls pass their tooltip's notices through themselves.
      LRESULT result = 0;
      if (lparam != 0 && OnContainerNotify(*reinterpret_cast<NMHDR*>(lparam), result))
        return result;
      return CallSystem(msg, wparam, lparam);
    }
    default:
      return CallSystem(msg, wparam, lparam);
  }
}

LRESULT CALLBACK TabStrip::ContainerSubclassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam,
                                                 UINT_PTR id, DWORD_PTR ref) noexcept {
  auto* self = reinterpret_cast<TabStrip*>(ref);
  try {
    switch (msg) {
      case WM_NOTIFY: {
        LRESULT result = 0;
        if (lparam != 0 && self->OnContainerNotify(*reinterpret_cast<NMHDR*>(lparam), result)) {
          return result;
        }
        break;
      }
      case WM_COMMAND:
        if (lparam != 0 && reinterpret_cast<HWND>(lparam) == self->add_button_ &&
            HIWORD(wparam) == BN_CLICKED) {
          self->events_->OnAddClicked();
          return 0;
        }
        break;
      case WM_NCDESTROY:
        RemoveWindowSubclass(hwnd, ContainerSubclassProc, id);
        self->subclassed_ = false;
        break;
    }
  } catch (...) {
    LogCaught("TabStrip::ContainerSubclassProc");
  }
  return DefSubclassProc(hwnd, msg, wparam, lparam);
}

bool TabStrip::OnContainerNotify(const NMHDR& hdr, LRESULT& result) {
  if (hwnd() == nullptr) return false;
  if (hdr.hwndFrom == hwnd()) {
    if (hdr.code == static_cast<UINT>(TCN_SELCHANGING)) {
      previous_active_ = ActiveIndex();
      result = events_->OnTabChanging(previous_active_) ? FALSE : TRUE;
      return true;
    }
    if (hdr.code == static_cast<UINT>(TCN_SELCHANGE)) {
      const int active = ActiveIndex();
      for (int i : {previous_active_, active}) {
        if (auto r = TabRect(i)) {
          InflateRect(&*r, 2, 2);
          InvalidateRect(hwnd(), &*r, FALSE);
        }
      }
      const int previous = previous_active_;
      result = 0;
      events_->OnTabChanged(active, previous);
      return true;
    }
    return false;
  }
  HWND tooltip = reinterpret_cast<HWND>(SendMessageW(hwnd(), TCM_GETTOOLTIPS, 0, 0));
  if (tooltip != nullptr && hdr.hwndFrom == tooltip) {
    if (hdr.code == static_cast<UINT>(TTN_GETDISPINFOW)) {
      auto& info = const_cast<NMTTDISPINFOW&>(reinterpret_cast<const NMTTDISPINFOW&>(hdr));
      const int index = static_cast<int>(hdr.idFrom);
      tooltip_text_ = events_->TooltipText(index);
      if (tooltip_text_.empty()) tooltip_text_ = Caption(index);
      info.lpszText = tooltip_text_.data();
      info.hinst = nullptr;
      info.szText[0] = L'\0';
      return false;  // and the default handling
    }
    if (hdr.code == static_cast<UINT>(TTN_SHOW)) {
      SetWindowPos(tooltip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      return false;
    }
    return false;
  }
  // On glass and in dark mode the button's look is the strip's; a light
  // button on the classic frame draws itself.
  if (hdr.hwndFrom == add_button_ && hdr.code == static_cast<UINT>(NM_CUSTOMDRAW) &&
      (glass_ || dark_)) {
    result = OnAddButtonCustomDraw(
        const_cast<NMCUSTOMDRAW&>(reinterpret_cast<const NMCUSTOMDRAW&>(hdr)));
    return true;
  }
  return false;
}

}  // namespace vm::container
