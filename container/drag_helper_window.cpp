#include "container/drag_helper_window.h"

#include <dwmapi.h>

#include <vector>

#include "common/names.h"
#include "common/system_info.h"
#include "common/window_text.h"

namespace vm::container {
namespace {

bool Cloaked(HWND window) {
  DWORD cloaked = 0;
  return SUCCEEDED(Api().DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof(cloaked))) &&
         cloaked != 0;
}

bool IsOwnContainer(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId() && HasWindowClass(window, names::kContainerWindowClass);
}

bool IsTaskbar(HWND window) {
  const std::wstring name = WindowClassName(window);
  return name == L"Shell_TrayWnd" || name == L"Shell_SecondaryTrayWnd" ||
         name == names::kSiblingMonitorTaskbarClass;
}

// The visible top-level windows that count, from the bottom of the Z order up.
std::vector<HWND> WindowsBottomUp(HWND self) {
  std::vector<HWND> windows;
  for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
    if (w == self || !IsWindowVisible(w) || Cloaked(w)) continue;
    const std::wstring name = WindowClassName(w);
    if (name == names::kSiblingFloatingWindowClass || name == L"SysDragImage") continue;
    windows.push_back(w);
  }
  return {windows.rbegin(), windows.rend()};
}

void Combine(HRGN region, const RECT& rect, int mode) {
  UniqueRegion part(CreateRectRgnIndirect(&rect));
  if (part) CombineRgn(region, region, part.get(), mode);
}

}  // namespace

std::unique_ptr<DragHelperWindow> DragHelperWindow::Create() {
  WNDCLASSEXW wc{};
  wc.lpszClassName = kClassName;
  if (!RegisterWindowClass(wc)) return nullptr;
  std::unique_ptr<DragHelperWindow> helper(new DragHelperWindow());
  const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (helper->CreateBound(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE,
                          kClassName, L"", WS_POPUP | WS_DISABLED, x, y, width, height, nullptr,
                          nullptr) == nullptr) {
    return nullptr;
  }
  SetLayeredWindowAttributes(helper->hwnd(), 0, 5, LWA_ALPHA);
  // Without owner: a drop on it tears the dragged tab off.
  helper->drop_target_ = DropTarget::Register(helper->hwnd(), nullptr);
  helper->UpdateRegion();
  ShowWindow(helper->hwnd(), SW_SHOWNA);
  return helper;
}

DragHelperWindow::~DragHelperWindow() {
  if (drop_target_) drop_target_->Revoke();
  drop_target_.Reset();
  // Hidden first with the erase deferred: the windows it uncovers erase
  // when their own threads paint. Uncovered at once, a docked window of
  // another thread would be erased from here, waiting for its thread.
  if (hwnd() != nullptr) {
    SetWindowPos(
        hwnd(), nullptr, 0, 0, 0, 0,
        SWP_HIDEWINDOW | SWP_DEFERERASE | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  }
}

void DragHelperWindow::UpdateRegion() {
  if (hwnd() == nullptr) return;
  RECT own{};
  GetWindowRect(hwnd(), &own);
  UniqueRegion region(CreateRectRgnIndirect(&own));
  if (!region) return;
  for (HWND w : WindowsBottomUp(hwnd())) {
    RECT rect{};
    if (!GetWindowRect(w, &rect) || IsRectEmpty(&rect)) continue;
    if (IsOwnContainer(w)) {
      Combine(region.get(), rect, RGN_DIFF);
      // The docked folder view belongs to the helper again: a tab dropped
      // there is torn off.
      HWND strip = FindWindowExW(w, nullptr, L"TUnicodePageControl", nullptr);
      HWND sheet = strip != nullptr ? GetWindow(strip, GW_CHILD) : nullptr;
      RECT sheet_rect{};
      if (sheet != nullptr && GetWindowRect(sheet, &sheet_rect)) {
        Combine(region.get(), sheet_rect, RGN_OR);
      }
    } else if (IsTaskbar(w)) {
      Combine(region.get(), rect, RGN_DIFF);
    } else {
      Combine(region.get(), rect, RGN_OR);
    }
  }
  OffsetRgn(region.get(), -own.left, -own.top);
  // The window owns the region once it is set.
  if (SetWindowRgn(hwnd(), region.get(), FALSE)) region.release();
  SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

LRESULT DragHelperWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND: {
      // What lies under it, so that the screen looks as it did.
      RECT own{};
      GetWindowRect(hwnd(), &own);
      UniqueScreenDc screen(GetDC(nullptr));
      if (screen) {
        BitBlt(reinterpret_cast<HDC>(wparam), 0, 0, own.right - own.left, own.bottom - own.top,
               screen.get(), own.left, own.top, SRCCOPY);
      }
      return 1;
    }
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_DESTROY:
      if (drop_target_) drop_target_->Revoke();
      return 0;
    default:
      return DefaultHandling(message, wparam, lparam);
  }
}

}  // namespace vm::container
