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
WndInfo::~WndInfo() = default;

ContainerWindow::ContainerWindow(ContainerHost& host) : host_(host) {}

ContainerWindow::~ContainerWindow() {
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
  if (CreateBound(0, names::kContainerWindowClass, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                  placed ? left : CW_USEDEFAULT, placed ? top : CW_USEDEFAULT,
                  placed ? width : CW_USEDEFAULT, placed ? height : CW_USEDEFAULT, nullptr,
                  nullptr) == nullptr) {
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
  caption_height_ =
      MulDiv(GetSystemMetrics(SM_CYCAPTION), TabStrip::MonitorDpi(hwnd()), TabStrip::SystemDpi());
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
  RemoveTab(index);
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
  if (mouse_is_down_) {
    mouse_is_down_ = false;
    BringForward(WindowAt(active));
  }
}

void ContainerWindow::OnTabMouseDown(int tab, POINT pt) {
  mouse_is_down_ = tab >= 0;
  mouse_down_pt_ = pt;
}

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
  theme_.Refresh(hwnd(), active_look_);
  strip_->SetDarkTheme(theme_.dark());
}

std::vector<HWND> ContainerWindow::DockedWindows() const {
  std::vector<HWND> windows;
  for (int i = 0; i < static_cast<int>(WindowCount()); ++i) {
    if (HWND window = WindowAt(i)) windows.push_back(window);
  }
  return windows;
}

