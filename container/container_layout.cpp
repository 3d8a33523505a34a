// Layout: which sheet is shown in the strip and which is parked, the size of
// the docked windows, the tabs' captions and icons and the container's own.
#include "container/container_window_parts.h"
#include "container/tab_caption.h"

namespace vm::container {

using namespace window_parts;
using names::DockLock;
using names::IpcCommand;

// ---------------------------------------------------------------------------
// Showing and layout

RECT ContainerWindow::ParkedOffset(RECT area) const {
  if (Windows10Build17763()) {
    // A parked sheet lies on the container's monitor and so takes its DPI.
    const POINT origin = WorkAreaOrigin(hwnd());
    OffsetRect(&area, origin.x, origin.y);
  }
  return area;
}

void ContainerWindow::ShowTabs() {
  if (strip_ == nullptr) return;
  // The new active sheet first: the page area is never left empty while the
  // previous one goes.
  const int active = strip_->ActiveIndex();
  if (WndInfo* record = Record(active); record != nullptr && record->sheet != nullptr) {
    ShowActiveSheet(*record);
  }
  for (int i = 0; i < strip_->Count(); ++i) {
    WndInfo* record = Record(i);
    if (i != active && record != nullptr && record->sheet != nullptr) ShowInactiveSheet(*record);
  }
}

void ContainerWindow::ShowActiveSheet(WndInfo& record) {
  TabSheet& sheet = *record.sheet;
  const HWND sheet_window = sheet.hwnd();
  const bool joins = GetAncestor(sheet_window, GA_PARENT) != strip_->hwnd();
  if (joins) {
    if (Windows8()) Cloak(sheet_window, false);
    SetSheetStyle(sheet_window, true);
    SetParent(sheet_window, strip_->hwnd());
  }
  // A sheet left in the strip by a window that did not answer may lie above
  // this one.
  const bool to_top = GetWindow(sheet_window, GW_HWNDPREV) != nullptr;
  const RECT r = strip_->DisplayRect();
  if (joins || to_top || !sheet.marked_visible() || !IsWindowVisible(sheet_window) ||
      !LiesAt(sheet_window, strip_->hwnd(), r)) {
    sheet.ShowAt(r, to_top);
  }
  if (joins) ShowPopupsOf(record.window, true);
}

void ContainerWindow::ShowInactiveSheet(WndInfo& record) {
  TabSheet& sheet = *record.sheet;
  const HWND sheet_window = sheet.hwnd();
  if (GetAncestor(sheet_window, GA_PARENT) == GetDesktopWindow()) {
    if (!Windows8() && sheet.marked_visible()) sheet.SetMarkedVisible(false);
    return;
  }
  // On its way in: the sheet stays a hidden child of the strip, where the
  // window's worker moves the window into it.
  if (record.docking()) {
    if (sheet.marked_visible()) sheet.SetMarkedVisible(false);
    return;
  }
  // Still in the strip. Hiding the sheet takes the activation and the
  // keyboard focus out of the docked window when it has them, and the
  // system would wait for the window's thread to take that in: the
  // window's own thread hands them to the container first. A window that
  // does not answer within the bound stays where it is, below the active
  // sheet, and is parked once it answers.
  if (record.awaiting_answer) return;
  if (IsWindowVisible(sheet_window) && HasOurInput(record.window) &&
      !AskToHandInputToContainer(record.window)) {
    SetWindowPos(sheet_window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | kSheetMoveFlags);
    AwaitAnswer(record);
    return;
  }
  RECT r{};
  GetWindowRect(sheet_window, &r);
  MapWindowPoints(HWND_DESKTOP, strip_->hwnd(), reinterpret_cast<POINT*>(&r), 2);
  r = ParkedOffset(r);
  // Hidden before it leaves the strip, so it never flashes on the desktop.
  sheet.SetMarkedVisible(false);
  SetParent(sheet_window, GetDesktopWindow());
  SetSheetStyle(sheet_window, false);
  SetWindowPos(sheet_window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | kSheetMoveFlags);
  if (Windows8()) {
    // Left visible but cloaked, it keeps rendering for taskbar previews.
    // Where cloaking has no effect it would be a bare window on the
    // desktop, so it stays hidden there.
    Cloak(sheet_window, true);
    if (IsWindowCloaked(sheet_window)) sheet.SetMarkedVisible(true);
  }
  ShowPopupsOf(record.window, false);
}

void ContainerWindow::AwaitAnswer(WndInfo& record) {
  // No polling: the system calls back once the window's thread has taken
  // the message in (or the window is gone), and the container then shows
  // the tabs again from its own queue.
  record.awaiting_answer =
      SendMessageCallbackW(record.window, WM_NULL, 0, 0, &WindowAnsweredCallback,
                           reinterpret_cast<ULONG_PTR>(hwnd())) != FALSE;
}

void ContainerWindow::OnWindowAnswered(HWND window) {
  // A window whose dock was put off: it answers now, so it is docked now.
  if (RetryPendingDockOf(window)) return;
  int index = Find(window);
  if (index < 0) index = FindClosing(window);
  WndInfo* record = Record(index);
  if (record == nullptr || !record->awaiting_answer) return;
  record->awaiting_answer = false;
  const bool forward = std::exchange(record->forward_on_answer, false) &&
                       record->forward_asks_on_answer < kForwardAsksOnAnswer;
  // A window that hung while it had the keyboard kept it when its tab was
  // left; the tab the user chose takes it now.
  const bool kept_foreground = HoldsKeyboard(window);
  ShowTabs();
  if (index != ActiveIndex()) {
    if (kept_foreground) BringForward(ActiveWindow());
  } else if (forward && active_look_) {
    // It did not answer when it was to come forward, and its tab is still
    // the one in front of the user.
    if (WndInfo* active = Record(index)) ++active->forward_asks_on_answer;
    StartBringingForward(window);
  }
}

void ContainerWindow::RequestRelayout() {
  // Docking, tab changes and size changes each ask for a layout; one pending
  // request serves them all.
  if (relayout_posted_ || hwnd() == nullptr) return;
  relayout_posted_ = PostMessageW(hwnd(), names::WM_TC_RELAYOUT, 0, 0) != FALSE;
}

void ContainerWindow::OnRelayoutRequest() {
  relayout_posted_ = false;
  Relayout();
}

void ContainerWindow::Relayout() {
  if (strip_ == nullptr || hwnd() == nullptr) return;
  BusyScope busy(busy_depth_);
  const RECT r = strip_->DisplayRect();
  WndInfo* record = Record(strip_->ActiveIndex());
  if (record != nullptr && record->sheet != nullptr) {
    const HWND sheet_window = record->sheet->hwnd();
    if (!LiesAt(sheet_window, strip_->hwnd(), r)) {
      SetWindowPos(sheet_window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | kSheetMoveFlags);
    }
    RECT client{};
    GetClientRect(sheet_window, &client);
    if (!record->docking())
      SizeDockedWindow(record->window, client, true, !record->awaiting_answer);
  }
  strip_->Arrange();
  // The first tab or a new row height moves the page area's top.
  ExtendFrame();
  // Every parked sheet takes the page area's size too, but not now: moving a
  // hidden top-level window costs the system several milliseconds, and a
  // container with a hundred tabs would stop for half a second at each size
  // change. They follow once the size stays put, a few per timer tick; a
  // parked sheet that joins the strip is given its place there anyway.
  SetTimer(hwnd(), kParkedSheetsTimer, kParkedSheetsDelayMs, nullptr);
  RestartTaskbarTabsTimer();
}

void ContainerWindow::ArrangeParkedSheets() {
  KillTimer(hwnd(), kParkedSheetsTimer);
  if (strip_ == nullptr || IsIconic(hwnd())) return;
  const RECT parked = ParkedOffset(strip_->DisplayRect());
  const int active = strip_->ActiveIndex();
  int moved = 0;
  for (int i = 0; i < strip_->Count() && moved < kParkedSheetsPerBatch; ++i) {
    WndInfo* record = Record(i);
    // A sheet waiting for its window to answer is left alone until it is
    // parked.
    if (i == active || record == nullptr || record->sheet == nullptr || record->awaiting_answer ||
        record->docking()) {
      continue;
    }
    const HWND sheet_window = record->sheet->hwnd();
    if (!LiesAt(sheet_window, nullptr, parked)) {
      SetWindowPos(sheet_window, nullptr, parked.left, parked.top, parked.right - parked.left,
                   parked.bottom - parked.top, SWP_NOZORDER | kSheetMoveFlags);
      ++moved;
    }
    if (Windows8()) {
      RECT client{};
      GetClientRect(sheet_window, &client);
      if (SizeDockedWindow(record->window, client, false)) ++moved;
    }
  }
  if (moved == kParkedSheetsPerBatch) {
    SetTimer(hwnd(), kParkedSheetsTimer, kParkedSheetsNextBatchMs, nullptr);
  }
}

bool ContainerWindow::SizeDockedWindow(HWND window, RECT area, bool show, bool answers) {
  if (window == nullptr || !IsWindow(window)) return false;
  // The client area fills the sheet; the frame that is left lies outside.
  AdjustWindowRectEx(&area, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  if (DwmCompositionEnabled()) area.top -= ExplorerTitleAreaHeight(window);
  // Already there (and shown when asked): nothing for the window's thread to do.
  if ((!show || (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0) &&
      LiesAt(window, GetAncestor(window, GA_PARENT), area)) {
    return false;
  }
  // The resize bracket is a send; a window that does not answer is only
  // positioned, which is queued to its thread.
  const bool bracket = Windows8() && answers;
  if (bracket) SendIpc(window, IpcCommand::EnableWindow, 0);
  PositionForeignWindow(window, nullptr, area.left, area.top, area.right - area.left,
                        area.bottom - area.top,
                        SWP_NOCOPYBITS | SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER |
                            (show ? SWP_SHOWWINDOW : 0));
  if (bracket) NotifyIpc(window, IpcCommand::EnableWindow, 1);
  if (show) NoteDockStep(DockStep::LaidOut, window);
  return true;
}

void ContainerWindow::TabsChanged() {
  ShowTabs();
  RequestRelayout();
  UpdateContainerCaption();
  // The active tab or the order may have changed.
  PostTaskbarTabOrder();
  // A folder window says its folder only once it has been shown: the tab
  // in front is asked again when its folder is not known yet.
  if (WndInfo* active = Record(ActiveIndex()); active != nullptr && !active->folder_known) {
    active->folder_stale = true;
    active->folder_asks_left = WndInfo::kFolderAsks;
  }
  host_.TabStateChanged();
}

// ---------------------------------------------------------------------------
// Captions and icons

void ContainerWindow::WindowCaptionChanged(HWND window) {
  const int index = Find(window);
  if (index < 0) return;
  // A new caption is how a navigation shows: the folder is read again.
  Record(index)->folder_stale = true;
  Record(index)->folder_asks_left = WndInfo::kFolderAsks;
  host_.TabStateChanged();
  strip_->SetIcon(index, CopyWindowIcon(window));
  strip_->SetCaption(index, TabCaption(window));
  if (TaskbarTab* proxy = Record(index)->taskbar_tab.get()) {
    proxy->SetCaption(strip_->Caption(index));
    proxy->SetIcon(strip_->Icon(index));
  }
  if (auto r = strip_->TabRect(index)) InvalidateRect(strip_->hwnd(), &*r, FALSE);
  if (index == strip_->ActiveIndex()) UpdateContainerCaption();
}

void ContainerWindow::UpdateContainerCaption() {
  const int active = ActiveIndex();
  if (active < 0 || hwnd() == nullptr) return;
  // Each tab change and caption notice comes here: the window text, the
  // icon copy and WM_SETICON (which repaint the frame and the taskbar
  // button) only when something changed.
  std::wstring caption = strip_->Caption(active) + names::kContainerCaptionSuffix;
  if (caption != caption_) {
    SetWindowTextW(hwnd(), caption.c_str());
    caption_ = std::move(caption);
  }
  const WndInfo* record = Record(active);
  // A window that did not answer lately is not asked again now.
  if (record == nullptr || record->awaiting_answer) return;
  const HICON source = BigIconSource(record->window);
  if (big_icon_ && source == big_icon_source_) return;
  HICON icon = source != nullptr ? CopyIcon(source) : nullptr;
  if (icon == nullptr) icon = CopyWindowIcon(nullptr, true);  // the system's logo
  if (icon != nullptr) {
    SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    big_icon_.reset(icon);  // the window no longer uses the old one
    big_icon_source_ = source;
  }
}

std::wstring ContainerWindow::TooltipText(int tab) { return TabCaption(WindowAt(tab)); }

}  // namespace vm::container
