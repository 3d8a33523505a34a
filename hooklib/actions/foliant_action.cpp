/*
 * Docks an Explorer folder window into the container program and keeps it behaving as a tab there.
 * On attach it asks for the dock, hooks F11 for its thread, and subclasses whichever of the
 * address bar and status bar its system has; the shell tab and frame gripper are subclassed once
 * they appear. On detach it undoes all of this and asks for the undock. Process-wide patches (DWM
 * frame redirect, ancestor patches, message filter) are applied by the first attached action and
 * removed by the last, counted in g_attached under the module lock. The container talks through
 * its IPC message, dispatched by HandleIpc, with a PathBuffer carrying paths both ways.
 */
#include "hooklib/actions/foliant_action.h"

#include <shlwapi.h>
#include <uxtheme.h>

#include <atomic>
#include <cwchar>
#include <optional>

#include "common/accelerators.h"
#include "common/boundary.h"
#include "common/shared_names.h"
#include "common/docked_input.h"
#include "common/dock_trace.h"
#include "common/text_conversion.h"
#include "common/window_text.h"
#include "hooklib/actions/action_system.h"
#include "hooklib/actions/ancestor_patches.h"
#include "hooklib/actions/block_visibility_action.h"
#include "hooklib/actions/dock_requests.h"
#include "hooklib/actions/dwm_frame_patch.h"
#include "hooklib/actions/foreground_grant.h"
#include "hooklib/core/hook_seams.h"
#include "hooklib/core/library_state.h"
#include "hooklib/framework/class_registry.h"
#include "hooklib/framework/extender_timers.h"
#include "hooklib/framework/param_text.h"

