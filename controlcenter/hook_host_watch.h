#pragma once
// Keeps the hook host (VellmarkFoliantCenter64.exe) running: when it ends
// without being asked (a crash, a kill), the control program starts it
// again, but only a few times a minute, so a host that cannot live does not
// keep the machine busy starting it forever.
#include <windows.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace vm::controlcenter {

inline constexpr ULONGLONG kHookHostRestartWindowMs = 60000;
inline constexpr std::size_t kHookHostRestartsPerWindow = 3;

// The container program ends with the containers it shows; one that keeps
// crashing is started again less often than the host, which shows nothing.
inline constexpr std::size_t kContainerRestartsPerWindow = 2;

// Whether a program may be started again at `now` (GetTickCount64 time),
// given the times of the restarts made so far: true while fewer than
// `limit` of them lie within the last minute. Times in the future (a clock
// that went back) count as recent.
bool MayRestart(const std::vector<ULONGLONG>& restart_times, ULONGLONG now, std::size_t limit);
inline bool MayRestartHookHost(const std::vector<ULONGLONG>& restart_times, ULONGLONG now) {
  return MayRestart(restart_times, now, kHookHostRestartsPerWindow);
}
inline bool MayRestartContainer(const std::vector<ULONGLONG>& restart_times, ULONGLONG now) {
  return MayRestart(restart_times, now, kContainerRestartsPerWindow);
}

// True when `path` (a process's image path) names our container program,
// whatever folder it runs from and whatever case it is written in.
bool IsContainerProgramPath(std::wstring_view path);

// Drops the restart times that no longer count at `now`.
void ForgetOldRestarts(std::vector<ULONGLONG>& restart_times, ULONGLONG now);

// Posted to the main handler window when the watched host process ended;
// wParam is the watch's generation, so a notice of a watch cancelled since
// (a normal stop, a newer host) is told apart.
inline constexpr UINT kMessageHookHostEnded = WM_APP + 0x36;
// The same for the container program's process.
inline constexpr UINT kMessageContainerEnded = WM_APP + 0x37;

// Watches one process from the thread pool and posts a message to a window
// when it ends: the window's thread never waits on the process. Holds its
// own handle of the process.
class ProcessEndWatch {
 public:
  ProcessEndWatch() = default;
  ProcessEndWatch(const ProcessEndWatch&) = delete;
  ProcessEndWatch& operator=(const ProcessEndWatch&) = delete;
  ~ProcessEndWatch() { Cancel(); }

  // Starts watching `process` (duplicated; the caller keeps its handle);
  // cancels an earlier watch first. False when the process cannot be watched.
  bool Watch(HANDLE process, HWND window, UINT message);
  // Stops watching; a notice already posted no longer counts as current.
  // Waits for a callback in flight, which only posts a message.
  void Cancel();
  bool watching() const { return wait_ != nullptr; }
  // True for the notice of the present watch.
  bool IsCurrent(WPARAM generation) const { return wait_ != nullptr && generation == generation_; }
  WPARAM generation() const { return generation_; }
  // The watched process's exit code; STILL_ACTIVE while it runs or unknown.
  DWORD ExitCode() const;

 private:
  static void CALLBACK OnEnded(void* context, BOOLEAN timed_out) noexcept;

  HANDLE process_ = nullptr;
  HANDLE wait_ = nullptr;
  HWND window_ = nullptr;
  UINT message_ = 0;
  WPARAM generation_ = 0;
};

}  // namespace vm::controlcenter
