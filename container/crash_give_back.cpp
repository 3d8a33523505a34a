#include "container/crash_give_back.h"

#include <algorithm>
#include <array>

#include "common/srw_lock.h"
#include "container/docked_window.h"

namespace vm::container {
namespace {

// Plain storage the filter can read without allocating: a crash may come
// from inside the heap. Beyond this many windows the rest go with the
// process (a bound of WaitForMultipleObjects as well).
constexpr std::size_t kMaxWindows = MAXIMUM_WAIT_OBJECTS;

SRWLOCK g_lock = SRWLOCK_INIT;
std::array<WindowToGiveBack, kMaxWindows> g_windows{};
std::size_t g_count = 0;
LONG g_crashed = 0;

DWORD WINAPI GiveBackOne(void* parameter) noexcept {
  const auto* entry = static_cast<const WindowToGiveBack*>(parameter);
  const HWND window = entry->window;
  if (!IsWindow(window)) return 0;
  GiveBackToDesktop(window, /*keep_container_claim=*/true);
  const RECT& r = entry->rect;
  SetWindowPos(window, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOACTIVATE);
  return 0;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS*) noexcept {
  // One crash gives back once, whichever thread comes first.
  if (InterlockedExchange(&g_crashed, 1) != 0) return EXCEPTION_CONTINUE_SEARCH;
  std::array<WindowToGiveBack, kMaxWindows> windows{};
  std::size_t count = 0;
  // The lock is held only to copy the list; a crash while it is held (on
  // the thread that holds it) must not hang here.
  if (TrySharedLock lock(g_lock); lock.held()) {
    windows = g_windows;
    count = g_count;
  }
  std::array<HANDLE, kMaxWindows> threads{};
  DWORD started = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (HANDLE thread = CreateThread(nullptr, 64 * 1024, &GiveBackOne, &windows[i], 0, nullptr)) {
      threads[started++] = thread;
    }
  }
  if (started > 0) WaitForMultipleObjects(started, threads.data(), TRUE, kCrashGiveBackMs);
  for (DWORD i = 0; i < started; ++i) CloseHandle(threads[i]);
  // The process ends now, with the exception's code as its exit code.
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void SetWindowsToGiveBack(std::vector<WindowToGiveBack> windows) noexcept {
  ExclusiveLock lock(g_lock);
  g_count = std::min(windows.size(), kMaxWindows);
  for (std::size_t i = 0; i < g_count; ++i) g_windows[i] = windows[i];
}

void InstallCrashGiveBack() noexcept { SetUnhandledExceptionFilter(&OnUnhandledException); }

}  // namespace vm::container
