/*
 * Beside the remembered content the plan keeps one window number per planned tab, zero while the
 * tab is empty. Claim and ClaimSlot fill that table, Release empties it again, and every query
 * reads only that table. Claim matches a window by its folder's ID list and ClaimSlot by a given
 * place. InsertPosition counts the filled tabs before a slot, so a window that arrives out of
 * order still lands between its neighbours. Pending, ContainerComplete and Complete report what is
 * still missing.
 */
#include "container/restore_plan.h"

#include <algorithm>
#include <utility>

namespace vm::container {

RestorePlan::RestorePlan(TabFileContent content) : content_(std::move(content)) {
  for (const RememberedContainer& c : content_.containers) {
    // One row per container, as long as its tab list and all zero, so windows_[c][t] and
    // content_.containers[c].tabs[t] always share indices; content_ is never changed afterwards.
    windows_.emplace_back(c.tabs.size(), std::uintptr_t{0});
  }
}

std::optional<RestorePlan::Slot> RestorePlan::Claim(std::span<const std::uint8_t> id_list,
                                                    std::uintptr_t window) {
  // Zero marks an empty slot, so a zero window could never be told apart from one.
  if (window == 0) return std::nullopt;
  // This first pass runs before any matching, so a window already placed gets its own slot back
  // and does not take a second tab of the same folder.
  for (std::size_t c = 0; c < content_.containers.size(); ++c) {
    // A window already placed keeps its place: a second dock request of it
    // is no second folder.
    for (std::size_t t = 0; t < windows_[c].size(); ++t) {
      if (windows_[c][t] == window) return Slot{c, t};
    }
  }
  for (std::size_t c = 0; c < content_.containers.size(); ++c) {
    const auto& tabs = content_.containers[c].tabs;
    for (std::size_t t = 0; t < tabs.size(); ++t) {
      // Example: a folder planned at tabs 1 and 3 of container 0. The first window showing it gets
      // tab 1, the second gets tab 3, and a third gets none.
      if (windows_[c][t] == 0 && std::ranges::equal(tabs[t].id_list, id_list)) {
        windows_[c][t] = window;
        return Slot{c, t};
      }
    }
  }
  return std::nullopt;
}

bool RestorePlan::ClaimSlot(Slot slot, std::uintptr_t window) {
  if (window == 0 || slot.container >= windows_.size() ||
      slot.tab >= windows_[slot.container].size() || windows_[slot.container][slot.tab] != 0) {
    return false;
  }
  // Releasing first keeps each window in at most one slot: any slot it held before becomes empty
  // again.
  Release(window);
  windows_[slot.container][slot.tab] = window;
  return true;
}

void RestorePlan::Release(std::uintptr_t window) {
  if (window == 0) return;
  for (auto& tabs : windows_) std::ranges::replace(tabs, window, std::uintptr_t{0});
}

std::size_t RestorePlan::InsertPosition(Slot slot) const {
  if (slot.container >= windows_.size()) return 0;
  const auto& tabs = windows_[slot.container];
  // A tab index past the row counts the whole row.
  const std::size_t end = std::min(slot.tab, tabs.size());
  // Example: row {A, 0, B, 0} and slot tab 3. A and B are filled before it, so the window goes to
  // index 2, after A and B.
  return static_cast<std::size_t>(std::count_if(tabs.begin(),
                                                tabs.begin() + static_cast<std::ptrdiff_t>(end),
                                                [](std::uintptr_t w) { return w != 0; }));
}

bool RestorePlan::Filled(Slot slot) const { return WindowOf(slot) != 0; }

std::uintptr_t RestorePlan::WindowOf(Slot slot) const {
  if (slot.container >= windows_.size() || slot.tab >= windows_[slot.container].size()) return 0;
  return windows_[slot.container][slot.tab];
}

bool RestorePlan::ContainerComplete(std::size_t container) const {
  // A container index out of range counts as incomplete. A container with no tabs counts as
  // complete.
  return container < windows_.size() &&
         std::ranges::none_of(windows_[container], [](std::uintptr_t w) { return w == 0; });
}

bool RestorePlan::Complete() const {
  // With no containers at all the plan is complete.
  for (std::size_t c = 0; c < windows_.size(); ++c) {
    if (!ContainerComplete(c)) return false;
  }
  return true;
}

std::vector<RestorePlan::Slot> RestorePlan::Pending(std::size_t container) const {
  std::vector<Slot> pending;
  if (container >= windows_.size()) return pending;
  for (std::size_t t = 0; t < windows_[container].size(); ++t) {
    if (windows_[container][t] == 0) pending.push_back({container, t});
  }
  return pending;
}

}  // namespace vm::container
