#pragma once
// Where the tab file lives and how it is replaced. A write goes to a new
// file beside the old one, is flushed to the disk, and only then takes the
// old file's name; the old file stays as the previous version. A crash or a
// power loss in the middle leaves either version whole, and the reader takes
// the newest one that reads (container/tab_file.h).
#include <optional>
#include <string>

#include "container/tab_file.h"

namespace vm::container {

inline constexpr wchar_t kTabFileName[] = L"FoliantTabs.dat";

class TabFileStore {
 public:
  // `path` is the tab file's whole path; empty keeps nothing.
  explicit TabFileStore(std::wstring path) : path_(std::move(path)) {}

  // The tab file in the configuration folder (ending in a backslash); empty
  // when the folder is.
  static std::wstring PathIn(const std::wstring& config_folder);

  const std::wstring& path() const { return path_; }
  std::wstring PreviousPath() const { return path_ + L".previous"; }
  std::wstring NewPath() const { return path_ + L".new"; }

  // False when the file could not be replaced (logged); the last version
  // written stays.
  bool Save(const TabFileContent& content) const noexcept;

  // The newest version that reads whole: the file, else the previous
  // version. Each version refused is logged with its reason. No value when
  // neither exists or reads.
  std::optional<TabFileContent> Load() const noexcept;

 private:
  std::wstring path_;
};

}  // namespace vm::container
