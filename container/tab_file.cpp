/*
 * Writes and reads the tab file as a value list: name, version and container count, then each
 * container's placement, tabs, active index and closed tabs, followed by a checksum item.
 * ReadTabFile checks the size, the name and the version, then the checksum over the body, and only
 * then parses the body with Reader. Reader stops at the first failure and keeps its reason, so
 * each refusal names the first bad field. Each count, ID list and name length is checked against a
 * limit before it is used.
 */
#include "container/tab_file.h"

#include <optional>
#include <utility>

#include "common/crc32.h"
#include "common/value_list.h"

namespace vm::container {
namespace {

// The checksum item closes the file: a count of 4 and the CRC-32 of every
// byte before the item.
constexpr std::size_t kChecksumItemSize = 8;

// Reads the bytes in a fixed order whatever the host's byte order: {4, 0, 0, 0} gives 4.
std::uint32_t LoadLittleEndian(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// A view of the same bytes, not a copy, because the writer takes character data.
std::string_view AsChars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void WriteFolder(ValueListWriter& writer, const RememberedFolder& folder) {
  writer.AddBytes(AsChars(folder.id_list));
  writer.AddWide(folder.name);
}

// Reads the fields in file order; the first failure names itself and ends
// the read, so a refusal always says what was wrong first.
class Reader {
 public:
  explicit Reader(std::string_view body) : values_(body) {}

  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }
  bool AtEnd() const { return values_.AtEnd(); }

  // Once a read has failed, every later read returns nothing without touching the input, so a
  // chain of reads needs no check after each step.
  std::optional<std::int32_t> Int(const char* what) {
    if (failed()) return std::nullopt;
    auto value = values_.ReadInt();
    if (!value) Fail(std::string("truncated or malformed ") + what);
    return value;
  }

  // A count of items that follow, within `limit`.
  std::optional<std::size_t> Count(const char* what, std::size_t limit) {
    const auto value = Int(what);
    if (!value) return std::nullopt;
    // Negative values are checked before the cast, which would turn them into huge sizes.
    if (*value < 0 || static_cast<std::size_t>(*value) > limit) {
      Fail(std::string(what) + " " + std::to_string(*value) + " out of range");
      return std::nullopt;
    }
    return static_cast<std::size_t>(*value);
  }

  std::optional<std::string_view> Bytes(const char* what) {
    if (failed()) return std::nullopt;
    auto bytes = values_.ReadBytes();
    if (!bytes) Fail(std::string("truncated or malformed ") + what);
    return bytes;
  }

  std::optional<RememberedFolder> Folder() {
    const auto id_list = Bytes("folder");
    if (!id_list) return std::nullopt;
    const std::span<const std::uint8_t> list(reinterpret_cast<const std::uint8_t*>(id_list->data()),
                                             id_list->size());
    // The size cap is checked before the walk over the items.
    if (list.size() > kMaxIdListSize || !IsItemIdList(list)) {
      Fail("a folder is not an item ID list");
      return std::nullopt;
    }
    if (failed()) return std::nullopt;
    auto name = values_.ReadWide();
    if (!name) {
      Fail("truncated or malformed folder name");
      return std::nullopt;
    }
    // The length limit keeps names within what a writer of this format produces.
    if (name->size() > kMaxFolderNameLength) {
      Fail("a folder name is too long");
      return std::nullopt;
    }
    return RememberedFolder{{list.begin(), list.end()}, std::move(*name)};
  }

  std::optional<TabPlacement> Placement() {
    TabPlacement p;
    // The fields are read in the order WriteTabFile writes them.
    for (std::int32_t* field : {&p.left, &p.top, &p.right, &p.bottom, &p.show}) {
      const auto value = Int("placement");
      if (!value) return std::nullopt;
      *field = *value;
    }
    if (p.show != kPlacementNormal && p.show != kPlacementMinimized &&
        p.show != kPlacementMaximized) {
      Fail("unknown show state " + std::to_string(p.show));
      return std::nullopt;
    }
    // Compared as 64-bit values: a hostile rectangle near the int limits
    // must not overflow the subtraction a caller would make.
    if (static_cast<std::int64_t>(p.right) <= p.left ||
        static_cast<std::int64_t>(p.bottom) <= p.top) {
      Fail("an empty placement rectangle");
      return std::nullopt;
    }
    return p;
  }

  std::optional<RememberedContainer> Container() {
    RememberedContainer c;
    auto placement = Placement();
    if (!placement) return std::nullopt;
    c.placement = *placement;
    const auto tabs = Count("tab count", kMaxTabsPerContainer);
    if (!tabs) return std::nullopt;
    for (std::size_t i = 0; i < *tabs; ++i) {
      auto folder = Folder();
      if (!folder) return std::nullopt;
      c.tabs.push_back(std::move(*folder));
    }
    const auto active = Int("active tab");
    if (!active) return std::nullopt;
    // An empty container must store -1. A container with tabs must store one of its indices: with
    // 3 tabs only 0 to 2 pass.
    const bool in_range = c.tabs.empty()
                              ? *active == -1
                              : *active >= 0 && static_cast<std::size_t>(*active) < c.tabs.size();
    if (!in_range) {
      Fail("active tab " + std::to_string(*active) + " out of range");
      return std::nullopt;
    }
    c.active = *active;
    const auto closed = Count("closed tab count", kMaxClosedTabs);
    if (!closed) return std::nullopt;
    for (std::size_t i = 0; i < *closed; ++i) {
      const auto position = Int("closed tab position");
      if (!position) return std::nullopt;
      // A position may equal kMaxTabsPerContainer, one past the last possible tab index, which is
      // a place at the end.
      if (*position < 0 || static_cast<std::size_t>(*position) > kMaxTabsPerContainer) {
        Fail("closed tab position " + std::to_string(*position) + " out of range");
        return std::nullopt;
      }
      auto folder = Folder();
      if (!folder) return std::nullopt;
      c.closed.push_back({std::move(*folder), *position});
    }
    return c;
  }

 private:
  // Only the first reason is kept, so later failures do not hide what went wrong first.
  void Fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
  }

