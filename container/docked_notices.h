#pragma once
// System notices the container passes on to the windows docked in it
// (settings and colour-set changes, log-off). As children of our sheets they
// no longer hear what the system tells top-level windows, and Explorer
// re-colours itself and saves its place on them.
//
// Each notice goes out on the window's own worker (docked_window.h), after
// whatever was asked of that window before: the container's thread never
// waits for a docked window's thread, and a window that hangs gets its
// notices, in the order they came, once it answers. A window that is gone
// by then gets nothing.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace vm::container {

struct DockedNotice {
  UINT message = 0;
  WPARAM wparam = 0;
  // The lParam as sent, or the text it points to (WM_SETTINGCHANGE's area),
  // copied: the sender's string is gone by the time a worker sends it on.
  LPARAM lparam = 0;
  std::optional<std::wstring> text;
};

// The notice for WM_SETTINGCHANGE with this lParam (null or an area name).
DockedNotice SettingChangeNotice(WPARAM wparam, LPARAM lparam);

// Queues `notice` for each window on its worker; returns at once.
void PassNoticeOn(const std::vector<HWND>& windows, const DockedNotice& notice);

}  // namespace vm::container
