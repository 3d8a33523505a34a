/*
 * Reads memory through vm::GuardedCopy, so a bad address makes the read report failure instead of
 * faulting.
 */
#include "hooklib/actions/guarded_read.h"

#include "common/mapped_memory.h"

namespace vm::actions {

bool GuardedCopy(const void* address, void* out, std::size_t size) noexcept {
  return vm::GuardedCopy(address, out, size);
}

std::optional<std::uintptr_t> GuardedWord(const void* address) noexcept {
  std::uintptr_t word = 0;
  if (!GuardedCopy(address, &word, sizeof word)) return std::nullopt;
  return word;
}

std::optional<std::uintptr_t> GuardedWordAt(std::uintptr_t base, std::size_t offset) noexcept {
  // A zero base is refused, and so is an offset that would wrap base + offset past UINTPTR_MAX.
  if (base == 0 || offset > UINTPTR_MAX - base) return std::nullopt;
  return GuardedWord(reinterpret_cast<const void*>(base + offset));
}

}  // namespace vm::actions
