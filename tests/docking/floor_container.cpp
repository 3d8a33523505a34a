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

using vm::names::IpcCommand;
using vm::test::floor_container::kContainerClass;
using vm::test::floor_container::kFloorDockMessage;
using vm::test::floor_container::kFloorStepsDockMessage;
using vm::test::floor_container::kMainClass;

constexpr LONG_PTR kDockRemovedStyles = 0x01CC0000;  // caption, sysmenu, thick frame, maximise
constexpr UINT kSendBoundMs = 5000;

HWND g_container = nullptr;
HWND g_main = nullptr;
UINT g_ipc_message = 0;

// Shown at once: a window goes into it hidden and is shown there.
HWND NewSheet() {
  RECT client{};
  GetClientRect(g_container, &client);
  return CreateWindowExW(WS_EX_TOOLWINDOW, vm::names::kTabSheetClass, L"",
                         WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0,
                         client.right, client.bottom, g_container, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

void Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, message, wparam, lparam, SMTO_NORMAL, kSendBoundMs, &result);
}

void DockBySteps(HWND window) {
  if (!IsWindow(window)) return;
  ShowWindow(window, SW_HIDE);
  SetWindowLongPtrW(window, GWL_STYLE, GetWindowLongPtrW(window, GWL_STYLE) & ~kDockRemovedStyles);
  SetWindowLongPtrW(window, GWL_EXSTYLE, GetWindowLongPtrW(window, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
  // The frame change: the window lays itself out without its caption.
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  Send(window, g_ipc_message, static_cast<WPARAM>(IpcCommand::FilterFrameStyles), 1);
  // As on every system the container runs on here (Windows 8 or later).
  Send(window, WM_ACTIVATE, WA_ACTIVE, 0);
  HWND sheet = NewSheet();
  SetParent(window, sheet);
  SetPropW(window, vm::names::kPropContainerWnd, g_container);
  SetPropW(window, vm::names::kPropMainWnd, g_main);
  Send(window, g_ipc_message, static_cast<WPARAM>(IpcCommand::UnblockVisibility), 0);
  RECT client{};
  GetClientRect(sheet, &client);
  SetWindowPos(window, nullptr, 0, 0, client.right, client.bottom,
               SWP_NOCOPYBITS | SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_SHOWWINDOW);
}

void Dock(HWND window) {
  if (!IsWindow(window)) return;
  ShowWindow(window, SW_HIDE);
  SetWindowLongPtrW(
      window, GWL_STYLE,
      GetWindowLongPtrW(window, GWL_STYLE) &
          ~static_cast<LONG_PTR>(WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZE));
  RECT client{};
  GetClientRect(g_container, &client);
  HWND sheet = NewSheet();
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
  if (msg == kFloorStepsDockMessage) {
    DockBySteps(reinterpret_cast<HWND>(wparam));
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
  g_ipc_message = RegisterWindowMessageW(vm::names::kContainerIpcMessage);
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
