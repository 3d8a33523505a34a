#include "controlcenter/control_center.h"

#include "common/boundary.h"
#include "common/control_program.h"
#include "common/container_messages.h"
#include "common/event_log.h"
#include "controlcenter/log_queue.h"
#include "common/names.h"
#include "common/system_info.h"
#include "common/unique_handle.h"
#include "controlcenter/handler_commands.h"
#include "controlcenter/program.h"
#include "controlcenter/start_at_logon.h"

namespace vm::controlcenter {
namespace {

constexpr wchar_t kSource[] = L"ControlCenter";
constexpr wchar_t kClass[] = L"TControlCenter";
constexpr UINT_PTR kRulesCheckTimer = 1;
constexpr UINT kRulesCheckMs = 1000;

void Log(const wchar_t* operation, const std::wstring& detail, bool succeeded = true,
         DWORD error = 0) {
  QueueEvent(kSource, kClass, operation, detail, succeeded, error);
}

}  // namespace

ControlCenter::ControlCenter(Options options, std::unique_ptr<RuleTableSource> rules,
                             std::unique_ptr<HookHostControl> hook_host,
                             std::unique_ptr<ShellOpener> opener)
    : options_(std::move(options)),
      rules_(std::move(rules)),
      hook_host_(std::move(hook_host)),
      opener_(opener ? std::move(opener) : MakeShellOpener()),
      server_(options_.log_clients) {}

ControlCenter::~ControlCenter() {
  Shutdown(L"end");
  for (HWND w : {main_handler_, shell_handler_}) {
    if (w != nullptr) {
      SetWindowLongPtrW(w, GWLP_USERDATA, 0);
      DestroyWindow(w);
    }
  }
}

bool ControlCenter::Start(HINSTANCE instance, const std::wstring& product_folder) {
  service_message_ = RegisterWindowMessageW(names::kServiceMessage);
  if (service_message_ == 0) service_message_ = names::kServiceMessageFallback;
  tray_message_ = RegisterWindowMessageW(names::kTrayIconMessage);
  taskbar_created_ = RegisterWindowMessageW(names::kTaskbarCreatedMessage);
  container_started_ = RegisterWindowMessageW(names::kContainerStartedMessage);

  // The blocks come first: a client that registers reads them at once.
  if (!service_block_.Create()) {
    Log(L"CreateServiceBlock",
        std::wstring(names::kServiceMapping) +
            L": not made, or one made before is not committed or too small",
        false, GetLastError());
    return false;
  }
  service_block_.SetProductFolder(product_folder);
  product_folder_ = product_folder;
  service_block_.SetEventLogEnabled(eventlog::IsEventLogEnabled());
  if (!PublishRuleTable()) return false;

  if (!server_.Create(instance)) {
    Log(L"CreateMessengerServer", names::kMessengerServerClass, false, GetLastError());
    return false;
  }
  if (!CreateHandlerWindows(instance)) {
    Log(L"CreateHandlerWindow", names::kControlCenterHandlerClass, false, GetLastError());
    return false;
  }
  if (!options_.no_tray && !tray_.Add(main_handler_, tray_message_)) {
    // Without a notification area the program still serves; it is stopped
    // with WM_CLOSE then.
    Log(L"AddTrayIcon", L"-", false, GetLastError());
  }
  Log(L"Start", L"product folder \"" + product_folder + L"\", rule table " +
                    control::Hex8(rule_tables_.current_id()));
  // Edits of the rules file apply without a restart.
  SetTimer(main_handler_, kRulesCheckTimer, kRulesCheckMs, nullptr);
  StartHookHost();
  server_.AnnounceToExistingClients();
  return true;
}

bool ControlCenter::CreateHandlerWindows(HINSTANCE instance) {
  for (const wchar_t* class_name :
       {names::kControlCenterHandlerClass, names::kShellControlCenterHandlerClass}) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &ControlCenter::HandlerProc;
    wc.hInstance = instance;
    wc.lpszClassName = class_name;
    RegisterClassExW(&wc);
    // Top-level and never shown: the hook library finds them with
    // FindWindowA(class, "Vellmark Foliant"), which sees no message-only window.
    HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, class_name, names::kControlCenterHandlerTitle,
                             WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (w == nullptr) return false;
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    (class_name == names::kControlCenterHandlerClass ? main_handler_ : shell_handler_) = w;
  }
  // The hook host and the hooked processes reach the main handler from any
  // integrity level.
  ChangeWindowMessageFilterEx(main_handler_, service_message_, MSGFLT_ALLOW, nullptr);
  if (container_started_ != 0) {
    ChangeWindowMessageFilterEx(main_handler_, container_started_, MSGFLT_ALLOW, nullptr);
  }
  return true;
}

