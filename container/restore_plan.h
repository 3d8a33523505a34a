#pragma once
// Bringing remembered tabs back after the program ended without asking: the
// plan of which folder goes into which container at which place, filled as
// folder windows arrive. A window claims the first planned tab of its folder
// that no window holds yet, so two tabs of one folder get two windows and a
// folder is never shown twice. Plain code without windows.h: window handles
// are plain numbers here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "container/tab_file.h"

namespace vm::container {

class RestorePlan {
 public:
  explicit RestorePlan(TabFileContent content);

  const TabFileContent& content() const { return content_; }
  std::size_t container_count() const { return content_.containers.size(); }

  struct Slot {
    std::size_t container = 0;
    std::size_t tab = 0;  // its place in the remembered container
  };

  // The planned tab a window showing `id_list` fills: the first of that
  // folder not filled yet, in container and tab order. None for a folder
  // the plan does not hold (or holds no more).
  std::optional<Slot> Claim(std::span<const std::uint8_t> id_list, std::uintptr_t window);
  // Fills that very slot (a window whose folder cannot be read yet, taken
  // for the folder opened last); false when it is filled already.
  bool ClaimSlot(Slot slot, std::uintptr_t window);
  // The tab of a slot gave up (its window went before it was in).
  void Release(std::uintptr_t window);

  // Where the window of `slot` goes among the filled tabs of its container:
  // after every filled tab planned before it.
  std::size_t InsertPosition(Slot slot) const;
  bool Filled(Slot slot) const;
  std::uintptr_t WindowOf(Slot slot) const;
  // Every planned tab of the container has its window.
  bool ContainerComplete(std::size_t container) const;
  bool Complete() const;
  // The tabs of a container that no window fills yet, in order.
  std::vector<Slot> Pending(std::size_t container) const;

 private:
  TabFileContent content_;
  std::vector<std::vector<std::uintptr_t>> windows_;  // per container and tab, 0 = not filled
};

}  // namespace vm::container
