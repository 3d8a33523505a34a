/*
 * Wraps every call the container's UI thread makes into a window of another process so that the
 * wait is bounded or absent. SendBounded is the single waiting primitive. SendIpc adds the
 * container's registered message and a command on top of it, and the foreground and input hand-off
 * requests build on SendIpc. The caption and icon readers use SendBounded with standard window
 * messages, then fall back to what the system stores for the window or its class. NotifyIpc and
 * PositionForeignWindow never wait. The only shared input is the registered message id from
 * Names().
 */
#include "container/docked_window_calls.h"

#include "common/shared_names.h"
#include "common/window_text.h"

namespace vm::container {

std::optional<LRESULT> SendBounded(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT timeout_ms) noexcept {
  if (window == nullptr) return std::nullopt;
  DWORD_PTR result = 0;
  // No SMTO_BLOCK: while we wait, the docked window's thread may itself send
  // to our windows (its new parent is ours), and must not stall on us.
  if (SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, timeout_ms, &result) ==
      0) {
    return std::nullopt;
  }
  // DWORD_PTR and LRESULT have the same width, so the cast keeps the bits and a negative answer
  // comes back negative.
  return static_cast<LRESULT>(result);
}

std::optional<LRESULT> SendIpc(HWND window, names::IpcCommand command, LPARAM lparam,
                               UINT timeout_ms) noexcept {
  const UINT message = Names().container_ipc;
  // A zero message id is treated as absent: nothing is sent and the caller gets none, the same as
  // a time-out.
  if (message == 0) return std::nullopt;
  return SendBounded(window, message, static_cast<WPARAM>(command), lparam, timeout_ms);
}

std::optional<bool> AskToTakeForeground(HWND docked, HWND target, UINT timeout_ms) noexcept {
  DWORD process_id = 0;
  // A null window, or one whose thread cannot be found, gives a definite false rather than none,
  // so the caller does not treat it as a pending request.
  if (docked == nullptr || GetWindowThreadProcessId(docked, &process_id) == 0) return false;
  // The right to move the foreground is ours while the user works with the
  // container; the window's process needs it for the call.
  AllowSetForegroundWindow(process_id);
  const auto answer = SendIpc(docked, names::IpcCommand::TakeForeground,
                              reinterpret_cast<LPARAM>(target), timeout_ms);
  if (!answer) return std::nullopt;
  if (*answer != 0) return true;
  // Reached when the window answered 0. Checking the current foreground first skips
  // SetForegroundWindow when the target already has it.
  return GetForegroundWindow() == target || SetForegroundWindow(target) != FALSE;
}

bool AskToHandInputToContainer(HWND docked, UINT timeout_ms) noexcept {
  // The answer's value is ignored: only whether it arrived counts.
  return SendIpc(docked, names::IpcCommand::HandInputToContainer, 0, timeout_ms).has_value();
}

void NotifyIpc(HWND window, names::IpcCommand command, LPARAM lparam) noexcept {
  const UINT message = Names().container_ipc;
  if (message != 0 && window != nullptr) {
    SendNotifyMessageW(window, message, static_cast<WPARAM>(command), lparam);
  }
}

bool PositionForeignWindow(HWND window, HWND insert_after, int x, int y, int width, int height,
                           UINT flags) noexcept {
  // SWP_ASYNCWINDOWPOS is added to whatever the caller passes, so no caller can make this call
  // synchronous.
  return SetWindowPos(window, insert_after, x, y, width, height, flags | SWP_ASYNCWINDOWPOS) != 0;
}

std::wstring ReadWindowCaption(HWND window, UINT timeout_ms) {
  if (window == nullptr) return {};
  if (auto length = SendBounded(window, WM_GETTEXTLENGTH, 0, 0, timeout_ms);
      length && *length >= 0) {
    // Bounded by what we accept, whatever the other process claims.
    const std::size_t capacity = static_cast<std::size_t>(*length < 32767 ? *length : 32767) + 1;
    std::wstring text(capacity, L'\0');
    if (auto copied = SendBounded(window, WM_GETTEXT, capacity,
                                  reinterpret_cast<LPARAM>(text.data()), timeout_ms)) {
      // The length is taken from the first terminator within the buffer, not from WM_GETTEXT's
      // answer, so text that shrank between the two sends still ends correctly.
      text.resize(wcsnlen(text.c_str(), capacity));
      return text;
    }
  }
  // Reached when either send fails or times out, or the claimed length is negative.
  return StoredWindowText(window, 1024);
}

namespace {

// Returns a new icon the caller owns, or null. The small size is the system's small-icon metric,
// and LR_COPYFROMRESOURCE lets CopyImage pick the closest image of that size when the icon came
// from a resource.
HICON Scaled(HICON icon, bool big) {
  if (big) return CopyIcon(icon);
  return static_cast<HICON>(CopyImage(icon, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                      GetSystemMetrics(SM_CYSMICON), LR_COPYFROMRESOURCE));
}

}  // namespace

HICON CopyWindowIcon(HWND window, bool big, UINT timeout_ms) {
  if (window != nullptr) {
    if (!big) {
      if (auto small = SendBounded(window, WM_GETICON, ICON_SMALL, 0, timeout_ms); small && *small)
        return CopyIcon(reinterpret_cast<HICON>(*small));
    }
    if (auto icon = SendBounded(window, WM_GETICON, ICON_BIG, 0, timeout_ms); icon && *icon) {
      // A failed copy falls through to the class icons instead of ending the search.
      if (HICON copy = Scaled(reinterpret_cast<HICON>(*icon), big)) return copy;
    }
    if (!big) {
      if (auto small = reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICONSM)))
        return CopyIcon(small);
    }
    if (auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON))) {
      if (HICON copy = Scaled(icon, big)) return copy;
    }
  }
  // The stock icon is shared and not owned. Scaled copies it, so every path returns an icon the
  // caller must destroy.
  HICON logo = LoadIconW(nullptr, IDI_WINLOGO);
  return logo != nullptr ? Scaled(logo, big) : nullptr;
}

HICON BigIconSource(HWND window, UINT timeout_ms) {
  if (window == nullptr) return nullptr;
  // The handle belongs to the other window and is not copied. It serves only for comparison and as
  // a copy source.
  if (auto icon = SendBounded(window, WM_GETICON, ICON_BIG, 0, timeout_ms); icon && *icon) {
    return reinterpret_cast<HICON>(*icon);
  }
  // May be null when the class has no icon either.
  return reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON));
}

}  // namespace vm::container