bool ControlCenter::PublishRuleTable() {
  const std::uint32_t id = rule_tables_.Publish(rules_->TableBytes(tabs_on_));
  if (id == 0) {
    Log(L"PublishRuleTable", L"-", false, GetLastError());
    return false;
  }
  service_block_.SetRuleTableId(id);
  Log(L"PublishRuleTable", control::Hex8(id) + (tabs_on_ ? L", tabs on" : L", tabs off"));
  return true;
}

void ControlCenter::SetTabsOn(bool on) {
  tabs_on_ = on;
  if (!PublishRuleTable()) {
    tabs_on_ = !on;  // the old table stays in force
    return;
  }
  // First the new table, then the switch itself: the dispatcher loads the
  // table on 2 and re-checks Explorer's windows on 4.
  const std::vector<MessengerServer::Command> commands = {
      {static_cast<std::int32_t>(control::PluginCommand::RuleTableChanged), {}},
      {static_cast<std::int32_t>(control::PluginCommand::OptionChanged),
       control::kOptionFoliantEnabled},
  };
  const std::size_t delivered = server_.SendToAllClients(commands);
  Log(L"TabsOn", std::wstring(on ? L"on" : L"off") + L", told " + std::to_wstring(delivered) +
                     L" of " + std::to_wstring(server_.client_count()) + L" clients");
}

void ControlCenter::RulesMayHaveChanged() {
  if (!rules_->Changed()) return;
  if (!PublishRuleTable()) return;  // the old table stays in force
  const std::size_t delivered = server_.SendToAllClients(
      {{static_cast<std::int32_t>(control::PluginCommand::RuleTableChanged), {}}});
  Log(L"RulesChanged", L"told " + std::to_wstring(delivered) + L" of " +
                           std::to_wstring(server_.client_count()) + L" clients");
}

void ControlCenter::SendPluginCommand(WPARAM code, LPARAM option) {
  using control::PluginCommand;
  MessengerServer::Command command;
  command.code = static_cast<std::int32_t>(code);
  switch (static_cast<PluginCommand>(code)) {
    case PluginCommand::RuleTableChanged:
      if (!PublishRuleTable()) return;
      break;
    case PluginCommand::OptionChanged:
      if (option == 1) {
        service_block_.SetEventLogEnabled(eventlog::IsEventLogEnabled());
        command.data = control::kOptionEventLogEnabled;
      } else {
        command.data = control::kOptionFoliantEnabled;
      }
      break;
    case PluginCommand::MainRegistered:
      command.client_window_as_data = true;
      break;
    case PluginCommand::MainUnregistered:
    case PluginCommand::LibraryUnloading:
      break;
    default:
      Log(L"SendPluginCommand", L"no such command: " + std::to_wstring(code), false,
          ERROR_INVALID_PARAMETER);
      return;
  }
  const std::size_t delivered = server_.SendToAllClients({command});
  Log(L"SendPluginCommand", L"command " + std::to_wstring(code) + L", told " +
                                std::to_wstring(delivered) + L" of " +
                                std::to_wstring(server_.client_count()) + L" clients");
}

bool ControlCenter::StartHookHost() {
  // The host gets the window that takes the service message.
  if (!hook_host_->Start(GetCurrentProcessId(), main_handler_, !options_.no_staging, *this)) {
    Log(L"StartHookHost", names::kHookHostExe, false, GetLastError());
    return false;
  }
  // A host of this session that we did not start has no process to watch.
  if (HANDLE process = hook_host_->process();
      process != nullptr && !host_watch_.Watch(process, main_handler_, kMessageHookHostEnded)) {
    Log(L"WatchHookHost", names::kHookHostExe, false, GetLastError());
  }
  return true;
}

