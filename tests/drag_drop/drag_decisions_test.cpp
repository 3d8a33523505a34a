// What a drag over a tab strip means, without windows: drop indices, the
// marks a dragged tab shows, the answers to foreign data, and the reading of
// another program's "Shell IDList Array".
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "container/drag_decisions.h"
#include "container/drag_picture.h"

namespace {

using namespace vm::container;

// Three tabs of 100 px from x = 10, on the row y 2..24.
const std::vector<Rect> kTabs = {{10, 2, 110, 24}, {110, 2, 210, 24}, {210, 2, 310, 24}};

TEST(DragDecisions, DropIndexFollowsTheTabsAndTheirHalves) {
  struct Case {
    Point p;
    bool split;
    int expected;
  } cases[] = {
      {{50, 10}, false, 0},     {{50, 10}, true, 0},     // left half of tab 0
      {{60, 10}, true, 1},      {{60, 10}, false, 0},    // right half: after it when split
      {{159, 10}, true, 0 + 1}, {{160, 10}, true, 2},    // tab 1 splits at 160
      {{309, 10}, false, 2},    {{309, 10}, true, 3},    // last tab, right half
      {{5, 10}, true, 0},       {{5, 10}, false, 0},     // left of the first tab
      {{310, 10}, true, 99},    {{500, 10}, false, 99},  // right of the last tab
      {{50, 1}, true, 99},      {{50, 24}, false, 99},   // above and below the row
      {{50, 300}, false, 99},                            // the page area
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DropIndex(c.p, kTabs, c.split, 99), c.expected)
        << c.p.x << "," << c.p.y << " split " << c.split;
  }
  EXPECT_EQ(DropIndex({50, 10}, {}, true, 7), 7) << "no tabs";
}

TEST(DragDecisions, ATabOverItsOwnStripShowsTheGapItWouldLandIn) {
  struct Case {
    Point p;
    int active;
    int mark;
  } cases[] = {
      {{250, 10}, 0, 3},   // A (0) over C: after C
      {{150, 10}, 0, 2},   // A over B: after B
      {{50, 10}, 0, -1},   // A over itself: nothing would change
      {{60, 10}, 0, -1},   // its right half too: its own strip does not split
      {{50, 10}, 2, 0},    // C over A: before A
      {{150, 10}, 2, 1},   // C over B: before B
      {{500, 10}, 2, -1},  // the last tab past the end: stays where it is
      {{500, 10}, 0, 4},   // the first past the end: no gap to mark there
      {{150, 10}, 1, -1},  // B over itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TabDragMarkIndex(c.p, kTabs, true, c.active), c.mark)
        << "active " << c.active << " at " << c.p.x;
  }
}

TEST(DragDecisions, ATabOverAnotherStripMarksTheGapUnderThePointer) {
  EXPECT_EQ(TabDragMarkIndex({50, 10}, kTabs, false, 1), 0);
  EXPECT_EQ(TabDragMarkIndex({60, 10}, kTabs, false, 1), 1) << "tab 0's right half";
  EXPECT_EQ(TabDragMarkIndex({300, 10}, kTabs, false, 0), 3);
  EXPECT_EQ(TabDragMarkIndex({500, 10}, kTabs, false, 0), 3) << "beside the tabs: at the end";
}

TEST(DragDecisions, ADroppedTabTakesItsPlace) {
  struct Case {
    Point p;
    bool own;
    int index;
  } cases[] = {
      {{250, 10}, true, 2},   // onto C in its own strip: A B C -> B C A
      {{50, 10}, true, 0},    // onto the first
      {{500, 10}, true, 2},   // beside the tabs: last
      {{60, 10}, false, 1},   // another strip, tab 0's right half: second
      {{50, 10}, false, 0},   // its left half: first
      {{500, 10}, false, 3},  // beside the tabs: after the last
      {{50, 300}, false, 3},  // the page area
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TabDropIndex(c.p, kTabs, c.own), c.index) << c.p.x << "," << c.p.y << " " << c.own;
  }
}

