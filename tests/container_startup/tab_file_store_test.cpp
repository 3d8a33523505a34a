// The tab file on disk: each save keeps the version before it, a version
// that does not read is refused with its reason in the event log and the
// other one is taken, and the folder a window wrote into its path buffer
// becomes an item ID list in either of its forms.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "common/container_protocol.h"
#include "common/event_log.h"
#include "container/folder_handoff.h"
#include "container/tab_file_store.h"
#include "tests/support/files.h"

namespace vm::container {
namespace {

using test::NewTempFolder;
using test::ReadWholeFile;
using test::WriteWholeFile;

TabFileContent OneContainer(const std::wstring& name, int left) {
  TabFileContent content;
  RememberedContainer c;
  c.placement = {left, 10, left + 500, 410, kPlacementNormal};
  c.tabs = {{{0, 0}, name}};
  c.active = 0;
  content.containers = {c};
  return content;
}

class TabFileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = NewTempFolder(L"vfo_tabfile") + L"\\";
    eventlog::SetConfigFolder(folder_);
  }
  void TearDown() override { eventlog::SetConfigFolder(L""); }
  std::string Log() const { return ReadWholeFile(eventlog::LogFilePathFor(folder_)); }

  std::wstring folder_;
};

TEST_F(TabFileStoreTest, EachSaveKeepsThePreviousVersion) {
  const TabFileStore store(TabFileStore::PathIn(folder_));
  EXPECT_FALSE(store.Load()) << "nothing saved yet";
  EXPECT_EQ(Log(), "") << "a missing file is no fault";

  ASSERT_TRUE(store.Save(OneContainer(L"first", 0)));
  EXPECT_EQ(store.Load(), OneContainer(L"first", 0));
  ASSERT_TRUE(store.Save(OneContainer(L"second", 100)));
  EXPECT_EQ(store.Load(), OneContainer(L"second", 100));
  const TabFileReadResult previous = ReadTabFile(ReadWholeFile(store.PreviousPath()));
  ASSERT_TRUE(std::holds_alternative<TabFileContent>(previous));
  EXPECT_EQ(std::get<TabFileContent>(previous), OneContainer(L"first", 0));
  EXPECT_EQ(GetFileAttributesW(store.NewPath().c_str()), INVALID_FILE_ATTRIBUTES)
      << "the new file took the old one's name";
}

TEST_F(TabFileStoreTest, AVersionThatDoesNotReadIsRefusedWithItsReason) {
  const TabFileStore store(TabFileStore::PathIn(folder_));
  ASSERT_TRUE(store.Save(OneContainer(L"first", 0)));
  ASSERT_TRUE(store.Save(OneContainer(L"second", 100)));

  // Cut short, as a crash in the middle of a write by some other tool would leave it.
  const std::string whole = ReadWholeFile(store.path());
  ASSERT_TRUE(WriteWholeFile(store.path(), whole.substr(0, whole.size() - 3)));
  EXPECT_EQ(store.Load(), OneContainer(L"first", 0)) << "the previous version is taken";
  EXPECT_NE(Log().find("ReadTabFile;" + std::string(store.path().begin(), store.path().end()) +
                       ": refused, checksum mismatch"),
            std::string::npos)
      << Log();

  // Both foreign: nothing is taken, and each refusal is in the log.
  ASSERT_TRUE(WriteWholeFile(store.PreviousPath(), "[Tabs]\r\nC:\\\r\n"));
  EXPECT_FALSE(store.Load());
  EXPECT_NE(Log().find(": refused, not a tab file"), std::string::npos) << Log();

  // The next save replaces the damaged file with a whole one.
  ASSERT_TRUE(store.Save(OneContainer(L"third", 200)));
  EXPECT_EQ(store.Load(), OneContainer(L"third", 200));
}

// A save ended between its two renames: the old file is the previous
// version already and the new one waits beside it, whole or cut short.
TEST_F(TabFileStoreTest, ASaveEndedBetweenItsRenamesLeavesTheNewVersionToBeTaken) {
  const TabFileStore store(TabFileStore::PathIn(folder_));
  ASSERT_TRUE(store.Save(OneContainer(L"first", 0)));
  ASSERT_TRUE(store.Save(OneContainer(L"second", 100)));
  const std::string newest = WriteTabFile(OneContainer(L"third", 200));
  ASSERT_TRUE(
      MoveFileExW(store.path().c_str(), store.PreviousPath().c_str(), MOVEFILE_REPLACE_EXISTING));
  struct Case {
    const char* name;
    std::string new_bytes;
    TabFileContent expected;
  } cases[] = {
      {"the new version whole", newest, OneContainer(L"third", 200)},
      {"the new version cut short", newest.substr(0, newest.size() / 2),
       OneContainer(L"second", 100)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteWholeFile(store.NewPath(), c.new_bytes));
    EXPECT_EQ(store.Load(), c.expected) << c.name;
  }
  // Beside a file, a new version is a save that never got as far: the file
  // is newer news.
  ASSERT_TRUE(WriteWholeFile(store.path(), WriteTabFile(OneContainer(L"fourth", 300))));
  ASSERT_TRUE(WriteWholeFile(store.NewPath(), newest));
  EXPECT_EQ(store.Load(), OneContainer(L"fourth", 300));
}

TEST(FolderFromPathText, PlainPathsAndFolderReferencesBecomeItemIdLists) {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  protocol::UniqueIdList expected(ILCreateFromPathW(windows));
  ASSERT_TRUE(expected);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(expected.get());
  const std::vector<std::uint8_t> list(bytes, bytes + ILGetSize(expected.get()));

  // A plain path: hex of its UTF-16LE bytes, as the library writes it.
  std::string hex;
  for (const wchar_t* p = windows; *p != 0; ++p) {
    char unit[5];
    std::snprintf(unit, sizeof unit, "%02X%02X", *p & 0xFF, (*p >> 8) & 0xFF);
    hex += unit;
  }
  const auto from_path = FolderFromPathText(hex);
  ASSERT_TRUE(from_path);
  EXPECT_TRUE(
      ILIsEqual(reinterpret_cast<PCIDLIST_ABSOLUTE>(from_path->id_list.data()), expected.get()));
  EXPECT_EQ(from_path->name, windows);

  // A folder reference: its item ID list as it stands, its caption as the name.
  const auto reference = protocol::MakeFolderReference(
      expected.get(), [](PCIDLIST_ABSOLUTE) { return std::wstring(L"Windows folder"); });
  ASSERT_TRUE(reference);
  const auto from_reference = FolderFromPathText(*reference);
  ASSERT_TRUE(from_reference);
  EXPECT_EQ(from_reference->id_list, list);
  EXPECT_EQ(from_reference->name, L"Windows folder");

  for (const char* bad : {"", "0", "ZZ00", "{\\pidl=0\\Caption=}"}) {
    EXPECT_FALSE(FolderFromPathText(bad)) << bad;
  }
}

}  // namespace
}  // namespace vm::container
