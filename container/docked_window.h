#pragma once
// The calls the container makes into a docked window that can wait for the
// window's thread without a bound. A docked window belongs to another
// process (an Explorer thread), and that thread may hang at any moment: on a
// slow network drive, between two of our calls, right after answering a
// probe. No probe can promise that the next call comes back.
//
// The guarantee: the container's UI thread never waits for a docked window's
// thread for more than kDockedSendTimeoutMs (docked_window_calls.h).
//   - Sends from the UI thread are SendMessageTimeoutW with that bound.
//   - Positioning and showing that the system can queue to the window's own
//     thread are made directly, queued (SWP_ASYNCWINDOWPOS, ShowWindowAsync).
//   - Everything else that waits for the window's thread (re-parenting,
//     style changes, which send WM_STYLECHANGING, EnableWindow,
//     SetWindowPlacement, ShowOwnedPopups) runs here, as a batch on a worker
//     thread of that window. Batches for one window run one after the other
//     in the order they were asked, whichever container asked; the UI thread
//     never waits for a worker and learns that a batch ran from a message
//     posted to the window that asked for it (kDockedBatchDoneMessage).
//   - A sheet a docked window leaves is destroyed only once the window is
//     out of it: destroying our window destroys a foreign child with it, and
//     waits for its thread to do so.
//   - Activation and keyboard focus: a docked window shares its input state
//     with the container's thread, so every activation or focus change that
//     touches it (bringing it forward, the container's frame taking the
//     activation from it, a sheet hidden while it has the focus) makes the
//     system send to its thread and wait, whichever thread of ours makes
//     it. The window's own thread makes those moves instead, asked with a
//     bounded send (IpcCommand::TakeForeground, HandInputToContainer;
//     docked_window_calls.h). One that does not answer in time keeps what
//     it has; a tab to bring forward is brought forward once its window
//     answers, a sheet to park is parked then.
// What stays: the container's own frame takes the foreground directly when
// no docked window has the activation or the focus; a docked window that
// takes them itself at that very moment (a click into it) can still make
// that call wait for its thread. A window that answers without taking the
// commands (no hook library in it) is moved from the UI thread right after
// that answer, as before: a hang that begins just then holds the container.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace vm::container {

// Posted to a batch's `reply_to` window once the batch ran: wParam the
// docked window, lParam the batch's ticket. Anyone can post a message: the
// receiver acts only on a ticket it was given and checks the window's state.
inline constexpr UINT kDockedBatchDoneMessage = WM_APP + 0x7F3;

using DockedBatchTicket = LPARAM;

// What becomes of a batch when no worker thread can be made for its window
// (the system is out of threads or memory). It never runs on the asking
// thread: that would wait for the window without a bound.
enum class WithoutWorker {
  Keep,  // it stays queued; the next batch asked for the window tries again
  Drop,  // it is forgotten, and RunForDockedWindow answers 0
};

// Runs `work` on the window's worker after every batch asked before for the
// same window, then posts kDockedBatchDoneMessage to `reply_to` (when not
// null). Returns the batch's ticket: never 0, and not guessable by another
// process; 0 when the batch was dropped for want of a worker.
DockedBatchTicket RunForDockedWindow(HWND window, std::function<void()> work, HWND reply_to,
                                     WithoutWorker without_worker = WithoutWorker::Keep);

// For tests: replaces the making of worker threads (null restores
// CreateThread). A maker that answers null stands for a system out of threads.
using WorkerMaker = HANDLE (*)(LPTHREAD_START_ROUTINE routine, void* parameter);
void SetWorkerMakerForTest(WorkerMaker maker);

// Nothing is queued or running for the window.
bool DockedWindowIdle(HWND window);

// Waits until no batch is queued or running for any window, or the time is
// up, taking this thread's sent messages meanwhile (a batch may wait for a
// window of ours). True when all are done. For the program's end: a window
// on its way out of a sheet must be out before the sheet goes.
bool WaitForDockedWindowBatches(DWORD timeout_ms);

// ---- The batches (worker side: they may wait for the window) ----

// What docking a window found, written by the worker before its batch ends.
struct DockOutcome {
  std::atomic<bool> done{false};
  bool docked = false;  // the window is inside the sheet
  RECT rect{};          // its rectangle in the sheet's client coordinates
};

struct DockRequest {
  HWND sheet = nullptr;
  HWND container = nullptr;  // kept in the window's properties
  HWND main = nullptr;
  bool windows8 = false;  // WM_ACTIVATE after the frame is gone
  // Fit the window to the sheet's client area as its frame changes (the
  // container's layout then finds it in place); false when the container
  // takes the window's own rectangle instead.
  bool fit = false;
};

// Hides the window, takes its frame and caption away, moves it into the
// sheet, recomputes its frame there (fitted to the sheet when asked), sets
// the two properties and lets it show itself again. The window stays hidden
// until the container shows its sheet.
void DockIntoSheet(HWND window, const DockRequest& request, DockOutcome& outcome);

// The frame, the taskbar style and a desktop parent back, the properties
// gone. The window stays hidden. The frame-style filter of the window's
// library goes off first, waited for as long as the window takes (up to
// kWorkerSendTimeoutMs): a window that hangs at that moment and answers
// later would otherwise strip the frame it is given back.
// `keep_container_claim` leaves the container property in place: a window a
// crashing program gives back still names the container it was in, so that
// the program started again finds it and docks it again.
inline constexpr UINT kWorkerSendTimeoutMs = 60000;
void GiveBackToDesktop(HWND window, bool keep_container_claim = false);

// Gives the window back at `rect` (screen) and shows it, when it is still
// inside `sheet`; a resize bracket left it disabled is undone
// (`enable_unless_modal`: not when a dialog of its own is up).
void ReleaseFromSheet(HWND window, HWND sheet, RECT rect, bool enable_unless_modal);

// A window still inside `sheet` goes to the desktop, hidden (its tab is
// removed around it).
void TakeOutOfSheet(HWND window, HWND sheet);

// The last active window of a closing container: given back hidden, takes
// the container's placement (so Explorer remembers it for its next window)
// and is closed.
void HandOverAndClose(HWND window, HWND sheet, const WINDOWPLACEMENT* placement);

// Shows or hides the window's owned popups (each popup's thread does it).
void ShowPopups(HWND window, bool show);

}  // namespace vm::container
