/*
 * Builds Win32 popup menus from a menu spec, shows them modally and routes the chosen item back to
 * a click callback. The constructor fills an image list from resource bitmaps, builds the menu
 * tree recursively with process-wide command ids for plain items, and registers the menu in a
 * global list guarded by an SRW lock. Show tracks the menu with TPM_RETURNCMD and posts the chosen
 * id to the owner as WM_COMMAND. The owner's procedure then calls DispatchPopupMenuCommand, which
 * finds the id among that owner's live menus and runs the click outside the lock. The destructor
 * unregisters the menu before freeing its handles.
 */
#include "hooklib/framework/popup_menu.h"

#include <algorithm>
#include <atomic>

#include "common/boundary.h"
#include "common/srw_lock.h"
#include "common/text_conversion.h"

namespace vm::framework {
namespace {

// The live menus of the process. Command ids are unique among them, so that
// menus of several actions owned by one service window never mix.
SRWLOCK g_menus_lock = SRWLOCK_INIT;
std::vector<PopupMenu*>& Menus() {
  static auto* menus = new std::vector<PopupMenu*>();  // never destroyed: used at exit
  return *menus;
}
// Counter behind NextCommandId; atomic, so menus built on different threads draw distinct counter
// values.
std::atomic<UINT> g_next_id{0};

// Maps the counter into 1..0xEFFF: counter 0 gives 1, 0xEFFE gives 0xEFFF, and 0xEFFF starts again
// at 1.
UINT NextCommandId() {
  // WM_COMMAND carries 16 bits; 0 means "nothing chosen".
  return g_next_id.fetch_add(1) % 0xEFFF + 1;
}

// find returns npos when there is no NUL, so min keeps the whole text; bytes "Ab\0x" give L"Ab".
std::wstring AnsiText(const std::vector<std::uint8_t>& bytes) {
  std::wstring out =
      FromAnsi(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // A caption ends at its first NUL, as a menu shows it.
  out.resize(std::min(out.size(), out.find(L'\0')));
  return out;
}

// Null for a missing module or an empty name, so items without a res_name fall through to the
// image list.
HBITMAP LoadResourceBitmap(HMODULE module, const std::wstring& name) {
  if (module == nullptr || name.empty()) return nullptr;
  return static_cast<HBITMAP>(
      LoadImageW(module, name.c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

}  // namespace

// The image list is made only when both sizes are positive. Each named bitmap is added masked by
// its colour, or unmasked when it carries kNoMaskColor. It is then deleted, because the list keeps
// its own copy.
PopupMenu::PopupMenu(HWND owner, const MenuSpec& spec, int tag, Click click, HMODULE resources)
    : owner_(owner), tag_(tag), click_(std::move(click)) {
  if (spec.image_list && spec.image_list->width > 0 && spec.image_list->height > 0) {
    const ImageListSpec& il = *spec.image_list;
    images_ = ImageList_Create(il.width, il.height, ILC_COLOR32 | ILC_MASK,
                               static_cast<int>(il.bitmaps.size()), 4);
    for (const auto& [name, mask] : il.bitmaps) {
      HBITMAP bmp = LoadResourceBitmap(resources, name);
      // When the list could not be made, every loaded bitmap is still freed and skipped.
      if (bmp == nullptr || images_ == nullptr) {
        if (bmp) DeleteObject(bmp);
        continue;
      }
      if (mask == kNoMaskColor) {
        ImageList_Add(images_, bmp, nullptr);
      } else {
        ImageList_AddMasked(images_, bmp, static_cast<COLORREF>(mask));
      }
      DeleteObject(bmp);
    }
  }
  // Ids are handed out during Build, before the menu enters the global list, so dispatch never
  // sees a half-filled commands_.
  menu_ = Build(spec.items, resources, 0);
  ExclusiveLock lock(g_menus_lock);
  Menus().push_back(this);
}

// Leaves the global list first, under the exclusive lock, so a dispatch on another thread no
// longer reaches this object while its handles are freed.
PopupMenu::~PopupMenu() {
  {
    ExclusiveLock lock(g_menus_lock);
    auto& menus = Menus();
    menus.erase(std::remove(menus.begin(), menus.end(), this), menus.end());
  }
  if (menu_) DestroyMenu(menu_);  // submenus go with it
  for (HBITMAP b : bitmaps_) DeleteObject(b);
  if (images_) ImageList_Destroy(images_);
}

// Renders one image-list entry into a new top-down 32-bit DIB section (negative height) of the
// list's icon size, drawn transparently. Returns null for no list or an index out of range. The
// caller owns the bitmap.
HBITMAP PopupMenu::ImageBitmap(int index) {
  int w = 0;
  int h = 0;
  if (images_ == nullptr || index < 0 || index >= ImageList_GetImageCount(images_) ||
      !ImageList_GetIconSize(images_, &w, &h)) {
    return nullptr;
  }
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bmp != nullptr) {
    HGDIOBJ old = SelectObject(dc, bmp);
    ImageList_Draw(images_, index, dc, 0, 0, ILD_TRANSPARENT);
    SelectObject(dc, old);
  }
  DeleteDC(dc);
  return bmp;
}

// Hidden items are skipped without using a position, so insert positions stay contiguous. Every
// bitmap made here goes into bitmaps_ and is freed by the destructor, not by DestroyMenu.
HMENU PopupMenu::Build(const std::vector<MenuItemSpec>& items, HMODULE resources, int depth) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  UINT position = 0;
  for (const MenuItemSpec& item : items) {
    if (!item.visible) continue;
    // A hex caption, when present, wins over the plain caption.
    std::wstring caption = item.hex_caption ? AnsiText(*item.hex_caption) : item.caption;
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof(mi);
    mi.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID;
    mi.fType = item.separator ? MFT_SEPARATOR : MFT_STRING;
    if (item.menu_break == MenuBreak::Column) mi.fType |= MFT_MENUBREAK;
    if (item.menu_break == MenuBreak::ColumnWithLine) mi.fType |= MFT_MENUBARBREAK;
    mi.fState = (item.enabled ? MFS_ENABLED : MFS_DISABLED) | (item.checked ? MFS_CHECKED : 0);
    if (!item.separator) {
      mi.fMask |= MIIM_STRING;
      // caption lives until InsertMenuItemW has copied the text at the end of this iteration.
      mi.dwTypeData = caption.data();
    }
    // With a kMaxMenuNesting of 3, items at depths 0 and 1 get submenus. A submenu item at depth 2
    // gets neither a submenu nor a command id, so it cannot be chosen.
    if (item.has_submenu && depth + 1 < kMaxMenuNesting) {
      mi.fMask |= MIIM_SUBMENU;
      mi.hSubMenu = Build(item.items, resources, depth + 1);
    } else if (!item.separator && !item.has_submenu) {
      // Only plain items get an id. Items sharing a name each get their own id, and CommandOf
      // answers the first.
      mi.wID = NextCommandId();
      commands_.push_back({mi.wID, item.name});
    }
    HBITMAP bitmap = LoadResourceBitmap(resources, item.res_name);
    // A resource bitmap found by name wins; otherwise the image-list entry at image_index is used,
    // which is null for a negative index.
    if (bitmap == nullptr) bitmap = ImageBitmap(item.image_index);
    if (bitmap != nullptr) {
      bitmaps_.push_back(bitmap);
      mi.fMask |= MIIM_BITMAP;
      mi.hbmpItem = bitmap;
    }
    InsertMenuItemW(menu, position++, TRUE, &mi);
  }
  return menu;
}

UINT PopupMenu::CommandOf(std::wstring_view name) const noexcept {
  for (const Command& c : commands_) {
    if (c.name == name) return c.id;
  }
  return 0;
}

// The first attempt uses the owner. If it fails with an error and the fallback window belongs to
// this thread, the menu is tracked again with that window.
bool PopupMenu::Show(POINT at, HWND fallback_owner) noexcept {
  if (menu_ == nullptr) return false;
  constexpr UINT kFlags = TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY;
  // Clearing the error first tells a zero return apart: error 0 means the menu was dismissed,
  // anything else means failure.
  SetLastError(0);
  BOOL chosen = TrackPopupMenuEx(menu_, kFlags, at.x, at.y, owner_, nullptr);
  if (chosen == 0 && GetLastError() != 0 && fallback_owner != nullptr &&
      GetWindowThreadProcessId(fallback_owner, nullptr) == GetCurrentThreadId()) {
    SetLastError(0);
    chosen = TrackPopupMenuEx(menu_, kFlags, at.x, at.y, fallback_owner, nullptr);
  }
  if (chosen == 0) return GetLastError() == 0;  // closed without a choice
  // The click runs once the menu's own loop is over, from the owner's
  // message queue.
  PostMessageW(owner_, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(chosen), 0), 0);
  return true;
}

// Only WM_COMMAND with notification code 0 is considered. The click, name and tag are copied under
// the shared lock and the click runs unlocked, so it may destroy menus (exclusive lock) without
// deadlock. If several menus of the owner hold the id, the last match wins.
bool DispatchPopupMenuCommand(HWND owner, UINT msg, WPARAM wparam) noexcept {
  if (msg != WM_COMMAND || HIWORD(wparam) != 0) return false;
  const UINT id = LOWORD(wparam);
  PopupMenu::Click click;
  std::wstring name;
  int tag = 0;
  {
    SharedLock lock(g_menus_lock);
    try {
      for (PopupMenu* menu : Menus()) {
        if (menu->owner_ != owner) continue;
        for (const auto& c : menu->commands_) {
          if (c.id == id) {
            click = menu->click_;
            name = c.name;
            tag = menu->tag_;
          }
        }
      }
    } catch (...) {
      LogCaught("DispatchPopupMenuCommand");
    }
  }
  if (!click) return false;
  // The click may close the menu: it works on copies.
  try {
    click(name, tag);
  } catch (...) {
    LogCaught("DispatchPopupMenuCommand");
  }
  return true;
}

}  // namespace vm::framework
