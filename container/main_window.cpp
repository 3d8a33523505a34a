#include "container/main_window.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/boundary.h"
#include "common/container_messages.h"
#include "common/dock_trace.h"
#include "common/names.h"
#include "common/shared_names.h"
#include "common/system_info.h"
#include "common/window_text.h"
#include "container/container_choice.h"
#include "container/container_window.h"
#include "container/crash_give_back.h"
#include "container/drag_drop.h"
#include "container/dock_locks.h"
#include "container/docked_window_calls.h"
#include "container/key_forwarding.h"

namespace vm::container {
namespace {

using namespace vm::names;

constexpr UINT_PTR kActivateWindowTimer = 1;
constexpr UINT kActivateWindowDelayMs = 100;
constexpr UINT_PTR kAltTabClosedTimer = 2;
constexpr UINT kAltTabClosedDelayMs = 200;
// A tab whose window is gone without a word (its process died, or the
// notices of a burst of closes were lost) is found by this look at every
// tab's window: the bound on how long such a tab stays.
constexpr UINT_PTR kDeadTabsTimer = 3;
constexpr UINT kDeadTabsIntervalMs = 1000;
// Changes reach the tab file together, at most this often; a window that did
// not say its folder is asked again after the longer delay.
constexpr UINT_PTR kTabFileTimer = 4;
constexpr UINT kTabFileDelayMs = 250;
constexpr UINT kTabFileRetryMs = 1000;
// How long one tab's window may take to say its folder.
constexpr UINT kFolderReadTimeoutMs = 100;
// Internal: frees retired containers once their window procedure returned.
constexpr UINT kReapContainersMessage = WM_USER + 0x100;

// The one main window of the process: the WinEvent and keyboard callbacks,
// which carry no context, post to it.
MainWindow* g_main_window = nullptr;

bool IsOwnProcessWindow(HWND window) {
  DWORD process_id = 0;
  return GetWindowThreadProcessId(window, &process_id) != 0 && process_id == GetCurrentProcessId();
}

bool IsOwnContainer(HWND window) {
  return window != nullptr && IsOwnProcessWindow(window) &&
         WindowHasClass(window, ClassAtom::ContainerWindow);
}

class SystemWindowFacts final : public WindowFacts {
 public:
  bool IsWindow(HWND window) const override { return ::IsWindow(window) != FALSE; }
  UINT ClassAtom(HWND window) const override {
    return window != nullptr ? GetClassWord(window, GCW_ATOM) : 0;
  }
  bool IsOwnProcess(HWND window) const override { return IsOwnProcessWindow(window); }
  HWND FirstChild(HWND window) const override { return GetWindow(window, GW_CHILD); }
  HWND RootOwner(HWND window) const override { return GetAncestor(window, GA_ROOTOWNER); }
  HWND HostingContainer(HWND window) const override {
    return static_cast<HWND>(GetPropW(window, kPropContainerWnd));
  }
};

bool IsIgnoredWindow(HWND window) {
  const std::wstring name = WindowClassName(window);
  if (name.empty()) return false;
  // The stored text: a hung owner can't stall us.
  const std::wstring title =
      name == L"XamlExplorerHostIslandWindow" ? StoredWindowText(window, 100) : std::wstring();
  return IsIgnoredForegroundWindow(name, title, IsOwnProcessWindow(window));
}

// The messages other processes send the main window, which may run at
// another integrity level (Explorer, the control program).
std::vector<UINT> CrossProcessMessages() {
  std::vector<UINT> messages = {WM_TC_DOCKWINDOW, WM_TC_UNDOCKWINDOW, WM_TC_ALTTABHOTKEY,
                                // Accepted from any process: its sender is outside the product.
                                WM_TC_UNDOCKALL};
  if (Names().win_event != 0) messages.push_back(Names().win_event);
  return messages;
}

}  // namespace

MainWindow::MainWindow(Options options)
    : options_(std::move(options)), tab_file_(options_.tab_file_path) {}

MainWindow::~MainWindow() {
  RemoveHooks();
  if (g_main_window == this) g_main_window = nullptr;
  // Containers first: their destruction reports back to this object.
  if (HWND window = hwnd()) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  containers_.clear();
  retired_.clear();
}

bool MainWindow::Create() {
  InitSharedNames(Deliverable::Container);
  // Class atoms for the fast class tests of foreground tracking.
  atoms_.net_ui_tool_window = RegisterClipboardFormatW(kNetUiToolWindowClass);
  atoms_.tab_sheet = RegisterClipboardFormatW(kTabSheetClass);
  atoms_.task_switchers[0] = RegisterClipboardFormatW(kTaskSwitcherClass);
  atoms_.task_switchers[1] = RegisterClipboardFormatW(kMultitaskingViewClass);
  atoms_.task_switchers[2] = RegisterClipboardFormatW(kSiblingTaskSwitcherClass);

  // Vista has only the process-wide filter.
  if (Os().flags.vista) {
    for (UINT message : CrossProcessMessages())
      Api().ChangeWindowMessageFilter(message, MSGFLT_ADD);
  }

  WNDCLASSEXW wc{};
  wc.lpszClassName = kMainWindowClass;
  if (!RegisterWindowClass(wc)) return false;
  // Never shown: no taskbar button, no Alt+Tab entry, never activated. The
  // title stays "" because the hook library finds the window by class and
  // that empty title.
  if (CreateBound(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kMainWindowClass, L"", WS_POPUP, -32000,
                  -32000, 0, 0, nullptr, nullptr) == nullptr) {
    return false;
  }
  g_main_window = this;
  restore_request_message_ = RegisterWindowMessageW(kContainerRestoreMessage);
  AdmitMessages();
  InstallHooks();
  SetTimer(hwnd(), kDeadTabsTimer, kDeadTabsIntervalMs, nullptr);
  return true;
}

void MainWindow::AdmitMessages() {
  if (!Os().flags.windows7_or_later) return;
  for (UINT message : CrossProcessMessages()) {
    Api().ChangeWindowMessageFilterEx(hwnd(), message, MSGFLT_ALLOW, nullptr);
  }
  if (restore_request_message_ != 0) {
    Api().ChangeWindowMessageFilterEx(hwnd(), restore_request_message_, MSGFLT_ALLOW, nullptr);
  }
}

void MainWindow::InstallHooks() {
  // Out of context (flags 0): the callbacks run on this thread, from its
  // message loop, for every process's windows.
  for (std::size_t i = 0; i < std::size(kHookedEvents); ++i) {
    if (!win_event_hooks_[i]) {
      win_event_hooks_[i].reset(SetWinEventHook(kHookedEvents[i], kHookedEvents[i], nullptr,
                                                &MainWindow::WinEventProc, 0, 0, 0));
    }
  }
  // A low-level keyboard hook stalls every key press while a debugger holds
  // the program at a breakpoint.
  if (!keyboard_hook_ && !Api().IsDebuggerPresent()) {
    keyboard_hook_.reset(
        SetWindowsHookExW(WH_KEYBOARD_LL, &MainWindow::KeyboardProc, GetModuleHandleW(nullptr), 0));
  }
}

void MainWindow::RemoveHooks() {
  keyboard_hook_.reset();
  for (UniqueWinEventHook& hook : win_event_hooks_) hook.reset();
}

bool MainWindow::WinEventHooksInstalled() const {
  return std::all_of(std::begin(win_event_hooks_), std::end(win_event_hooks_),
                     [](const UniqueWinEventHook& h) { return static_cast<bool>(h); });
}

void CALLBACK MainWindow::WinEventProc(HWINEVENTHOOK, DWORD event, HWND window, LONG object,
                                       LONG child, DWORD thread, DWORD) noexcept {
  try {
    HWND target = g_main_window != nullptr ? g_main_window->hwnd() : nullptr;
    if (target == nullptr) return;
    switch (event) {
      case EVENT_SYSTEM_FOREGROUND:
      // Not hooked (see kHookedEvents), kept on purpose: a window restored
      // from its minimized state comes to the front, so the event, should it
      // arrive, means what a foreground change means.
      case EVENT_SYSTEM_MINIMIZEEND:
        if (object != OBJID_WINDOW || child != CHILDID_SELF) return;
        if (window == nullptr || !IsWindow(window) || IsIgnoredWindow(window)) return;
        PostMessageW(target, WM_TC_FOREGROUNDCHANGED, thread, reinterpret_cast<LPARAM>(window));
        return;
      case EVENT_SYSTEM_SWITCHSTART:
      case EVENT_SYSTEM_SWITCHEND:
        PostMessageW(target, WM_TC_WINEVENT, event, reinterpret_cast<LPARAM>(window));
        return;
    }
  } catch (...) {
    LogCaught("MainWindow::WinEventProc");
  }
}

LRESULT CALLBACK MainWindow::KeyboardProc(int code, WPARAM wparam, LPARAM lparam) noexcept {
  // Runs for every key of the desktop: only posts, never waits, never swallows.
  if (code == HC_ACTION) {
    try {
      const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
      KeyEvent key{wparam, info->vkCode, info->flags, false};
      if (wparam == WM_KEYDOWN) {
        key.windows_key_down = GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0;
      }
      if (KeyBelongsToContainer(key, Os().flags.windows7_or_later)) {
        HWND foreground = GetForegroundWindow();
        HWND root = foreground != nullptr ? GetAncestor(foreground, GA_ROOT) : nullptr;
        // Only when a docked window (a child of our container) has the focus.
        if (foreground != root && IsOwnContainer(root)) {
          PostMessageW(root, WM_TC_FORWARDKEY, reinterpret_cast<WPARAM>(foreground),
                       ForwardKeyLParam(key));
        }
      }
    } catch (...) {
      LogCaught("MainWindow::KeyboardProc");
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// ---------------------------------------------------------------------------
// Containers

ContainerWindow* MainWindow::CreateNewContainer(int left, int top, int width, int height) {
  auto container = std::make_unique<ContainerWindow>(*this);
  if (!container->Create(left, top, width, height)) return nullptr;
  containers_.push_back(std::move(container));
  return containers_.back().get();
}

void MainWindow::OnContainerDestroyed(ContainerWindow* container) {
  auto it = std::find_if(containers_.begin(), containers_.end(),
                         [&](const auto& c) { return c.get() == container; });
  if (it == containers_.end()) return;
  if (next_dock_container_ == container) next_dock_container_ = nullptr;
  if (restore_ != nullptr) std::ranges::replace(restore_->targets, container, nullptr);
  if (container->hwnd() != nullptr && container_to_keep_active_ == container->hwnd()) {
    container_to_keep_active_ = nullptr;
  }
  retired_.push_back(std::move(*it));
  containers_.erase(it);
  if (hwnd() != nullptr) PostMessageW(hwnd(), kReapContainersMessage, 0, 0);
  // The user's last change before the container went must be in the file
  // before the program may end.
  FlushTabFile();
  if (containers_.empty()) CloseProgram();
}

void MainWindow::TabDragEnded() {
  if (!retired_.empty() && hwnd() != nullptr) PostMessageW(hwnd(), kReapContainersMessage, 0, 0);
}

void MainWindow::CloseProgram() {
  if (HWND window = hwnd()) DestroyWindow(window);
}

static void SynthesiseWinE() {
  // A held Ctrl (Ctrl+T, Ctrl+N) is let go around the keys, so that the
  // system sees a plain Win+E.
  const bool control = GetKeyState(VK_CONTROL) < 0;
  if (control) keybd_event(VK_CONTROL, 0, KEYEVENTF_KEYUP, 0);
  keybd_event(VK_LWIN, 0, 0, 0);
  keybd_event('E', 0, 0, 0);
  keybd_event('E', 0, KEYEVENTF_KEYUP, 0);
  keybd_event(VK_LWIN, 0, KEYEVENTF_KEYUP, 0);
  if (control) keybd_event(VK_CONTROL, 0, 0, 0);
}

void MainWindow::OpenNewFolderWindow() {
  if (open_folder_window) {
    open_folder_window();
  } else {
    SynthesiseWinE();
  }
}

void MainWindow::SetContainerForNextDockWindow(ContainerWindow* container) {
  next_dock_container_ = container;
}

std::vector<ContainerWindow*> MainWindow::Containers() const {
  std::vector<ContainerWindow*> list;
  list.reserve(containers_.size());
  for (const auto& c : containers_) list.push_back(c.get());
  return list;
}

bool MainWindow::IsLive(const ContainerWindow* container) const {
  return std::any_of(containers_.begin(), containers_.end(),
                     [&](const auto& c) { return c.get() == container; });
}

std::vector<HWND> MainWindow::ContainerHandles() const {
  std::vector<HWND> handles;
  handles.reserve(containers_.size());
  for (const auto& c : containers_) handles.push_back(c->hwnd());
  return handles;
}

// A container may close while we walk the list (its last window left), so
// the walk goes over a copy and skips the ones gone meanwhile.
template <typename F>
void MainWindow::ForEachContainer(F&& f) {
  for (ContainerWindow* c : Containers()) {
    if (IsLive(c)) f(*c);
  }
}

template <typename F>
void MainWindow::ForEachContainerReversed(F&& f) {
  const std::vector<ContainerWindow*> list = Containers();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (IsLive(*it)) f(**it);
  }
}

HWND MainWindow::TopmostOwnContainer() const {
  HWND found = nullptr;
  // EnumWindows walks the top-level windows from the top of the Z order.
  EnumWindows(
      [](HWND window, LPARAM result) -> BOOL {
        if (!IsOwnContainer(window)) return TRUE;
        *reinterpret_cast<HWND*>(result) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// ---------------------------------------------------------------------------
// Requests

void MainWindow::OnDockRequest(HWND window, LPARAM lock) {
  // The handle comes from another process: it must be a window, not one of
  // ours (docking a container into itself would swallow it), and the lock a
  // kind we know.
  if (window == nullptr || !IsWindow(window) || IsOwnProcessWindow(window) ||
      !IsKnownDockLock(lock)) {
    return;
  }
  // A folder window of a remembered tab goes to its container and place.
  if (restore_ != nullptr && TryRestoreDock(window, lock)) return;
  struct RequestScope {
    MainWindow& self;
    ~RequestScope() {
      self.window_being_docked_ = nullptr;
      // A container named for the next dock serves exactly one request.
      self.next_dock_container_ = nullptr;
    }
  } scope{*this};
  window_being_docked_ = window;
  NoteDockStep(DockStep::DockReceived, window);

  if (containers_.empty() && CreateNewContainer(-32000, -32000, 0, 0) == nullptr) return;
  const std::vector<HWND> handles = ContainerHandles();
  HWND named = next_dock_container_ != nullptr && IsLive(next_dock_container_)
                   ? next_dock_container_->hwnd()
                   : nullptr;
  HWND topmost = named == nullptr ? TopmostOwnContainer() : nullptr;
  ContainerWindow* chosen = containers_[ChooseContainer(handles, named, topmost)].get();
  if (chosen->hwnd() != nullptr) container_to_keep_active_ = chosen->hwnd();
  chosen->DockWindow(window, static_cast<DockLock>(lock));
}

void MainWindow::OnUndockRequest(HWND window, LPARAM lock) {
  if (window == nullptr || !IsKnownDockLock(lock)) return;
  if (!IsWindow(window)) {
    // Gone before its request got here (a window closes right after its
    // undock is posted): its tab goes now. Only the handle value is
    // compared, so a handle from anywhere does no harm.
    ForEachContainer([&](ContainerWindow& c) { c.WindowClosed(window); });
    return;
  }
  struct RequestScope {
    MainWindow& self;
    ~RequestScope() { self.window_being_undocked_ = nullptr; }
  } scope{*this};
  window_being_undocked_ = window;
  // Only the container that holds the window acts.
  ForEachContainer(
      [&](ContainerWindow& c) { c.UndockWindow(window, static_cast<DockLock>(lock)); });
}

void MainWindow::OnWinEventNotice(WPARAM event, HWND window) {
  switch (event) {
    case EVENT_SYSTEM_SWITCHSTART:
      AltTabSwitcherStart();
      break;
    case EVENT_SYSTEM_SWITCHEND:
      AltTabSwitcherEnd();
      break;
    case EVENT_OBJECT_DESTROY:
      // The window is gone already: only its handle value is compared.
      ForEachContainer([&](ContainerWindow& c) { c.WindowClosed(window); });
      break;
    case EVENT_OBJECT_NAMECHANGE:
      ForEachContainer([&](ContainerWindow& c) { c.WindowCaptionChanged(window); });
      break;
  }
}

void MainWindow::ExpectForegroundNotice(HWND window) {
  foreground_.last_foreground_window = window;
  foreground_expected_at_ = GetTickCount64();
}

void MainWindow::OnForegroundChanged(DWORD thread, HWND window) {
  if (foreground_.last_foreground_window != nullptr &&
      GetTickCount64() - foreground_expected_at_ > kForegroundNoticeWaitMs) {
    foreground_.last_foreground_window = nullptr;
  }
  static const SystemWindowFacts facts;
  // A notice for one of our tab sheets stands for the docked window inside
  // it, whose thread is the one that counts (a ribbon tool window of that
  // thread and the way back to it are no change).
  if (IsOwnProcessWindow(window) && atoms_.tab_sheet != 0 &&
      GetClassWord(window, GCW_ATOM) == atoms_.tab_sheet) {
    if (HWND docked = GetWindow(window, GW_CHILD)) {
      if (DWORD docked_thread = GetWindowThreadProcessId(docked, nullptr)) thread = docked_thread;
    }
  }
  const std::vector<HWND> handles = ContainerHandles();
  const std::vector<ContainerWindow*> list = Containers();
  ForegroundPlan plan = PlanForegroundChange(foreground_, window, thread, handles,
                                             container_to_keep_active_, atoms_, facts);
  if (plan.set_active != nullptr) {
    // For a docked window, or a popup of one, its own thread confirms the
    // activation: made here it would wait for that thread without a bound.
    if (HWND docked = DockedWindowOf(plan.set_active)) {
      AskToTakeForeground(docked, plan.set_active);
    } else {
      SetActiveWindow(plan.set_active);
    }
  }
  if (plan.stop) return;

  for (std::size_t i = 0; i < list.size() && i < plan.actions.size(); ++i) {
    if (!IsLive(list[i])) continue;
    switch (plan.actions[i]) {
      case ContainerAction::WindowActivated:
        list[i]->WindowActivated(plan.window);
        break;
      case ContainerAction::Activate:
        list[i]->ActivateContainer();
        break;
      case ContainerAction::Deactivate:
        list[i]->DeactivateContainer();
        break;
      case ContainerAction::None:
        break;
    }
  }
  const bool any_active = std::any_of(containers_.begin(), containers_.end(),
                                      [](const auto& c) { return c->IsActive(); });
  if (!any_active && !(activate_timer_running_ && activate_target_ != nullptr)) {
    foreground_.last_foreground_window = nullptr;
  }
  if (plan.end_alt_tab) AltTabSwitcherEnd();
}

void MainWindow::OnUndockAll() {
  RemoveHooks();
  ForEachContainerReversed([](ContainerWindow& c) { c.UndockAllWindows(); });
  // Containers close with their last window, and the program with the last
  // container. With none left to close the program would linger without its
  // hooks, so it ends here too.
  if (containers_.empty()) CloseProgram();
}

// ---------------------------------------------------------------------------
// Timers and Alt+Tab

void MainWindow::ActivateWindowByTimer(HWND window) {
  KillTimer(hwnd(), kActivateWindowTimer);
  // An older activation still trying must not take the foreground back.
  foreground_retry_.Cancel();
  activate_timer_running_ = false;
  activate_target_ = window;
  if (window != nullptr) {
    activate_timer_running_ =
        SetTimer(hwnd(), kActivateWindowTimer, kActivateWindowDelayMs, nullptr) != 0;
  }
}

void MainWindow::OnActivateWindowTimer() {
  KillTimer(hwnd(), kActivateWindowTimer);
  activate_timer_running_ = false;
  HWND target = std::exchange(activate_target_, nullptr);
  if (target == nullptr || !IsWindow(target) || drag_over_container_) return;
  activating_window_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{activating_window_};
  // A docked window, or a popup of one, is activated by the docked window's
  // own thread (it shares its input with our containers, and an activation
  // made here would wait for that thread without a bound).
  const HWND docked = DockedWindowOf(target);
  if (docked == nullptr) {
    // Any other window: it answers within the bound before it is activated.
    // A docked window that has our input would be deactivated by the move,
    // which waits for its thread: it hands its input to its container first.
    if (HWND holder = DockedWindowWithInput()) {
      if (!AskToHandInputToContainer(holder)) return;
    }
    DWORD_PTR answer = 0;
    if (!IsOwnProcessWindow(target) &&
        !SendMessageTimeoutW(target, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 100, &answer)) {
      return;
    }
    if (!ForeignForegroundAnswers()) return;
  }
  // Tried again from a timer while the system does not let us yet.
  foreground_retry_.Start([this, docked, target] {
    if (!IsWindow(target) || GetForegroundWindow() == target) return true;
    if (docked != nullptr && IsHungAppWindow(docked)) return true;
    activating_window_ = true;
    const bool done = docked != nullptr ? AskToTakeForeground(docked, target).value_or(false)
                                        : SetForegroundWindow(target) != FALSE;
    activating_window_ = false;
    // The system's notice names a top-level window; for a docked child it
    // names the container, so only a top-level target is waited for.
    if (done && GetAncestor(target, GA_ROOT) == target) ExpectForegroundNotice(target);
    return done;
  });
}

HWND MainWindow::DockedWindowWithInput() const {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetCurrentThreadId(), &info)) return nullptr;
  const HWND desktop = GetDesktopWindow();
  for (HWND window : {info.hwndActive, info.hwndFocus}) {
    // The focus may lie on a child of a docked window.
    for (int depth = 0; window != nullptr && window != desktop && depth < 64; ++depth) {
      if (HWND docked = DockedWindowOf(window)) return docked;
      window = GetAncestor(window, GA_PARENT);
    }
  }
  return nullptr;
}

HWND MainWindow::DockedWindowOf(HWND window) const {
  // A popup is owned by the docked window it belongs to, or by a window
  // owned by that one.
  for (int depth = 0; window != nullptr && depth < 16; ++depth) {
    for (const auto& container : containers_) {
      if (container->HoldsWindow(window)) return window;
    }
    window = GetWindow(window, GW_OWNER);
  }
  return nullptr;
}

void MainWindow::AltTabSwitcherStart() {
  alt_tab_.SwitcherStarted(GetKeyState(VK_SHIFT) & 0x8000, GetForegroundWindow());
}

void MainWindow::AltTabSwitcherEnd() {
  // The state lives on for a moment: the container Alt+Tab activates reads it.
  if (alt_tab_.SwitcherEnded()) SetTimer(hwnd(), kAltTabClosedTimer, kAltTabClosedDelayMs, nullptr);
}

bool MainWindow::GetAltTabState(HWND& previous_foreground, bool& via_hotkey, int& direction) const {
  previous_foreground = alt_tab_.foreground();
  via_hotkey = alt_tab_.via_hotkey();
  direction = alt_tab_.direction();
  return alt_tab_.invoked();
}

// ---------------------------------------------------------------------------

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TC_DOCKWINDOW:
      OnDockRequest(reinterpret_cast<HWND>(wparam), lparam);
      return 0;
    case WM_TC_UNDOCKWINDOW:
      OnUndockRequest(reinterpret_cast<HWND>(wparam), lparam);
      return 0;
    case WM_TC_ALTTABHOTKEY:
      alt_tab_.HotKeyPressed(static_cast<UINT>(wparam), reinterpret_cast<HWND>(lparam),
                             Os().flags.windows8_or_later);
      return 0;
    case WM_TC_WINEVENT:
      OnWinEventNotice(wparam, reinterpret_cast<HWND>(lparam));
      return 0;
    case WM_TC_FOREGROUNDCHANGED:
      OnForegroundChanged(static_cast<DWORD>(wparam), reinterpret_cast<HWND>(lparam));
      return 0;
    case WM_TC_UNDOCKALL:
      OnUndockAll();
      return 0;
    case kReapContainersMessage:
      // A tab drag runs inside a container's window procedure, and the
      // container it started from may have closed meanwhile: freed once the
      // drag is over (TabDragEnded).
      if (!CurrentTabDrag().active) retired_.clear();
      return 0;
    case WM_TIMER:
      if (wparam == kActivateWindowTimer) {
        OnActivateWindowTimer();
      } else if (wparam == kAltTabClosedTimer) {
        KillTimer(hwnd(), kAltTabClosedTimer);
        alt_tab_.Clear();
      } else if (wparam == kDeadTabsTimer) {
        ForEachContainer([](ContainerWindow& c) { c.DropDeadTabs(); });
      } else if (wparam == kTabFileTimer) {
        OnTabFileTimer();
      } else if (wparam == kRestoreTimer) {
        OnRestoreTimer();
      }
      return 0;
    case kRestoreFolderOpenedMessage:
      OnRestoreFolderOpened(wparam, lparam);
      return 0;
    case WM_CLOSE:
      // Asked to close from outside (the session, a tool): every window goes
      // back to its owner first, nothing is closed or lost.
      OnUndockAll();
      ForEachContainer([](ContainerWindow& c) {
        if (c.hwnd() != nullptr) DestroyWindow(c.hwnd());
      });
      CloseProgram();
      return 0;
    case WM_DESTROY:
      RemoveHooks();
      KillTimer(hwnd(), kActivateWindowTimer);
      KillTimer(hwnd(), kAltTabClosedTimer);
      KillTimer(hwnd(), kDeadTabsTimer);
      KillTimer(hwnd(), kRestoreTimer);
      FlushTabFile();
      if (options_.quit_when_destroyed) PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      if (g_main_window == this) g_main_window = nullptr;
      break;
    default:
      if (message != 0 && message == Names().win_event) {
        OnWinEventNotice(wparam, reinterpret_cast<HWND>(lparam));
        return 0;
      }
      if (message != 0 && message == restore_request_message_) {
        OnRestoreRequest();
        return 0;
      }
      break;
  }
  return DefaultHandling(message, wparam, lparam);
}

// ---------------------------------------------------------------------------
// The tab file

void MainWindow::TabStateChanged() {
  UpdateWindowsToGiveBack();
  if (tab_file_.path().empty() || hwnd() == nullptr || tab_file_due_) return;
  tab_file_due_ = true;
  SetTimer(hwnd(), kTabFileTimer, kTabFileDelayMs, nullptr);
}

void MainWindow::TabClosed() {
  TabStateChanged();
  FlushTabFile();
}

void MainWindow::UpdateWindowsToGiveBack() {
  std::vector<WindowToGiveBack> windows;
  for (const auto& container : containers_) {
    if (container->hwnd() == nullptr) continue;
    RECT rect{};
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    if (GetWindowPlacement(container->hwnd(), &placement)) rect = placement.rcNormalPosition;
    // They cascade from the container's place, one caption height apart.
    const int step = GetSystemMetrics(SM_CYCAPTION);
    for (int i = 0; i < static_cast<int>(container->WindowCount()); ++i) {
      RECT at = rect;
      OffsetRect(&at, step * i, step * i);
      windows.push_back({container->WindowAt(i), at});
    }
  }
  SetWindowsToGiveBack(std::move(windows));
}

void MainWindow::OnTabFileTimer() {
  KillTimer(hwnd(), kTabFileTimer);
  tab_file_due_ = false;
  WriteTabFile();
}

void MainWindow::CancelTabFileWrite() {
  if (hwnd() != nullptr) KillTimer(hwnd(), kTabFileTimer);
  tab_file_due_ = false;
}

void MainWindow::FlushTabFile() {
  if (!tab_file_due_) return;
  if (hwnd() != nullptr) KillTimer(hwnd(), kTabFileTimer);
  tab_file_due_ = false;
  WriteTabFile();
}

TabFileContent MainWindow::RememberTabs(bool& incomplete) {
  TabFileContent content;
  for (const auto& container : containers_) {
    auto remembered = container->Remember(kFolderReadTimeoutMs, incomplete);
    // Tabs still on their way back stay remembered: the program may end
    // again before they are in.
    if (restore_ != nullptr) remembered = WithPendingTabs(container.get(), std::move(remembered));
    if (remembered) content.containers.push_back(std::move(*remembered));
  }
  for (const RememberedContainer& c : unrestored_.containers) content.containers.push_back(c);
  return content;
}

void MainWindow::WriteTabFile() {
  bool incomplete = false;
  tab_file_.Save(RememberTabs(incomplete));
  if (incomplete && hwnd() != nullptr) {
    tab_file_due_ = true;
    SetTimer(hwnd(), kTabFileTimer, kTabFileRetryMs, nullptr);
  }
}

}  // namespace vm::container
