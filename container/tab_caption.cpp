/*
 * Chooses how to read a tab's caption from the window's class name and the system flag, then reads
 * the caption that way. Windows of other classes get their plain window text.
 */
#include "container/tab_caption.h"

#include "common/system_info.h"
#include "common/window_text.h"
#include "container/docked_window_calls.h"

namespace vm::container {

namespace {

constexpr std::wstring_view kWpfPrefix = L"HwndWrapper[";
constexpr std::size_t kWpfMinimumLength = 51;

}  // namespace

bool IsWpfHostClass(std::wstring_view name) {
  // Three tests: a minimum length, the prefix, and a closing bracket. A short class such as
  // "HwndWrapper[x]" fails the length test.
  return name.size() >= kWpfMinimumLength && name.substr(0, kWpfPrefix.size()) == kWpfPrefix &&
         name.back() == L']';
}

CaptionSource CaptionSourceFor(std::wstring_view name, bool windows7_or_later) {
  // The console rule holds only before Windows 7. Later systems read a console's text like any
  // other window's.
  if (!windows7_or_later && name == L"ConsoleWindowClass") return CaptionSource::StoredTextOnly;
  if (IsWpfHostClass(name)) return CaptionSource::WindowTextAndChild;
  return CaptionSource::WindowText;
}

std::wstring TabCaption(HWND window) {
  if (window == nullptr) return {};
  switch (CaptionSourceFor(WindowClassName(window), Os().flags.windows7_or_later)) {
    case CaptionSource::StoredTextOnly:
      return StoredWindowText(window);
    case CaptionSource::WindowTextAndChild: {
      std::wstring caption = ReadWindowCaption(window);
      // The child's text is appended only when a first child exists; otherwise the caption is the
      // window text alone.
      if (HWND child = GetWindow(window, GW_CHILD)) caption += L" - " + ReadWindowCaption(child);
      return caption;
    }
    case CaptionSource::WindowText:
      break;
  }
  return ReadWindowCaption(window);
}

}  // namespace vm::container
