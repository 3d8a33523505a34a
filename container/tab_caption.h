#pragma once
// A tab's caption: the docked window's text, read without waiting for a hung
// thread, with the cases where that text alone says too little or cannot be
// asked for: a WPF host window (its document's name is the text of its first
// child) and, before Windows 7, a console window (whose text only the system
// may read).
#include <windows.h>

#include <string>
#include <string_view>

namespace vm::container {

// "HwndWrapper[...]" longer than 50 characters: the host window of a WPF
// application.
bool IsWpfHostClass(std::wstring_view class_name);

// How the caption is read for a window of this class on this system.
enum class CaptionSource {
  WindowText,          // WM_GETTEXT, bounded (InternalGetWindowText when it fails)
  StoredTextOnly,      // InternalGetWindowText only
  WindowTextAndChild,  // the window text, " - " and its first child's text
};
CaptionSource CaptionSourceFor(std::wstring_view class_name, bool windows7_or_later);

// The caption of `window`'s tab.
std::wstring TabCaption(HWND window);

}  // namespace vm::container
