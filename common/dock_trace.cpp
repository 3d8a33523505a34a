#include "common/dock_trace.h"

#include <cstddef>

#include "common/mapped_memory.h"
#include "common/unique_handle.h"

namespace vm {
namespace {

// The view of the benchmark's mapping, opened once per process at the first
// note; null (and never looked for again) when there was none.
class TraceView {
 public:
  TraceView() noexcept {
    UniqueHandle mapping(
        OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, kDockTraceMappingName));
    if (!mapping) return;
    view_.reset(MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    const std::size_t usable = UsableViewSize(view_.get(), PageAccess::ReadWrite);
    if (usable < sizeof(DockTraceHeader)) return;
    auto* header = static_cast<DockTraceHeader*>(view_.get());
    if (header->magic != kDockTraceMagic) return;
    // The header's capacity is only believed as far as the view holds it.
    const std::size_t room = (usable - sizeof(DockTraceHeader)) / sizeof(DockTraceRecord);
    capacity_ = header->capacity < room ? header->capacity : static_cast<std::uint32_t>(room);
    header_ = header;
  }

  void Note(DockStep step, HWND window) noexcept {
    if (header_ == nullptr) return;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const LONG claimed = InterlockedIncrement(&header_->count) - 1;
    if (claimed < 0 || static_cast<std::uint32_t>(claimed) >= capacity_) return;
    auto* record = reinterpret_cast<DockTraceRecord*>(header_ + 1) + claimed;
    record->ticks = now.QuadPart;
    record->window = reinterpret_cast<std::uintptr_t>(window);
    record->process = GetCurrentProcessId();
    MemoryBarrier();
    record->step = static_cast<std::uint32_t>(step);
  }

 private:
  UniqueMapView view_;
  DockTraceHeader* header_ = nullptr;
  std::uint32_t capacity_ = 0;
};

}  // namespace

void NoteDockStep(DockStep step, HWND window) noexcept {
  static TraceView view;
  view.Note(step, window);
}

}  // namespace vm
