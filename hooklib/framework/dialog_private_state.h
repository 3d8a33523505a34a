#pragma once
// Reading the folder a common file dialog's user confirmed with OK out of
// the dialog's private state. That state is another module's undocumented
// data: the words at fixed offsets are read only through guarded copies and
// every candidate is checked before it is used, so that a dialog of another
// build (or a window that merely looks like one) gives no folder instead of
// a crash.
#include <windows.h>
#include <shtypes.h>

#include <cstdint>
#include <memory>

namespace vm::framework {

struct IdListDeleter {
  void operator()(ITEMIDLIST* list) const noexcept { CoTaskMemFree(list); }
};
using IdListPtr = std::unique_ptr<ITEMIDLIST, IdListDeleter>;

// The largest item ID list accepted from anywhere (a 16-bit size field
// cannot describe more).
inline constexpr std::size_t kMaxIdListBytes = 64 * 1024;

// The size of the item ID list at `list` with its terminator, walking only
// inside [list, list + limit); 0 when no terminator lies within the limit or
// an item size is 1. The memory is our own (already readable).
std::size_t IdListSizeWithin(const ITEMIDLIST* list, std::size_t limit) noexcept;

// A copy of the item ID list at `address`, every byte read through a
// guarded copy; null when the list is unreadable, malformed or larger than
// kMaxIdListBytes.
IdListPtr CopyGuardedIdList(std::uintptr_t address) noexcept;

// True when `address` plausibly holds a COM object of this process: the
// object and its table of operations are readable, and the three IUnknown
// operations point into executable image memory. Only then may the caller
// QueryInterface it.
bool LooksLikeComObject(std::uintptr_t address) noexcept;

// The words behind one dialog: DWLP_USER (pre-Vista dialogs) and
// GWLP_USERDATA (newer ones).
struct DialogPrivateState {
  std::uintptr_t old_ui = 0;
  std::uintptr_t new_ui = 0;
};

// The folder confirmed in `dialog`: the first row whose back pointer names
// the dialog gives the item (later rows are not tried). Null when no row
// holds or the item does not check out.
IdListPtr ReadConfirmedFolder(HWND dialog, const DialogPrivateState& state,
                              bool windows7_or_later) noexcept;

}  // namespace vm::framework