namespace vm::actions {

using framework::ComPtr;
using framework::Message;
using names::IpcCommand;

namespace {

constexpr wchar_t kShellTabClass[] = L"ShellTabWindowClass";
constexpr wchar_t kDefViewClass[] = L"SHELLDLL_DefView";
constexpr wchar_t kFrameGripperClass[] = L"BrowserFrameGripperClass";
constexpr wchar_t kStatusBarClass[] = L"msctls_statusbar32";
constexpr wchar_t kWorkerClass[] = L"WorkerW";
constexpr wchar_t kXamlSourceName[] = L"DesktopWindowXamlSource";
constexpr wchar_t kContentBridgeClass[] = L"Windows.UI.Composition.DesktopWindowContentBridge";
constexpr wchar_t kChildSiteBridgeClass[] = L"Microsoft.UI.Content.DesktopChildSiteBridge";
constexpr LONG_PTR kFrameStyleMask = 0xFF33FFFF;  // without WS_CAPTION, WS_SYSMENU, WS_THICKFRAME

// Process-wide state, changed under the module lock.
std::atomic<int> g_attached{0};
AncestorPatches g_ancestor_patches;
// Remembers which ancestor patches this system gets, so AfterMessage can re-apply the same set.
AncestorEnabled g_ancestor_enabled{};
DwmFramePatch g_dwm_patch;

// The band child the address bar lives in on Windows 11 22621 and later;
// the window is not attached before it exists.
HWND FindWindows11Band(HWND wnd, const VersionFlags& flags) noexcept {
  // With the windows11_22621_2861 flag the band is a child-site bridge with an empty title;
  // otherwise it is a core window titled DesktopWindowXamlSource.
  if (flags.windows11_22621_2861) return FindWindowExW(wnd, nullptr, kChildSiteBridgeClass, L"");
  return FindWindowExW(wnd, nullptr, names::kCoreWindowClass, kXamlSourceName);
}

HWND FindFirstDescendant(HWND parent, const wchar_t* class_name) noexcept {
  struct Search {
    const wchar_t* class_name;
    HWND found;
  } search{class_name, nullptr};
  // EnumChildWindows reaches grandchildren as well; the search stops at the first match and leaves
  // null when there is none.
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM lparam) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lparam);
        if (HasWindowClass(child, s->class_name)) {
          s->found = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void ChangeStyle(HWND wnd, LONG_PTR add, LONG_PTR remove) noexcept {
  if (wnd == nullptr) return;
  const LONG_PTR style = GetWindowLongPtrW(wnd, GWL_STYLE);
  const LONG_PTR changed = (style | add) & ~remove;
  // Writes only on a real change, so an unchanged style causes no style-change messages.
  if (changed != style) SetWindowLongPtrW(wnd, GWL_STYLE, changed);
}

bool AppsUseLightTheme() noexcept {
  // Read from the user's hive first, then the machine's; a missing value counts as not light.
  return SHRegGetBoolUSValueA("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                              "AppsUseLightTheme", FALSE, FALSE) != FALSE;
}

HWND ContainerOf(HWND wnd) noexcept {
  // The window's kPropContainerWnd property; null when the window carries none.
  return static_cast<HWND>(GetPropW(wnd, names::kPropContainerWnd));
}

void FirstAttach() {
  // Runs only for the action that takes g_attached from 0 to 1, with the module lock held.
  hooklib::RegisterMessageFilter(kFoliantFilterSlot, &FoliantMessageFilter, nullptr);
  const auto& flags = ActionOs().flags;
  // Only Vista and 7 name a frame module; if Apply fails, frames simply stay unpatched.
  if (const char* frame_module = FrameModuleName()) {
    g_dwm_patch.Apply(GetModuleHandleA(frame_module));
  }
  if (flags.windows10_or_later) {
    g_ancestor_enabled = AncestorPatchesForSystem();
    g_ancestor_patches.Apply(g_ancestor_enabled);
  }
}

void LastDetach() {
  // The reverse of FirstAttach. The ancestor set is cleared so that the next FirstAttach computes
  // it afresh.
  g_dwm_patch.Undo();
  hooklib::RegisterMessageFilter(kFoliantFilterSlot, nullptr, nullptr);
  g_ancestor_patches.Undo();
  g_ancestor_enabled = {};
}

}  // namespace

// ---- Process-wide ------------------------------------------------------------

// The keyboard focus is inside a window that is docked now. The hook is the
// thread's, and the thread may have other windows, or one whose dock failed.
bool FocusInDockedWindow() noexcept {
  const HWND desktop = GetDesktopWindow();
  HWND w = GetFocus();
  // Climbs at most 64 parents. A living container recorded on the focus window or any of its
  // ancestors counts.
  for (int depth = 0; w != nullptr && w != desktop && depth < 64; ++depth) {
    if (HWND container = ContainerOf(w); container != nullptr && IsWindow(container)) return true;
    w = GetAncestor(w, GA_PARENT);
  }
  return false;
}

LRESULT CALLBACK FoliantKeyboardHook(int code, WPARAM wparam, LPARAM lparam) noexcept {
  hooklib::LibraryCallScope in_call;
  // A docked folder window cannot go full screen: F11 goes nowhere there.
  if (code >= 0 && wparam == VK_F11 && FocusInDockedWindow()) return 1;
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

bool FoliantMessageFilter(void*, MSG* msg) noexcept {
  try {
    if (msg == nullptr || msg->hwnd == nullptr) return false;
    if (msg->message == WM_CLOSE) {
      // Explorer saves its placement while it closes: give it the container's first.
      const UINT ipc = Names().container_ipc;
      // Sent only for a window of this thread, so CopyPlacement runs synchronously before the
      // close goes on, and no cross-thread wait arises.
      if (ipc != 0 && GetWindowThreadProcessId(msg->hwnd, nullptr) == GetCurrentThreadId())
        SendMessageW(msg->hwnd, ipc, static_cast<WPARAM>(IpcCommand::CopyPlacement), 0);
      return false;
    }
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return false;
    // Keys are matched for the root window, or for its container once docked; only keys that land
    // on a container window go on.
    HWND target = GetAncestor(msg->hwnd, GA_ROOT);
    if (target == nullptr) return false;
    if (HWND container = ContainerOf(target)) target = container;
    if (!HasWindowClass(target, names::kContainerWindowClass)) return false;
    // The held modifiers as accelerator flags, e.g. Ctrl+Shift gives FCONTROL|FSHIFT, looked up
    // with the virtual key in wParam.
    BYTE held = 0;
    if (GetKeyState(VK_SHIFT) < 0) held |= FSHIFT;
    if (GetKeyState(VK_CONTROL) < 0) held |= FCONTROL;
    if (GetKeyState(VK_MENU) < 0) held |= FALT;
    const auto command =
        AcceleratorCommand(AcceleratorTableKind::HookLibrary, static_cast<UINT>(msg->wParam), held);
    if (!command) return false;
    // Matched as TranslateAcceleratorW would, but posted: it would send the
    // command, and this is Explorer's thread waiting on the container's,
    // which may be busy or hung. A disabled container (a modal dialog of its
    // own is up) gets no command; the key is still its shortcut, not Explorer's.
    if (!IsWindowEnabled(target)) return true;
    // The high word 1 of the WPARAM marks the command as coming from an accelerator.
    return PostMessageW(target, WM_COMMAND, MAKEWPARAM(*command, 1), 0) != FALSE;
  } catch (...) {
    return LogCaught("FoliantMessageFilter", false);
  }
}

int AttachedFoliantActions() noexcept { return g_attached.load(); }

const framework::ItemClass* FoliantActionClass() noexcept {
  return &framework::ItemClassOf<FoliantAction>();
}

// ---- The action ----------------------------------------------------------------

const framework::ItemClass* FoliantAction::ClassReference() const noexcept {
  return FoliantActionClass();
}

// Exposes IChildMessageHandler so the window handler can route subclassed children's messages
// here; any other interface goes to the base.
void* FoliantAction::FindInterface(REFIID riid) noexcept {
  if (void* p = framework::FindInterfaceIn<framework::IChildMessageHandler>(this, riid)) return p;
  return MessageHandlerAction::FindInterface(riid);
}

void FoliantAction::SetParam(std::wstring_view name, const framework::Variant& value) {
  if (name == L"path") {
    const std::wstring hex = framework::VariantToString(value);
    // The path parameter arrives hex-encoded and is decoded to UTF-16. BeginDock later uses it as
    // the container's command line.
    container_path_ = framework::HexToUtf16<wchar_t>(std::wstring_view(hex));
  } else {
    MessageHandlerAction::SetParam(name, value);
  }
}

void FoliantAction::Bind() noexcept {
  MessageHandlerAction::Bind();
  // Cached while bound; Toolbox() asks the handler afresh whenever the cache is empty.
  if (ComPtr<framework::IWindowHandler> handler = WindowHandler()) toolbox_ = handler->GetToolbox();
}

void FoliantAction::Unbind() noexcept {
  toolbox_.Reset();
  MessageHandlerAction::Unbind();
}

ComPtr<framework::IToolbox> FoliantAction::Toolbox() const noexcept {
  if (toolbox_) return toolbox_;
  ComPtr<framework::IWindowHandler> handler = WindowHandler();
  return handler ? handler->GetToolbox() : nullptr;
}

bool FoliantAction::WaitingForBand() const noexcept {
  return defer_timer_ != nullptr && defer_timer_->Enabled();
}

// Returns true while attaching must wait: on a windows11_22621 system without the band yet, a
// kBandDeferMs timer retries AttachWindow. Once the band exists, the timer is torn down and
// attaching proceeds.
bool FoliantAction::DeferForBand(HWND wnd) noexcept {
  const auto& flags = ActionOs().flags;
  if (!flags.windows11_22621) return false;
  if (FindWindows11Band(wnd, flags) != nullptr) {
    if (defer_timer_ != nullptr) {
      defer_timer_->SetEnabled(false);
      defer_timer_->SetCallback(nullptr);
      defer_timer_ = nullptr;
    }
    return false;
  }
  if (defer_timer_ == nullptr) {
    ComPtr<framework::IWindowHandler> handler = WindowHandler();
    defer_timer_ = handler ? handler->CreateNewTimer() : nullptr;
    // Without a timer there is no retry, and the window stays unattached.
    if (defer_timer_ == nullptr) return true;
    defer_timer_->SetInterval(kBandDeferMs);
    defer_timer_->SetCallback([this] {
      // The tick re-checks the wait, so a tick that arrives after the wait ended does nothing.
      if (WaitingForBand()) AttachWindow();
    });
  }
  defer_timer_->SetEnabled(true);
  return true;
}

void FoliantAction::AttachWindow() noexcept {
  try {
    ComPtr<framework::IWindowHandler> handler = WindowHandler();
    const HWND wnd = handler ? handler->GetWnd() : nullptr;
    if (wnd == nullptr) return;
    if (DeferForBand(wnd)) return;
    MessageHandlerAction::AttachWindow();
    // Every message method checks wnd_ first; it stays null until this point.
    wnd_ = wnd;
    NoteDockStep(DockStep::Attached, wnd);
    buffer_ = std::make_unique<protocol::PathBuffer>(wnd);
    {
      ModuleLockScope lock;
      // Counted under the lock so that FirstAttach and LastDetach never overlap across threads.
      if (g_attached.fetch_add(1) == 0) FirstAttach();
    }
    // The dock is asked for only once the process-wide patches are in place.
    BeginDock(wnd, container_path_);
    // The hook is for this thread only; it swallows just F11 while the focus sits in a docked
    // window.
    keyboard_hook_ = SetWindowsHookExW(WH_KEYBOARD, &FoliantKeyboardHook, hooklib::LibraryModule(),
                                       GetCurrentThreadId());
    // Cleared first, because at most one of the branches below finds a child; Subclass ignores the
    // null ones.
    address_bar_ = nullptr;
    status_bar_ = nullptr;
    shell_tab_ = nullptr;
    const auto& flags = ActionOs().flags;
    if (flags.windows11_22621_2861) {
      address_bar_ = FindWindows11Band(wnd, flags);
    } else if (flags.windows11) {
      address_bar_ = FindWindowExW(wnd, nullptr, kContentBridgeClass, kXamlSourceName);
    } else if (flags.vista_or_later) {
      address_bar_ = FindWindowExW(wnd, nullptr, kWorkerClass, nullptr);
    } else if (flags.windows_xp) {
      status_bar_ = FindWindowExW(wnd, nullptr, kStatusBarClass, nullptr);
    }
    Subclass(address_bar_);
    Subclass(status_bar_);
  } catch (...) {
    LogCaught("FoliantAction::AttachWindow");
  }
}

void FoliantAction::DetachWindow() noexcept {
  if (WaitingForBand()) {
    // Attaching never completed: no dock was asked for, so no undock either.
    defer_timer_->SetEnabled(false);
    defer_timer_->SetCallback(nullptr);
    defer_timer_ = nullptr;
    return;
  }
  try {
    const HWND wnd = wnd_;
    // Children are unsubclassed before the hook and the dock go. The shell tab also loses the
    // WS_MAXIMIZE that AfterMessage gave it.
    Unsubclass(frame_gripper_);
    frame_gripper_ = nullptr;
    if (shell_tab_ != nullptr) {
      ChangeStyle(shell_tab_, 0, WS_MAXIMIZE);
      Unsubclass(shell_tab_);
      shell_tab_ = nullptr;
    }
    Unsubclass(status_bar_);
    status_bar_ = nullptr;
    Unsubclass(address_bar_);
    address_bar_ = nullptr;
    if (keyboard_hook_ != nullptr) UnhookWindowsHookEx(keyboard_hook_);
    keyboard_hook_ = nullptr;
    if (wnd != nullptr) {
      // The flight ends and the undock is requested before the buffer is released and the count
      // drops. The last detach removes the process-wide patches.
      EndDock(wnd);
      if (buffer_) buffer_->Release();
      buffer_.reset();
      ModuleLockScope lock;
      if (g_attached.fetch_sub(1) == 1) LastDetach();
    }
    wnd_ = nullptr;
    // The container's style lock does not outlive the dock.
    styles_locked_ = false;
  } catch (...) {
    LogCaught("FoliantAction::DetachWindow");
  }
  MessageHandlerAction::DetachWindow();
}

void FoliantAction::Subclass(HWND child) noexcept {
  if (child == nullptr) return;
  if (ComPtr<framework::IWindowHandler> handler = WindowHandler())
    handler->SubclassChildWindow(child, static_cast<framework::IChildMessageHandler*>(this));
}

void FoliantAction::Unsubclass(HWND child) noexcept {
  if (child == nullptr) return;
  if (ComPtr<framework::IWindowHandler> handler = WindowHandler())
    handler->UnsubclassChildWindow(child, static_cast<framework::IChildMessageHandler*>(this));
}

// ---- Messages of the folder window ---------------------------------------------

LRESULT FoliantAction::HandleIpc(HWND wnd, WPARAM code, LPARAM lparam) noexcept {
  try {
    switch (static_cast<IpcCommand>(code)) {
      case IpcCommand::UnblockVisibility: {
        // The answer ends the flight first, so the safety timer stops waiting. Then the sibling
        // action named BlockVisibility is told to unblock.
        DockAnswered(wnd);
        if (ComPtr<framework::IActions> actions =
                PartOwner() ? PartOwner()->GetActions() : nullptr) {
          if (ComPtr<framework::IAction> block =
                  actions->GetItems(framework::Variant{std::wstring(L"BlockVisibility")}))
            block->ExecuteOperation(kUnblockVisibilityOperation, nullptr);
        }
        return 1;
      }
      case IpcCommand::CopyPlacement:
        CopyPlacement(wnd);
        return 1;
      case IpcCommand::AllowSetForeground:
        return GrantForegroundToContainer(wnd, static_cast<DWORD>(lparam)) ? 1 : 0;
      case IpcCommand::TakeForeground:
        return TakeForegroundFor(wnd, reinterpret_cast<HWND>(lparam)) ? 1 : 0;
      case IpcCommand::HandInputToContainer:
        return vm::HandInputToContainer(wnd) ? 1 : 0;
      case IpcCommand::FilterFrameStyles:
        // Only the low byte of lparam counts: 0x100 unlocks and 0x01 locks.
        styles_locked_ = (lparam & 0xFF) != 0;
        return 0;
      case IpcCommand::EnableWindow:
        EnableWindow(wnd, lparam != 0);
        return 1;
      case IpcCommand::PrepareBuffer:
        // Answers 0 when there is no buffer, i.e. before attach or after detach.
        return buffer_ && buffer_->Prepare(static_cast<std::uint64_t>(lparam)) ? 1 : 0;
      case IpcCommand::ReadPath: {
        ComPtr<framework::IToolbox> toolbox = Toolbox();
        if (!toolbox || !buffer_) return 0;
        // The toolbox's current path, empty by default, is written into the shared buffer as ANSI
        // for the container to read.
        const framework::Variant value =
            toolbox->GetWindowParamDefault(L"path", framework::Variant{std::wstring()});
        return buffer_->Write(ToAnsi(framework::VariantToString(value))) ? 1 : 0;
      }
      case IpcCommand::Navigate: {
        ComPtr<framework::IToolbox> toolbox = Toolbox();
        if (!toolbox || !buffer_) return 0;
        const std::optional<std::string> text = buffer_->Read();
        if (!text) return 0;
        // Answered truthfully: the container brings the window forward only
        // when the folder really was opened.
        return toolbox->SetWindowParam(L"path", framework::Variant{FromAnsi(*text)}) ? 1 : 0;
      }
    }
  } catch (...) {
    LogCaught("FoliantAction::HandleIpc");
  }
  // Unknown commands and caught exceptions answer 0.
  return 0;
}

void FoliantAction::CopyPlacement(HWND wnd) noexcept {
  const HWND container = ContainerOf(wnd);
  if (container == nullptr) return;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(container, &placement)) return;
  // The container's place and size, but the window's own show state: the
  // container's would show (and activate) a background tab inside a hidden
  // sheet whenever anyone posts this request, and activating it would make
  // this thread wait on the container's. A window that is hidden stays
  // hidden, a shown one is not activated.
  const bool maximized = placement.showCmd == SW_SHOWMAXIMIZED;
  const bool visible = (GetWindowLongPtrW(wnd, GWL_STYLE) & WS_VISIBLE) != 0;
  placement.showCmd = visible ? SW_SHOWNA : SW_HIDE;
  placement.flags &= ~static_cast<UINT>(WPF_RESTORETOMAXIMIZED);
  SetWindowPlacement(wnd, &placement);
  // The maximised state goes into the style alone, where the placement
  // Explorer saves on closing reads it, without resizing or showing.
  ChangeStyle(wnd, maximized ? WS_MAXIMIZE : 0, maximized ? 0 : WS_MAXIMIZE);
  // On Vista and later the window is also sent WM_EXITSIZEMOVE, as if a move or resize had just
  // ended.
  if (ActionOs().flags.vista_or_later) SendMessageW(wnd, WM_EXITSIZEMOVE, 0, 0);
}

bool FoliantAction::BeforeMessage(Message& message) noexcept {
  const HWND wnd = wnd_;
  if (wnd == nullptr) return false;
  try {
    const UINT ipc = Names().container_ipc;
    // A zero IPC message means none is known, and nothing matches. A match is always consumed
    // here, with HandleIpc's answer as the result.
    if (ipc != 0 && message.Msg == ipc) {
      message.Result = HandleIpc(wnd, message.WParam, message.LParam);
      return true;
    }
    const auto& flags = ActionOs().flags;
    switch (message.Msg) {
      case WM_STYLECHANGING:
        if (styles_locked_ && static_cast<int>(message.WParam) == GWL_STYLE &&
            message.LParam != 0) {
          auto* styles = reinterpret_cast<STYLESTRUCT*>(message.LParam);
          styles->styleNew &= static_cast<DWORD>(kFrameStyleMask);
          message.Result = 0;
          return true;
        }
        break;
      // The container's placement is copied before Explorer saves its own: at query time on Vista
      // and later, at session end on XP, and on an SC_CLOSE.
      case WM_QUERYENDSESSION:
        if (flags.vista_or_later) CopyPlacement(wnd);
        break;
      case WM_ENDSESSION:
        if (flags.windows_xp) CopyPlacement(wnd);
        break;
      case WM_SYSCOMMAND:
        if (flags.vista_or_later && (message.WParam & 0xFFF0) == SC_CLOSE) CopyPlacement(wnd);
        break;
      default:
        break;
    }
  } catch (...) {
    LogCaught("FoliantAction::BeforeMessage");
  }
  return false;
}

void FoliantAction::AfterMessage(Message& message, bool) noexcept {
  const HWND wnd = wnd_;
  const auto& flags = ActionOs().flags;
  if (wnd == nullptr || !flags.vista_or_later) return;
  try {
    // A window that gains focus while in the foreground passes it on to the item view (the first
    // child of the DefView), or else to the shell tab.
    if (message.Msg == WM_SETFOCUS && GetForegroundWindow() == wnd) {
      HWND view = FindFirstDescendant(wnd, kDefViewClass);
      HWND item_view = view != nullptr ? GetWindow(view, GW_CHILD) : nullptr;
      if (item_view != nullptr) {
        SetFocus(item_view);
      } else if (shell_tab_ != nullptr) {
        SetFocus(shell_tab_);
      }
    }
    // Children can appear after attach, so each message looks again for those not yet found, and
    // each is subclassed once. The shell tab is also given WS_MAXIMIZE.
    if (shell_tab_ == nullptr) {
      if (HWND tab = FindWindowExW(wnd, nullptr, kShellTabClass, nullptr)) {
        shell_tab_ = tab;
        Subclass(tab);
        ChangeStyle(tab, WS_MAXIMIZE, 0);
      }
    }
    if ((flags.vista || flags.windows7) && frame_gripper_ == nullptr) {
      if (HWND gripper = FindWindowExW(wnd, nullptr, kFrameGripperClass, nullptr)) {
        frame_gripper_ = gripper;
        Subclass(gripper);
      }
    }
    if (flags.windows11 && address_bar_ == nullptr) {
      if (HWND band = FindWindowExW(wnd, nullptr, kContentBridgeClass, kXamlSourceName)) {
        address_bar_ = band;
        Subclass(band);
      }
    }
    // Ancestor patches are re-applied after every message while any action is attached.
    if (flags.windows10_or_later) {
      ModuleLockScope lock;
      if (g_attached.load() > 0) g_ancestor_patches.Apply(g_ancestor_enabled);
    }
  } catch (...) {
    LogCaught("FoliantAction::AfterMessage");
  }
}

// ---- Messages of the subclassed children ------------------------------------------

bool FoliantAction::BeforeChildMessage(HWND child, Message& message) noexcept {
  const HWND wnd = wnd_;
  if (wnd == nullptr || !IsWindow(wnd) || child == nullptr) return false;
  try {
    const auto& flags = ActionOs().flags;
    if (child == status_bar_ && message.Msg == WM_PAINT) {
      // The status bar draws no size grip for a maximised frame.
      ChangeStyle(wnd, WS_MAXIMIZE, 0);
      return false;
    }
    if (child == address_bar_ && message.Msg == WM_ERASEBKGND) {
      // The theme's window background is painted only on a light-themed Windows 11, or on Vista
      // and 7 with composition; otherwise the default erase runs.
      const bool paint = (flags.windows11 && AppsUseLightTheme()) ||
                         ((flags.vista || flags.windows7) && DwmCompositionEnabled());
      if (!paint) return false;
      RECT area{};
      GetClientRect(wnd, &area);
      // The client area in the child's coordinates, widened by the frame width on both sides: a
      // frame of 4 makes it 8 pixels wider.
      MapWindowPoints(wnd, child, reinterpret_cast<POINT*>(&area), 2);
      const int frame = GetSystemMetrics(SM_CXFRAME);
      area.left -= frame;
      area.right += frame;
      if (HTHEME theme = OpenThemeData(nullptr, L"Window")) {
        DrawThemeBackground(theme, reinterpret_cast<HDC>(message.WParam), 7, 2, &area, nullptr);
        CloseThemeData(theme);
      }
      // A result of 1 reports the background as erased, so the default erase is skipped.
      message.Result = 1;
      return true;
    }
    if (child == address_bar_ && message.Msg == WM_CONTEXTMENU) {
      // The address bar's context menu is swallowed.
      message.Result = 1;
      return true;
    }
    if (child == shell_tab_ && message.Msg == WM_COMMAND &&
        LOWORD(message.WParam) == kShellTabCloseCommand) {
      // The tab's close command closes the whole folder window with a posted SC_CLOSE, which
      // BeforeMessage meets with a placement copy first.
      PostMessageW(wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      message.Result = 0;
      return true;
    }
  } catch (...) {
    LogCaught("FoliantAction::BeforeChildMessage");
  }
  return false;
}

void FoliantAction::AfterChildMessage(HWND child, Message& message, bool) noexcept {
  const HWND wnd = wnd_;
  if (wnd == nullptr || !IsWindow(wnd) || child == nullptr) return;
  // Undoes the WS_MAXIMIZE set before the status bar's paint, so the frame reads as maximised only
  // while the status bar paints.
  if (child == status_bar_ && message.Msg == WM_PAINT) ChangeStyle(wnd, 0, WS_MAXIMIZE);
  // A bottom-right size-grip hit on the status bar or the frame gripper becomes client, so the
  // docked window cannot be sized from there.
  if ((child == status_bar_ || child == frame_gripper_) && message.Msg == WM_NCHITTEST &&
      message.Result == HTBOTTOMRIGHT)
    message.Result = HTCLIENT;
}

}  // namespace vm::actions
