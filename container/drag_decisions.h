#pragma once
// What a drag over a tab strip means, as plain code: where a drop lands among
// the tabs, which insertion mark a dragged tab shows, and what a container
// offers for data dragged in from the shell. No windows here: the container
// gathers the facts (tab rectangles in the strip's client coordinates, the
// active tab, whether the data names one folder) and applies the answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "container/tab_strip_metrics.h"

namespace vm::container {

// The gap or tab a point of the strip points at: `fallback` above or below
// the tab row, right of the last tab and between tabs; 0 left of the first
// tab; on tab i, i, or i + 1 with `split` when the point lies on the tab's
// right half.
int DropIndex(Point p, std::span<const Rect> tabs, bool split, int fallback);

// The tab under the point (its close button included); -1 when none.
int TabAtPoint(Point p, std::span<const Rect> tabs);

// The insertion mark while a tab is dragged over a strip: the gap before tab
// i, the tab count for after the last, -1 for none. A tab dragged over its
// own strip shows no mark where dropping it would leave it where it is.
int TabDragMarkIndex(Point p, std::span<const Rect> tabs, bool own_strip, int active);

// Where a tab dropped on a strip goes. On its own strip it is the tab's new
// index; on another strip, the index it takes there once it has arrived (as
// the new last tab).
int TabDropIndex(Point p, std::span<const Rect> tabs, bool own_strip);

// OLE's drop effects and the drop descriptions' image types, as the
// container uses them (the values of DROPEFFECT_* and DROPIMAGE_*).
inline constexpr unsigned kEffectNone = 0;
inline constexpr unsigned kEffectMove = 2;
inline constexpr unsigned kEffectLink = 4;
inline constexpr int kImageInvalid = -1;
inline constexpr int kImageMove = 2;
inline constexpr int kImageLink = 4;
inline constexpr int kImageNoImage = 8;

// What the container answers for data from outside the program (a folder
// dragged from the shell) over its window.
struct ForeignDragAnswer {
  unsigned effect = kEffectNone;
  int image = kImageInvalid;
  // The insertion mark to show: after the last tab for a new tab, else none.
  bool mark_after_last = false;
  friend bool operator==(const ForeignDragAnswer&, const ForeignDragAnswer&) = default;
};

// `over_tab`: the pointer is on a tab; `one_folder`: the data names exactly
// one folder (or a shortcut to one). A folder opens in the tab it is dropped
// on, or as a new tab when dropped beside the tabs; anything else is
// refused beside the tabs and ignored on them.
ForeignDragAnswer AnswerForeignDrag(bool over_tab, bool one_folder);

// Where the one item of a "Shell IDList Array" block (a CIDA: an item
// count n, n + 1 offsets, then the parent folder's item list and the items'
// lists relative to it) lies: the offsets of the parent's list and of the
// item's list. None unless the block holds exactly one item and both lists
// lie wholly inside it, each ending with its terminator. The block comes
// from another program: every count and offset is checked against what is
// left of it before it is used.
struct SingleItemOffsets {
  std::size_t parent = 0;
  std::size_t item = 0;
  friend bool operator==(const SingleItemOffsets&, const SingleItemOffsets&) = default;
};
std::optional<SingleItemOffsets> SingleItemOfIdArray(std::span<const std::uint8_t> block);

}  // namespace vm::container
