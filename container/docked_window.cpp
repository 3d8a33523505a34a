#include "container/docked_window.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>
#include <utility>

#include "common/boundary.h"
#include "common/dock_trace.h"
#include "common/shared_names.h"
#include "common/srw_lock.h"
#include "common/unique_handle.h"
#include "common/window_text.h"
#include "container/docked_window_calls.h"

namespace vm::container {
namespace {

using names::IpcCommand;

constexpr LONG_PTR kDockRemovedStyles = 0x01CC0000;  // caption, sysmenu, thick frame, maximise
constexpr LONG_PTR kFrameStyles = 0x00CC0000;        // caption, sysmenu, thick frame
// A window that will not leave the minimised or maximised state must not
// hold docking for ever.
constexpr int kRestoreAttempts = 3;

struct Batch {
  std::function<void()> work;
  HWND reply_to;
  DockedBatchTicket ticket;
};

struct WindowQueue {
  std::deque<Batch> batches;
  bool running = false;
};

// The workers are plain system threads, waited for by their handles: a
// worker must have ended, not only finished its batches, before the program
// returns from its entry point and the runtime goes (a thread still on its
// way out then would find the runtime's locks gone).
struct Queues {
  SRWLOCK lock = SRWLOCK_INIT;
  std::unordered_map<HWND, WindowQueue> by_window;
  std::vector<UniqueHandle> threads;
  std::uint64_t next = 1;
  std::uint64_t secret = 0;
};

// Never destroyed: a worker still waiting for a hung window when the
// program ends must not find its queue gone.
Queues& State() {
  static Queues* state = [] {
    auto* s = new Queues;
    std::random_device random;
    const std::uint64_t high = random(), low = random();
    s->secret = (high << 32 | low) & ~std::uint64_t{0xFFFF};
    return s;
  }();
  return *state;
}

void RunBatch(HWND window, Batch& batch) noexcept {
  try {
    if (batch.work) batch.work();
  } catch (...) {
    // A batch that failed half-way leaves the window as it is; the
    // container still learns that it ran.
    LogCaught("RunBatch");
  }
  if (batch.reply_to != nullptr) {
    PostMessageW(batch.reply_to, kDockedBatchDoneMessage, reinterpret_cast<WPARAM>(window),
                 batch.ticket);
  }
}

// Under the lock.
void ForgetEndedWorkers(Queues& state) {
  std::erase_if(state.threads, [](const UniqueHandle& thread) {
    return WaitForSingleObject(thread.get(), 0) == WAIT_OBJECT_0;
  });
}

DWORD WINAPI Drain(void* parameter) noexcept {
  const HWND window = static_cast<HWND>(parameter);
  Queues& state = State();
  for (;;) {
    Batch batch;
    {
      ExclusiveLock locked(state.lock);
      auto it = state.by_window.find(window);
      if (it == state.by_window.end() || it->second.batches.empty()) {
        if (it != state.by_window.end()) state.by_window.erase(it);
        return 0;
      }
      batch = std::move(it->second.batches.front());
      it->second.batches.pop_front();
    }
    RunBatch(window, batch);
  }
}

std::atomic<WorkerMaker> g_worker_maker{nullptr};

HANDLE MakeWorker(HWND window) {
  if (WorkerMaker maker = g_worker_maker.load()) return maker(&Drain, window);
  return CreateThread(nullptr, 0, &Drain, window, 0, nullptr);
}

// The library's frame-style filter off, from the worker: it may wait.
void TurnFrameFilterOff(HWND window) {
  const UINT message = Names().container_ipc;
  if (message == 0) return;
  DWORD_PTR answer = 0;
  // No SMTO_ABORTIFHUNG: a window that hangs just now must still get it
  // before its styles change, whenever it answers.
  SendMessageTimeoutW(window, message, static_cast<WPARAM>(IpcCommand::FilterFrameStyles), 0,
                      SMTO_NORMAL, kWorkerSendTimeoutMs, &answer);
}

// SetParent for a window of another process. It carries WS_CHILD for the
// move only: SetParent activates a window without it, which takes the
// keyboard focus from the docked window that has it. WS_CHILD goes again at
// once: a docked window is activated like a top-level one, and a released
// one is top-level.
void MoveForeignWindow(HWND window, HWND parent) {
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  SetWindowLongPtrW(window, GWL_STYLE, style | WS_CHILD);
  SetParent(window, parent);
  SetWindowLongPtrW(window, GWL_STYLE, style & ~WS_CHILD);
}

// The window's rectangle when its client area fills the sheet's, for its
// styles of now; none while the sheet has no size yet (a new container takes
// its size from its first window) or the window is minimised or maximised
// (it is restored afterwards, to its own size). Explorer's title area, which
// the container's layout clips away, is measured against the window's
// children once its frame is gone: the layout moves the top edge then.
std::optional<RECT> SheetFit(HWND window, HWND sheet) {
  RECT area{};
  if (!GetClientRect(sheet, &area) || IsRectEmpty(&area)) return std::nullopt;
  if (IsIconic(window) || IsZoomed(window)) return std::nullopt;
  AdjustWindowRectEx(&area, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  return area;
}

bool InsideOf(HWND window, HWND sheet) {
  return sheet != nullptr && IsWindow(window) && GetAncestor(window, GA_PARENT) == sheet;
}

}  // namespace

void SetWorkerMakerForTest(WorkerMaker maker) { g_worker_maker.store(maker); }

DockedBatchTicket RunForDockedWindow(HWND window, std::function<void()> work, HWND reply_to,
                                     WithoutWorker without_worker) {
  Queues& state = State();
  DockedBatchTicket ticket = 0;
  bool start = false;
  {
    ExclusiveLock locked(state.lock);
    // The low bits count, the high ones are the program's own secret.
    ticket = static_cast<DockedBatchTicket>(state.secret | ((state.next++ % 0xFFFF) + 1));
    WindowQueue& queue = state.by_window[window];
    queue.batches.push_back(Batch{std::move(work), reply_to, ticket});
    if (!queue.running) {
      queue.running = true;
      start = true;
    }
  }
  if (!start) return ticket;
  UniqueHandle thread(MakeWorker(window));
  ExclusiveLock locked(state.lock);
  if (thread) {
    ForgetEndedWorkers(state);
    state.threads.push_back(std::move(thread));
    return ticket;
  }
  // No thread to be had. Running the batches here would wait for the
  // window with no bound; they wait for the next try instead, or the
  // asker gives up (a dock is refused and the window stays as it was).
  auto it = state.by_window.find(window);
  if (it == state.by_window.end()) return 0;
  it->second.running = false;
  if (without_worker == WithoutWorker::Drop) {
    std::erase_if(it->second.batches, [&](const Batch& b) { return b.ticket == ticket; });
    if (it->second.batches.empty()) state.by_window.erase(it);
    return 0;
  }
  return ticket;
}

bool DockedWindowIdle(HWND window) {
  Queues& state = State();
  ExclusiveLock locked(state.lock);
  return state.by_window.find(window) == state.by_window.end();
}

bool WaitForDockedWindowBatches(DWORD timeout_ms) {
  Queues& state = State();
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  for (;;) {
    UniqueHandle first;
    {
      ExclusiveLock locked(state.lock);
      ForgetEndedWorkers(state);
      if (state.threads.empty()) return true;
      HANDLE copy = nullptr;
      DuplicateHandle(GetCurrentProcess(), state.threads.front().get(), GetCurrentProcess(), &copy,
                      SYNCHRONIZE, FALSE, 0);
      first.reset(copy);
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    // A batch may wait for a window of ours (re-parenting sends to the new
    // parent's thread): sent messages are taken meanwhile; posted ones stay
    // queued for a loop that may still come.
    HANDLE handle = first.get();
    MsgWaitForMultipleObjects(handle != nullptr ? 1 : 0, &handle, FALSE,
                              static_cast<DWORD>(std::min<ULONGLONG>(end - now, 20)),
                              QS_SENDMESSAGE);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

void DockIntoSheet(HWND window, const DockRequest& request, DockOutcome& outcome) {
  if (IsWindow(window) && IsWindow(request.sheet)) {
    ShowWindow(window, SW_HIDE);
    NoteDockStep(DockStep::Hidden, window);
    // From now on Explorer cannot give itself a frame back. On before the
    // styles change: the filter takes away only what is taken away next, and
    // leaves Explorer no moment in between.
    SendIpc(window, IpcCommand::FilterFrameStyles, 1);
    NoteDockStep(DockStep::FrameFilterOn, window);
    // Read first: across processes the setters do not report the old value.
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    SetWindowLongPtrW(window, GWL_STYLE, style & ~kDockRemovedStyles);
    const LONG_PTR ex_style = GetWindowLongPtrW(window, GWL_EXSTYLE);
    SetWindowLongPtrW(window, GWL_EXSTYLE, ex_style | WS_EX_TOOLWINDOW);
    // The sheet is a hidden child of the strip, and the window, hidden too,
    // goes into it there: nothing of either can appear before the container
    // shows the sheet.
    MoveForeignWindow(window, request.sheet);
    NoteDockStep(DockStep::Reparented, window);
    // The frame change makes Explorer lay itself out. Made once, inside the
    // sheet and at the size the tab gives it, that is one layout instead of
    // one as a top-level window at its old size and another in the tab. The
    // window is hidden until it is unblocked below, so no stale frame shows.
    // Queued: what follows waits for the window's thread anyway.
    const std::optional<RECT> fitted = request.fit ? SheetFit(window, request.sheet) : std::nullopt;
    if (fitted) {
      PositionForeignWindow(window, nullptr, fitted->left, fitted->top,
                            fitted->right - fitted->left, fitted->bottom - fitted->top,
                            SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOCOPYBITS);
    } else {
      PositionForeignWindow(
          window, nullptr, 0, 0, 0, 0,
          SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    }
    NoteDockStep(DockStep::FrameChanged, window);
    if (request.windows8) {
      SendBounded(window, WM_ACTIVATE, WA_ACTIVE, 0);
      NoteDockStep(DockStep::Activated, window);
    }
    SetPropW(window, names::kPropContainerWnd, request.container);
    SetPropW(window, names::kPropMainWnd, request.main);
    NoteDockStep(DockStep::Tagged, window);
    SendIpc(window, IpcCommand::UnblockVisibility, 0);
    NoteDockStep(DockStep::Unblocked, window);
    for (int attempt = 0; attempt < kRestoreAttempts && (IsIconic(window) || IsZoomed(window));
         ++attempt) {
      SendBounded(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    }
    RECT rect{};
    if (GetWindowRect(window, &rect)) {
      // SetParent kept the window's coordinates, now relative to its sheet:
      // they are the screen place it had (and, restored, would have).
      MapWindowPoints(HWND_DESKTOP, request.sheet, reinterpret_cast<POINT*>(&rect), 2);
      if (rect.left > rect.right) std::swap(rect.left, rect.right);
      outcome.rect = rect;
    }
    outcome.docked = InsideOf(window, request.sheet);
    NoteDockStep(DockStep::DockBatchDone, window);
  }
  outcome.done.store(true, std::memory_order_release);
}

void GiveBackToDesktop(HWND window, bool keep_container_claim) {
  if (!IsWindow(window)) return;
  TurnFrameFilterOff(window);
  const LONG_PTR ex_style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  SetWindowLongPtrW(window, GWL_EXSTYLE, ex_style & ~WS_EX_TOOLWINDOW);
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  SetWindowLongPtrW(window, GWL_STYLE, style | kFrameStyles);
  MoveForeignWindow(window, nullptr);
  if (keep_container_claim) return;
  RemovePropW(window, names::kPropContainerWnd);
  RemovePropW(window, names::kPropMainWnd);
}

void ReleaseFromSheet(HWND window, HWND sheet, RECT rect, bool enable_unless_modal) {
  if (!InsideOf(window, sheet)) return;
  // Positioned in the sheet's coordinates, which SetParent keeps as screen
  // coordinates once the window is top-level again. It stays hidden until
  // its frame is back.
  SetWindowPos(window, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOZORDER | SWP_HIDEWINDOW | SWP_NOACTIVATE);
  GiveBackToDesktop(window);
  SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0,
               SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  // The resize bracket (IPC_ENABLEWINDOW) may have left it disabled; a
  // modal dialog of its own would have disabled it for a reason.
  if (enable_unless_modal && !IsWindowEnabled(window) &&
      WindowClassName(GetLastActivePopup(window)) != L"#32770") {
    EnableWindow(window, TRUE);
  }
}

void TakeOutOfSheet(HWND window, HWND sheet) {
  if (!InsideOf(window, sheet)) return;
  ShowWindow(window, SW_HIDE);
  MoveForeignWindow(window, nullptr);
}

void HandOverAndClose(HWND window, HWND sheet, const WINDOWPLACEMENT* placement) {
  if (!IsWindow(window)) return;
  if (InsideOf(window, sheet)) {
    ShowWindow(window, SW_HIDE);
    GiveBackToDesktop(window);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
    if (placement != nullptr) {
      WINDOWPLACEMENT own = *placement;
      own.showCmd = SW_HIDE;  // it closes next; it must not flash
      SetWindowPlacement(window, &own);
    }
    SendBounded(window, WM_EXITSIZEMOVE, 0, 0);
  }
  PostMessageW(window, WM_CLOSE, 0, 0);
}

void ShowPopups(HWND window, bool show) {
  if (IsWindow(window)) ShowOwnedPopups(window, show ? TRUE : FALSE);
}

}  // namespace vm::container
