#include "common/mapped_memory.h"

#include <cstdint>

namespace vm {
namespace {

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kWritable =
    PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

bool RegionAllows(const MEMORY_BASIC_INFORMATION& info, PageAccess access) {
  if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
  return (info.Protect & (access == PageAccess::ReadWrite ? kWritable : kReadable)) != 0;
}

}  // namespace

bool PagesAllow(const void* address, std::size_t size, PageAccess access) noexcept {
  if (address == nullptr) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  if (size > UINTPTR_MAX - start) return false;
  const std::uintptr_t end = start + size;
  std::uintptr_t at = start;
  while (at < end) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) != sizeof info) {
      return false;
    }
    if (!RegionAllows(info, access)) return false;
    const std::uintptr_t next =
        reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (next <= at) return false;
    at = next;
  }
  return true;
}

bool GuardedCopy(const void* address, void* out, std::size_t size) noexcept {
  if (address == nullptr || out == nullptr) return false;
  if (size == 0) return true;
  // The pages are checked first (Wine's ReadProcessMemory on its own process
  // copies even from reserved pages); the copy itself then goes through
  // ReadProcessMemory, which on Windows fails cleanly instead of faulting if
  // another thread frees the memory between the check and the copy.
  if (!PagesAllow(address, size, PageAccess::Read)) return false;
  SIZE_T copied = 0;
  return ReadProcessMemory(GetCurrentProcess(), address, out, size, &copied) && copied == size;
}

std::size_t UsableViewSize(const void* view, PageAccess access) noexcept {
  MEMORY_BASIC_INFORMATION info{};
  if (view == nullptr || VirtualQuery(view, &info, sizeof info) != sizeof info) return 0;
  if (!RegionAllows(info, access)) return 0;
  const auto end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
  const auto at = reinterpret_cast<std::uintptr_t>(view);
  return end > at ? end - at : 0;
}

}  // namespace vm