void ControlCenter::OnHookHostEnded(WPARAM generation) {
  // A stop we asked for cancels the watch first: only a current notice is
  // an end nobody asked for.
  if (shut_down_ || !host_watch_.IsCurrent(generation)) return;
  const DWORD exit_code = host_watch_.ExitCode();
  host_watch_.Cancel();
  Log(L"HookHostEnded",
      L"the hook host ended without being asked, exit code " + control::Hex8(exit_code), false,
      ERROR_PROCESS_ABORTED);
  // The launcher still holds the ended host: let it go (nothing to wait for).
  hook_host_->Stop();
  const ULONGLONG now = GetTickCount64();
  ForgetOldRestarts(host_restarts_, now);
  // Each failed start counts as one restart, so this ends within the limit.
  while (MayRestartHookHost(host_restarts_, now)) {
    host_restarts_.push_back(now);
    const std::wstring attempt = L"restart " + std::to_wstring(host_restarts_.size()) + L" of " +
                                 std::to_wstring(kHookHostRestartsPerWindow) + L" within a minute";
    if (StartHookHost()) {
      Log(L"HookHostRestarted", attempt);
      return;
    }
    Log(L"HookHostRestarted", attempt + L": it did not start", false);
  }
  Log(L"HookHostGaveUp",
      L"not started again: already restarted " + std::to_wstring(kHookHostRestartsPerWindow) +
          L" times within a minute; new folder windows stay windows until the program is "
          L"started again",
      false, ERROR_RETRY);
}

