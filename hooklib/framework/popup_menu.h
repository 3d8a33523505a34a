#pragma once
// Popup menus built from a menu-structure text (menu_structure.h) and owned
// by a window of the calling thread, the extender's service window. The
// chosen item arrives at that window as WM_COMMAND, whose procedure hands
// it to DispatchPopupMenuCommand: the item's click runs there, on the
// window's thread, after the menu has closed.
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "hooklib/framework/menu_structure.h"

namespace vm::framework {

class PopupMenu {
 public:
  // Called with the item's name and the menu's tag.
  using Click = std::function<void(const std::wstring& name, int tag)>;

  // `resources` holds the bitmaps named by "res_name" entries.
  PopupMenu(HWND owner, const MenuSpec& spec, int tag, Click click, HMODULE resources);
  ~PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  // Tracks the menu at a screen point until it closes (modal); the chosen
  // item is posted to the owner. `fallback_owner` (a window of this thread)
  // carries the menu where the owner cannot, as a message-only window on
  // some systems. False when the menu could not be shown.
  bool Show(POINT at, HWND fallback_owner) noexcept;

  HMENU Handle() const noexcept { return menu_; }
  HWND Owner() const noexcept { return owner_; }
  // The command id of the first item with that name, 0 when none.
  UINT CommandOf(std::wstring_view name) const noexcept;

 private:
  friend bool DispatchPopupMenuCommand(HWND, UINT, WPARAM) noexcept;
  struct Command {
    UINT id;
    std::wstring name;
  };
  HMENU Build(const std::vector<MenuItemSpec>& items, HMODULE resources, int depth);
  HBITMAP ImageBitmap(int index);

  HWND owner_;
  int tag_;
  Click click_;
  HMENU menu_ = nullptr;
  HIMAGELIST images_ = nullptr;
  std::vector<Command> commands_;
  std::vector<HBITMAP> bitmaps_;  // owned, freed with the menu
};

// WM_COMMAND of an item of a live popup menu owned by `owner` runs the
// item's click; true when the message was one.
bool DispatchPopupMenuCommand(HWND owner, UINT msg, WPARAM wparam) noexcept;

}  // namespace vm::framework
