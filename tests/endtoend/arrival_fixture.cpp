// A plain windowed program, not linked to the hook library, whose first
// window is made and shown before its message loop starts (as Wine's notepad
// makes its window): whatever brings the library in finds that window there
// already. Command line: <quit event> <second-window event>. When the second
// event is set it makes a second window of the same class, which exists only
// after the library came. A timer keeps messages flowing, as in a program a
// user works with. Ends when the quit event is set.
#include <windows.h>

constexpr wchar_t kClass[] = L"vm_arrival_fixture";

LRESULT CALLBACK WndProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(w, m, wp, lp);
}

HWND MakeWindow(HINSTANCE instance, const wchar_t* caption, int y) {
  HWND w = CreateWindowExW(0, kClass, caption, WS_OVERLAPPEDWINDOW, 20, y, 240, 120, nullptr,
                           nullptr, instance, nullptr);
  if (w == nullptr) return nullptr;
  ShowWindow(w, SW_SHOWNOACTIVATE);
  UpdateWindow(w);
  return w;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  if (__argc < 3) return 100;
  HANDLE events[2] = {OpenEventW(SYNCHRONIZE, FALSE, __wargv[1]),
                      OpenEventW(SYNCHRONIZE, FALSE, __wargv[2])};
  if (events[0] == nullptr || events[1] == nullptr) return 101;
  WNDCLASSW wc{};
  wc.lpfnWndProc = &WndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  wc.lpszClassName = kClass;
  RegisterClassW(&wc);
  HWND first = MakeWindow(instance, L"Arrival 1", 20);
  if (first == nullptr) return 102;
  SetTimer(first, 1, 30, nullptr);
  bool second = false;
  for (;;) {
    const DWORD count = second ? 1 : 2;
    const DWORD r = MsgWaitForMultipleObjects(count, events, FALSE, 120000, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) break;  // quit
    if (r == WAIT_OBJECT_0 + 1 && !second) {
      second = true;
      if (MakeWindow(instance, L"Arrival 2", 160) == nullptr) return 103;
      continue;
    }
    if (r != WAIT_OBJECT_0 + count) return 104;  // timed out: the test is gone
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return 0;
}
