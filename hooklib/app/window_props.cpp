/*
 * Sets, reads and removes window properties, redirecting those of a console window to its observer
 * window while the console patch is active, which CurrentConsolePatch makes true only before
 * Windows 7. PropertyWindow picks the target for all three operations; the overloads without a
 * patch read the current one on each call.
 */
#include "hooklib/app/window_props.h"

#include "common/shared_names.h"
#include "common/system_info.h"
#include "common/window_text.h"

namespace vm::hooklib {

namespace {

bool IsConsoleWindow(HWND wnd) { return HasWindowClass(wnd, L"ConsoleWindowClass"); }

// The window that carries `wnd`'s properties, or null when a console
// window's observer is missing.
HWND PropertyWindow(HWND wnd, const ConsolePatch& patch) {
  if (!patch.active || !IsConsoleWindow(wnd)) return wnd;
  // With the patch active but no observer atom, a console window has no target and each operation
  // fails.
  if (patch.observer_atom == 0) return nullptr;
  HWND observer = static_cast<HWND>(GetPropW(wnd, MAKEINTATOM(patch.observer_atom)));
  // A stale handle left in the property counts as missing.
  return observer != nullptr && IsWindow(observer) ? observer : nullptr;
}

}  // namespace

ConsolePatch CurrentConsolePatch() noexcept {
  return ConsolePatch{!Os().flags.windows7_or_later, Names().console_patch_observer};
}

bool SetWindowPropEx(HWND wnd, const wchar_t* name, HANDLE value,
                     const ConsolePatch& patch) noexcept {
  HWND target = PropertyWindow(wnd, patch);
  return target != nullptr && SetPropW(target, name, value) != FALSE;
}

HANDLE GetWindowPropEx(HWND wnd, const wchar_t* name, const ConsolePatch& patch) noexcept {
  HWND target = PropertyWindow(wnd, patch);
  if (target == nullptr) {
    // When no target exists, callers see null with ERROR_FILE_NOT_FOUND as the last error.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return GetPropW(target, name);
}

HANDLE RemoveWindowPropEx(HWND wnd, const wchar_t* name, const ConsolePatch& patch) noexcept {
  HWND target = PropertyWindow(wnd, patch);
  if (target == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return RemovePropW(target, name);
}

bool SetWindowPropEx(HWND wnd, const wchar_t* name, HANDLE value) noexcept {
  return SetWindowPropEx(wnd, name, value, CurrentConsolePatch());
}
HANDLE GetWindowPropEx(HWND wnd, const wchar_t* name) noexcept {
  return GetWindowPropEx(wnd, name, CurrentConsolePatch());
}
HANDLE RemoveWindowPropEx(HWND wnd, const wchar_t* name) noexcept {
  return RemoveWindowPropEx(wnd, name, CurrentConsolePatch());
}

}  // namespace vm::hooklib
