#include "container/tab_file_store.h"

#include <windows.h>

#include <variant>

#include "common/event_log.h"
#include "common/text_conversion.h"
#include "common/unique_handle.h"

namespace vm::container {
namespace {

constexpr wchar_t kLogSource[] = L"TabbedContainer64";
constexpr wchar_t kLogClass[] = L"TTabFile";

// The whole file, or no value when it is missing, unreadable or larger than
// any tab file (the reader would refuse it anyway; reading it would only
// cost memory).
std::optional<std::string> ReadWholeFile(const std::wstring& path, DWORD& error) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = GetLastError();
    return std::nullopt;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
      static_cast<unsigned long long>(size.QuadPart) > kMaxTabFileSize) {
    error = ERROR_FILE_TOO_LARGE;
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!bytes.empty() &&
      (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
       read != bytes.size())) {
    error = GetLastError();
    return std::nullopt;
  }
  return bytes;
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    return false;
  }
  // On the disk before the rename makes it the file: otherwise a power loss
  // could leave the new name on bytes never written.
  return FlushFileBuffers(file.get()) != FALSE;
}

}  // namespace

std::wstring TabFileStore::PathIn(const std::wstring& config_folder) {
  return config_folder.empty() ? std::wstring() : config_folder + kTabFileName;
}

bool TabFileStore::Save(const TabFileContent& content) const noexcept {
  if (path_.empty()) return false;
  try {
    const std::wstring fresh = NewPath();
    if (!WriteWholeFile(fresh, WriteTabFile(content))) {
      eventlog::LogEvent(kLogSource, kLogClass, L"WriteTabFile", fresh, false);
      DeleteFileW(fresh.c_str());
      return false;
    }
    // The old file becomes the previous version in the same step; the first
    // time there is no old file to keep.
    if (ReplaceFileW(path_.c_str(), fresh.c_str(), PreviousPath().c_str(),
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
      return true;
    }
    const DWORD error = GetLastError();
    if (GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES &&
        MoveFileExW(fresh.c_str(), path_.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    eventlog::LogEvent(kLogSource, kLogClass, L"ReplaceTabFile", path_, false, error);
    return false;
  } catch (const std::exception&) {
    eventlog::LogEvent(kLogSource, kLogClass, L"WriteTabFile", L"out of memory", false,
                       ERROR_OUTOFMEMORY);
    return false;
  }
}

std::optional<TabFileContent> TabFileStore::Load() const noexcept {
  if (path_.empty()) return std::nullopt;
  try {
    // A save ended between its two renames (the old file already the
    // previous version, the new one not yet in its place) leaves no file
    // but a whole new one: that is the newest version then. A new file cut
    // short does not read and is passed over; beside a file it is a save
    // that never finished, older news than the file.
    bool file_missing = false;
    for (const std::wstring& path : {path_, NewPath(), PreviousPath()}) {
      if (path == NewPath() && !file_missing) continue;
      DWORD error = 0;
      const std::optional<std::string> bytes = ReadWholeFile(path, error);
      if (!bytes) {
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        if (path == path_) file_missing = missing;
        if (!missing) {
          eventlog::LogEvent(kLogSource, kLogClass, L"ReadTabFile", path, false, error);
        }
        continue;
      }
      TabFileReadResult read = ReadTabFile(*bytes);
      if (auto* content = std::get_if<TabFileContent>(&read)) return std::move(*content);
      eventlog::LogEvent(kLogSource, kLogClass, L"ReadTabFile",
                         path + L": refused, " + FromAnsi(std::get<TabFileRefusal>(read).reason),
                         false, ERROR_INVALID_DATA);
    }
  } catch (const std::exception&) {
    eventlog::LogEvent(kLogSource, kLogClass, L"ReadTabFile", L"out of memory", false,
                       ERROR_OUTOFMEMORY);
  }
  return std::nullopt;
}

}  // namespace vm::container
