// The restore plan: windows arriving in any order fill the remembered tabs
// of their folder, each tab once, and go to the place their tab had among
// the tabs already back. Window-free: also built natively.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "container/restore_plan.h"

namespace {

using namespace vm::container;

std::vector<std::uint8_t> IdList(char name) {
  return {3, 0, static_cast<std::uint8_t>(name), 0, 0};
}

// Container 0: A B A C (two tabs of one folder); container 1: D B.
TabFileContent Remembered() {
  TabFileContent content;
  for (const std::string tabs : {"ABAC", "DB"}) {
    RememberedContainer c;
    c.placement = {0, 0, 100, 100, kPlacementNormal};
    for (char t : tabs) c.tabs.push_back({IdList(t), std::wstring(1, t)});
    c.active = 0;
    content.containers.push_back(c);
  }
  return content;
}

TEST(RestorePlan, WindowsFillTheirFoldersTabsOnceInAnyOrder) {
  RestorePlan plan(Remembered());
  struct Arrival {
    char folder;
    std::uintptr_t window;
    bool placed;
    std::size_t container, tab, position;
  } arrivals[] = {
      {'C', 1, true, 0, 3, 0},   // first back: at the front
      {'A', 2, true, 0, 0, 0},   // planned before C
      {'B', 3, true, 0, 1, 1},   // the first B is container 0's
      {'B', 4, true, 1, 1, 0},   // the second B, container 1's
      {'B', 5, false, 0, 0, 0},  // no third B: a new window of its own
      {'A', 6, true, 0, 2, 2},   // the second A, between B and C
      {'E', 7, false, 0, 0, 0},  // never remembered
      {'A', 2, true, 0, 0, 0},   // the same window asking again keeps its tab
  };
  for (const Arrival& a : arrivals) {
    const auto slot = plan.Claim(IdList(a.folder), a.window);
    ASSERT_EQ(slot.has_value(), a.placed) << a.folder << " " << a.window;
    if (!slot) continue;
    EXPECT_EQ(slot->container, a.container) << a.window;
    EXPECT_EQ(slot->tab, a.tab) << a.window;
    EXPECT_EQ(plan.InsertPosition(*slot), a.position) << a.window;
  }
  EXPECT_TRUE(plan.ContainerComplete(0));
  EXPECT_FALSE(plan.ContainerComplete(1));
  EXPECT_FALSE(plan.Complete());
  ASSERT_EQ(plan.Pending(1).size(), 1u);
  EXPECT_EQ(plan.Pending(1)[0].tab, 0u);

  // A window gone before it was in frees its tab for the next one.
  plan.Release(4);
  EXPECT_FALSE(plan.Filled({1, 1}));
  const auto again = plan.Claim(IdList('B'), 8);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->container, 1u);
  EXPECT_EQ(plan.WindowOf(*again), 8u);
  EXPECT_FALSE(plan.Claim(IdList('D'), 0)) << "no window, no tab";
  // A window whose folder cannot be read yet fills the slot opened for it,
  // once.
  EXPECT_FALSE(plan.ClaimSlot({0, 0}, 10)) << "filled already";
  EXPECT_TRUE(plan.ClaimSlot({1, 0}, 10));
  EXPECT_EQ(plan.WindowOf({1, 0}), 10u);
  EXPECT_FALSE(plan.ClaimSlot({1, 0}, 11));
  plan.Release(10);
  EXPECT_TRUE(plan.Claim(IdList('D'), 9));
  EXPECT_TRUE(plan.Complete());
}

}  // namespace