void ControlCenter::WatchContainer() {
  if (container_watch_.watching()) return;
  // The main window's title is always "".
  const HWND main = FindWindowW(names::kMainWindowClass, L"");
  DWORD process_id = 0;
  if (main == nullptr || GetWindowThreadProcessId(main, &process_id) == 0) return;
  UniqueHandle process(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  WatchContainerProcess(process.get(), process_id);
}

bool ControlCenter::WatchContainerProcess(HANDLE process, DWORD process_id) {
  const bool watched =
      process != nullptr && container_watch_.Watch(process, main_handler_, kMessageContainerEnded);
  const DWORD error = watched ? 0 : GetLastError();
  container_process_id_ = watched ? process_id : 0;
  Log(L"WatchContainer", L"process " + std::to_wstring(process_id), watched, error);
  return watched;
}

void ControlCenter::OnContainerStarted(DWORD process_id) {
  if (container_watch_.watching() && process_id == container_process_id_) return;
  // The program watched so far ended and the notice of its end is still on
  // its way: that end is taken first (it may start a copy to bring its tabs
  // back, which the new program then brings back).
  if (container_watch_.watching() && container_watch_.ExitCode() != STILL_ACTIVE) {
    OnContainerEnded(container_watch_.generation());
  }
  // Anyone may post the message: only a process running our container
  // program is watched. One that ended already is still watched, so that
  // its end is seen.
  UniqueHandle process(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return;
  std::wstring image(MAX_PATH * 2, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  if (!Api().QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) return;
  image.resize(size);
  if (!IsContainerProgramPath(image)) {
    Log(L"WatchContainer", L"process " + std::to_wstring(process_id) + L" is not ours", false,
        ERROR_INVALID_PARAMETER);
    return;
  }
  WatchContainerProcess(process.get(), process_id);
}

bool ControlCenter::StartContainerToRestore() {
  const std::wstring program =
      options_.container.empty() ? product_folder_ + names::kContainerExe : options_.container;
  std::wstring command =
      L"\"" + program + L"\" - " + std::wstring(names::kContainerRestoreArgument);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  UniqueHandle process(info.hProcess);
  // Watched from its start: it may end again before its window shows.
  WatchContainerProcess(process.get(), info.dwProcessId);
  return true;
}

void ControlCenter::OnContainerEnded(WPARAM generation) {
  if (shut_down_ || !container_watch_.IsCurrent(generation)) return;
  const DWORD exit_code = container_watch_.ExitCode();
  container_watch_.Cancel();
  // The program ends with its last container, and a second copy ends at
  // once: both with 0. Anything else is a crash or a kill.
  if (exit_code == 0) return;
  Log(L"ContainerEnded",
      L"the container program ended without being asked, exit code " + control::Hex8(exit_code),
      false, ERROR_PROCESS_ABORTED);
  const ULONGLONG now = GetTickCount64();
  ForgetOldRestarts(container_restarts_, now);
  while (MayRestartContainer(container_restarts_, now)) {
    container_restarts_.push_back(now);
    const std::wstring attempt = L"restart " + std::to_wstring(container_restarts_.size()) +
                                 L" of " + std::to_wstring(kContainerRestartsPerWindow) +
                                 L" within a minute, bringing its tabs back";
    if (StartContainerToRestore()) {
      Log(L"ContainerRestarted", attempt);
      return;
    }
    Log(L"ContainerRestarted", attempt + L": it did not start", false, GetLastError());
  }
  Log(L"ContainerGaveUp",
      L"not started again: already restarted " + std::to_wstring(kContainerRestartsPerWindow) +
          L" times within a minute; its tabs stay remembered",
      false, ERROR_RETRY);
}

void ControlCenter::Shutdown(const wchar_t* reason) {
  if (shut_down_) return;
  shut_down_ = true;
  if (main_handler_ != nullptr) KillTimer(main_handler_, kRulesCheckTimer);
  // Asked to end: the host's end that follows is no crash.
  host_watch_.Cancel();
  container_watch_.Cancel();
  hook_host_->Stop();
  server_.UnregisterAllClients();
  tray_.Remove();
  rule_tables_.Close();
  service_block_.Close();
  server_.Destroy();
  Log(L"Exit", reason);
}

void ControlCenter::OnReloginNeeded() {
  Log(L"HookHost", L"the hook library can be put in place only after the next logon", false,
      ERROR_SHARING_VIOLATION);
}

void ControlCenter::OnCommand(unsigned id) {
  switch (id) {
    case kCommandTabsOn:
      if (!shut_down_) SetTabsOn(!tabs_on_);
      break;
    case kCommandExit:
      Shutdown(L"Exit");
      PostQuitMessage(0);
      break;
    case kCommandOpenRulesFile:
      if (!rules_->FilePath().empty()) opener_->Open(rules_->FilePath());
      break;
    case kCommandOpenEventLog:
      opener_->Open(eventlog::LogFilePathFor(eventlog::ConfigFolder()));
      break;
    case kCommandStartAtLogon:
      ToggleStartAtLogon();
      break;
    default:
      break;
  }
}

TrayMenuState ControlCenter::MenuState() const {
  TrayMenuState state;
  state.tabs_on = tabs_on_;
  state.start_at_logon = StartsAtLogon(OwnProgramPath());
  state.has_rules_file = !rules_->FilePath().empty();
  return state;
}

void ControlCenter::ToggleStartAtLogon() {
  const std::wstring program = OwnProgramPath();
  const bool on = !StartsAtLogon(program);
  const bool done = SetStartAtLogon(on, program);
  const DWORD error = done ? 0 : GetLastError();
  Log(L"StartAtLogon", on ? RunEntryCommand(program) : std::wstring(L"off"), done, error);
}

int ControlCenter::Run() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return kExitOk;
}

LRESULT CALLBACK ControlCenter::HandlerProc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  try {
    auto* self = reinterpret_cast<ControlCenter*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && window == self->main_handler_) {
      return self->OnMainMessage(window, message, wparam, lparam);
    }
    // The shell handler only has to exist; closing it is not a way to stop us.
    if (message == WM_CLOSE) return 0;
  } catch (...) {
    return LogCaught("ControlCenter::HandlerProc", 0);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT ControlCenter::OnMainMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == service_message_) {
    if (wparam == static_cast<WPARAM>(control::ServiceCode::HostAnnounce)) {
      hook_host_->OnHostAnnounced(static_cast<DWORD>(lparam));
      Log(L"HookHostAnnounced", L"thread " + std::to_wstring(static_cast<DWORD>(lparam)));
      return 1;
    }
    return 0;
  }
  if (message == tray_message_ && tray_message_ != 0) {
    tray_.OnCallback(lparam, MenuState());
    return 0;
  }
  if (message == container_started_ && container_started_ != 0) {
    if (!shut_down_) OnContainerStarted(static_cast<DWORD>(lparam));
    return 0;
  }
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    if (!options_.no_tray) tray_.Readd();
    return 0;
  }
  switch (message) {
    case WM_TIMER:
      if (wparam == kRulesCheckTimer && !shut_down_) {
        RulesMayHaveChanged();
        WatchContainer();
      }
      return 0;
    case kMessageHookHostEnded:
      OnHookHostEnded(wparam);
      return 0;
    case kMessageContainerEnded:
      OnContainerEnded(wparam);
      return 0;
    case kMessageSendPluginCommand:
      if (!shut_down_) SendPluginCommand(wparam, lparam);
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wparam));
      return 0;
    case WM_CLOSE:
      Shutdown(L"WM_CLOSE");
      PostQuitMessage(0);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The session ends: the process may be gone right after this returns.
      if (wparam) {
        Shutdown(L"end of session");
        PostQuitMessage(0);
      }
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace vm::controlcenter
