#pragma once
// The tab file: what the container program remembers of its containers so
// that a restarted program can open every folder again as the same tab. Per
// container its placement, its tabs in strip order with the active one, and
// the tabs the user closed most recently (newest last), which the reopen
// shortcut takes back.
//
// A folder is kept as its item ID list (the bytes of an ITEMIDLIST with its
// 2-byte terminator): it names folders that have no file-system path too.
// The name beside it is only for the log and for people reading it.
//
// The file is a value list (common/value_list.h) closed by a CRC-32 of every
// byte before it. The file may have been cut short by a crash, damaged on
// disk or written by something else entirely, so the reader checks the
// checksum before it reads a field, compares every count against what is
// left, and refuses the whole file with a reason rather than return part of
// it. Plain code without windows.h: the native tests and the fuzzer run it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::container {

// The show states a placement keeps (SW_SHOWNORMAL, SW_SHOWMINIMIZED,
// SW_SHOWMAXIMIZED); anything else in a file is refused.
inline constexpr std::int32_t kPlacementNormal = 1;
inline constexpr std::int32_t kPlacementMinimized = 2;
inline constexpr std::int32_t kPlacementMaximized = 3;

struct TabPlacement {
  // The restored (normal) rectangle in workspace coordinates.
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t show = kPlacementNormal;
  bool operator==(const TabPlacement&) const = default;
};

struct RememberedFolder {
  std::vector<std::uint8_t> id_list;  // with its terminator
  std::wstring name;
  bool operator==(const RememberedFolder&) const = default;
};

struct ClosedTab {
  RememberedFolder folder;
  std::int32_t position = 0;  // where the tab stood in the strip when it closed
  bool operator==(const ClosedTab&) const = default;
};

struct RememberedContainer {
  TabPlacement placement;
  std::vector<RememberedFolder> tabs;  // strip order
  std::int32_t active = -1;            // index into tabs; -1 only without tabs
  std::vector<ClosedTab> closed;       // oldest first, at most kMaxClosedTabs
  bool operator==(const RememberedContainer&) const = default;
};

struct TabFileContent {
  std::vector<RememberedContainer> containers;  // creation order
  bool operator==(const TabFileContent&) const = default;
};

// How many closed tabs a container keeps; the writer drops the oldest.
inline constexpr std::size_t kMaxClosedTabs = 32;
// Bounds of what the reader accepts. A file beyond them was not written by
// this program, and reading it would only cost memory.
inline constexpr std::size_t kMaxTabFileSize = 16u << 20;
inline constexpr std::size_t kMaxContainers = 256;
inline constexpr std::size_t kMaxTabsPerContainer = 4096;
inline constexpr std::size_t kMaxIdListSize = 64u << 10;
inline constexpr std::size_t kMaxFolderNameLength = 32767;

inline constexpr std::string_view kTabFileMagic = "VellmarkFoliantTabs";
inline constexpr std::int32_t kTabFileVersion = 1;

// True for the bytes of one whole item ID list: items of a 16-bit size of at
// least 2 that includes the size field, then a 2-byte zero terminator that
// ends the bytes exactly. The empty list (the desktop) is just the terminator.
bool IsItemIdList(std::span<const std::uint8_t> bytes);

// The whole file. Closed-tab lists longer than kMaxClosedTabs keep their
// newest entries.
std::string WriteTabFile(const TabFileContent& content);

struct TabFileRefusal {
  std::string reason;  // for the event log, ASCII
};
using TabFileReadResult = std::variant<TabFileContent, TabFileRefusal>;

TabFileReadResult ReadTabFile(std::string_view bytes);

// A tab closed: it joins the newest end of its container's closed list; the
// oldest entry goes beyond kMaxClosedTabs. Kept here so that the bound on the
// list lives in one place.
void RememberClosedTab(std::vector<ClosedTab>& closed, ClosedTab tab);

}  // namespace vm::container
