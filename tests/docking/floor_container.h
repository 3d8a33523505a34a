#pragma once
// Contract between the dock latency benchmark and floor_container.exe.
#include <windows.h>

namespace vm::test::floor_container {

// Found with FindWindowW(kMainClass, nullptr); takes the dock request.
inline constexpr wchar_t kMainClass[] = L"VmFloorContainerMain";
inline constexpr wchar_t kContainerClass[] = L"VmFloorContainer";
// Posted to the main window, wParam = the window to dock.
inline constexpr UINT kFloorDockMessage = WM_APP + 1;
// The same, but the window is taken in by the docking steps every container
// of this program makes (hide, frame off, frame change, the two IPC
// commands, WM_ACTIVATE, re-parenting, properties), each made directly from
// the floor's own thread, then sized and shown: what the steps themselves
// cost, apart from how a container arranges them.
inline constexpr UINT kFloorStepsDockMessage = WM_APP + 2;

}  // namespace vm::test::floor_container
