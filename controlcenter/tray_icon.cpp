/*
 * Adds and removes the notification-area icon and shows its popup menu. Add stores the owner
 * window and callback message so that Readd can repeat the add later, and Remove deletes the icon
 * only while added_ records that the shell accepted it. OnCallback turns right-click, context-menu
 * and double-click events into ShowMenu. ShowMenu builds a fresh menu from the TrayMenuState the
 * owner passes, tracks it at the cursor and destroys it afterwards. The chosen item reaches the
 * owner as a command message.
 */
#include "controlcenter/tray_icon.h"

#include <shellapi.h>

#include <cwchar>
#include <iterator>

#include "controlcenter/handler_commands.h"

namespace vm::controlcenter {
namespace {

constexpr UINT kIconId = 1;

// Only the fields that identify the icon are filled in (size, owner window, id), and that is all
// NIM_DELETE needs.
NOTIFYICONDATAW IconData(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = owner;
  data.uID = kIconId;
  return data;
}

}  // namespace

bool TrayIcon::Add(HWND owner, UINT callback_message) {
  owner_ = owner;
  callback_message_ = callback_message;
  NOTIFYICONDATAW data = IconData(owner);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = callback_message;
  data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  // At most size minus one characters are copied, so the zero-initialised last character stays a
  // terminator.
  wcsncpy(data.szTip, L"Vellmark Foliant", std::size(data.szTip) - 1);
  added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  return added_;
}

void TrayIcon::Readd() {
  // Before the first Add no owner is known, so there is nothing to re-add.
  if (owner_ == nullptr) return;
  added_ = false;
  Add(owner_, callback_message_);
}

void TrayIcon::Remove() {
  if (!added_) return;
  NOTIFYICONDATAW data = IconData(owner_);
  Shell_NotifyIconW(NIM_DELETE, &data);
  added_ = false;
}

HMENU BuildTrayMenu(const TrayMenuState& state) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  AppendMenuW(menu, MF_STRING | (state.has_rules_file ? MF_ENABLED : MF_GRAYED),
              kCommandOpenRulesFile, L"Open rules file");
  AppendMenuW(menu, MF_STRING, kCommandOpenEventLog, L"Open event log");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING | (state.can_restore_tabs ? MF_ENABLED : MF_GRAYED),
              kCommandRestoreTabs, L"Restore previous tabs");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING | (state.start_at_logon ? MF_CHECKED : MF_UNCHECKED),
              kCommandStartAtLogon, L"Start at log-on");
  AppendMenuW(menu, MF_STRING | (state.reopen_tabs_at_logon ? MF_CHECKED : MF_UNCHECKED),
              kCommandReopenTabsAtLogon, L"Reopen tabs at log-on");
  AppendMenuW(menu, MF_STRING | (state.tabs_on ? MF_CHECKED : MF_UNCHECKED), kCommandTabsOn,
              L"Tabs on");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kCommandExit, L"Exit");
  return menu;
}

void TrayIcon::OnCallback(LPARAM lparam, const TrayMenuState& state) {
  // No icon version is set, so the shell passes the mouse message itself in lparam; its low word
  // is taken.
  const UINT event = LOWORD(lparam);
  if (event == WM_RBUTTONUP || event == WM_CONTEXTMENU || event == WM_LBUTTONDBLCLK) {
    ShowMenu(state);
  }
}

void TrayIcon::ShowMenu(const TrayMenuState& state) {
  HMENU menu = BuildTrayMenu(state);
  if (menu == nullptr) return;
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its owner is the
  // foreground window.
  SetForegroundWindow(owner_);
  // Without TPM_RETURNCMD the chosen item is posted to owner_ as WM_COMMAND rather than returned
  // here.
  TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, owner_, nullptr);
  // The posted empty message makes the owner's queue move on after the menu, so the menu behaves
  // again when opened next time.
  PostMessageW(owner_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

}  // namespace vm::controlcenter
