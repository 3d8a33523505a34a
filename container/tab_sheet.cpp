/*
 * Makes the page windows and keeps each one's visible mark, which its message handler reads to
 * drop show requests while the sheet is parked on the desktop unmarked.
 */
#include "container/tab_sheet.h"

#include "common/names.h"

namespace vm::container {
std::unique_ptr<TabSheet> TabSheet::Create(HWND parent) {
  // Registered once per process; if registration fails, every later Create returns null too.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = names::kTabSheetClass;
    return RegisterWindowClass(wc);
  }();
  if (!registered || parent == nullptr) return nullptr;
  std::unique_ptr<TabSheet> sheet(new TabSheet());
  if (sheet->CreateBound(WS_EX_TOOLWINDOW, names::kTabSheetClass, L"",
                         WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                         nullptr) == nullptr) {
    return nullptr;
  }
  return sheet;
}

void TabSheet::SetMarkedVisible(bool visible) {
  marked_visible_ = visible;
  if (hwnd() == nullptr) return;
  SetWindowPos(hwnd(), nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | kSheetMoveFlags |
                   (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

void TabSheet::ShowAt(const RECT& rect, bool to_top) {
  // Marked before the move: the WM_WINDOWPOSCHANGING sent inside SetWindowPos must see the mark,
  // or a parked sheet's show would be dropped.
  marked_visible_ = true;
  if (hwnd() == nullptr) return;
  SetWindowPos(hwnd(), to_top ? HWND_TOP : nullptr, rect.left, rect.top, rect.right - rect.left,
               rect.bottom - rect.top,
               kSheetMoveFlags | SWP_SHOWWINDOW | (to_top ? 0 : SWP_NOZORDER));
}

LRESULT TabSheet::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_WINDOWPOSCHANGING) {
    auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
    // Only the show flag is cleared, so the rest of the move or resize still takes effect; as a
    // child of the strip, every show passes.
    if ((pos->flags & SWP_SHOWWINDOW) && !marked_visible_ &&
        GetAncestor(hwnd(), GA_PARENT) == GetDesktopWindow()) {
      pos->flags &= ~SWP_SHOWWINDOW;
    }
  }
  return DefaultHandling(message, wparam, lparam);
}

}  // namespace vm::container
