/*
 * Decides whether a folder named in shared memory may supply the regular-expression library and
 * the container program. A folder is vouched for only when it is a drive-letter path without "..",
 * holds the hook host as a file, and holds a hook library whose CRC-32 equals that of the module
 * running here. IsVouchedProductFolder gathers these facts and VouchesForFolder judges them.
 * StartsContainerFrom compares a command line's program with the container's expected path. A test
 * check, once stored, replaces the whole live check.
 */
#include "hooklib/app/product_folder.h"

#include <atomic>
#include <vector>

#include "common/boundary.h"
#include "common/crc32.h"
#include "common/names.h"
#include "common/unique_handle.h"
#include "hooklib/core/library_state.h"

namespace vm::hooklib {
namespace {

// Null means the live check runs. A test stores a replacement, and the atomic load sees it whole
// even from another thread.
std::atomic<FolderCheck> g_check{nullptr};

std::optional<std::uint32_t> FileCrc32(const std::wstring& path) {
  // The file is read in 64 KiB blocks, each fed to the running CRC, and a zero-byte read ends the
  // loop at end of file. A failed open or read gives no value, and a missing CRC never vouches for
  // a folder.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so both are tested.
  if (!file || file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<char> block(1 << 16);
  std::uint32_t state = kCrc32Init;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), block.data(), static_cast<DWORD>(block.size()), &read, nullptr)) {
      return std::nullopt;
    }
    if (read == 0) break;
    state = Crc32Update(state, block.data(), read);
  }
  return Crc32Final(state);
}

std::wstring WithBackslash(std::wstring_view folder) {
  std::wstring out(folder);
  // A separator is added only when missing: "C:\P" becomes "C:\P\", while "C:\P\" and "C:/P/" stay
  // as they are, and an empty folder stays empty.
  if (!out.empty() && out.back() != L'\\' && out.back() != L'/') out += L'\\';
  return out;
}

// Only an "X:\" prefix passes. "\\server\share" and "\\?\C:\..." fail at the first character, and
// "C:relative" fails at the third.
bool IsLocalPath(std::wstring_view path) {
  return path.size() >= 3 &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
         path[1] == L':' && path[2] == L'\\';
}

// The bytes of the library running here, read once.
std::optional<std::uint32_t> OwnLibraryCrc() {
  // The function-local static is computed on the first call, and the language runs the initialiser
  // only once even with concurrent callers. A failure is kept as no value as well.
  static const std::optional<std::uint32_t> crc = []() -> std::optional<std::uint32_t> {
    wchar_t path[MAX_PATH * 2] = {};
    const DWORD n = GetModuleFileNameW(LibraryModule(), path, static_cast<DWORD>(std::size(path)));
    // A result equal to the buffer size means the path was cut off, so no file is read from it.
    if (n == 0 || n >= std::size(path)) return std::nullopt;
    return FileCrc32(path);
  }();
  return crc;
}

bool SameText(std::wstring_view a, std::wstring_view b) {
  // The comparison is ordinal and ignores case, with no locale involved. Lengths are passed, so
  // the views need no terminator.
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool VouchesForFolder(const ProductFolderFacts& facts) noexcept {
  // Every fact is required: a CRC that could not be read on either side fails the check before any
  // comparison.
  return facts.local_path && facts.has_hook_host && facts.library_crc && facts.own_crc &&
         *facts.library_crc == *facts.own_crc;
}

bool IsVouchedProductFolder(std::wstring_view folder) noexcept {
  try {
    if (FolderCheck check = g_check.load()) return check(folder);
    const std::wstring base = WithBackslash(folder);
    ProductFolderFacts facts;
    // A path with ".." anywhere counts as not local, so "C:\P\..\Q" fails here.
    facts.local_path = IsLocalPath(base) && base.find(L"..") == std::wstring::npos;
    if (!facts.local_path) return false;
    const DWORD host = GetFileAttributesW((base + names::kHookHostExe).c_str());
    // The hook host must exist as a file; a directory with that name does not count.
    facts.has_hook_host = host != INVALID_FILE_ATTRIBUTES && (host & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (!facts.has_hook_host) return false;
    facts.library_crc = FileCrc32(base + names::kHookLibraryDll);
    facts.own_crc = OwnLibraryCrc();
    return VouchesForFolder(facts);
  } catch (...) {
    return LogCaught("IsVouchedProductFolder", false);
  }
}

bool StartsContainerFrom(std::wstring_view command_line, std::wstring_view folder) noexcept {
  try {
    if (folder.empty()) return false;
    // The program is the first word, in quotes when it holds blanks.
    std::wstring_view program;
    // A quoted program runs to the next quote, and a missing closing quote fails the check. An
    // unquoted one runs to the first blank or tab, so "C:\P\c.exe -x" gives "C:\P\c.exe".
    if (!command_line.empty() && command_line.front() == L'"') {
      const std::size_t end = command_line.find(L'"', 1);
      if (end == std::wstring_view::npos) return false;
      program = command_line.substr(1, end - 1);
    } else {
      program = command_line.substr(0, command_line.find_first_of(L" \t"));
    }
    const std::wstring expected = WithBackslash(folder) + names::kContainerExe;
    // The whole path must equal the folder plus the container's file name, ignoring case, so a
    // different folder or file name fails.
    return program.find(L"..") == std::wstring_view::npos && SameText(program, expected);
  } catch (...) {
    return LogCaught("StartsContainerFrom", false);
  }
}

void SetProductFolderCheckForTest(FolderCheck check) noexcept { g_check.store(check); }

}  // namespace vm::hooklib
