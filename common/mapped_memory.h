#pragma once
// Checks on memory another process decides about: a view of a named mapping
// any process of the session may have made first. A section made with
// SEC_RESERVE maps without complaint, but its pages are only reserved, and
// the first read or write of one faults inside whichever process touches it
// (explorer.exe among them). Pages of a section, once committed, stay
// committed for as long as the view lives, so one check before the first
// use is enough.
#include <windows.h>

#include <cstddef>

namespace vm {

enum class PageAccess { Read, ReadWrite };

// True when every page of [address, address + size) is committed, allows
// `access` and is neither a guard nor a no-access page.
bool PagesAllow(const void* address, std::size_t size, PageAccess access) noexcept;

// Copies `size` bytes from `address` when every one of them is readable;
// false (nothing promised about `out`) otherwise.
bool GuardedCopy(const void* address, void* out, std::size_t size) noexcept;

// What a view of a named mapping really offers from its start: the bytes of
// its first region when they are committed with `access`, else 0. A mapping
// someone else made may be smaller than we asked for, or reserved only.
std::size_t UsableViewSize(const void* view, PageAccess access) noexcept;

}  // namespace vm
