#pragma once
// Alt+Tab from a docked window: the system's task switcher lists the
// container, not the docked child, so Alt+Tab pressed while a docked window
// is in front lands on that window's own container. The container then
// passes the activation on to the entry after it (before it with Shift), as
// the switcher would have chosen. The decisions are plain code; the window
// facts and the switch itself are read and made by the container.
#include <windows.h>

#include <optional>
#include <span>
#include <vector>

namespace vm::container {

// What the task switcher's test looks at for one top-level window.
struct AltTabWindowFacts {
  bool valid = true;
  bool visible = true;
  bool cloaked = false;
  bool disabled = false;  // WS_DISABLED
  bool child = false;     // WS_CHILD
  bool sibling_app_frame = false;
  bool parent_is_desktop = true;
  std::optional<DWORD> band;  // none when the band could not be read
  bool immersive = false;     // an immersive application window
  bool app_window = false;    // WS_EX_APPWINDOW
  bool no_activate = false;   // WS_EX_NOACTIVATE
  bool tool_window = false;   // WS_EX_TOOLWINDOW
  bool owned = false;
};

// True when Alt+Tab would show the window.
bool ShowsInAltTab(const AltTabWindowFacts& facts);

// The entry to switch to: the one after `container` in `entries` (Z order;
// null stands for the desktop), or before it when `direction` is not 0,
// wrapping at both ends. None with fewer than two entries or when the
// container is not listed.
std::optional<HWND> AltTabPassOnTarget(std::span<const HWND> entries, HWND container,
                                       int direction);

// The facts of a real window. `windows8_or_later` reads its band
// (GetWindowBand, looked up at run time); before, every window is in band 1.
AltTabWindowFacts ReadAltTabWindowFacts(HWND window);

// The windows Alt+Tab would show, in Z order; on Windows Vista to 8.1 the
// desktop entry (null) comes last.
std::vector<HWND> AltTabEntries();

// Switches to the entry: SwitchToThisWindow for a window, the shell's
// "show desktop" for the desktop entry (Win+D where the shell object is
// missing).
void SwitchToAltTabEntry(HWND entry);

}  // namespace vm::container
