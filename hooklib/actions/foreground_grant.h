#pragma once
// Who may be given the right to take the foreground from a folder window's
// process. The container asks for it (the tab it brings forward belongs to
// Explorer's process, whose input it then owns), but the request is a
// message any process can post or send, naming any process id, "any"
// (ASFW_ANY) included: only the container program that docks this window
// gets it.
#include <windows.h>

#include <string_view>

namespace vm::actions {

// What is known about the asker, gathered without waiting on anyone.
struct ForegroundAsker {
  DWORD process_id = 0;            // what the request names
  DWORD container_owner = 0;       // the process of the container window the folder window is in
  bool container_is_ours = false;  // that window has the container window class
  std::wstring_view image_name;    // the file name (no folder) of the named process's image
};

bool MayGrantForeground(const ForegroundAsker& asker) noexcept;

// The live facts for `docked_window` and the request's process id, then the
// decision; grants the right when it says so. Answers whether it was granted.
bool GrantForegroundToContainer(HWND docked_window, DWORD process_id) noexcept;

}  // namespace vm::actions
