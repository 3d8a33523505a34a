// libFuzzer target: the container's tab file, read after a crash from
// whatever lies on disk. Nothing may be read outside the input (an
// exact-size heap block, so ASan sees a byte past it), a taken file holds
// only what the reader promises (item ID lists, active tabs in range), and
// writing what was read gives a file that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "common/crc32.h"
#include "common/value_list.h"
#include "container/tab_file.h"

namespace {

#define CHECK(cond)            \
  do {                         \
    if (!(cond)) std::abort(); \
  } while (0)

void CheckTaken(const vm::container::TabFileContent& content) {
  using namespace vm::container;
  CHECK(content.containers.size() <= kMaxContainers);
  for (const RememberedContainer& c : content.containers) {
    CHECK(c.tabs.size() <= kMaxTabsPerContainer && c.closed.size() <= kMaxClosedTabs);
    if (c.tabs.empty()) {
      CHECK(c.active == -1);
    } else {
      CHECK(c.active >= 0 && static_cast<std::size_t>(c.active) < c.tabs.size());
    }
    CHECK(c.placement.right > c.placement.left && c.placement.bottom > c.placement.top);
    for (const RememberedFolder& f : c.tabs) CHECK(IsItemIdList(f.id_list));
    for (const ClosedTab& t : c.closed) CHECK(IsItemIdList(t.folder.id_list) && t.position >= 0);
  }
}

void ReadAndCheck(std::string_view bytes) {
  using namespace vm::container;
  const TabFileReadResult read = ReadTabFile(bytes);
  if (const auto* refusal = std::get_if<TabFileRefusal>(&read)) {
    CHECK(!refusal->reason.empty());
    return;
  }
  const auto& content = std::get<TabFileContent>(read);
  CheckTaken(content);
  const std::string again = WriteTabFile(content);
  const TabFileReadResult reread = ReadTabFile(again);
  CHECK(std::holds_alternative<TabFileContent>(reread));
  CHECK(std::get<TabFileContent>(reread) == content);
  // The writer is the only source of files the reader takes: same bytes.
  CHECK(again == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ReadAndCheck(bytes);
  // Mutations almost never keep the checksum right, which would leave every
  // field behind it unexplored: the input again with a checksum that fits.
  std::string sealed(bytes);
  vm::ValueListWriter checksum;
  checksum.AddUInt(vm::Crc32(sealed.data(), sealed.size()));
  sealed += checksum.bytes();
  ReadAndCheck(sealed);
  return 0;
}
