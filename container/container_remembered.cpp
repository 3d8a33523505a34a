// What the tab file keeps of a container.
#include "container/container_window_parts.h"

#include "container/folder_handoff.h"

namespace vm::container {

using namespace window_parts;

namespace {

TabPlacement PlacementOf(HWND window) {
  TabPlacement result;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  RECT rect{};
  if (GetWindowPlacement(window, &placement)) {
    rect = placement.rcNormalPosition;
    if (placement.showCmd == SW_SHOWMAXIMIZED) {
      result.show = kPlacementMaximized;
    } else if (placement.showCmd == SW_SHOWMINIMIZED || placement.showCmd == SW_MINIMIZE) {
      result.show = kPlacementMinimized;
    }
  }
  // A container not placed yet still gets a rectangle the reader takes.
  if (IsRectEmpty(&rect)) rect = {0, 0, 800, 600};
  result.left = rect.left;
  result.top = rect.top;
  result.right = rect.right;
  result.bottom = rect.bottom;
  return result;
}

}  // namespace

std::optional<RememberedContainer> ContainerWindow::Remember(UINT read_timeout_ms,
                                                             bool& incomplete) {
  if (hwnd() == nullptr || strip_ == nullptr || closing_) return std::nullopt;
  RememberedContainer result;
  const int active = ActiveIndex();
  for (int i = 0; i < strip_->Count(); ++i) {
    WndInfo* record = Record(i);
    if (record == nullptr) continue;
    // A window still on its way in is read once it is inside.
    if (record->folder_stale && !record->docking() && !record->closing) {
      bool answered = false;
      auto folder = ReadFolderOfWindow(record->window, read_timeout_ms, answered);
      if (folder) {
        record->folder = std::move(*folder);
        record->folder_known = true;
      }
      // A window that answered without a folder is asked again a few
      // times, then only after its next caption change.
      if (folder) {
        record->folder_stale = false;
      } else if (answered && --record->folder_asks_left <= 0) {
        record->folder_stale = false;
      } else {
        incomplete = true;
      }
    }
    if (!record->folder_known) continue;
    // The active tab, or the nearest one before it that is kept.
    if (i <= active || result.tabs.empty()) result.active = static_cast<int>(result.tabs.size());
    result.tabs.push_back(record->folder);
  }
  if (result.tabs.empty()) return std::nullopt;
  result.placement = PlacementOf(hwnd());
  result.closed = closed_tabs_;
  return result;
}

}  // namespace vm::container
