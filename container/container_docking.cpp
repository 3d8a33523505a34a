// Docking: taking a window into a tab, giving it back, moving it to another
// container, removing tabs and closing the container with what it holds.
#include "container/container_window_parts.h"

namespace vm::container {

using namespace window_parts;
using names::DockLock;
using names::IpcCommand;

// ---------------------------------------------------------------------------
// Docking

void ContainerWindow::DockWindow(HWND window, DockLock lock) {
  if (window == nullptr || hwnd() == nullptr || strip_ == nullptr || closing_) return;
  BusyScope busy(busy_depth_);
  // A pending deferred undock of the same window is cancelled.
  KillTimer(hwnd(), UndockTimerId(window));
  int index = Find(window);
  if (index < 0) {
    // A window that does not answer now is asked again a little later
    // rather than given a tab it may never fill.
    if (!SendBounded(window, WM_NULL, 0, 0)) {
      DeferDock(window, lock);
      return;
    }
    auto record = std::make_unique<WndInfo>();
    record->window = window;
    record->container = this;
    record->sheet = TabSheet::Create(strip_->hwnd());
    if (record->sheet == nullptr) return;
    if (TaskbarServices().Enabled()) {
      record->taskbar_tab = TaskbarTab::Create(record->sheet->hwnd(), hwnd(), *this);
    }
    index = strip_->Add(L"", nullptr, record.get(), true);
    if (index < 0) return;
    WndInfo& r = *record;
    records_.push_back(std::move(record));
    // The first window of the program (or of a new-container command)
    // gives its container its own size and place.
    r.takes_rect = host_.TakeNextWindowRect();
    // The window itself is docked by its worker: each step waits for its
    // thread. The new sheet is a hidden child of the strip and the window,
    // hidden too, goes into it there; the tab is finished once it is inside.
    // The sheet has its place in the strip already, so that the window's
    // frame change there can give it its size in the tab as well.
    if (!r.takes_rect) {
      const RECT area = strip_->DisplayRect();
      SetWindowPos(r.sheet->hwnd(), nullptr, area.left, area.top, area.right - area.left,
                   area.bottom - area.top, SWP_NOZORDER | kSheetMoveFlags);
    }
    r.dock_outcome = std::make_shared<DockOutcome>();
    const DockRequest request{r.sheet->hwnd(), hwnd(), host_.HostWindow(), Windows8(),
                              !r.takes_rect};
    r.dock_ticket = RunForDockedWindow(
        window,
        [window, request, outcome = r.dock_outcome] { DockIntoSheet(window, request, *outcome); },
        hwnd(), WithoutWorker::Drop);
    if (r.dock_ticket == 0) {
      // No worker could be made for it, and without one every call into the
      // window would wait on this thread with no bound: the dock is refused.
      // Nothing of the window was changed; it may show itself as it was.
      NotifyIpc(window, IpcCommand::UnblockVisibility, 0);
      RemoveTab(Find(window));
      return;
    }
    NoteDockStep(DockStep::TabMade, window);
  }
  WndInfo& record = *Record(index);
  record.locks.Add(lock);
  record.locks.Remove(DockLock::UndockingTimer);
  if (record.docking()) return;  // FinishDock shows it

  PostMessageW(hwnd(), WM_NCACTIVATE, TRUE, 0);
  TabsChanged();
  BringForward(window);
  host_.KeepContainerActive(nullptr);
}

void ContainerWindow::FinishDock(WndInfo& record) {
  BusyScope busy(busy_depth_);
  const HWND window = record.window;
  const std::shared_ptr<DockOutcome> outcome = std::move(record.dock_outcome);
  record.dock_ticket = 0;
  NoteDockStep(DockStep::DockFinished, window);
  if (!outcome->docked) {
    // Gone meanwhile, or it would not move into the sheet: no tab for it,
    // and a window left without its frame gets it back.
    if (IsWindow(window)) {
      RunForDockedWindow(
          window,
          [window] {
            GiveBackToDesktop(window);
            ShowWindow(window, SW_SHOWNA);
          },
          nullptr);
    }
    RemoveTab(Find(window));
    return;
  }
  struct DockingScope {
    ContainerHost& host;
    ~DockingScope() { host.SetWindowBeingDocked(nullptr); }
  } docking{host_};
  host_.SetWindowBeingDocked(window);
  if (record.takes_rect) {
    const RECT& rect = outcome->rect;
    SetWindowPos(hwnd(), nullptr, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The window appears in its tab first. Its caption and icon are read from
  // its thread and the activation may wait for it: neither changes where
  // the sheet goes, and the window draws itself on its own thread as soon
  // as its sheet is shown.
  ShowTabs();
  RequestRelayout();
  WindowCaptionChanged(window);
  if (IsIconic(hwnd())) ShowWindow(hwnd(), SW_RESTORE);
  ActivateContainer();
  if (!IsWindowVisible(hwnd())) {
    // A new container is shown only once its first window is inside.
    SetTimer(hwnd(), kFirstNCRedrawTimer, 1, nullptr);
  } else {
    PostMessageW(hwnd(), WM_NCACTIVATE, TRUE, 0);
  }
  TabsChanged();
  // Docks finish in any order (each window has its own worker): the
  // foreground goes to the tab that is active now, which is the window of
  // the latest request unless the user chose another meanwhile.
  const int index = Find(window);
  if (index >= 0 && index == ActiveIndex()) BringForward(window);
  host_.KeepContainerActive(nullptr);
}

void ContainerWindow::OnBatchDone(HWND window, DockedBatchTicket ticket) {
  if (ticket == 0) return;
  for (auto it = retiring_.begin(); it != retiring_.end(); ++it) {
    if (it->window != window || it->ticket != ticket) continue;
    const HWND sheet = it->sheet->hwnd();
    if (IsWindow(window) && sheet != nullptr && GetAncestor(window, GA_PARENT) == sheet) {
      // Still inside (the move failed): the sheet must not take the window
      // with it. Asked once more; its worker runs it when the window answers.
      it->ticket = RunForDockedWindow(
          window, [window, sheet] { TakeOutOfSheet(window, sheet); }, hwnd());
      return;
    }
    retiring_.erase(it);
    if (close_when_retired_ && retiring_.empty() && hwnd() != nullptr) DestroyWindow(hwnd());
    return;
  }
  const int index = Find(window);
  WndInfo* record = Record(index);
  if (record != nullptr && record->docking() && record->dock_ticket == ticket &&
      record->dock_outcome->done.load(std::memory_order_acquire)) {
    FinishDock(*record);
  }
}

void ContainerWindow::RetireSheet(HWND window, std::unique_ptr<TabSheet> sheet) {
  if (sheet == nullptr) return;
  const HWND sheet_window = sheet->hwnd();
  if (sheet_window == nullptr ||
      ((!IsWindow(window) || GetAncestor(window, GA_PARENT) != sheet_window) &&
       DockedWindowIdle(window))) {
    return;  // empty, and nothing on its way in: it goes now
  }
  // The window is inside, or a batch may still move it in: the sheet waits
  // below the others until the window's worker took it out. Lowered, not
  // hidden: hiding it would take the keyboard focus out of the window and
  // wait for its thread.
  SetWindowPos(sheet_window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | kSheetMoveFlags);
  const DockedBatchTicket ticket = RunForDockedWindow(
      window, [window, sheet_window] { TakeOutOfSheet(window, sheet_window); }, hwnd());
  retiring_.push_back({window, ticket, std::move(sheet)});
}

void ContainerWindow::DeferDock(HWND window, DockLock lock) {
  auto it = std::find_if(pending_docks_.begin(), pending_docks_.end(),
                         [&](const PendingDock& p) { return p.window == window; });
  if (it == pending_docks_.end()) {
    pending_docks_.push_back({window, lock, 0});
  } else {
    it->lock = lock;
  }
  SetTimer(hwnd(), kDockRetryTimer, kDockRetryMs, nullptr);
  // Asked once more through its queue, without waiting: the system calls
  // back once the window's thread took the message in. A window that was
  // only busy finishing its own making (a dock request comes while it is
  // being shown) is docked the moment it is free rather than at the next
  // tick; the timer stays for one that never answers.
  SendMessageCallbackW(window, WM_NULL, 0, 0, &WindowAnsweredCallback,
                       reinterpret_cast<ULONG_PTR>(hwnd()));
}

bool ContainerWindow::RetryPendingDockOf(HWND window) {
  auto it = std::find_if(pending_docks_.begin(), pending_docks_.end(),
                         [&](const PendingDock& p) { return p.window == window; });
  if (it == pending_docks_.end()) return false;
  PendingDock p = *it;
  pending_docks_.erase(it);
  if (IsWindow(p.window) && Find(p.window) < 0 && ++p.attempts <= kDockRetries) {
    DockWindow(p.window, p.lock);
    if (hwnd() == nullptr || closing_) return true;
    // Deferred once more when it still does not answer; the count goes on.
    for (PendingDock& again : pending_docks_) {
      if (again.window == p.window) again.attempts = p.attempts;
    }
  }
  if (pending_docks_.empty()) {
    KillTimer(hwnd(), kDockRetryTimer);
    CloseIfNothingCame();
  }
  return true;
}

void ContainerWindow::DropPendingDock(HWND window) {
  std::erase_if(pending_docks_, [&](const PendingDock& p) { return p.window == window; });
  if (pending_docks_.empty() && hwnd() != nullptr) KillTimer(hwnd(), kDockRetryTimer);
}

void ContainerWindow::RetryPendingDocks() {
  KillTimer(hwnd(), kDockRetryTimer);
  std::vector<PendingDock> due;
  due.swap(pending_docks_);
  for (PendingDock& p : due) {
    if (!IsWindow(p.window) || Find(p.window) >= 0) continue;
    if (++p.attempts > kDockRetries) continue;  // stays a window of its own
    // Deferred once more when it still does not answer; the count goes on.
    DockWindow(p.window, p.lock);
    if (hwnd() == nullptr || closing_) return;
    for (PendingDock& again : pending_docks_) {
      if (again.window == p.window) again.attempts = p.attempts;
    }
  }
  if (!pending_docks_.empty()) {
    SetTimer(hwnd(), kDockRetryTimer, kDockRetryMs, nullptr);
  } else {
    CloseIfNothingCame();
  }
}

void ContainerWindow::AwaitFirstWindow() {
  if (hwnd() != nullptr) SetTimer(hwnd(), kFirstWindowTimer, kFirstWindowWaitMs, nullptr);
}

void ContainerWindow::CloseIfNothingCame() {
  if (hwnd() == nullptr || strip_ == nullptr || strip_->Count() > 0 || !pending_docks_.empty()) {
    return;
  }
  // Made for windows that never came: it must not stay, unseen, for ever,
  // nor leave its claim on the next window's rectangle to a window that
  // docks into another container later.
  host_.ClaimNextWindowRect(false);
  CloseContainer();
}

void ContainerWindow::UndockWindow(HWND window, DockLock lock) {
  // A window still waiting to be docked is simply not docked.
  std::erase_if(pending_docks_, [&](const PendingDock& p) { return p.window == window; });
  const int index = Find(window);
  if (index < 0 || hwnd() == nullptr) return;
  KillTimer(hwnd(), UndockTimerId(window));
  WndInfo& record = *Record(index);
  if (!record.locks.Remove(lock).Empty()) return;
  if (lock != DockLock::UndockingTimer) {
    // The window may come straight back (Explorer re-creates its action on
    // navigation): give it back only if no dock request arrives meanwhile.
    record.locks.Add(DockLock::UndockingTimer);
    SetTimer(hwnd(), UndockTimerId(window), kUndockDelayMs, nullptr);
    return;
  }
  Release(index);
}

int ContainerWindow::DropDeadTabs() {
  if (strip_ == nullptr) return 0;
  std::vector<HWND> dead;
  for (int i = 0; i < strip_->Count(); ++i) {
    const WndInfo* r = Record(i);
    if (r != nullptr && r->window != nullptr && !IsWindow(r->window)) dead.push_back(r->window);
  }
  int dropped = 0;
  for (HWND window : dead) {
    // The last tab going closes the container, and with it this object's window.
    if (hwnd() == nullptr || strip_ == nullptr) break;
    WindowClosed(window);
    ++dropped;
  }
  return dropped;
}

void ContainerWindow::UndockAllWindows() {
  if (strip_ == nullptr || strip_->Count() == 0) return;
  // The cascade starts from the normal rectangle.
  if (IsIconic(hwnd()) || IsZoomed(hwnd())) SendMessageW(hwnd(), WM_SYSCOMMAND, SC_RESTORE, 0);
  for (int i = strip_->Count() - 1; i >= 0; --i) {
    if (hwnd() == nullptr || strip_ == nullptr || i >= strip_->Count()) continue;
    WndInfo* r = Record(i);
    KillTimer(hwnd(), UndockTimerId(r->window));
    r->locks.Clear();
    Release(i);
  }
}

void ContainerWindow::MoveWindowToOtherContainer(HWND window, ContainerWindow& target) {
  const int index = Find(window);
  if (index < 0 || &target == this) return;
  DockLocks locks = Record(index)->locks;
  // A pending undock runs on our timer, which goes with our tab: the window
  // starts over in the target, where the move's own undock below schedules
  // the release again if nothing else holds it.
  locks.Remove(DockLock::UndockingTimer);
  // The target's dock re-parents the window into its own sheet first, so
  // removing our tab afterwards destroys an empty sheet.
  target.DockWindow(window, DockLock::DragAndDrop);
  const int there = target.Find(window);
  // A target that cannot take it (closing, its window gone, or the window
  // did not answer and the target put the dock off) leaves the window
  // docked here rather than hidden and frameless on the desktop. A dock put
  // off would later take the window into the target while our tab still
  // holds it: the move is dropped instead, and the user can drag again.
  if (there < 0) {
    target.DropPendingDock(window);
    return;
  }
  WndInfo& moved = *target.Record(there);
  moved.locks = locks;
  // The tab keeps its folder on the way.
  if (const WndInfo* from = Record(Find(window))) {
    moved.folder = from->folder;
    moved.folder_known = from->folder_known;
  }
  const int here = Find(window);
  if (here >= 0) {
    KillTimer(hwnd(), UndockTimerId(window));
    RemoveTab(here);
  }
  target.UndockWindow(window, DockLock::DragAndDrop);
}

void ContainerWindow::Release(int index) {
  WndInfo* record = Record(index);
  if (record == nullptr) return;
  const HWND window = record->window;
  if (IsRectEmpty(&undock_rc_)) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    if ((IsIconic(hwnd()) || IsZoomed(hwnd())) && GetWindowPlacement(hwnd(), &placement)) {
      undock_rc_ = placement.rcNormalPosition;
    } else {
      GetWindowRect(hwnd(), &undock_rc_);
    }
  }
  // Successive undocks cascade, one caption height further each.
  OffsetRect(&undock_rc_, caption_height_, caption_height_);
  // After a dock still on its way, like every batch for the window; the
  // sheet stays until the window is out (RemoveTab).
  const HWND sheet = record->sheet != nullptr ? record->sheet->hwnd() : nullptr;
  const RECT rect = undock_rc_;
  const bool enable = Windows8();
  RunForDockedWindow(
      window, [window, sheet, rect, enable] { ReleaseFromSheet(window, sheet, rect, enable); },
      nullptr);
  RemoveTab(index);
  host_.KeepContainerActive(nullptr);
}

void ContainerWindow::RemoveTab(int index) {
  WndInfo* record = Record(index);
  if (record == nullptr) return;
  const HWND window = record->window;
  if (hwnd() != nullptr) KillTimer(hwnd(), UndockTimerId(window));
  strip_->Remove(index);
  auto it = std::find_if(records_.begin(), records_.end(),
                         [&](const auto& r) { return r.get() == record; });
  std::unique_ptr<WndInfo> owned;
  if (it != records_.end()) {
    owned = std::move(*it);
    records_.erase(it);
  }
  // Destroying the sheet must not take the other process's window with it:
  // a window still inside is put on the desktop first, hidden.
  if (owned) {
    // Its taskbar entry goes with the tab, not later with the sheet.
    owned->taskbar_tab.reset();
    RetireSheet(window, std::move(owned->sheet));
  }
  owned.reset();
  if (strip_->Count() == 0) {
    // The last tab is gone: the container closes (and tells the main window).
    if (hwnd() != nullptr && !closing_) CloseContainer();
    return;
  }
  // The left neighbour becomes active, whichever tab was active; removing
  // the first tab leaves the strip's own choice, the tab that followed it.
  if (index > 0) strip_->SetActiveIndex(index - 1);
  InvalidateRect(strip_->hwnd(), nullptr, FALSE);
  TabsChanged();
}

void ContainerWindow::CloseContainer() {
  if (hwnd() == nullptr || close_when_retired_) return;
  closing_ = true;
  ShowWindow(hwnd(), SW_HIDE);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  const bool have_placement = GetWindowPlacement(hwnd(), &placement) != FALSE;
  const int active = strip_ != nullptr ? strip_->ActiveIndex() : -1;
  // Every other window closes as it is.
  for (int i = strip_ != nullptr ? strip_->Count() - 1 : -1; i >= 0; --i) {
    if (i == active) continue;
    WndInfo* r = Record(i);
    KillTimer(hwnd(), UndockTimerId(r->window));
    if (IsWindow(r->window)) {
      RemovePropW(r->window, names::kPropContainerWnd);
      RemovePropW(r->window, names::kPropMainWnd);
      PostMessageW(r->window, WM_CLOSE, 0, 0);
    }
  }
  // The last active folder window takes the container's place and size, so
  // Explorer remembers them for its next window.
  if (WndInfo* r = Record(active)) {
    const HWND window = r->window;
    KillTimer(hwnd(), UndockTimerId(window));
    if (IsWindow(window)) {
      const HWND sheet = r->sheet != nullptr ? r->sheet->hwnd() : nullptr;
      std::optional<WINDOWPLACEMENT> own;
      if (have_placement) own = placement;
      RunForDockedWindow(
          window, [window, sheet, own] { HandOverAndClose(window, sheet, own ? &*own : nullptr); },
          nullptr);
    }
  }
  // The windows still parked in sheets are taken out before the sheets go.
  while (strip_ != nullptr && strip_->Count() > 0) RemoveTab(strip_->Count() - 1);
  // A sheet still holding a window that has not answered yet would destroy
  // it: the container goes once the last such window is out.
  if (!retiring_.empty()) {
    close_when_retired_ = true;
    return;
  }
  DestroyWindow(hwnd());
}

}  // namespace vm::container