LRESULT ContainerWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case names::WM_TC_GETACTIVEWINDOW:
      return reinterpret_cast<LRESULT>(ActiveWindow());
    case names::WM_TC_RELAYOUT:
      relayout_posted_ = false;
      Relayout();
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
    case names::WM_TC_RESETMOUSEACTIVATION:
      activated_by_mouse_ = false;
      return 0;
    case names::WM_TC_FORWARDKEY:
      OnForwardKey(reinterpret_cast<HWND>(wparam), lparam);
      return 0;
    case names::WM_TC_CANCELACTIVATEWINDOW:
      host_.ActivateWindowByTimer(nullptr);
      return 0;
    case WM_COMMAND:
      if (const std::uint16_t command = TabCommandFromWParam(wparam)) {
        // Explorer's thread that translated the key must never wait for
        // tab operations.
        if (InSendMessage()) ReplyMessage(0);
        // Run from our own queue: a command sent while the container waits
        // in a call into a docked window would otherwise run in the middle
        // of the tab change that made the call.
        if (busy_depth_ > 0) {
          PostMessageW(hwnd(), kExecuteTabCommandMessage, command, 0);
        } else {
          ExecuteTabCommand(command);
        }
        return 0;
      }
      break;
    case WM_WINDOWPOSCHANGING: {
      // The system erases the container's children at once when the
      // container changes size (before WM_WINDOWPOSCHANGED), the active
      // docked window among them, which waits for its thread. The strip
      // (and with it the docked window) is passed by meanwhile and paints
      // from the queues after.
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
      if (strip_ != nullptr && !strip_redraw_off_ &&
          ((pos->flags & SWP_NOSIZE) == 0 || (pos->flags & SWP_FRAMECHANGED) != 0)) {
        strip_redraw_off_ = true;
        strip_->SetRedraw(false);
        PostMessageW(hwnd(), kStripRedrawMessage, 0, 0);
      }
      break;
    }
    case WM_WINDOWPOSCHANGED:
    case kStripRedrawMessage:
      if (strip_ != nullptr && strip_redraw_off_) {
        strip_redraw_off_ = false;
        strip_->SetRedraw(true);
      }
      if (message == kStripRedrawMessage) return 0;
      break;
    case WM_SIZE:
      if (strip_ != nullptr) {
        // The strip holds the active sheet: erasing is deferred as for
        // the sheets (tab_sheet.h).
        SetWindowPos(strip_->hwnd(), nullptr, 0, 0, LOWORD(lparam), HIWORD(lparam),
                     SWP_NOZORDER | kSheetMoveFlags);
      }
      RequestRelayout();
      break;
    case WM_TIMER:
      if (wparam == kFirstWindowTimer) {
        KillTimer(hwnd(), kFirstWindowTimer);
        CloseIfNothingCame();
        return 0;
      }
      if (wparam == kDockRetryTimer) {
        RetryPendingDocks();
        return 0;
      }
      if (wparam == kColorSetTimer) {
        KillTimer(hwnd(), kColorSetTimer);
        ForwardSettingChange(DockedWindows(), 0, reinterpret_cast<LPARAM>(kColorSetChange));
        // Erased from the queues, not at once: erasing now would wait for
        // the thread of the docked window inside.
        RedrawWindow(hwnd(), nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
        return 0;
      }
      if (wparam == kFirstNCRedrawTimer) {
        KillTimer(hwnd(), kFirstNCRedrawTimer);
        ShowWindow(hwnd(), SW_SHOW);
        SetWindowPos(hwnd(), nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        RedrawWindow(hwnd(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
      } else if (wparam == kParkedSheetsTimer) {
        ArrangeParkedSheets();
      } else if (wparam == kActivateAfterAeroSnapTimer) {
        if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) return 0;
        KillTimer(hwnd(), kActivateAfterAeroSnapTimer);
        if (GetForegroundWindow() == hwnd()) BringForward(ActiveWindow());
      } else if (wparam > kLastOwnTimer) {
        KillTimer(hwnd(), wparam);
        UndockWindow(reinterpret_cast<HWND>(wparam), DockLock::UndockingTimer);
      }
      return 0;
    case WM_NCACTIVATE:
      // The frame stays active while the program moves the foreground into
      // one of its docked windows.
      if (!wparam && active_look_ && host_.ActivatingWindow()) return 0;
      return DefaultHandling(message, active_look_ ? TRUE : wparam, lparam);
    case WM_ACTIVATE: {
      if (LOWORD(wparam) == WA_INACTIVE && host_.WindowBeingUndocked() != nullptr &&
          reinterpret_cast<HWND>(lparam) == host_.WindowBeingUndocked()) {
        return 0;
      }
      const LRESULT result = DefaultHandling(message, wparam, lparam);
      if (LOWORD(wparam) == WA_ACTIVE && !activated_by_mouse_ && !host_.DragOverContainer() &&
          WindowCount() > 0 && !IsIconic(hwnd())) {
        HWND active = ActiveWindow();
        if (active != host_.WindowBeingDocked() && active != host_.LastForegroundWindow()) {
          host_.ActivateWindowByTimer(active);
        }
      }
      if (activated_by_mouse_) PostMessageW(hwnd(), names::WM_TC_RESETMOUSEACTIVATION, 0, 0);
      return result;
    }
    case WM_MOUSEACTIVATE: {
      const LRESULT result = DefaultHandling(message, wparam, lparam);
      activated_by_mouse_ = true;
      ActivateContainer();
      return result;
    }
    case WM_SYSCOMMAND: {
      const UINT command = static_cast<UINT>(wparam & 0xFFF0);
      HWND active = ActiveWindow();
      if (command == SC_MINIMIZE) {
        if (active != nullptr) ShowPopupsOf(active, false);
        // A hung docked window keeps the foreground, and the container
        // still minimises.
        MoveForeground(GetDesktopWindow());
      } else if ((command == SC_MAXIMIZE || command == SC_RESTORE) && active != nullptr) {
        ShowPopupsOf(active, true);
        const LRESULT result = DefaultHandling(message, wparam, lparam);
        host_.ActivateWindowByTimer(active);
        return result;
      }
      break;
    }
    case 0x0313:  // the taskbar asks for the system menu
      host_.ActivateWindowByTimer(nullptr);
      break;
    case WM_SETTINGCHANGE: {
      const LRESULT result = DefaultHandling(message, wparam, lparam);
      if (strip_ != nullptr) strip_->UpdateMetrics();
      RefreshLook();
      RequestRelayout();
      // Docked windows are children now and miss the system's notices.
      if (IsColorSetChange(reinterpret_cast<const wchar_t*>(lparam))) {
        SetTimer(hwnd(), kColorSetTimer, kColorSetDelayMs, nullptr);
      } else {
        ForwardSettingChange(DockedWindows(), wparam, lparam);
      }
      return result;
    }
    case WM_CLOSE:
      CloseContainer();
      return 0;
    case WM_DESTROY:
      closing_ = true;
      theme_.Forget();
      // Windows still inside (a destroy from outside the close path) are
      // taken out before our child windows go.
      TearDownNow();
      host_.OnContainerDestroyed(this);
      return 0;
  }
  return DefaultHandling(message, wparam, lparam);
}

}  // namespace vm::container