  ValueListReader values_;
  std::string error_;
};

}  // namespace

// Each item starts with a 2-byte little-endian size that counts those 2 bytes too, and a size of 0
// ends the list, which must then end exactly. Example: {4, 0, x, y, 0, 0}: the size 4 moves to
// position 4, where a 0 at 4 + 2 == 6 ends the list.
bool IsItemIdList(std::span<const std::uint8_t> bytes) {
  std::size_t position = 0;
  while (true) {
    // Fewer than 2 bytes left (an empty span included) leaves no room for a size or the
    // terminator.
    if (bytes.size() - position < 2) return false;
    const std::size_t size = bytes[position] | (static_cast<std::size_t>(bytes[position + 1]) << 8);
    if (size == 0) return position + 2 == bytes.size();
    // Compared against what is left, never added to the position first.
    if (size < 2 || size > bytes.size() - position) return false;
    position += size;
  }
}

std::string WriteTabFile(const TabFileContent& content) {
  ValueListWriter writer;
  // This order must match what ReadTabFile and Reader expect, field for field.
  writer.AddBytes(kTabFileMagic);
  writer.AddInt(kTabFileVersion);
  writer.AddInt(static_cast<std::int32_t>(content.containers.size()));
  for (const RememberedContainer& c : content.containers) {
    for (std::int32_t field : {c.placement.left, c.placement.top, c.placement.right,
                               c.placement.bottom, c.placement.show}) {
      writer.AddInt(field);
    }
    writer.AddInt(static_cast<std::int32_t>(c.tabs.size()));
    for (const RememberedFolder& tab : c.tabs) WriteFolder(writer, tab);
    writer.AddInt(c.active);
    // Only the newest kMaxClosedTabs entries, at the end of the list, are written, so a written
    // file never breaks the reader's limit. With 3 entries over the limit, the first 3 are
    // skipped.
    const std::size_t skip =
        c.closed.size() > kMaxClosedTabs ? c.closed.size() - kMaxClosedTabs : 0;
    writer.AddInt(static_cast<std::int32_t>(c.closed.size() - skip));
    for (std::size_t i = skip; i < c.closed.size(); ++i) {
      writer.AddInt(c.closed[i].position);
      WriteFolder(writer, c.closed[i].folder);
    }
  }
  // The CRC covers every byte written so far. It is appended as its own item, which ReadTabFile
  // expects to be exactly the last kChecksumItemSize bytes.
  std::string bytes = writer.Take();
  ValueListWriter checksum;
  checksum.AddUInt(Crc32(bytes.data(), bytes.size()));
  bytes += checksum.bytes();
  return bytes;
}

TabFileReadResult ReadTabFile(std::string_view bytes) {
  // The size is capped before anything is parsed or checksummed.
  if (bytes.size() > kMaxTabFileSize) return TabFileRefusal{"larger than any tab file"};
  // The name first, so that a file of something else says so rather than
  // that its checksum is wrong.
  {
    // A separate reader over the whole input is used here. The body is read again from its start
    // below.
    ValueListReader head(bytes);
    const auto magic = head.ReadBytes();
    if (!magic || *magic != kTabFileMagic) return TabFileRefusal{"not a tab file"};
    const auto version = head.ReadInt();
    if (!version) return TabFileRefusal{"truncated or malformed version"};
    if (*version != kTabFileVersion) {
      return TabFileRefusal{"version " + std::to_string(*version) + " is not known"};
    }
  }
  // The checksum is checked only after the name and version have passed.
  if (bytes.size() < kChecksumItemSize) return TabFileRefusal{"truncated checksum"};
  const std::string_view body = bytes.substr(0, bytes.size() - kChecksumItemSize);
  const char* tail = bytes.data() + body.size();
  if (LoadLittleEndian(tail) != 4 ||
      LoadLittleEndian(tail + 4) != Crc32(body.data(), body.size())) {
    return TabFileRefusal{"checksum mismatch (cut short or damaged)"};
  }

  Reader reader(body);
  // The name and version are read again only to move past them; their values were already checked
  // above.
  reader.Bytes("name");
  reader.Int("version");
  TabFileContent content;
  if (const auto count = reader.Count("container count", kMaxContainers)) {
    for (std::size_t i = 0; i < *count; ++i) {
      auto container = reader.Container();
      // The first bad container ends the loop; the reader's stored reason then becomes the
      // refusal.
      if (!container) break;
      content.containers.push_back(std::move(*container));
    }
  }
  if (reader.failed()) return TabFileRefusal{reader.error()};
  // Bytes left after the last container mean the count and the content disagree.
  if (!reader.AtEnd()) return TabFileRefusal{"bytes after the last container"};
  return content;
}

// The oldest entries, at the front, are dropped, keeping the newest kMaxClosedTabs in the same
// order the writer keeps them.
void RememberClosedTab(std::vector<ClosedTab>& closed, ClosedTab tab) {
  closed.push_back(std::move(tab));
  if (closed.size() > kMaxClosedTabs) {
    closed.erase(closed.begin(), closed.begin() + (closed.size() - kMaxClosedTabs));
  }
}

}  // namespace vm::container
