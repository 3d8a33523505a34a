#pragma once
// Opens a file the way a double click in Explorer does: with the shell's
// default verb for its type (a text editor for the rules file and the event
// log). A seam, so tests can see what would be opened without starting
// whatever program the machine has for text files.
#include <windows.h>

#include <memory>
#include <string>

namespace vm::controlcenter {

class ShellOpener {
 public:
  virtual ~ShellOpener() = default;
  // Starts opening `path`; the result is logged, the caller does not wait.
  virtual void Open(const std::wstring& path) = 0;
};

// ShellExecuteExW with the default verb, on a thread of its own: the shell
// may start a program, ask a DDE server or show an "Open with" dialog, and
// none of that may keep the control program's window thread from serving
// the hooked processes.
std::unique_ptr<ShellOpener> MakeShellOpener();

}  // namespace vm::controlcenter
