// A folder dropped on the strip opens in the tab it was dropped on, or as a
// new tab of this container.
#include "container/container_window_parts.h"

#include "container/folder_handoff.h"

namespace vm::container {

using namespace window_parts;

void ContainerWindow::SetDroppedFolder(PIDLIST_ABSOLUTE folder) { dropped_folder_.reset(folder); }

void ContainerWindow::OnOpenDroppedFolder(HWND target) {
  // Anyone may post the message: it opens only what a drop left here.
  auto folder = std::move(dropped_folder_);
  if (folder == nullptr) return;
  if (target != nullptr && IsWindow(target) && HoldsWindow(target)) {
    HandFolderToWindow(target, folder.get(), [this](HWND window) { BringForward(window); });
    return;
  }
  // The shell opens it in a new window, which comes here as a new tab.
  host_.OpenFolderInNewTab(this, folder.get());
}

}  // namespace vm::container
