// Activation: bringing docked windows to the foreground, the container's
// active look, and shortcuts the docked windows forward to the container.
#include "container/alt_tab_pass_on.h"
#include "container/container_window_parts.h"

namespace vm::container {

using namespace window_parts;
using names::DockLock;
using names::IpcCommand;

// ---------------------------------------------------------------------------
// Activation

void ContainerWindow::BringForward(HWND window) {
  // Each new reason to bring it forward (the user chose its tab, came back
  // to it) starts the count of asks on answers again.
  if (WndInfo* record = Record(Find(window))) record->forward_asks_on_answer = 0;
  StartBringingForward(window);
}

void ContainerWindow::StartBringingForward(HWND window) {
  host_.ActivateWindowByTimer(nullptr);
  // A window on its way into its sheet is brought forward once it is there.
  const WndInfo* record = Record(Find(window));
  if (record != nullptr && record->docking()) {
    bring_forward_.Cancel();
    return;
  }
  bring_forward_.Start([this, window] { return TryBringForward(window); });
}

bool ContainerWindow::TryBringForward(HWND window) {
  HWND popup = GetLastActivePopup(window);
  if (popup == nullptr || !IsWindow(popup)) return true;
  if (GetForegroundWindow() == popup) {
    // In front (a late ask may have brought it): the asks in a row end.
    if (WndInfo* record = Record(Find(window))) record->forward_asks_on_answer = 0;
    return true;
  }
  // The window's own thread makes the activation; one the system counts as
  // hung is not asked now.
  // Its thread would also have to take the foreground from the window that
  // holds it: while that one does not answer, the window's thread would wait
  // for it, and is not asked for this try.
  if (!ForeignForegroundAnswers()) return false;
  std::optional<bool> done;
  if (!IsHungAppWindow(window) && !IsHungAppWindow(popup)) {
    host_.SetActivatingWindow(true);
    done = AskToTakeForeground(window, popup);
    host_.SetActivatingWindow(false);
  }
  // Looked up after the ask: the messages sent to us meanwhile may have
  // removed the tab.
  WndInfo* record = Record(Find(window));
  if (!done) {
    // No answer: its thread is busy, maybe for long, and the request may
    // have been dropped. Tries from the timer would only time out again; it
    // is asked once more as soon as it answers.
    if (record != nullptr) {
      record->forward_on_answer = true;
      if (!record->awaiting_answer) AwaitAnswer(*record);
    }
    return true;
  }
  if (record != nullptr) record->forward_asks_on_answer = 0;
  if (!*done) return false;  // the next try comes from the timer
  // The system's notice names a top-level window; for a docked child it
  // names our container, and waiting for the child's would hold the
  // foreground tracking.
  if (GetAncestor(popup, GA_ROOT) == popup) host_.ExpectForegroundNotice(popup);
  return true;
}

std::optional<bool> ContainerWindow::MoveForeground(HWND target) {
  // Taking the activation or the keyboard from a docked window waits for
  // its thread, whichever thread of ours makes the move: the docked windows
  // share their input state with ours. Its own thread makes it instead.
  if (HWND docked = host_.DockedWindowWithInput()) return AskToTakeForeground(docked, target);
  return SetForegroundWindow(target) != FALSE;
}

bool ContainerWindow::ForegroundAllowed(HWND window) {
  const auto answer =
      SendIpc(window, IpcCommand::AllowSetForeground, static_cast<LPARAM>(GetCurrentProcessId()));
  return answer.has_value() && *answer != 0;
}

void ContainerWindow::WindowActivated(HWND window) {
  const int index = Find(window);
  if (index < 0) return;
  if (index != strip_->ActiveIndex()) {
    strip_->SetActiveIndex(index);
    TabsChanged();
  }
  HWND foreground = GetForegroundWindow();
  if (IsIconic(hwnd())) ShowWindow(hwnd(), SW_RESTORE);
  if (foreground == window || GetAncestor(foreground, GA_ROOTOWNER) != window) {
    foreground = GetLastActivePopup(window);
  }
  // Queued to the popup's thread, which may hang.
  if (foreground != nullptr && foreground != window) ShowWindowAsync(foreground, SW_SHOW);
  ShowPopupsOf(window, true);
  if (!active_look_) {
    // The taskbar learns which button is now active.
    if (HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr)) {
      HWND rebar = FindWindowExW(tray, nullptr, L"ReBarWindow32", L"");
      HWND tasks =
          rebar != nullptr ? FindWindowExW(rebar, nullptr, L"MSTaskSwWClass", nullptr) : nullptr;
      if (tasks != nullptr && Names().shell_hook != 0) {
        PostMessageW(tasks, Names().shell_hook, HSHELL_WINDOWACTIVATED,
                     reinterpret_cast<LPARAM>(hwnd()));
      }
    }
  }
  if (ForegroundAllowed(window)) ActivateContainer();
  // The container shows itself active even when the docked window does not
  // let it take the foreground.
  active_look_ = true;
  if (strip_ != nullptr) strip_->SetContainerActive(true);
  host_.ActivateWindowByTimer(foreground != nullptr ? foreground : window);
}

void ContainerWindow::ActivateContainer() {
  if (active_look_) return;
  active_look_ = true;
  // A container that is not shown yet cannot take the foreground; it takes
  // it when it is shown.
  if (IsWindowVisible(hwnd())) {
    const HWND self = hwnd();
    own_foreground_.Start([this, self] {
      if (!IsWindow(self)) return true;
      const std::optional<bool> moved = MoveForeground(self);
      return !moved || *moved;  // a docked window that does not answer keeps it
    });
  }
  SendMessageW(hwnd(), names::WM_TC_CONTAINERACTIVATED, 1, 0);
  SendMessageW(hwnd(), WM_NCACTIVATE, TRUE, 0);
  if (strip_ != nullptr) strip_->SetContainerActive(true);
}

