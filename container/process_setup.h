#pragma once
// What the container program sets up once for its GUI thread before any
// window: OLE (drag and drop, the shell's objects), the shell's reading
// direction as the default layout of new windows, and the clipboard format
// of item ID lists that folder drops carry. Undone when it goes.
#include <windows.h>

namespace vm::container {

class ProcessSetup {
 public:
  ProcessSetup();
  ~ProcessSetup();
  ProcessSetup(const ProcessSetup&) = delete;
  ProcessSetup& operator=(const ProcessSetup&) = delete;

  bool ole_initialized() const { return ole_initialized_; }

 private:
  bool ole_initialized_ = false;
};

// The registered "Shell IDList Array" clipboard format (0 before
// ProcessSetup or when registration failed).
UINT ShellIdListFormat();

}  // namespace vm::container
