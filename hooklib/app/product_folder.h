#pragma once
// Which folder the library takes code from. The product folder reaches it
// through the service block, which any process of the session may have made
// or written, and the container program's path through the rule table: so
// "pcre64.dll" (loaded into every hooked process) and the container program
// (started by explorer.exe) come only from a folder our own components vouch
// for: one that holds our hook host and a hook library with the very bytes
// of the one running here. The library's own folder is no answer: staged,
// it is the temporary folder, where anyone can put a file.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vm::hooklib {

struct ProductFolderFacts {
  bool local_path = false;  // "X:\..." (not a share, a device path or a relative path)
  bool has_hook_host = false;
  std::optional<std::uint32_t> library_crc;  // of the folder's hook library, when readable
  std::optional<std::uint32_t> own_crc;      // of the library running here
};

bool VouchesForFolder(const ProductFolderFacts& facts) noexcept;

// The live facts of `folder` (with or without its final backslash), then
// the decision.
bool IsVouchedProductFolder(std::wstring_view folder) noexcept;

// Whether `command_line` starts our container program from `folder` (with
// its final backslash): the program's file name and folder both checked.
bool StartsContainerFrom(std::wstring_view command_line, std::wstring_view folder) noexcept;

// For tests of the library outside its DLL (its own bytes are then a test
// program's): replaces the check of a folder; null restores it.
using FolderCheck = bool (*)(std::wstring_view folder);
void SetProductFolderCheckForTest(FolderCheck check) noexcept;

}  // namespace vm::hooklib
