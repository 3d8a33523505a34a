#pragma once
// The notification-area icon and its menu: "Open rules file", "Open event
// log", "Restore previous tabs", "Start at log-on", "Reopen tabs at log-on"
// and "Tabs on" (check items), and "Exit". The menu's choices come back to
// the owner window as WM_COMMAND.
#include <windows.h>

namespace vm::controlcenter {

// What the menu shows, gathered by its owner when the menu opens.
struct TrayMenuState {
  bool tabs_on = true;
  bool start_at_logon = false;
  bool has_rules_file = true;     // false without a configuration folder: item greyed
  bool can_restore_tabs = false;  // remembered tabs are not open now
  bool reopen_tabs_at_logon = false;
};

// The popup menu for `state`; the caller destroys it.
HMENU BuildTrayMenu(const TrayMenuState& state);

class TrayIcon {
 public:
  ~TrayIcon() { Remove(); }
  // `callback_message` is what the shell sends to `owner` for mouse events.
  bool Add(HWND owner, UINT callback_message);
  // After Explorer restarted ("TaskbarCreated") the icon must be added again.
  void Readd();
  void Remove();
  // Handles the callback message: the menu on a right click or a double click.
  void OnCallback(LPARAM lparam, const TrayMenuState& state);

 private:
  void ShowMenu(const TrayMenuState& state);
  HWND owner_ = nullptr;
  UINT callback_message_ = 0;
  bool added_ = false;
};

}  // namespace vm::controlcenter
