#pragma once
// Files and folders of a test run: a fresh folder under the temporary
// folder, writing a file whole, and reading a file another process may still
// be writing.
#include <windows.h>

#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "tests/support/child_process.h"

namespace vm::test {

// A new folder under the temporary folder, named after `stem` and unique to
// this run (no trailing backslash).
inline std::wstring NewTempFolder(const wchar_t* stem) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + UniqueName(stem);
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// The whole file; empty when it cannot be opened. Shares writing, so a log
// that its writer holds open can be read.
inline std::string ReadWholeFile(const std::wstring& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  std::string all;
  if (!file) return all;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    all.append(buffer, read);
  }
  return all;
}

// Replaces the file with `bytes`; false when it cannot be written whole.
inline bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file &&
         WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// The file's complete lines (each ended by CRLF); a last line still being
// written, with no CRLF yet, is left out.
inline std::vector<std::string> ReadLines(const std::wstring& path) {
  const std::string all = ReadWholeFile(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(all.substr(start, end - start));
  }
  return lines;
}

}  // namespace vm::test
