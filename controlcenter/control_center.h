#pragma once
// The running control program: its blocks, its messenger servers, its two
// handler windows and its notification-area icon. One object, one GUI thread.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "controlcenter/command_line.h"
#include "controlcenter/hook_host_control.h"
#include "controlcenter/hook_host_watch.h"
#include "controlcenter/messenger_server.h"
#include "controlcenter/rule_table_source.h"
#include "controlcenter/shared_blocks.h"
#include "controlcenter/shell_open.h"
#include "controlcenter/tray_icon.h"

namespace vm::controlcenter {

class ControlCenter final : public HookHostEvents {
 public:
  // Without `opener` files are opened with the shell's default verb.
  ControlCenter(Options options, std::unique_ptr<RuleTableSource> rules,
                std::unique_ptr<HookHostControl> hook_host,
                std::unique_ptr<ShellOpener> opener = nullptr);
  ~ControlCenter() override;

  // Publishes the blocks, creates the windows, starts the hook host. False
  // (with the reason logged) when the program cannot serve.
  bool Start(HINSTANCE instance, const std::wstring& product_folder);
  // Runs until Exit, WM_CLOSE or the end of the session.
  int Run();

  void OnReloginNeeded() override;

 private:
  static LRESULT CALLBACK HandlerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnMainMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  bool CreateHandlerWindows(HINSTANCE instance);
  bool PublishRuleTable();
  void SetTabsOn(bool on);
  void OnCommand(unsigned id);
  TrayMenuState MenuState() const;
  void ToggleStartAtLogon();
  // Publishes the table again and tells every client when its source changed.
  void RulesMayHaveChanged();
  void SendPluginCommand(WPARAM code, LPARAM option);
  // Starts the hook host and watches its process; false when it did not start.
  bool StartHookHost();
  // The watched host ended: started again within the limit, else left off.
  void OnHookHostEnded(WPARAM generation);
  // The container program is started by the hook library, not by us: its
  // process is found by its main window and watched from then on.
  void WatchContainer();
  // The container program said it started: its process is watched from
  // its first moment, before it has a window to be found by.
  void OnContainerStarted(DWORD process_id);
  bool WatchContainerProcess(HANDLE process, DWORD process_id);
  // The watched container program ended: after an end nobody asked for, it
  // is started again (within the limit) to bring its tabs back.
  void OnContainerEnded(WPARAM generation);
  bool StartContainerToRestore();
  // Unregisters every client and closes the blocks; safe to call twice.
  void Shutdown(const wchar_t* reason);

  Options options_;
  std::unique_ptr<RuleTableSource> rules_;
  std::unique_ptr<HookHostControl> hook_host_;
  std::unique_ptr<ShellOpener> opener_;
  MessengerServer server_;
  ServiceBlockWriter service_block_;
  RuleTablePublisher rule_tables_;
  TrayIcon tray_;
  ProcessEndWatch host_watch_;
  std::vector<ULONGLONG> host_restarts_;
  ProcessEndWatch container_watch_;
  DWORD container_process_id_ = 0;  // of the watched container program
  std::vector<ULONGLONG> container_restarts_;
  std::wstring product_folder_;
  HWND main_handler_ = nullptr;
  HWND shell_handler_ = nullptr;
  UINT service_message_ = 0;
  UINT tray_message_ = 0;
  UINT taskbar_created_ = 0;
  UINT container_started_ = 0;
  bool tabs_on_ = true;
  bool shut_down_ = false;
};

}  // namespace vm::controlcenter
