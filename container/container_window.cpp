// The container window itself: creation, look-ups, tab selection and
// closing, the strip's events and the window procedure.
#include "container/container_window_parts.h"

namespace vm::container {

using namespace window_parts;
using names::DockLock;
using names::IpcCommand;

bool ForeignForegroundAnswers() {
  HWND foreground = GetForegroundWindow();
  DWORD process_id = 0;
  if (foreground == nullptr || GetWindowThreadProcessId(foreground, &process_id) == 0 ||
      process_id == GetCurrentProcessId()) {
    return true;
  }
  return SendBounded(foreground, WM_NULL, 0, 0).has_value();
}

WndInfo::WndInfo() = default;
WndInfo::~WndInfo() {
  // A tab dragged right now is forgotten with its record: the drag's end
  // then neither tears it off nor touches its locks.
  TabDrag& drag = CurrentTabDrag();
  if (drag.dragged == this) drag.dragged = nullptr;
}

ContainerWindow::ContainerWindow(ContainerHost& host) : host_(host) {}

ContainerWindow::~ContainerWindow() {
  // A window that outlives this object must not hand later drags to it.
  RevokeDropTarget();
  TearDownNow();
  strip_.reset();
  records_.clear();
}

void ContainerWindow::TearDownNow() {
  // Destroyed without closing (the program goes, or someone destroyed the
  // window): there is no later moment to wait for. Every window still in
  // one of our sheets is given back now, after what its worker was asked
  // before, and the sheets go once that is done or the bound is over.
  for (const auto& record : records_) {
    const HWND window = record->window;
    const HWND sheet = record->sheet != nullptr ? record->sheet->hwnd() : nullptr;
    if (window == nullptr || !IsWindow(window)) continue;
    RunForDockedWindow(
        window,
        [window, sheet] {
          if (sheet != nullptr && GetAncestor(window, GA_PARENT) == sheet) {
            GiveBackToDesktop(window);
          }
        },
        nullptr);
  }
  if (!records_.empty() || !retiring_.empty()) WaitForDockedWindowBatches(kTearDownWaitMs);
  while (strip_ != nullptr && strip_->Count() > 0) {
    if (!strip_->Remove(strip_->Count() - 1)) break;
  }
  records_.clear();
  retiring_.clear();
}

bool ContainerWindow::Create(int left, int top, int width, int height) {
  WNDCLASSEXW wc{};
  wc.lpszClassName = names::kContainerWindowClass;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.style = CS_DBLCLKS;
  if (!RegisterWindowClass(wc)) return false;
  const bool placed = left != -32000 && top != -32000;
  // Top-level and unowned: each container has its own taskbar presence.
  // The caption is the active tab's once the first window is in.
  if (CreateBound(0, names::kContainerWindowClass, kDesignTimeCaption,
                  WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, placed ? left : CW_USEDEFAULT,
                  placed ? top : CW_USEDEFAULT, placed ? width : CW_USEDEFAULT,
                  placed ? height : CW_USEDEFAULT, nullptr, nullptr) == nullptr) {
    return false;
  }
  TabStripOptions options;
  options.right_to_left = ShellIsRightToLeft();
  options.windows10_or_later = Os().flags.windows10_or_later;
  strip_ = TabStrip::Create(hwnd(), this, options);
  if (strip_ == nullptr) {
    DestroyWindow(hwnd());
    return false;
  }
  RECT client{};
  GetClientRect(hwnd(), &client);
  MoveWindow(strip_->hwnd(), 0, 0, client.right, client.bottom, FALSE);
  ShowWindow(strip_->hwnd(), SW_SHOWNA);
  RefreshLook();
  caption_height_ = strip_->metrics().caption_height;
  RegisterDropTarget();
  return true;
}

// ---------------------------------------------------------------------------
// Look-ups

WndInfo* ContainerWindow::Record(int index) const {
  if (strip_ == nullptr) return nullptr;
  return static_cast<WndInfo*>(strip_->Data(index));
}

int ContainerWindow::Find(HWND window) const {
  if (window == nullptr || strip_ == nullptr) return -1;
  for (int i = 0; i < strip_->Count(); ++i) {
    const WndInfo* r = Record(i);
    if (r != nullptr && !r->closing && r->window == window) return i;
  }
  return -1;
}

int ContainerWindow::FindClosing(HWND window) const {
  if (window == nullptr || strip_ == nullptr) return -1;
  for (int i = 0; i < strip_->Count(); ++i) {
    const WndInfo* r = Record(i);
    if (r != nullptr && r->closing && r->window == window) return i;
  }
  return -1;
}

std::size_t ContainerWindow::WindowCount() const {
  return strip_ != nullptr ? static_cast<std::size_t>(strip_->Count()) : 0;
}

int ContainerWindow::ActiveIndex() const { return strip_ != nullptr ? strip_->ActiveIndex() : -1; }

HWND ContainerWindow::WindowAt(int index) const {
  const WndInfo* r = Record(index);
  return r != nullptr ? r->window : nullptr;
}

HWND ContainerWindow::ActiveWindow() const { return WindowAt(ActiveIndex()); }

bool ContainerWindow::HoldsDockedWindow(HWND window) const {
  const WndInfo* record = Record(Find(window));
  return record != nullptr && !record->docking();
}

const DockLocks* ContainerWindow::LocksOf(HWND window) const {
  const int i = Find(window);
  return i >= 0 ? &Record(i)->locks : nullptr;
}

// ---------------------------------------------------------------------------
// Tabs: selection, closing, new tabs

void ContainerWindow::SelectTab(int index) {
  if (strip_ == nullptr || index < 0 || index >= strip_->Count()) return;
  if (index != strip_->ActiveIndex()) {
    strip_->SetActiveIndex(index);
    InvalidateRect(strip_->hwnd(), nullptr, FALSE);
    TabsChanged();
  }
  BringForward(WindowAt(index));
}

void ContainerWindow::MoveTab(int from, int to) {
  if (strip_ == nullptr || from == to || !strip_->Move(from, to)) return;
  InvalidateRect(strip_->hwnd(), nullptr, FALSE);
  TabsChanged();
}

void ContainerWindow::CloseTab(int index) {
  WndInfo* record = Record(index);
  if (record == nullptr) return;
  if (!IsWindow(record->window)) {
    RemoveTab(index);
    return;
  }
  // A dialog of its own is open: the user closes that first.
  if (GetLastActivePopup(record->window) != record->window) return;
  host_.KeepContainerActive(hwnd());
  record->closing = true;
  PostMessageW(record->window, WM_CLOSE, 0, 0);
}

void ContainerWindow::WindowClosed(HWND window) {
  int index = Find(window);
  if (index < 0) index = FindClosing(window);
  if (index < 0) return;
  const int active = strip_->ActiveIndex();
  const HWND active_window = ActiveWindow();
  if (const WndInfo* record = Record(index); record != nullptr && record->folder_known) {
    RememberClosedTab(closed_tabs_, {record->folder, index});
  }
  RemoveTab(index);
  host_.TabClosed();
  if (hwnd() == nullptr || strip_ == nullptr || strip_->Count() == 0) return;
  if (index != active) {
    BringForward(active_window);
  } else {
    BringForward(ActiveWindow());
  }
}

void ContainerWindow::ExecuteTabCommand(std::uint16_t command) {
  BusyScope busy(busy_depth_);
  const TabCommandAction action =
      ResolveTabCommand(command, static_cast<int>(WindowCount()), ActiveIndex());
  switch (action.kind) {
    case TabCommandAction::Kind::Select:
      SelectTab(action.index);
      break;
    case TabCommandAction::Kind::CloseActive:
      CloseTab(ActiveIndex());
      break;
    case TabCommandAction::Kind::NewTab:
      NewTab(false);
      break;
    case TabCommandAction::Kind::NewContainer:
      NewTab(true);
      break;
    case TabCommandAction::Kind::FocusWindow:
      BringForward(ActiveWindow());
      break;
    case TabCommandAction::Kind::None:
      break;
  }
}

void ContainerWindow::NewTab(bool new_container) {
  ContainerWindow* target = this;
  if (new_container) {
    target = host_.CreateNewContainer(-32000, -32000, 0, 0);
    if (target == nullptr) return;
    host_.ClaimNextWindowRect(true);
    target->AwaitFirstWindow();
  }
  // Explorer opens the window; the hook library asks to dock it and the main
  // window gives it to this container.
  host_.SetContainerForNextDockWindow(target);
  host_.OpenNewFolderWindow();
}

// ---------------------------------------------------------------------------
// Strip events

bool ContainerWindow::OnTabChanging(int current) {
  previous_active_index_ = current;
  return true;
}

void ContainerWindow::OnTabChanged(int active, int previous) {
  if (auto r = strip_->TabRect(active)) InvalidateRect(strip_->hwnd(), &*r, FALSE);
  if (auto r = strip_->TabRect(previous)) InvalidateRect(strip_->hwnd(), &*r, FALSE);
  TabsChanged();
  // Chosen with the mouse: the window takes the keyboard. The press ends
  // with the button's release (OnLeftButtonUp).
  if (mouse_is_down_) BringForward(WindowAt(active));
}

void ContainerWindow::OnTabMouseDown(int tab, POINT pt) {
  // Only a pressed tab can be dragged.
  mouse_is_down_ = tab >= 0;
  mouse_down_pt_ = pt;
  // The page shows at once, before the strip changes tab.
  WndInfo* record = Record(tab);
  if (record != nullptr && record->sheet != nullptr && !record->docking() && tab != ActiveIndex()) {
    ShowActiveSheet(*record);
  }
}

void ContainerWindow::OnLeftButtonUp(POINT) { mouse_is_down_ = false; }

void ContainerWindow::OnCloseClicked(int tab) {
  mouse_is_down_ = false;
  CloseTab(tab);
}

void ContainerWindow::OnMiddleClicked(int tab) { CloseTab(tab); }

void ContainerWindow::OnAddClicked() { NewTab(false); }

void ContainerWindow::OnMouseLeave() { mouse_is_down_ = false; }

void ContainerWindow::OnResized() { RequestRelayout(); }

// ---------------------------------------------------------------------------

void ContainerWindow::RefreshLook() {
  if (strip_ == nullptr || hwnd() == nullptr) return;
  if (!theme_.Refresh(hwnd(), active_look_)) return;
  strip_->SetDarkTheme(theme_.dark());
  // The row beside the tabs is the container's own: erased from the queue
  // in the new colour (the docked window inside is left alone).
  RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
}

std::vector<HWND> ContainerWindow::DockedWindows() const {
  std::vector<HWND> windows;
  for (int i = 0; i < static_cast<int>(WindowCount()); ++i) {
    if (HWND window = WindowAt(i)) windows.push_back(window);
  }
  return windows;
}

// ---------------------------------------------------------------------------
// Messages and timers

LRESULT ContainerWindow::OnCommand(WPARAM wparam, LPARAM lparam) {
  const std::uint16_t command = TabCommandFromWParam(wparam);
  if (command == 0) return DefaultHandling(WM_COMMAND, wparam, lparam);
  // Explorer's thread that translated the key must never wait for tab
  // operations.
  if (InSendMessage()) ReplyMessage(0);
  // Run from our own queue: a command sent while the container waits in a
  // call into a docked window would otherwise run in the middle of the tab
  // change that made the call.
  if (busy_depth_ > 0) {
    PostMessageW(hwnd(), kExecuteTabCommandMessage, command, 0);
  } else {
    ExecuteTabCommand(command);
  }
  return 0;
}

LRESULT ContainerWindow::OnWindowPosChanging(WPARAM wparam, LPARAM lparam) {
  // The system erases the container's children at once when the container
  // changes size (before WM_WINDOWPOSCHANGED), the active docked window
  // among them, which waits for its thread. The strip (and with it the
  // docked window) is passed by meanwhile and paints from the queues after.
  const auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
  if (strip_ != nullptr && !strip_redraw_off_ &&
      ((pos->flags & SWP_NOSIZE) == 0 || (pos->flags & SWP_FRAMECHANGED) != 0)) {
    strip_redraw_off_ = true;
    strip_->SetRedraw(false);
    PostMessageW(hwnd(), kStripRedrawMessage, 0, 0);
  }
  return DefaultHandling(WM_WINDOWPOSCHANGING, wparam, lparam);
}

void ContainerWindow::StripRedrawOn() {
  if (strip_ != nullptr && strip_redraw_off_) {
    strip_redraw_off_ = false;
    strip_->SetRedraw(true);
  }
}

LRESULT ContainerWindow::OnWindowPosChanged(WPARAM wparam, LPARAM lparam) {
  StripRedrawOn();
  return DefaultHandling(WM_WINDOWPOSCHANGED, wparam, lparam);
}

LRESULT ContainerWindow::OnTimer(WPARAM id) {
  switch (id) {
    case kFirstNCRedrawTimer:
      OnFirstNCRedrawTimer();
      break;
    case kParkedSheetsTimer:
      ArrangeParkedSheets();
      break;
    case kActivateAfterAeroSnapTimer:
      OnActivateAfterAeroSnapTimer();
      break;
    case kColorSetTimer:
      OnColorSetTimer();
      break;
    case kDockRetryTimer:
      RetryPendingDocks();
      break;
    case kFirstWindowTimer:
      OnFirstWindowTimer();
      break;
    case kUpdateTaskbarTabsTimer:
      OnUpdateTaskbarTabsTimer();
      break;
    case kOleDragDropTimer:
      OleDragDropTimerTimer();
      break;
    default:
      if (id > kLastOwnTimer) OnUndockTimer(reinterpret_cast<HWND>(id));
      break;
  }
  return 0;
}

void ContainerWindow::OnFirstWindowTimer() {
  KillTimer(hwnd(), kFirstWindowTimer);
  CloseIfNothingCame();
}

void ContainerWindow::OnUndockTimer(HWND window) {
  KillTimer(hwnd(), UndockTimerId(window));
  UndockWindow(window, DockLock::UndockingTimer);
}

void ContainerWindow::OnFirstNCRedrawTimer() {
  KillTimer(hwnd(), kFirstNCRedrawTimer);
  ShowWindow(hwnd(), SW_SHOW);
  SetWindowPos(hwnd(), nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  RedrawWindow(hwnd(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
  NoteDockStep(DockStep::ContainerShown, ActiveWindow());
}

LRESULT ContainerWindow::OnDestroy() {
  closing_ = true;
  RevokeDropTarget();
  theme_.Forget();
  // Windows still inside (a destroy from outside the close path) are taken
  // out before our child windows go.
  TearDownNow();
  host_.OnContainerDestroyed(this);
  return 0;
}

LRESULT ContainerWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    // Tabs and docking
    case names::WM_TC_GETACTIVEWINDOW:
      return reinterpret_cast<LRESULT>(ActiveWindow());
    case names::WM_TC_RELAYOUT:
      OnRelayoutRequest();
      return 0;
    case kDockedBatchDoneMessage:
      OnBatchDone(reinterpret_cast<HWND>(wparam), static_cast<DockedBatchTicket>(lparam));
      return 0;
    case kWindowAnsweredMessage:
      OnWindowAnswered(reinterpret_cast<HWND>(wparam));
      return 0;
    case kExecuteTabCommandMessage:
      ExecuteTabCommand(static_cast<std::uint16_t>(wparam));
      return 0;
    case WM_COMMAND:
      return OnCommand(wparam, lparam);
    case names::WM_TC_UPDATETASKBARTABORDER:
      OnUpdateTaskbarTabOrder();
      return 0;
    case names::WM_TC_OPENDROPPEDFOLDER:
      OnOpenDroppedFolder(reinterpret_cast<HWND>(wparam));
      return 0;
    // Activation
    case WM_ACTIVATE:
      return OnActivate(wparam, lparam);
    case WM_MOUSEACTIVATE:
      return OnMouseActivate(wparam, lparam);
    case names::WM_TC_RESETMOUSEACTIVATION:
      activated_by_mouse_ = false;
      return 0;
    case names::WM_TC_FORWARDKEY:
      OnForwardKey(reinterpret_cast<HWND>(wparam), lparam);
      return 0;
    case names::WM_TC_CANCELACTIVATEWINDOW:
      OnCancelActivateWindow();
      return 0;
    case kSystemMenuRequestMessage:
      return OnSystemMenuRequest(wparam, lparam);
    case WM_SYSCOMMAND:
      return OnSysCommand(wparam, lparam);
    case WM_QUERYOPEN:
      return OnQueryOpen(wparam, lparam);
    // Frame
    case WM_NCCALCSIZE:
      return OnNcCalcSize(wparam, lparam);
    case WM_NCHITTEST:
      return OnNcHitTest(wparam, lparam);
    case WM_NCMOUSELEAVE:
      return OnNcMouseLeave(wparam, lparam);
    case WM_NCRBUTTONUP:
      return OnNcRButtonUp(wparam, lparam);
    case WM_NCACTIVATE:
      return OnNcActivate(wparam, lparam);
    case WM_ERASEBKGND:
      return OnEraseBackground(wparam, lparam);
    case WM_DWMCOMPOSITIONCHANGED:
      return OnCompositionChanged();
    case WM_SHOWWINDOW:
      return OnShowWindow(wparam, lparam);
    case WM_WINDOWPOSCHANGING:
      return OnWindowPosChanging(wparam, lparam);
    case WM_WINDOWPOSCHANGED:
      return OnWindowPosChanged(wparam, lparam);
    case kStripRedrawMessage:
      StripRedrawOn();
      return 0;
    case WM_SIZE:
      return OnSize(wparam, lparam);
    case WM_MOVE:
      return OnMove(wparam, lparam);
    case WM_ENTERSIZEMOVE:
      return OnEnterSizeMove(wparam, lparam);
    case WM_EXITSIZEMOVE:
      return OnExitSizeMove(wparam, lparam);
    case WM_DPICHANGED:
      return OnDpiChanged(wparam, lparam);
    // Notices passed on to the docked windows
    case WM_SETTINGCHANGE:
      return OnSettingChange(wparam, lparam);
    case WM_QUERYENDSESSION:
      return OnQueryEndSession(wparam, lparam);
    case WM_ENDSESSION:
      return OnEndSession(wparam, lparam);
    // Timers and life
    case WM_TIMER:
      return OnTimer(wparam);
    case WM_CLOSE:
      CloseContainer();
      return 0;
    case WM_DESTROY:
      return OnDestroy();
    default:
      if (message != 0 && message == Names().intent_api_update) {
        return OnIntentApiUpdate(message, wparam, lparam);
      }
      return DefaultHandling(message, wparam, lparam);
  }
}

}  // namespace vm::container
