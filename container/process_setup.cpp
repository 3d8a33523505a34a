#include "container/process_setup.h"

#include <ole2.h>

#include <atomic>

#include "common/system_info.h"
#include "container/taskbar_services.h"

namespace vm::container {

namespace {
std::atomic<UINT> g_shell_id_list_format{0};
}  // namespace

ProcessSetup::ProcessSetup() {
  // S_FALSE: already initialised on this thread, which still needs the
  // matching uninitialise.
  ole_initialized_ = SUCCEEDED(OleInitialize(nullptr));
  if (ShellIsRightToLeft()) SetProcessDefaultLayout(LAYOUT_RTL);
  g_shell_id_list_format.store(RegisterClipboardFormatW(L"Shell IDList Array"));
}

ProcessSetup::~ProcessSetup() {
  // The taskbar list is a COM object: released while COM is still there.
  ReleaseTaskbarTabList();
  if (ole_initialized_) OleUninitialize();
}

UINT ShellIdListFormat() { return g_shell_id_list_format.load(); }

}  // namespace vm::container