TEST(DragDecisions, ForeignDataIsTakenOnlyAsOneFolder) {
  EXPECT_EQ(AnswerForeignDrag(true, true), (ForeignDragAnswer{kEffectLink, kImageLink, false}));
  EXPECT_EQ(AnswerForeignDrag(true, false), (ForeignDragAnswer{kEffectNone, kImageNoImage, false}));
  EXPECT_EQ(AnswerForeignDrag(false, true), (ForeignDragAnswer{kEffectLink, kImageLink, true}));
  EXPECT_EQ(AnswerForeignDrag(false, false),
            (ForeignDragAnswer{kEffectNone, kImageInvalid, false}));
  EXPECT_EQ(TabAtPoint({150, 10}, kTabs), 1);
  EXPECT_EQ(TabAtPoint({400, 10}, kTabs), -1);
}

// A CIDA block: count, offsets, then item lists of (16-bit size, bytes).
struct Block {
  std::vector<std::uint8_t> bytes;
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Item(std::uint16_t size, std::uint8_t fill = 0xAB) {
    bytes.push_back(static_cast<std::uint8_t>(size));
    bytes.push_back(static_cast<std::uint8_t>(size >> 8));
    for (int i = 2; i < size; ++i) bytes.push_back(fill);
  }
  void End() {
    Item(0);
    bytes.resize(bytes.size());
  }
};

Block OneItem() {
  Block b;
  b.U32(1);
  b.U32(12);  // the parent: right after the offsets, just its terminator
  b.U32(14);  // the item
  b.bytes.push_back(0);
  b.bytes.push_back(0);
  b.Item(6);
  b.bytes.push_back(0);
  b.bytes.push_back(0);
  return b;
}

TEST(DragDecisions, OnlyAWellFormedSingleItemArrayIsRead) {
  const Block good = OneItem();
  EXPECT_EQ(SingleItemOfIdArray(good.bytes), (SingleItemOffsets{12, 14}));

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> bad;
  {
    Block two;
    two.U32(2);
    two.U32(16);
    two.U32(18);
    two.U32(18);
    for (int i = 0; i < 8; ++i) two.bytes.push_back(0);
    bad.push_back({"two items", two.bytes});
  }
  {
    Block b = OneItem();
    b.bytes[0] = 0;
    bad.push_back({"no item", b.bytes});
  }
  {
    Block b = OneItem();
    b.bytes[0] = 0xFF;
    b.bytes[1] = 0xFF;
    b.bytes[2] = 0xFF;
    b.bytes[3] = 0xFF;
    bad.push_back({"a count near 2^32", b.bytes});
  }
  {
    Block b = OneItem();
    b.bytes.resize(b.bytes.size() - 1);
    bad.push_back({"the item's terminator cut off", b.bytes});
  }
  {
    Block b = OneItem();
    b.bytes[8] = 0xF0;  // item offset far outside
    bad.push_back({"an offset outside the block", b.bytes});
  }
  {
    Block b = OneItem();
    b.bytes[8] = 0xFF;
    b.bytes[9] = 0xFF;
    b.bytes[10] = 0xFF;
    b.bytes[11] = 0xFF;
    bad.push_back({"an offset near 2^32", b.bytes});
  }
  {
    Block b = OneItem();
    b.bytes[14] = 0xFF;  // the item claims more than is left
    b.bytes[15] = 0x7F;
    bad.push_back({"an item larger than the block", b.bytes});
  }
  {
    Block b = OneItem();
    b.bytes[14] = 1;  // a size below its own field would never move on
    b.bytes[15] = 0;
    bad.push_back({"an item of size 1", b.bytes});
  }
  bad.push_back({"too short for its offsets", {1, 0, 0, 0, 12, 0, 0, 0}});
  bad.push_back({"empty", {}});
  for (const Case& c : bad) EXPECT_EQ(SingleItemOfIdArray(c.bytes), std::nullopt) << c.what;
}

TEST(DragDecisions, ThePictureKeepsItsProportionsAt200PixelsOnTheLongerSide) {
  struct Case {
    int w, h;
    LONG cx, cy;
  } cases[] = {{800, 600, 200, 150}, {300, 900, 67, 200}, {200, 200, 200, 200},
               {100, 50, 200, 100},  {0, 600, 0, 0},      {800, -1, 0, 0}};
  for (const Case& c : cases) {
    const SIZE s = DragPictureSize(c.w, c.h);
    EXPECT_EQ(s.cx, c.cx) << c.w << "x" << c.h;
    EXPECT_EQ(s.cy, c.cy) << c.w << "x" << c.h;
  }
}

}  // namespace
