#include "container/program.h"

#include <shellapi.h>

#include "common/accelerators.h"
#include "common/container_messages.h"
#include "common/event_log.h"
#include "common/names.h"
#include "common/shared_names.h"
#include "common/single_instance.h"
#include "container/crash_give_back.h"
#include "container/docked_window.h"
#include "container/main_window.h"
#include "container/message_loop.h"
#include "container/process_setup.h"

namespace vm::container {

bool IsContainerCommandLine(const wchar_t* command_line) {
  return ParseContainerCommandLine(command_line) == ContainerStart::Plain;
}

ContainerStart ParseContainerCommandLine(const wchar_t* command_line) {
  if (command_line == nullptr) return ContainerStart::Refused;
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(command_line, &count);
  if (arguments == nullptr) return ContainerStart::Refused;
  ContainerStart start = ContainerStart::Refused;
  if ((count == 2 || count == 3) && wcscmp(arguments[1], L"-") == 0) {
    if (count == 2) {
      start = ContainerStart::Plain;
    } else if (wcscmp(arguments[2], names::kContainerRestoreArgument) == 0) {
      start = ContainerStart::Restore;
    }
  }
  LocalFree(arguments);
  return start;
}

const wchar_t* ExplorerAppUserModelId(const VersionFlags& flags) {
  if (flags.windows8_or_later) return L"Microsoft.Windows.Explorer";
  if (flags.windows7) return L"{F38BF404-1D43-42F2-9305-67DE0B28FC23}\\explorer.exe";
  return nullptr;
}

namespace {

// How long the ending program waits for windows still being given back.
constexpr DWORD kEndWaitMs = 10000;

// The system-wide foreground lock timeout, zero while the program runs so it
// may move the foreground between its containers and Explorer's windows.
// Changed for the session only (never written to the user's profile), and
// put back at exit.
class ForegroundLockTimeout {
 public:
  ForegroundLockTimeout() {
    saved_ = SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &value_, 0) != FALSE;
    if (saved_) SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
  }
  ~ForegroundLockTimeout() {
    // The setter takes the value itself in the pointer argument.
    if (saved_) {
      SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                            reinterpret_cast<void*>(static_cast<UINT_PTR>(value_)), 0);
    }
  }
  ForegroundLockTimeout(const ForegroundLockTimeout&) = delete;
  ForegroundLockTimeout& operator=(const ForegroundLockTimeout&) = delete;

 private:
  UINT value_ = 0;
  bool saved_ = false;
};

// Our control program watches this process so that it can start it again
// after a crash or a kill; told now, it sees an end within the first moments
// too, before there is a window to find the program by. Posted: the control
// program's thread is never waited on.
void TellControlProgramWeStarted() {
  const HWND control =
      FindWindowW(names::kControlCenterHandlerClass, names::kControlCenterHandlerTitle);
  const UINT message = RegisterWindowMessageW(names::kContainerStartedMessage);
  if (control == nullptr || message == 0) return;
  PostMessageW(control, message, 0, static_cast<LPARAM>(GetCurrentProcessId()));
}

void AskRunningProgramToRestore() {
  // The main window's title is always "".
  const HWND main = FindWindowW(names::kMainWindowClass, L"");
  const UINT message = RegisterWindowMessageW(names::kContainerRestoreMessage);
  if (main != nullptr && message != 0) PostMessageW(main, message, 0, 0);
}

}  // namespace

int RunContainerProgram(const wchar_t* command_line) {
  const ContainerStart start = ParseContainerCommandLine(command_line);
  if (start == ContainerStart::Refused) return 0;

  // A second copy ends at once: the hook library finds the first copy's main
  // window by itself. Started to bring tabs back, it leaves them to the
  // first copy, which kept them remembered. The guard's mapping stays open
  // until the process ends.
  if (SingleAppInstance(names::kContainerInstanceId).AppAlreadyExist()) {
    if (start == ContainerStart::Restore) AskRunningProgramToRestore();
    return 0;
  }
  TellControlProgramWeStarted();

  InitSharedNames(Deliverable::Container);
  AdmitSharedMessages();

  if (const wchar_t* id = ExplorerAppUserModelId(Os().flags)) {
    Api().SetCurrentProcessExplicitAppUserModelID(id);
  }

  InstallCrashGiveBack();
  int exit_code = 0;
  {
    ProcessSetup setup;
    ForegroundLockTimeout foreground_lock;
    // The tab file and the log lines about it live in the configuration folder.
    eventlog::SetConfigFolder(eventlog::ResolveConfigFolder());
    MainWindow::Options options;
    options.tab_file_path = TabFileStore::PathIn(eventlog::ConfigFolder());
    MainWindow main(options);
    if (!main.Create()) return 0;
    if (start == ContainerStart::Restore) {
      if (auto content = TabFileStore(options.tab_file_path).Load()) {
        main.RestoreTabs(std::move(*content));
      }
      // Nothing to bring back: nothing to do either.
      if (main.Containers().empty()) return 0;
    } else if (auto content = TabFileStore(options.tab_file_path).Load()) {
      // The program before this one ended with tabs open (a kill, a crash,
      // a power loss) and nothing brought them back yet: they stay
      // remembered beside this program's own tabs until something does.
      main.KeepUnrestoredTabs(std::move(*content));
    }
    ContainerAcceleratorFilter accelerators(AcceleratorTable(AcceleratorTableKind::Container));
    exit_code = RunMessageLoop(&accelerators);
  }
  // A window given back just before the end may still be on its way out of
  // one of our sheets, which go with the process and would take it along.
  WaitForDockedWindowBatches(kEndWaitMs);
  DestroyAcceleratorTables();
  FinalizeSharedNames();
  return exit_code;
}

}  // namespace vm::container
