#pragma once
// Dock and undock requests of the Explorer action, and what the
// block-visibility action needs to know about them.
//
// A dock request whose container program must first be started would keep
// Explorer's window thread waiting for the start lock and the program's first
// idle moment (seconds). So only the quick case runs on the window's thread:
// a running container gets WM_TC_DOCKWINDOW at once. Otherwise a library
// thread (it pins the library while it runs) finds or starts the program and
// posts the request from there. Posts and undock requests are serialised by
// the module's lock, so an undock can never overtake its dock, and a window
// that detached while its container was still starting gets no late dock.
//
// While a request is on its way ("in flight": until the container's unblock
// arrives, the request is dropped, or the window detaches) the block-visibility
// action holds its safety timer, so the window does not flash up as an
// ordinary window just before it becomes a tab.
#include <windows.h>

#include <string>

#include "common/container_protocol.h"

namespace vm::actions {

// The module's lock for dock requests and import patches: created when the
// module starts and deleted when it ends, whatever threads attach and detach.
class ModuleLock {
 public:
  ModuleLock() noexcept { InitializeCriticalSection(&section_); }
  ~ModuleLock() { DeleteCriticalSection(&section_); }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;
  void Enter() noexcept { EnterCriticalSection(&section_); }
  void Leave() noexcept { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};
ModuleLock& ActionModuleLock() noexcept;

class ModuleLockScope {
 public:
  ModuleLockScope() noexcept { ActionModuleLock().Enter(); }
  ~ModuleLockScope() { ActionModuleLock().Leave(); }
  ModuleLockScope(const ModuleLockScope&) = delete;
  ModuleLockScope& operator=(const ModuleLockScope&) = delete;
};

// Asks the container program to dock `explorer_window` (lock 1), starting
// the program with `command_line` on a library thread when it does not run.
void BeginDock(HWND explorer_window, const std::wstring& command_line) noexcept;

// Posts the undock request (lock 1) to a running container and ends the
// window's flight; a start still under way for it posts nothing afterwards.
void EndDock(HWND explorer_window) noexcept;

// The container answered (IPC_UNBLOCKVISIBILITY): the flight is over.
void DockAnswered(HWND explorer_window) noexcept;

struct DockFlight {
  bool in_flight = false;
  bool container_alive = false;  // still starting, or its main window exists
  bool starting = false;         // the program is being found or started
  DWORD waited_ms = 0;           // since the request began
  DWORD posted_ms = 0;           // since the request reached the program (0 while starting)
};
DockFlight DockFlightOf(HWND explorer_window) noexcept;

// Start threads still running (tests wait for 0 before they end).
int RunningDockStarts() noexcept;

// The start timings the library threads use (tests shorten them).
void SetDockStartTimings(const protocol::StartTimings& timings) noexcept;

}  // namespace vm::actions