void ContainerWindow::DeactivateContainer() {
  if (!active_look_) return;
  active_look_ = false;
  SendMessageW(hwnd(), WM_NCACTIVATE, FALSE, 0);
  SendMessageW(hwnd(), names::WM_TC_CONTAINERACTIVATED, 0, 0);
  if (strip_ != nullptr) strip_->SetContainerActive(false);
}

void ContainerWindow::OnForwardKey(HWND window, LPARAM lparam) {
  // Anyone may post the request: only a shortcut our keyboard hook forwards,
  // for a window of this container, is replayed.
  const auto key = PlausibleForwardedKey(lparam, Os().flags.windows7_or_later);
  if (!key || !HoldsWindow(window)) return;
  if (ForegroundAllowed(window)) {
    activated_by_mouse_ = true;
    if (MoveForeground(hwnd()).value_or(false)) host_.ExpectForegroundNotice(hwnd());
    if (key->message == WM_KEYDOWN) SetTimer(hwnd(), kActivateAfterAeroSnapTimer, 100, nullptr);
  }
  // The system applies Alt+Space, Alt+Esc and the snap keys to the
  // container, not to the docked child.
  keybd_event(static_cast<BYTE>(key->vk), 0, 0, 0);
}

// ---------------------------------------------------------------------------
// Activation messages

LRESULT ContainerWindow::OnActivate(WPARAM wparam, LPARAM lparam) {
  // Deactivated in favour of the window being given back: nothing of ours
  // may take the activation back from it.
  if (LOWORD(wparam) == WA_INACTIVE && host_.WindowBeingUndocked() != nullptr &&
      reinterpret_cast<HWND>(lparam) == host_.WindowBeingUndocked()) {
    return 0;
  }
  const LRESULT result = DefaultHandling(WM_ACTIVATE, wparam, lparam);
  if (LOWORD(wparam) == WA_ACTIVE && !activated_by_mouse_ && !host_.DragOverContainer() &&
      WindowCount() > 0 && !IsIconic(hwnd())) {
    const HWND active = ActiveWindow();
    if (!PassAltTabOn(active) && active != host_.WindowBeingDocked() &&
        active != host_.LastForegroundWindow()) {
      host_.ActivateWindowByTimer(active);
    }
  }
  if (activated_by_mouse_) PostMessageW(hwnd(), names::WM_TC_RESETMOUSEACTIVATION, 0, 0);
  return result;
}

bool ContainerWindow::PassAltTabOn(HWND active) {
  // Alt+Tab pressed while `active` was in front landed on its own container:
  // the user meant the entry after it.
  HWND previous = nullptr;
  bool via_hotkey = false;
  int direction = 0;
  if (!host_.GetAltTabState(previous, via_hotkey, direction) || previous == nullptr ||
      previous != active) {
    return false;
  }
  const std::vector<HWND> entries = AltTabEntries();
  const std::optional<HWND> target = AltTabPassOnTarget(entries, hwnd(), direction);
  if (!target) return false;
  SwitchToAltTabEntry(*target);
  return true;
}

LRESULT ContainerWindow::OnMouseActivate(WPARAM wparam, LPARAM lparam) {
  const LRESULT result = DefaultHandling(WM_MOUSEACTIVATE, wparam, lparam);
  activated_by_mouse_ = true;
  ActivateContainer();
  return result;
}

LRESULT ContainerWindow::OnSysCommand(WPARAM wparam, LPARAM lparam) {
  const UINT command = static_cast<UINT>(wparam & 0xFFF0);
  const HWND active = ActiveWindow();
  if (command == SC_MINIMIZE) {
    if (active != nullptr) ShowPopupsOf(active, false);
    // A hung docked window keeps the foreground, and the container still
    // minimises.
    MoveForeground(GetDesktopWindow());
  } else if ((command == SC_MAXIMIZE || command == SC_RESTORE) && active != nullptr) {
    ShowPopupsOf(active, true);
    const LRESULT result = DefaultHandling(WM_SYSCOMMAND, wparam, lparam);
    host_.ActivateWindowByTimer(active);
    return result;
  }
  return DefaultHandling(WM_SYSCOMMAND, wparam, lparam);
}

LRESULT ContainerWindow::OnQueryOpen(WPARAM wparam, LPARAM lparam) {
  const LRESULT result = DefaultHandling(WM_QUERYOPEN, wparam, lparam);
  // Restored from the taskbar: the active tab's dialogs come back with it,
  // and the window takes the keyboard.
  if (const HWND active = ActiveWindow()) {
    ShowPopupsOf(active, true);
    BringForward(active);
  }
  return result;
}

void ContainerWindow::OnCancelActivateWindow() { host_.ActivateWindowByTimer(nullptr); }

LRESULT ContainerWindow::OnSystemMenuRequest(WPARAM wparam, LPARAM lparam) {
  // The menu takes the foreground: a pending activation of the docked
  // window would close it at once.
  OnCancelActivateWindow();
  return DefaultHandling(kSystemMenuRequestMessage, wparam, lparam);
}

void ContainerWindow::OnActivateAfterAeroSnapTimer() {
  if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) return;
  KillTimer(hwnd(), kActivateAfterAeroSnapTimer);
  if (GetForegroundWindow() == hwnd()) BringForward(ActiveWindow());
}

}  // namespace vm::container
