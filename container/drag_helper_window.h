#pragma once
// The window under a tab drag (TDragHelperWindow): borderless, disabled,
// topmost and nearly transparent (alpha 5 of 255), covering the whole
// virtual screen, with a drop target of its own. Its window region leaves
// out the containers' frames and strips and the taskbars, so that a drop
// there reaches that window; a drop anywhere else, a container's docked
// folder view included, lands on this window and tears the tab off.
//
// It exists only while a tab is dragged, on the program's UI thread.
#include <windows.h>

#include <memory>

#include "container/base_window.h"
#include "container/drag_drop.h"

namespace vm::container {

class DragHelperWindow final : public BaseWindow<DragHelperWindow> {
 public:
  // Shown at once, without taking the activation; null when it failed.
  static std::unique_ptr<DragHelperWindow> Create();
  ~DragHelperWindow();

  // Follows the windows on the screen again (they may have moved, or come
  // forward) and puts itself back on top of the topmost windows.
  void UpdateRegion();

 private:
  friend class BaseWindow<DragHelperWindow>;
  static constexpr wchar_t kClassName[] = L"VellmarkTools_FoliantDragHelper";
  DragHelperWindow() = default;
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

  ComPtr<DropTarget> drop_target_;
};

}  // namespace vm::container
