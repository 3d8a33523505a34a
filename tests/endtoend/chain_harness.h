#pragma once
// The whole product under Wine, started as a user starts it: our control
// program (which starts the hook host, whose global hooks bring the hook
// library into the explorer.exe fixture), and the container program, which
// the library starts by itself. Every process a test starts is stopped when
// its owner goes, also when the test fails half-way.
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/names.h"
#include "common/shared_names.h"
#include "common/unique_handle.h"
#include "controlcenter/handler_commands.h"
#include "hooklib/core/storage_layout.h"
#include "tests/docking/docking_support.h"
#include "tests/fixtures/explorer/fixture_client.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/message_pump.h"
#include "tests/support/paths.h"
#include "tests/support/control_center_window.h"

namespace vm::test {

inline constexpr DWORD kChainBound = 30000;

inline bool ProcessEnds(HANDLE process, DWORD timeout_ms = kChainBound) {
  return PumpUntil([&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, timeout_ms);
}

// The hook library arrived in a process: its per-process storage exists.
inline bool LibraryIn(DWORD pid) {
  UniqueHandle mapping(
      OpenFileMappingW(FILE_MAP_READ, FALSE, hooklib::storage::MappingName(pid).c_str()));
  return static_cast<bool>(mapping);
}

// Our control program with a configuration folder of its own. Ends the
// ordinary way (WM_CLOSE) when the owner goes, killed only when it does not,
// and waits for its hook host to end, so the next program starts clean.
class ControlProgram {
 public:
  explicit ControlProgram(const std::wstring& extra = L"") : folder_(NewTempFolder(L"vfo_e2e")) {
    process_ =
        ChildProcess(BinPath(names::kControlProgramExe),
                     L"--no-tray --no-staging --config-folder \"" + folder_ + L"\" " + extra);
  }
  ~ControlProgram() {
    if (process_.Running()) {
      if (HWND h = Handler()) PostMessageW(h, WM_CLOSE, 0, 0);
      process_.WaitExit(10000);
    }
    process_.Stop();
    if (host_) ProcessEnds(host_.get(), 10000);
  }

  ChildProcess& process() { return process_; }
  std::string Log() const { return ReadWholeFile(folder_ + L"\\" + names::kEventLogFile); }
  bool WaitForLog(const std::string& needle, DWORD timeout = kChainBound) const {
    return PumpUntil([&] { return Log().find(needle) != std::string::npos; }, timeout);
  }
  // Started and its hook host announced itself (global hooks are in place).
  bool WaitUntilHooked() {
    if (!process_.started() || !WaitForLog(";Succeeded;HookHostAnnounced;")) return false;
    host_ = OpenProcessNamed(names::kHookHostExe);
    return static_cast<bool>(host_);
  }
  HANDLE host() const { return host_.get(); }

  HWND Handler() const { return vm::test::ControlCenterWindowOf(process_.id()); }
  // The "Tabs on" switch, as its menu entry flips it; true once the
  // program logged the new state.
  bool SwitchTabs(bool on) {
    const std::string needle = std::string(";TabsOn;") + (on ? "on" : "off");
    const std::size_t before = Count(needle);
    HWND h = Handler();
    if (h == nullptr || !PostMessageW(h, WM_COMMAND, controlcenter::kCommandTabsOn, 0)) {
      return false;
    }
    return PumpUntil([&] { return Count(needle) > before; }, kChainBound);
  }
  // Ended the ordinary way ("Exit" in its menu posts the same WM_CLOSE);
  // true once the program ended.
  bool Close() {
    HWND h = Handler();
    return h != nullptr && PostMessageW(h, WM_CLOSE, 0, 0) &&
           process_.WaitExit(kChainBound) != STILL_ACTIVE;
  }
  // Killed as a crash would end it.
  void Kill() { process_.Stop(); }

 private:
  std::size_t Count(const std::string& needle) const {
    const std::string log = Log();
    std::size_t n = 0;
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
      ++n;
    return n;
  }

  std::wstring folder_;
  ChildProcess process_;
  UniqueHandle host_;
};

// The container program the hook library started: found through its main
// window, ended (bounded) when the owner goes if it is still there.
class StartedContainer {
 public:
  ~StartedContainer() { Reset(); }

  // Waits for the program's main window; true once it is known.
  bool WaitForStart(DWORD timeout_ms = kChainBound) {
    InitSharedNames(Deliverable::HookLibrary);
    if (process_) return true;
    return PumpUntil(
        [&] {
          main_ = FindWindowW(names::kMainWindowClass, L"");
          if (main_ == nullptr) return false;
          DWORD pid = 0;
          GetWindowThreadProcessId(main_, &pid);
          process_.reset(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
          pid_ = pid;
          return static_cast<bool>(process_);
        },
        timeout_ms);
  }
  bool Running() const {
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
  }
  // The program ended (by itself, when its last container closed).
  bool WaitEnd(DWORD timeout_ms = kChainBound) const {
    return !process_ || ProcessEnds(process_.get(), timeout_ms);
  }
  void Kill() {
    if (Running()) TerminateProcess(process_.get(), 99);
    if (process_) WaitForSingleObject(process_.get(), 10000);
  }
  // Forgets the program (after it ended) so that the next one is found.
  void Reset() {
    if (process_ && !WaitEnd(5000)) Kill();
    process_.reset();
    main_ = nullptr;
    pid_ = 0;
  }
  HWND main() const { return main_; }
  DWORD id() const { return pid_; }

  std::vector<HWND> Containers() const { return ContainersOf(pid_); }

 private:
  UniqueHandle process_;
  HWND main_ = nullptr;
  DWORD pid_ = 0;
};

inline bool IsDocked(HWND w) { return ContainerProgram::IsDocked(w); }

// An ordinary folder window again: top-level, visible, with its frame, and
// no container claims it.
inline bool IsReleased(HWND w) {
  const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  return IsWindow(w) && GetAncestor(w, GA_PARENT) == GetDesktopWindow() && IsWindowVisible(w) &&
         (style & WS_CAPTION) == WS_CAPTION && ContainerProgram::ContainerOf(w) == nullptr;
}

inline bool AllOf(const std::vector<HWND>& windows, bool (*condition)(HWND)) {
  for (HWND w : windows) {
    if (!condition(w)) return false;
  }
  return true;
}

// One line about where a folder window is, for failure messages and figures.
inline std::string Describe(HWND w) {
  char line[256];
  if (!IsWindow(w)) {
    std::snprintf(line, sizeof line, "%p: gone", static_cast<void*>(w));
    return line;
  }
  HWND parent = GetAncestor(w, GA_PARENT);
  std::snprintf(
      line, sizeof line, "%p: %s, parent %p%s, %s, container prop %p", static_cast<void*>(w),
      IsWindowVisible(w) ? "visible" : "hidden", static_cast<void*>(parent),
      parent == GetDesktopWindow() ? " (desktop)" : "",
      (GetWindowLongPtrW(w, GWL_STYLE) & WS_CAPTION) == WS_CAPTION ? "framed" : "frameless",
      static_cast<void*>(ContainerProgram::ContainerOf(w)));
  return line;
}

inline std::string DescribeAll(const std::vector<HWND>& windows) {
  std::string all;
  for (HWND w : windows) all += "\n  " + Describe(w);
  return all;
}

}  // namespace vm::test
