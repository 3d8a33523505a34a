#include "container/drag_decisions.h"

namespace vm::container {

int DropIndex(Point p, std::span<const Rect> tabs, bool split, int fallback) {
  if (tabs.empty()) return fallback;
  const Rect& first = tabs.front();
  if (p.y < first.top || p.y >= first.bottom) return fallback;
  if (p.x < first.left) return 0;
  if (p.x >= tabs.back().right) return fallback;
  const int tab = TabAtPoint(p, tabs);
  if (tab < 0) return fallback;
  const Rect& r = tabs[static_cast<std::size_t>(tab)];
  return split && p.x >= (r.left + r.right) / 2 ? tab + 1 : tab;
}

int TabAtPoint(Point p, std::span<const Rect> tabs) {
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (tabs[i].contains(p.x, p.y)) return static_cast<int>(i);
  }
  return -1;
}

int TabDragMarkIndex(Point p, std::span<const Rect> tabs, bool own_strip, int active) {
  const int count = static_cast<int>(tabs.size());
  const int v = DropIndex(p, tabs, !own_strip, count);
  if (!own_strip) return v;
  // Before or after itself: the tab would stay where it is.
  if (v == active || (active == count - 1 && v == count)) return -1;
  // The mark shows the gap the tab lands in, once it has left its own place.
  return active < v ? v + 1 : v;
}

int TabDropIndex(Point p, std::span<const Rect> tabs, bool own_strip) {
  const int count = static_cast<int>(tabs.size());
  return DropIndex(p, tabs, !own_strip, own_strip ? count - 1 : count);
}

ForeignDragAnswer AnswerForeignDrag(bool over_tab, bool one_folder) {
  ForeignDragAnswer answer;
  if (over_tab) {
    // The tab comes forward after a moment either way; only a folder opens in it.
    answer.effect = one_folder ? kEffectLink : kEffectNone;
    answer.image = one_folder ? kImageLink : kImageNoImage;
    return answer;
  }
  if (one_folder) {
    answer.effect = kEffectLink;
    answer.image = kImageLink;
    answer.mark_after_last = true;
  }
  return answer;
}

namespace {

std::uint32_t ReadUint32(std::span<const std::uint8_t> block, std::size_t at) {
  return static_cast<std::uint32_t>(block[at]) | static_cast<std::uint32_t>(block[at + 1]) << 8 |
         static_cast<std::uint32_t>(block[at + 2]) << 16 |
         static_cast<std::uint32_t>(block[at + 3]) << 24;
}

// An item list starting at `at` ends (a 16-bit size of 0) inside the block;
// each item's size counts its own two bytes.
bool ListEndsInside(std::span<const std::uint8_t> block, std::size_t at) {
  for (;;) {
    if (at > block.size() || block.size() - at < 2) return false;
    const std::size_t size =
        static_cast<std::size_t>(block[at]) | static_cast<std::size_t>(block[at + 1]) << 8;
    if (size == 0) return true;
    // A size below its own field would never move on.
    if (size < 2 || size > block.size() - at) return false;
    at += size;
  }
}

}  // namespace

std::optional<SingleItemOffsets> SingleItemOfIdArray(std::span<const std::uint8_t> block) {
  // The count, then two offsets for one item.
  if (block.size() < 3 * sizeof(std::uint32_t)) return std::nullopt;
  if (ReadUint32(block, 0) != 1) return std::nullopt;
  SingleItemOffsets offsets{ReadUint32(block, 4), ReadUint32(block, 8)};
  if (!ListEndsInside(block, offsets.parent) || !ListEndsInside(block, offsets.item)) {
    return std::nullopt;
  }
  return offsets;
}

}  // namespace vm::container
