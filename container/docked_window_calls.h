#pragma once
// The calls the container makes into a docked window from its UI thread.
// The window belongs to another process (normally an Explorer thread), which
// may hang: a plain SendMessageW or a synchronous SetWindowPos would then
// freeze the container's only thread and every tab with it. These calls
// bound the wait instead: sends give up after a short time-out (at once for
// a thread the system already considers hung), positioning is queued to the
// window's own thread. A time-out counts as a failure; the caller goes on.
// Calls that cannot be bounded run on the window's worker (docked_window.h).
#include <windows.h>

#include <optional>
#include <string>

#include "common/names.h"

namespace vm::container {

// The container's bound for a send to a docked window.
inline constexpr UINT kDockedSendTimeoutMs = 100;

// SendMessageTimeoutW with SMTO_ABORTIFHUNG; the answer, or none on time-out
// or failure.
std::optional<LRESULT> SendBounded(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT timeout_ms = kDockedSendTimeoutMs) noexcept;

// A container IPC command (answered by the hook library inside the window's
// process); none on time-out, failure or a missing IPC message.
std::optional<LRESULT> SendIpc(HWND window, names::IpcCommand command, LPARAM lparam,
                               UINT timeout_ms = kDockedSendTimeoutMs) noexcept;

// Asks the docked window's own thread to bring `target` (the window itself,
// a window of its process, its container or the desktop) to the
// foreground. The window and the container share one input state: an
// activation made on the container's thread sends to the window's thread
// and waits for it without a bound, while this waits for the answer within
// `timeout_ms` only. A window that answers without taking the command (no
// hook library in it, or its own call failed) has just answered, and the
// move is made here instead. True when the target is the foreground window;
// none when the window did not answer in time (the request may still be
// carried out late, or be dropped).
std::optional<bool> AskToTakeForeground(HWND docked, HWND target,
                                        UINT timeout_ms = kDockedSendTimeoutMs) noexcept;

// Asks the docked window's own thread to take the activation and the
// keyboard focus, when it has them, to its container before the container
// hides or moves its sheet. False when it did not answer in time; true when
// it answered, whether it took the command or not (then it has just
// answered, and the caller goes on as before).
bool AskToHandInputToContainer(HWND docked, UINT timeout_ms = kDockedSendTimeoutMs) noexcept;

// IPC_ENABLEWINDOW 1 as a notify message: never waits.
void NotifyIpc(HWND window, names::IpcCommand command, LPARAM lparam) noexcept;

// SetWindowPos on a foreign window, queued to its thread (SWP_ASYNCWINDOWPOS)
// so that a hung window cannot hold the container.
bool PositionForeignWindow(HWND window, HWND insert_after, int x, int y, int width, int height,
                           UINT flags) noexcept;

// The window's caption: WM_GETTEXTLENGTH and WM_GETTEXT with a time-out each;
// when they fail, the text the system keeps for it (no message at all).
// At most 1024 characters from the fallback.
std::wstring ReadWindowCaption(HWND window, UINT timeout_ms = kDockedSendTimeoutMs);

// A copy of the window's small icon, the first answer of: WM_GETICON
// ICON_SMALL, ICON_BIG, the class's small icon, the class's icon, the system's
// IDI_WINLOGO. The caller owns it. `big` asks for the container's icon order
// instead: ICON_BIG, the class's icon, IDI_WINLOGO.
HICON CopyWindowIcon(HWND window, bool big = false, UINT timeout_ms = kDockedSendTimeoutMs);

// The icon the container's own icon is copied from: the window's WM_GETICON
// ICON_BIG answer, else its class's icon; null when it has neither. Not a
// copy: the container compares it with the one it copied last and copies
// only when it changed.
HICON BigIconSource(HWND window, UINT timeout_ms = kDockedSendTimeoutMs);

// Moving the foreground waits for the thread of the window that has it. True
// when that is a window of ours, or another process's window that answers
// within the bound.
bool ForeignForegroundAnswers();

}  // namespace vm::container
