#pragma once
// Contract between the dock latency benchmark and floor_container.exe.
#include <windows.h>

namespace vm::test::floor_container {

// Found with FindWindowW(kMainClass, nullptr); takes the dock request.
inline constexpr wchar_t kMainClass[] = L"VmFloorContainerMain";
inline constexpr wchar_t kContainerClass[] = L"VmFloorContainer";
// Posted to the main window, wParam = the window to dock.
inline constexpr UINT kFloorDockMessage = WM_APP + 1;

}  // namespace vm::test::floor_container
