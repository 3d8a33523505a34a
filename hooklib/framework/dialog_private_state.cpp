#include "hooklib/framework/dialog_private_state.h"

#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <cstring>

#include "common/boundary.h"
#include "hooklib/actions/guarded_read.h"

namespace vm::framework {
namespace {

using actions::GuardedCopy;
using actions::GuardedWordAt;
using Microsoft::WRL::ComPtr;

constexpr DWORD kExecutable =
    PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

bool IsCodeAddress(std::uintptr_t address) noexcept {
  if (address == 0) return false;
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) != sizeof info)
    return false;
  return info.State == MEM_COMMIT && info.Type == MEM_IMAGE && (info.Protect & kExecutable) != 0 &&
         (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

// The offsets of the rows, in the dialogs' private records.
struct Row {
  bool from_new_ui;   // Q (GWLP_USERDATA) rather than P (DWLP_USER)
  bool needs_win7;    // the row exists only from Windows 7 on
  std::size_t owner;  // where the record names its dialog window
  std::size_t item;   // where it keeps the confirmed folder
};
constexpr Row kRows[] = {
    {false, false, 64, 104},
    {true, true, 72, 48},
    {true, false, 80, 48},
    {true, false, 72, 40},
};

using GetIdListFromObject = HRESULT(WINAPI*)(IUnknown*, PIDLIST_ABSOLUTE*);

IdListPtr IdListOfShellItem(std::uintptr_t address) {
  if (!LooksLikeComObject(address)) return nullptr;
  auto* object = reinterpret_cast<IUnknown*>(address);
  ComPtr<IShellItem> item;
  if (FAILED(object->QueryInterface(IID_PPV_ARGS(&item))) || !item) return nullptr;
  // Looked up: it exists only from Vista on.
  HMODULE shell = GetModuleHandleW(L"shell32.dll");
  auto get = shell ? reinterpret_cast<GetIdListFromObject>(
                         reinterpret_cast<void*>(GetProcAddress(shell, "SHGetIDListFromObject")))
                   : nullptr;
  if (get == nullptr) return nullptr;
  PIDLIST_ABSOLUTE list = nullptr;
  if (FAILED(get(item.Get(), &list)) || list == nullptr) return nullptr;
  IdListPtr owned(list);
  // Our own allocation now, but still checked: a short or endless list
  // would mislead everyone after us.
  if (IdListSizeWithin(owned.get(), kMaxIdListBytes) == 0) return nullptr;
  return owned;
}

}  // namespace

std::size_t IdListSizeWithin(const ITEMIDLIST* list, std::size_t limit) noexcept {
  if (list == nullptr) return 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(list);
  std::size_t pos = 0;
  while (pos + 2 <= limit) {
    const std::size_t cb = bytes[pos] | (bytes[pos + 1] << 8);
    if (cb == 0) return pos + 2;
    if (cb < 2 || cb > limit - pos) return 0;
    pos += cb;
  }
  return 0;
}

IdListPtr CopyGuardedIdList(std::uintptr_t address) noexcept {
  if (address == 0) return nullptr;
  // Walk item by item, each size and each item read through a guarded copy,
  // into a growing copy of our own.
  std::size_t total = 0;
  for (;;) {
    std::uint16_t cb = 0;
    if (address > UINTPTR_MAX - total) return nullptr;
    if (!GuardedCopy(reinterpret_cast<const void*>(address + total), &cb, sizeof cb))
      return nullptr;
    if (cb == 0) break;
    if (cb < 2 || cb > kMaxIdListBytes - 2 - total) return nullptr;
    total += cb;
  }
  auto* copy = static_cast<std::uint8_t*>(CoTaskMemAlloc(total + 2));
  if (copy == nullptr) return nullptr;
  IdListPtr owned(reinterpret_cast<ITEMIDLIST*>(copy));
  if (total > 0 && !GuardedCopy(reinterpret_cast<const void*>(address), copy, total))
    return nullptr;
  copy[total] = 0;
  copy[total + 1] = 0;
  // The source may have changed between the walk and the copy.
  if (IdListSizeWithin(owned.get(), total + 2) != total + 2) return nullptr;
  return owned;
}

bool LooksLikeComObject(std::uintptr_t address) noexcept {
  if (address == 0 || address % alignof(void*) != 0) return false;
  const auto table = GuardedWordAt(address, 0);
  if (!table || *table == 0 || *table % alignof(void*) != 0) return false;
  for (std::size_t slot = 0; slot < 3; ++slot) {
    const auto operation = GuardedWordAt(*table, slot * sizeof(void*));
    if (!operation || !IsCodeAddress(*operation)) return false;
  }
  return true;
}

IdListPtr ReadConfirmedFolder(HWND dialog, const DialogPrivateState& state,
                              bool windows7_or_later) noexcept {
  try {
    const auto dialog_word = reinterpret_cast<std::uintptr_t>(dialog);
    for (const Row& row : kRows) {
      if (row.needs_win7 && !windows7_or_later) continue;
      const std::uintptr_t base = row.from_new_ui ? state.new_ui : state.old_ui;
      if (base == 0) continue;
      const auto owner = GuardedWordAt(base, row.owner);
      if (!owner || *owner != dialog_word) continue;
      // This row holds: it alone gives the item.
      const auto item = GuardedWordAt(base, row.item);
      if (!item || *item == 0) return nullptr;
      if (!row.from_new_ui || !windows7_or_later) return CopyGuardedIdList(*item);
      return IdListOfShellItem(*item);
    }
  } catch (...) {
    LogCaught("ReadConfirmedFolder");
  }
  return nullptr;
}

}  // namespace vm::framework
