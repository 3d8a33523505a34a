#pragma once
// A crash gives the docked windows back. Docked windows are children of our
// sheets, and the system destroys them with our windows when the process
// ends, so an unhandled exception first puts every one of them on the
// desktop as a normal framed window at its container's place, each from a
// thread of its own, waiting for all of them together at most
// kCrashGiveBackMs; then the process ends as it would have. A kill cannot
// be caught: the tab file covers that.
#include <windows.h>

#include <vector>

namespace vm::container {

inline constexpr DWORD kCrashGiveBackMs = 3000;

struct WindowToGiveBack {
  HWND window = nullptr;
  RECT rect{};  // where it goes, in screen coordinates
};

// The windows a crash would give back now; the main window keeps it up to
// date as tabs change.
void SetWindowsToGiveBack(std::vector<WindowToGiveBack> windows) noexcept;

// Installs the process's unhandled-exception filter (once).
void InstallCrashGiveBack() noexcept;

}  // namespace vm::container
