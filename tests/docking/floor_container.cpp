// The least container that can take a window of another process in, for the
// dock latency benchmark: the floor the real container is measured against
// in the same run. A dock request (kFloorDockMessage, posted with the window
// in wParam, as the hook library posts its request) hides the window, strips
// its frame, re-parents it into a new sheet of a visible container window,
// tags it with the two properties of a docked window and shows it. Nothing
// else: no questions to the window, no layout, no tab strip, no activation.
#include <windows.h>

#include "common/names.h"
#include "tests/docking/floor_container.h"

namespace {

using vm::test::floor_container::kContainerClass;
using vm::test::floor_container::kFloorDockMessage;
using vm::test::floor_container::kMainClass;

HWND g_container = nullptr;
HWND g_main = nullptr;

void Dock(HWND window) {
  if (!IsWindow(window)) return;
  ShowWindow(window, SW_HIDE);
  SetWindowLongPtrW(
      window, GWL_STYLE,
      GetWindowLongPtrW(window, GWL_STYLE) &
          ~static_cast<LONG_PTR>(WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZE));
  RECT client{};
  GetClientRect(g_container, &client);
  HWND sheet =
      CreateWindowExW(WS_EX_TOOLWINDOW, vm::names::kTabSheetClass, L"",
                      WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, client.right,
                      client.bottom, g_container, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetParent(window, sheet);
  SetPropW(window, vm::names::kPropContainerWnd, g_container);
  SetPropW(window, vm::names::kPropMainWnd, g_main);
  SetWindowPos(window, nullptr, 0, 0, client.right, client.bottom,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
}

LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == kFloorDockMessage) {
    Dock(reinterpret_cast<HWND>(wparam));
    return 0;
  }
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

bool Register(const wchar_t* name, WNDPROC proc, HBRUSH background) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const auto brush = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  if (!Register(kMainClass, MainProc, nullptr) ||
      !Register(kContainerClass, DefWindowProcW, brush) ||
      !Register(vm::names::kTabSheetClass, DefWindowProcW, brush)) {
    return 1;
  }
  g_container = CreateWindowExW(0, kContainerClass, L"floor container",
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 620, 60, 600,
                                450, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Created last: the test looks for it once the container is there.
  g_main = CreateWindowExW(WS_EX_TOOLWINDOW, kMainClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  if (g_container == nullptr || g_main == nullptr) return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
