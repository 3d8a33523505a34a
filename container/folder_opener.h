#pragma once
// Opens folders the way the user's shell opens them (its folder verb), on a
// thread of its own: a shell may start a program and then wait for it (a
// folder verb that speaks DDE waits for the program it started to go idle),
// and the program's window thread must never wait on another process. The
// new folder windows then ask to be docked like any other.
#include <windows.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace vm::container {

// Who hears that the opens are through: `message` posted to `window` with
// wParam `tag` and lParam the number of folders the shell refused, so a
// caller waiting for their windows need not wait for a refused one.
struct FolderOpenedNotice {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM tag = 0;
};

class FolderOpener {
 public:
  FolderOpener() = default;
  FolderOpener(const FolderOpener&) = delete;
  FolderOpener& operator=(const FolderOpener&) = delete;
  // Waits for the opens still on their way.
  ~FolderOpener();

  // Opens each folder (an item ID list with its terminator) in turn.
  void Open(std::vector<std::vector<std::uint8_t>> folders, FolderOpenedNotice notice = {});

 private:
  std::vector<std::thread> threads_;
};

// One folder the shell's way; false (logged) when the shell refused it. A
// folder with a file-system path is given as that path, which every shell
// maps to its folder handler with the handler's arguments in place (Wine
// runs the command of an item ID list as one program name, arguments and
// all); a folder without one as its item ID list.
bool OpenFolderTheShellsWay(const std::vector<std::uint8_t>& folder) noexcept;

}  // namespace vm::container
