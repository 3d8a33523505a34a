#pragma once
// The docked window's side of the commands that move the activation and the
// keyboard focus (IpcCommand::TakeForeground, IpcCommand::HandInputToContainer),
// run on the thread of the window that received the command. A docked
// window shares its input state with its container: a move that touches the
// window made by any other thread waits for the window's thread. Header
// only: the test stand-ins for Explorer answer the commands the same way
// without the common library.
#include <windows.h>

namespace vm {

// Brings `target` to the foreground for the docked window `window`: the
// window itself when `target` is null. Anyone can send the command, so only
// a window of this process, the window's own container (its root) or the
// desktop is taken; any other target is refused. True when the target is the
// foreground window afterwards.
inline bool TakeForegroundFor(HWND window, HWND target) noexcept {
  if (window == nullptr || !IsWindow(window)) return false;
  if (target == nullptr) target = window;
  if (!IsWindow(target)) return false;
  DWORD process_id = 0;
  GetWindowThreadProcessId(target, &process_id);
  if (process_id != GetCurrentProcessId() && target != GetAncestor(window, GA_ROOT) &&
      target != GetDesktopWindow()) {
    return false;
  }
  if (GetForegroundWindow() == target) return true;
  return SetForegroundWindow(target) != FALSE;
}

// Takes the activation and the keyboard focus, when the docked window
// `window` or a child of it has them, to its container (its root window),
// without moving the foreground to another program's input. True when
// neither is left inside the window.
inline bool HandInputToContainer(HWND window) noexcept {
  if (window == nullptr || !IsWindow(window)) return false;
  const HWND container = GetAncestor(window, GA_ROOT);
  if (container == nullptr || container == window) return false;  // not docked
  auto inside = [window](HWND w) { return w != nullptr && (w == window || IsChild(window, w)); };
  if (inside(GetActiveWindow())) SetActiveWindow(container);
  if (inside(GetFocus())) SetFocus(container);
  return !inside(GetActiveWindow()) && !inside(GetFocus());
}

}  // namespace vm
