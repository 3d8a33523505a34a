#pragma once
// Window transparency for the parts of a window extender, through layered
// window attributes. The extender keeps two properties of its own:
// "FirstTimeTransparencyApplied" (1 once the window was prepared) and
// "CurrentWindowTransparency" (percent, 0 opaque .. 100 invisible).
#include <windows.h>

#include <string_view>

#include "hooklib/framework/interfaces.h"

namespace vm::framework {

inline constexpr wchar_t kFirstTimeTransparencyProp[] = L"FirstTimeTransparencyApplied";
inline constexpr wchar_t kCurrentTransparencyProp[] = L"CurrentWindowTransparency";

// Records the window's present transparency once; a window that was opaque
// is primed (made layered, fully transparent, redrawn, then opaque again),
// so that later changes of its alpha take effect without a flash.
void InitializeTransparency(IWindowHandler& handler, HWND wnd, std::wstring_view class_name);
// Makes the window opaque and no longer layered, and forgets the record.
void FinalizeTransparency(IWindowHandler& handler, HWND wnd);
// Makes the window layered (when it is not) and sets its alpha for `percent`,
// keeping its colour key.
void SetWindowTransparency(HWND wnd, std::wstring_view class_name, int percent);

}  // namespace vm::framework
