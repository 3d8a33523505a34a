#pragma once
// A trace of a folder window's way into a tab, for the benchmark that
// measures that way: every process on it (the hook library inside the
// folder window's process, the container program and its workers) notes the
// moment it finished a step, on the system-wide QueryPerformanceCounter
// clock, into a named mapping the benchmark made. Without that mapping
// (every ordinary run) a note costs one failed open per process and nothing
// after; no message, property or wait of the way in changes.
//
// The mapping may come from any process of the session: its header is read
// as untrusted (the writer's bound is what its view really holds), and a
// note never reads a record back.
#include <windows.h>

#include <cstdint>

namespace vm {

inline constexpr wchar_t kDockTraceMappingName[] =
    L"Local\\{26EF4AAB-02D7-473F-9E8C-4BEC018F2E7B}_DockTrace";
inline constexpr std::uint32_t kDockTraceMagic = 0x54444D56;  // "VMDT"

// In the order a window goes through them.
enum class DockStep : std::uint32_t {
  None = 0,
  Matched = 1,            // hook library: the window's rule found (its extender to come)
  Attached = 2,           // hook library: the tab action attached to the window
  StartingContainer = 3,  // hook library: no container program ran; its start begins
  ContainerFound = 4,     // hook library: the program's main window answered
  DockPosted = 5,         // hook library: the dock request posted
  DockReceived = 6,       // container: the main window took the request
  TabMade = 7,            // container: the sheet and the tab exist, the worker asked
  Hidden = 8,             // worker: the window hidden
  FrameChanged = 9,       // worker: the frame styles gone and the frame recomputed
  FrameFilterOn = 10,     // worker: the library's frame-style filter on
  Activated = 11,         // worker: WM_ACTIVATE answered (Windows 8 and later)
  Reparented = 12,        // worker: the window inside its sheet
  Tagged = 13,            // worker: the two properties set
  Unblocked = 14,         // worker: the library let the window show itself again
  DockBatchDone = 15,     // worker: the batch ended
  DockFinished = 16,      // container: the tab finished on the UI thread
  LaidOut = 17,           // container: the window sized into its sheet and shown
  ContainerShown = 18,    // container: a new container shown with its first tab
  Last = ContainerShown,
};

struct DockTraceHeader {
  std::uint32_t magic;
  std::uint32_t capacity;  // records after the header, as the benchmark made them
  volatile LONG count;     // records claimed so far (may pass capacity)
  std::uint32_t reserved;
};

struct DockTraceRecord {
  std::int64_t ticks;           // QueryPerformanceCounter
  std::uint64_t window;         // the folder window
  std::uint32_t process;        // who noted it
  volatile std::uint32_t step;  // DockStep; written last, 0 while the record is being filled
};

// Notes that `window` has just finished `step`.
void NoteDockStep(DockStep step, HWND window) noexcept;

}  // namespace vm
