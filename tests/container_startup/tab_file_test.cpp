// The tab file: what is written reads back whole, and a file that was cut
// short, damaged or written by something else is refused with a reason,
// never read in part. Window-free: also built natively with sanitizers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "common/crc32.h"
#include "common/value_list.h"
#include "container/tab_file.h"

namespace {

using namespace vm::container;
using vm::ValueListWriter;

// An item ID list of one item per name byte run, with its terminator.
std::vector<std::uint8_t> IdList(std::initializer_list<std::string_view> items) {
  std::vector<std::uint8_t> bytes;
  for (std::string_view item : items) {
    // The size word counts its own two bytes, so "Users" (5 bytes) gets size 7 and is stored as 07
    // 00 'U' 's' 'e' 'r' 's'.
    const std::size_t size = item.size() + 2;
    bytes.push_back(static_cast<std::uint8_t>(size & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(size >> 8));
    bytes.insert(bytes.end(), item.begin(), item.end());
  }
  // Two zero bytes end every list; with no items they are the whole list, the {0, 0} that the case
  // list in ItemIdListsEndExactlyAtTheirTerminator calls the desktop.
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

RememberedFolder Folder(std::initializer_list<std::string_view> items, std::wstring name) {
  return {IdList(items), std::move(name)};
}

// Covers an empty item ID list, names beyond ASCII, negative coordinates, a maximized placement,
// an active tab that is not the first and a closed tab, so the round trip exercises each kind of
// field.
TabFileContent Sample() {
  TabFileContent content;
  RememberedContainer first;
  first.placement = {10, 20, 810, 620, kPlacementNormal};
  first.tabs = {Folder({"C:\\", "Users"}, L"C:\\Users"),
                Folder({}, L"Desktop"),  // the empty list: no file-system path
                Folder({"::{20D04FE0}"}, L"Th\u00eds PC \u4e2d")};
  first.active = 2;
  first.closed = {{Folder({"D:\\"}, L"D:\\"), 1}};
  RememberedContainer second;
  second.placement = {-1200, 0, -200, 700, kPlacementMaximized};
  second.tabs = {Folder({"C:\\", "Windows"}, L"C:\\Windows")};
  second.active = 0;
  content.containers = {first, second};
  return content;
}

// True only for a refusal that carries a non-empty reason, so a refusal without a reason fails the
// test as an accepted file would; the reason is copied out when a place for it is given.
bool Refused(const TabFileReadResult& result, std::string* reason = nullptr) {
  const auto* refusal = std::get_if<TabFileRefusal>(&result);
  if (refusal != nullptr && reason != nullptr) *reason = refusal->reason;
  return refusal != nullptr && !refusal->reason.empty();
}

// A file with a right checksum around whatever the fields say.
std::string Sealed(const std::function<void(ValueListWriter&)>& fields) {
  // Magic and current version first, then the caller's fields, then a Crc32 of all bytes so far,
  // so the reader passes the checksum and its refusal names the field under test.
  ValueListWriter writer;
  writer.AddBytes(kTabFileMagic);
  writer.AddInt(kTabFileVersion);
  fields(writer);
  std::string bytes = writer.Take();
  ValueListWriter checksum;
  checksum.AddUInt(vm::Crc32(bytes.data(), bytes.size()));
  return bytes + checksum.bytes();
}

// The five values go in the order left, top, right, bottom, show; the cases below build containers
// by hand in this same order.
void AddPlacement(ValueListWriter& w, TabPlacement p = {0, 0, 100, 100, kPlacementNormal}) {
  for (std::int32_t v : {p.left, p.top, p.right, p.bottom, p.show}) w.AddInt(v);
}

void AddFolder(ValueListWriter& w, const std::vector<std::uint8_t>& list,
               std::wstring name = L"x") {
  // A folder is its item ID list as a byte field followed by its name as a wide field.
  w.AddBytes({reinterpret_cast<const char*>(list.data()), list.size()});
  w.AddWide(name);
}

TEST(TabFile, WhatIsWrittenReadsBackWhole) {
  // The default content has no containers, so an empty file body must round-trip as well.
  for (const TabFileContent& content : {TabFileContent{}, Sample()}) {
    const TabFileReadResult read = ReadTabFile(WriteTabFile(content));
    std::string reason;
    ASSERT_FALSE(Refused(read, &reason)) << reason;
    EXPECT_EQ(std::get<TabFileContent>(read), content);
  }
}

TEST(TabFile, TheClosedListKeepsItsNewestEntries) {
  std::vector<ClosedTab> closed;
  // Forty entries are remembered one by one; only the newest kMaxClosedTabs stay, so the first
  // survivor has position 40 - kMaxClosedTabs and the last has 39.
  for (int i = 0; i < 40; ++i) {
    RememberClosedTab(closed, {Folder({std::to_string(i)}, std::to_wstring(i)), i});
  }
  ASSERT_EQ(closed.size(), kMaxClosedTabs);
  EXPECT_EQ(closed.front().position, 40 - static_cast<int>(kMaxClosedTabs));
  EXPECT_EQ(closed.back().position, 39);

  // The writer keeps the same bound for a list that grew past it elsewhere.
  TabFileContent content = Sample();
  // This list is filled without RememberClosedTab, so only the writer's own bound can cut it to
  // kMaxClosedTabs, keeping the newest entries.
  for (int i = 0; i < 40; ++i) content.containers[0].closed.push_back({Folder({"y"}, L"y"), i});
  const auto read = std::get<TabFileContent>(ReadTabFile(WriteTabFile(content)));
  ASSERT_EQ(read.containers[0].closed.size(), kMaxClosedTabs);
  EXPECT_EQ(read.containers[0].closed.back().position, 39);
}

// A crash or power loss cuts the file anywhere, and a disk damages any byte:
// no prefix and no single changed byte of a good file is ever taken.
TEST(TabFile, EveryCutAndEveryDamagedByteIsRefused) {
  const std::string good = WriteTabFile(Sample());
  // Every prefix from zero bytes up to one byte short of the whole file.
  for (std::size_t length = 0; length < good.size(); ++length) {
    EXPECT_TRUE(Refused(ReadTabFile(good.substr(0, length)))) << "cut at " << length;
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string damaged = good;
    // XOR with 0x10 changes one bit, so each byte in turn differs from the good file.
    damaged[i] = static_cast<char>(damaged[i] ^ 0x10);
    EXPECT_TRUE(Refused(ReadTabFile(damaged))) << "byte " << i;
  }
}

TEST(TabFile, BadFilesAreRefusedWithTheirReason) {
  const std::vector<std::uint8_t> list = IdList({"C:\\"});
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // a part of the reason given
  } cases[] = {
      {"empty", "", "not a tab file"},
      {"foreign text", "[Tabs]\r\nC:\\Users\r\n", "not a tab file"},
      {"another program's value list",
       [] {
         // Unsealed: no checksum follows, and the reason expected is "not a tab file".
         ValueListWriter w;
         w.AddBytes("SomethingElse");
         w.AddInt(1);
         return w.Take();
       }(),
       "not a tab file"},
      {"a later version",
       [] {
         ValueListWriter w;
         w.AddBytes(kTabFileMagic);
         // The expected reason "version 2" ties this case to kTabFileVersion being 1.
         w.AddInt(kTabFileVersion + 1);
         return w.Take();
       }(),
       "version 2 is not known"},
      {"no containers count", Sealed([](ValueListWriter&) {}), "container count"},
      {"negative container count", Sealed([](ValueListWriter& w) { w.AddInt(-1); }),
       "container count -1 out of range"},
      {"container count past the bound", Sealed([](ValueListWriter& w) { w.AddInt(1 << 30); }),
       "out of range"},
      {"more containers than follow", Sealed([](ValueListWriter& w) { w.AddInt(2); }), "placement"},
      {"unknown show state", Sealed([](ValueListWriter& w) {
         w.AddInt(1);
         AddPlacement(w, {0, 0, 100, 100, 7});
       }),
       "unknown show state 7"},
      {"empty rectangle", Sealed([](ValueListWriter& w) {
         w.AddInt(1);
         // Right is far left of left, so the rectangle has no area.
         AddPlacement(w, {2147483647, 0, -2147483647 - 1, 100, kPlacementNormal});
       }),
       "empty placement"},
      {"tab count past the bound", Sealed([](ValueListWriter& w) {
         w.AddInt(1);
         AddPlacement(w);
         w.AddInt(100000);
       }),
       "tab count 100000 out of range"},
      {"active tab past the tabs", Sealed([&](ValueListWriter& w) {
         w.AddInt(1);
         AddPlacement(w);
         // One tab, then active index 1 where only 0 exists, then a closed count of 0.
         w.AddInt(1);
         AddFolder(w, list);
         w.AddInt(1);
         w.AddInt(0);
       }),
       "active tab 1 out of range"},
      {"an active tab without tabs", Sealed([](ValueListWriter& w) {
         w.AddInt(1);
         AddPlacement(w);
         // Tab count 0, active 0, closed count 0: with no tabs, even index 0 is out of range.
         w.AddInt(0);
         w.AddInt(0);
         w.AddInt(0);
       }),
       "active tab 0 out of range"},
      {"a folder that is no item ID list", Sealed([](ValueListWriter& w) {
         w.AddInt(1);
         AddPlacement(w);
         w.AddInt(1);
         // The first item claims all five bytes, so no terminator is left after it.
         AddFolder(w, {5, 0, 'a', 0, 0});
       }),
       "not an item ID list"},
      {"a folder name of half a character", Sealed([&](ValueListWriter& w) {
         w.AddInt(1);
         AddPlacement(w);
         w.AddInt(1);
         w.AddBytes({reinterpret_cast<const char*>(list.data()), list.size()});
         // Three bytes cannot be whole UTF-16 code units.
         w.AddBytes("abc");
       }),
       "folder name"},
      {"a closed tab at a negative position", Sealed([&](ValueListWriter& w) {
         w.AddInt(1);
         AddPlacement(w);
         w.AddInt(0);
         // An active index of -1 with no tabs gets past the reader, as the expected reason shows,
         // so it reaches the closed tab's negative position.
         w.AddInt(-1);
         w.AddInt(1);
         w.AddInt(-3);
         AddFolder(w, list);
       }),
       "closed tab position -3"},
      {"bytes after the last container", Sealed([](ValueListWriter& w) {
         w.AddInt(0);
         // Zero containers and then one more value that nothing reads.
         w.AddInt(0);
       }),
       "bytes after"},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_TRUE(Refused(ReadTabFile(c.bytes), &reason)) << c.name;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
  }
  // Larger than any file this program writes: refused before it is read.
  std::string huge(kMaxTabFileSize + 1, '\0');
  std::string reason;
  EXPECT_TRUE(Refused(ReadTabFile(huge), &reason));
  EXPECT_NE(reason.find("larger"), std::string::npos) << reason;
}

// A valid list is size-prefixed items, each at least 2 bytes, whose terminator is exactly the last
// two bytes; {0xFF, 0xFF, 'a', 0, 0} claims 65535 bytes in a buffer of five.
TEST(TabFile, ItemIdListsEndExactlyAtTheirTerminator) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool valid;
  } cases[] = {
      {"the desktop", {0, 0}, true},
      {"two items", IdList({"C:\\", "Users"}), true},
      {"an item of two bytes", {2, 0, 0, 0}, true},
      {"nothing", {}, false},
      {"half a terminator", {0}, false},
      {"no terminator", {3, 0, 'a'}, false},
      {"an item of size 1", {1, 0, 0, 0}, false},
      {"an item running past the end", {9, 0, 'a', 0, 0}, false},
      {"an item of 64 KiB - 1 in 5 bytes", {0xFF, 0xFF, 'a', 0, 0}, false},
      {"bytes after the terminator", {3, 0, 'a', 0, 0, 7}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsItemIdList(c.bytes), c.valid) << c.name;
}

}  // namespace
