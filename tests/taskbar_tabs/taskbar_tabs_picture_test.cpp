// Where a taskbar tab's proxy and its two thumbnails go, for containers in
// several places and sizes.
#include <windows.h>

#include <gtest/gtest.h>

#include "container/taskbar_tab.h"

namespace {

using vm::container::TaskbarTabPictureFor;

// Compares all four edges one by one, because RECT has no equality operator of its own.
bool Equal(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(TaskbarTabPicture, ProxyOnThePageAndTheContainerPlacedAroundIt) {
  struct Case {
    const char* what;
    RECT container, page;
    bool active;
    // The expected main destination is the container moved so the page's top-left corner lands on
    // the origin; for example, container {0,0,800,600} with page {8,60,…} gives {-8,-60,792,540}.
    // The child destination is the page's size placed at the origin: 784 by 532.
    RECT main, child;
  } cases[] = {
      {"active, at the origin",
       {0, 0, 800, 600},
       {8, 60, 792, 592},
       true,
       {-8, -60, 792, 540},
       {0, 0, 784, 532}},
      {"inactive, moved",
       {100, 50, 900, 650},
       {108, 110, 892, 642},
       false,
       {-8, -60, 792, 540},
       {0, 0, 784, 532}},
      {"inactive, moved and resized",
       {300, 200, 1500, 1100},
       {307, 258, 1493, 1093},
       false,
       {-7, -58, 1193, 842},
       {0, 0, 1186, 835}},
      {"active, left of the primary monitor",
       {-1200, -20, -400, 580},
       {-1192, 40, -408, 572},
       true,
       {-8, -60, 792, 540},
       {0, 0, 784, 532}},
  };
  for (const Case& k : cases) {
    // The proxy rectangle comes back equal to the page in every case, even for negative
    // coordinates left of the primary monitor.
    const auto picture = TaskbarTabPictureFor(k.container, k.page, k.active);
    EXPECT_TRUE(Equal(picture.proxy, k.page)) << k.what;
    EXPECT_TRUE(Equal(picture.main_destination, k.main)) << k.what;
    EXPECT_TRUE(Equal(picture.child_destination, k.child)) << k.what;
    EXPECT_EQ(picture.child_visible, !k.active) << k.what << ": the tab's own page only inactive";
  }
}

}  // namespace
