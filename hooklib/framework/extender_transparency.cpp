/*
 * Sets a window's transparency as layered-window alpha and keeps a record of it in the handler's
 * window properties. InitializeTransparency runs once per window, guarded by the first-time
 * property: it records the present transparency and primes a window that is opaque.
 * FinalizeTransparency clears the record and removes the layered style. SetWindowTransparency is
 * the one place alpha is written, and it keeps the window's existing colour key and flags.
 */
#include "hooklib/framework/extender_transparency.h"

#include "common/system_info.h"
#include "hooklib/framework/extender_services_rules.h"

namespace vm::framework {
namespace {

constexpr UINT kRedrawAll =
    RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME;
constexpr UINT kQuietMove = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER |
                            SWP_NOSENDCHANGING | SWP_DEFERERASE;

bool IsLayered(HWND wnd) { return (GetWindowLongPtrW(wnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0; }

// The transparency the window has now: 0 unless it is layered with an alpha.
int PresentTransparency(HWND wnd) {
  COLORREF key = 0;
  BYTE alpha = 255;
  DWORD flags = 0;
  // Only the alpha flag counts, so a window that is layered for a colour key alone reads as 0.
  if (Api().GetLayeredWindowAttributes(wnd, &key, &alpha, &flags) && (flags & LWA_ALPHA) != 0)
    return TransparencyForAlpha(alpha);
  return 0;
}

void PrimeWindow(HWND wnd, std::wstring_view class_name) {
  if (class_name == L"DV2ControlHost" && !IsWindowVisible(wnd)) {
    // This one draws its layered content only while shown: show it far off
    // the screen for the moment it takes.
    RECT rc{};
    GetWindowRect(wnd, &rc);
    // An x of -(width + 50) puts the whole window 50 px left of the screen edge. kQuietMove keeps
    // size, z-order and activation unchanged, and the old position is restored below.
    SetWindowPos(wnd, nullptr, -((rc.right - rc.left) + 50), rc.top, 0, 0, kQuietMove);
    ShowWindow(wnd, SW_SHOWNOACTIVATE);
    SetWindowTransparency(wnd, class_name, 100);
    ShowWindow(wnd, SW_HIDE);
    SetWindowPos(wnd, nullptr, rc.left, rc.top, 0, 0, kQuietMove);
  } else {
    SetWindowTransparency(wnd, class_name, 100);
  }
  RedrawWindow(wnd, nullptr, nullptr, kRedrawAll);
  SetWindowTransparency(wnd, class_name, 0);
}

}  // namespace

void SetWindowTransparency(HWND wnd, std::wstring_view class_name, int percent) {
  const LONG_PTR ex_style = GetWindowLongPtrW(wnd, GWL_EXSTYLE);
  if ((ex_style & WS_EX_LAYERED) == 0)
    SetWindowLongPtrW(wnd, GWL_EXSTYLE, ex_style | WS_EX_LAYERED);
  COLORREF key = 0;
  BYTE alpha = 255;
  DWORD flags = 0;
  // When the attributes can't be read, flags start at 0, so only LWA_ALPHA is set.
  if (!Api().GetLayeredWindowAttributes(wnd, &key, &alpha, &flags)) flags = 0;
  SetLayeredWindowAttributes(wnd, key, AlphaForTransparency(percent), flags | LWA_ALPHA);
  if (class_name == L"BaseBar") RedrawWindow(wnd, nullptr, nullptr, kRedrawAll);
}

void InitializeTransparency(IWindowHandler& handler, HWND wnd, std::wstring_view class_name) {
  // The property is read with default 0, which tells prepared windows apart, so a second call
  // stops here.
  if (wnd == nullptr || handler.GetProp(kFirstTimeTransparencyProp, 0) != 0) return;
  const int present = PresentTransparency(wnd);
  handler.SetProp(kCurrentTransparencyProp, static_cast<UINT_PTR>(present));
  handler.SetProp(kFirstTimeTransparencyProp, 1);
  if (present != 0) return;
  PrimeWindow(wnd, class_name);
}

void FinalizeTransparency(IWindowHandler& handler, HWND wnd) {
  handler.SetProp(kCurrentTransparencyProp, 0);
  handler.RemoveProp(kFirstTimeTransparencyProp);
  if (wnd == nullptr || !IsWindow(wnd)) return;
  // Full opacity is set before the layered style is removed; ex_style is then read afresh, after
  // that call.
  if (IsLayered(wnd)) SetWindowTransparency(wnd, {}, 0);
  const LONG_PTR ex_style = GetWindowLongPtrW(wnd, GWL_EXSTYLE);
  if ((ex_style & WS_EX_LAYERED) != 0)
    SetWindowLongPtrW(wnd, GWL_EXSTYLE, ex_style & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
}

}  // namespace vm::framework
