#include "hooklib/app/mapping_view.h"

#include <cstring>

#include "common/boundary.h"
#include "common/control_program.h"
#include "common/mapped_memory.h"

namespace vm::hooklib {

MappingView::~MappingView() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
}

std::optional<std::uint32_t> MappingView::Read32(std::size_t offset) const noexcept {
  if (offset > size_ || size_ - offset < 4) return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, view_ + offset, 4);
  return value;
}

std::shared_ptr<const MappingView> MappingView::OpenServiceBlock() noexcept {
  try {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, control::kServiceBlockName);
    if (mapping == nullptr) return nullptr;
    // A mapping smaller than the layout fails here rather than at a read; one
    // whose pages are only reserved maps, and is refused before any read.
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, control::kServiceBlockSize);
    if (view != nullptr && !PagesAllow(view, control::kServiceBlockSize, PageAccess::Read)) {
      UnmapViewOfFile(view);
      view = nullptr;
    }
    if (view == nullptr) {
      CloseHandle(mapping);
      return nullptr;
    }
    return std::shared_ptr<const MappingView>(new MappingView(
        0, mapping, static_cast<const std::uint8_t*>(view), control::kServiceBlockSize));
  } catch (...) {
    return LogCaught("MappingView::OpenServiceBlock", nullptr);
  }
}

std::shared_ptr<const MappingView> MappingView::OpenRuleTable(std::uint32_t id) noexcept {
  if (id == 0) return nullptr;
  try {
    HANDLE mapping =
        OpenFileMappingW(FILE_MAP_READ, FALSE, control::RuleTableBlockName(id).c_str());
    if (mapping == nullptr) return nullptr;
    std::uint32_t size = 0;
    if (void* head = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4)) {
      if (!GuardedCopy(head, &size, 4)) size = 0;
      UnmapViewOfFile(head);
    }
    // A size the block does not have fails to map: the view is never larger
    // than the block, whatever the size word says later on. Reserved pages
    // inside it are refused before anything reads them.
    void* view = size >= 4 ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size) : nullptr;
    if (view != nullptr && !PagesAllow(view, size, PageAccess::Read)) {
      UnmapViewOfFile(view);
      view = nullptr;
    }
    if (view == nullptr) {
      CloseHandle(mapping);
      return nullptr;
    }
    return std::shared_ptr<const MappingView>(
        new MappingView(id, mapping, static_cast<const std::uint8_t*>(view), size));
  } catch (...) {
    return LogCaught("MappingView::OpenRuleTable", nullptr);
  }
}

}  // namespace vm::hooklib
