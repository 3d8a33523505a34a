// Another process of the session makes our named mappings first, with pages
// that are only reserved (SEC_RESERVE) or with a size of its own. On Windows
// the first read or write of a reserved page faults inside whichever process
// touches it; Wine lets both through (see the notes on Wine), so these tests
// check the refusal itself: nothing of ours maps such a block and uses it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "common/container_protocol.h"
#include "common/control_program.h"
#include "common/mapped_memory.h"
#include "common/single_instance.h"
#include "common/unique_handle.h"
#include "hooklib/app/mapping_view.h"

namespace vm::test::hostile {
namespace {

// A mapping made the way a hostile process makes it: reserved, and only the
// first `committed` bytes (rounded up to pages) committed.
struct ReservedMapping {
  ReservedMapping(const std::wstring& name, DWORD size, SIZE_T committed = 0) {
    mapping.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, 0,
                                     size, name.c_str()));
    if (!mapping) return;
    view.reset(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (view && committed > 0) {
      VirtualAlloc(view.get(), committed, MEM_COMMIT, PAGE_READWRITE);
    }
  }
  UniqueHandle mapping;
  UniqueMapView view;
};

TEST(ReservedPages, TheChecksSeeWhatIsCommitted) {
  ReservedMapping m(L"Local\\vm_hostile_reserved_" + std::to_wstring(GetCurrentProcessId()), 16384,
                    4096);
  ASSERT_TRUE(m.view);
  const auto* base = static_cast<const char*>(m.view.get());
  EXPECT_TRUE(PagesAllow(base, 4096, PageAccess::ReadWrite));
  EXPECT_FALSE(PagesAllow(base, 4097, PageAccess::Read));
  EXPECT_FALSE(PagesAllow(base + 4096, 1, PageAccess::Read));
  EXPECT_EQ(UsableViewSize(base, PageAccess::ReadWrite), 4096u);
  EXPECT_EQ(UsableViewSize(base + 4096, PageAccess::Read), 0u);
  char out[8] = {};
  EXPECT_TRUE(GuardedCopy(base + 4088, out, 8));
  EXPECT_FALSE(GuardedCopy(base + 4090, out, 8));
  EXPECT_FALSE(PagesAllow(nullptr, 1, PageAccess::Read));
  EXPECT_FALSE(PagesAllow(base, SIZE_MAX, PageAccess::Read));
}

TEST(ReservedPages, TheLibraryRefusesAServiceBlockOrRuleTableItCannotRead) {
  {
    ReservedMapping block(control::kServiceBlockName, control::kServiceBlockSize);
    ASSERT_TRUE(block.view);
    EXPECT_EQ(hooklib::MappingView::OpenServiceBlock(), nullptr);
  }
  // A rule table whose size word is readable but whose body is only reserved.
  const std::uint32_t id = 0x7A5E0001u + GetCurrentProcessId();
  ReservedMapping table(control::RuleTableBlockName(id), 3 * 4096, 4096);
  ASSERT_TRUE(table.view);
  const std::uint32_t size = 3 * 4096;
  std::memcpy(table.view.get(), &size, 4);
  EXPECT_EQ(hooklib::MappingView::OpenRuleTable(id), nullptr);
  // The same table made committed is taken. (Wine keeps pages committed
  // through one view reserved in the others, so it is made anew.)
  const std::uint32_t good_id = id + 1;
  UniqueHandle good(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                       control::RuleTableBlockName(good_id).c_str()));
  ASSERT_TRUE(good);
  UniqueMapView good_view(MapViewOfFile(good.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_TRUE(good_view);
  std::memcpy(good_view.get(), &size, 4);
  const auto view = hooklib::MappingView::OpenRuleTable(good_id);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Bytes().size(), size);
}

TEST(ReservedPages, APathBufferMadeFirstBySomeoneElseIsRefused) {
  const HWND window =
      reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x5E0000) + GetCurrentProcessId() * 4);
  {
    // Committed and large enough, but not ours: the container would write
    // into whatever its maker later does with it.
    UniqueHandle planted(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            1 << 16, protocol::PathBufferName(window).c_str()));
    ASSERT_TRUE(planted);
    protocol::PathBuffer buffer(window);
    EXPECT_FALSE(buffer.Prepare(100));
    EXPECT_FALSE(buffer.Write("C:\\"));
  }
  {
    ReservedMapping planted(protocol::PathBufferName(window), 1 << 16);
    ASSERT_TRUE(planted.view);
    protocol::PathBuffer buffer(window);
    EXPECT_FALSE(buffer.Prepare(100));
  }
  // Once the name is free again, the buffer is made as usual.
  protocol::PathBuffer buffer(window);
  EXPECT_TRUE(buffer.Write("C:\\"));
  EXPECT_EQ(buffer.Read(), "C:\\");
}

TEST(ReservedPages, ASingleInstanceGuardItCannotReadIsNoOtherInstance) {
  const std::wstring id = L"vm_hostile_guard_" + std::to_wstring(GetCurrentProcessId());
  ReservedMapping planted(L"Local\\" + id, 4096);
  ASSERT_TRUE(planted.view);
  SingleAppInstance guard(id);
  // Its record cannot be read, so it names no running instance.
  EXPECT_FALSE(guard.CheckApp());
  EXPECT_FALSE(guard.AppAlreadyExist());
}

}  // namespace
}  // namespace vm::test::hostile
