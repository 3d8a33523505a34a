// The dock trace writes into a mapping any process of the session may have
// made: a header that claims more room than the mapping has must not make a
// writer go past the end of its view.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "common/dock_trace.h"
#include "common/unique_handle.h"

namespace vm {
namespace {

// One page, whose header claims a million records: the writers' only bound
// is what the view really holds. A process opens the trace once, at its
// first note, so this is the one trace of this test program.
TEST(DockTrace, WritesOnlyWhatTheViewHoldsWhateverTheHeaderClaims) {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const DWORD size = system.dwPageSize;
  UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                          kDockTraceMappingName));
  ASSERT_TRUE(mapping);
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS))
      << "another process of the session holds the trace";
  UniqueMapView view(MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size));
  ASSERT_TRUE(view);
  auto* header = static_cast<DockTraceHeader*>(view.get());
  header->capacity = 1000000;
  header->magic = kDockTraceMagic;

  const std::size_t room = (size - sizeof(DockTraceHeader)) / sizeof(DockTraceRecord);
  const HWND window = reinterpret_cast<HWND>(std::uintptr_t{0x1234});
  for (std::size_t i = 0; i < room + 50; ++i) NoteDockStep(DockStep::Hidden, window);

  EXPECT_EQ(static_cast<std::size_t>(header->count), room + 50);
  const auto* records = reinterpret_cast<const DockTraceRecord*>(header + 1);
  std::int64_t before = 0;
  for (std::size_t i = 0; i < room; ++i) {
    EXPECT_EQ(records[i].step, static_cast<std::uint32_t>(DockStep::Hidden)) << i;
    EXPECT_EQ(records[i].window, 0x1234u) << i;
    EXPECT_EQ(records[i].process, GetCurrentProcessId()) << i;
    EXPECT_GE(records[i].ticks, before) << i;
    before = records[i].ticks;
  }
}

}  // namespace
}  // namespace vm
