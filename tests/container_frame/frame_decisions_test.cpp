// The container frame's decisions as plain code: the hit test of the parts no
// child covers, the row a maximised container leaves free, which windows
// Alt+Tab lists and where it passes the activation on, and how a tab's
// caption is read.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/alt_tab_pass_on.h"
#include "container/frame_hit_test.h"
#include "container/tab_caption.h"

namespace {

using namespace vm::container;

// Rows 50 to 57 are the 8-pixel top frame, with x up to 118 as the top-left corner. Below that, x
// up to 132 and y up to 79 is the system menu. The rest down to row 89 is caption, and from
// strip_display_top (90) down it is client.
TEST(FrameHitTest, TopEdgeCornerIconCaptionAndClient) {
  // A window at (100, 50)-(900, 650), frame 8, caption 23, page area from 90.
  FrameHitInput base;
  base.window = {100, 50, 900, 650};
  base.frame = 8;
  base.corner_width = 18;
  base.icon_area_width = 32;
  base.caption_height = 23;
  base.strip_display_top = 90;
  struct Case {
    POINT pt;
    LRESULT hit;
  } cases[] = {
      {{500, 50}, HTTOP},     {{500, 57}, HTTOP},     {{118, 52}, HTTOPLEFT},
      {{119, 52}, HTTOP},     {{100, 57}, HTTOPLEFT}, {{110, 58}, HTSYSMENU},
      {{132, 79}, HTSYSMENU}, {{133, 79}, HTCAPTION}, {{110, 80}, HTCAPTION},
      {{500, 58}, HTCAPTION}, {{500, 89}, HTCAPTION}, {{500, 90}, HTCLIENT},
      {{110, 300}, HTCLIENT},
  };
  for (const Case& c : cases) {
    FrameHitInput in = base;
    in.pt = c.pt;
    EXPECT_EQ(RefineClientHit(in), c.hit) << c.pt.x << "," << c.pt.y;
  }
}

// With 30, 16 and 8 passed in, the expected widths come out as 15 = 30 / 2, 24 = 16 + 8 and 32 = 2
// × 16.
TEST(FrameHitTest, CornerAndIconWidthsFollowTheSystem) {
  struct Case {
    bool w8, w10;
    int corner, icon;
  } cases[] = {
      {false, false, 8, 24},  // Windows 7: the left frame; icon plus frame
      {true, false, 15, 24},  // Windows 8: half a caption button
      {true, true, 15, 32},   // Windows 10: two icons
  };
  for (const Case& c : cases) {
    const FrameHitWidths w = ComputeFrameHitWidths(c.w8, c.w10, 30, 16, 8);
    EXPECT_EQ(w.corner_width, c.corner);
    EXPECT_EQ(w.icon_area_width, c.icon);
  }
}

// Only the three caption-button codes become HTCLIENT. Any other hit code comes back unchanged.
TEST(FrameHitTest, OnGlassTheDefaultCaptionButtonsAreClient) {
  EXPECT_EQ(GlassDefaultHit(HTCLOSE), HTCLIENT);
  EXPECT_EQ(GlassDefaultHit(HTMAXBUTTON), HTCLIENT);
  EXPECT_EQ(GlassDefaultHit(HTMINBUTTON), HTCLIENT);
  EXPECT_EQ(GlassDefaultHit(HTLEFT), HTLEFT);
  EXPECT_EQ(GlassDefaultHit(HTCLIENT), HTCLIENT);
}

// The first argument is compared with the monitor's bottom. When they are equal, the result is one
// row less so the hidden taskbar can still be reached; otherwise the bottom is kept.
TEST(FrameHitTest, AMaximisedClientReachingTheMonitorsBottomGivesUpItsLastRow) {
  EXPECT_EQ(MaximisedClientBottom(1024, 1024), 1023);
  EXPECT_EQ(MaximisedClientBottom(984, 1024), 984) << "a taskbar that stays leaves its own room";
}

TEST(AltTab, WhichWindowsTheSwitcherShows) {
  // Default facts: the band is left unset here, and `with` sets band 1 before applying each case's
  // change.
  const AltTabWindowFacts plain;  // visible, unowned, band 1 once set
  struct Case {
    const char* what;
    AltTabWindowFacts facts;
    bool shown;
  };
  auto with = [&](auto change) {
    AltTabWindowFacts f = plain;
    f.band = 1;
    change(f);
    return f;
  };
  // Bands 1, 2 and 16 are shown and band 3 is not. An unreadable band hides the window unless it
  // is immersive. app_window outweighs both owned and tool_window.
  const Case cases[] = {
      {"plain window in band 1", with([](auto&) {}), true},
      {"band 2", with([](auto& f) { f.band = 2; }), true},
      {"band 16", with([](auto& f) { f.band = 16; }), true},
      {"band 3", with([](auto& f) { f.band = 3; }), false},
      {"band unreadable", with([](auto& f) { f.band.reset(); }), false},
      {"band unreadable, immersive", with([](auto& f) {
         f.band.reset();
         f.immersive = true;
       }),
       true},
      {"invisible", with([](auto& f) { f.visible = false; }), false},
      {"cloaked", with([](auto& f) { f.cloaked = true; }), false},
      {"disabled", with([](auto& f) { f.disabled = true; }), false},
      {"child", with([](auto& f) { f.child = true; }), false},
      {"sibling app frame", with([](auto& f) { f.sibling_app_frame = true; }), false},
      {"not on the desktop", with([](auto& f) { f.parent_is_desktop = false; }), false},
      {"tool window", with([](auto& f) { f.tool_window = true; }), false},
      {"no-activate", with([](auto& f) { f.no_activate = true; }), false},
      {"owned", with([](auto& f) { f.owned = true; }), false},
      {"owned app window", with([](auto& f) {
         f.owned = true;
         f.app_window = true;
       }),
       true},
      {"tool app window", with([](auto& f) {
         f.tool_window = true;
         f.app_window = true;
       }),
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(ShowsInAltTab(c.facts), c.shown) << c.what;
}

// The handles are distinct made-up values that serve only as list entries.
TEST(AltTab, ThePassOnStepsFromTheContainerAndWraps) {
  HWND a = reinterpret_cast<HWND>(0x10), b = reinterpret_cast<HWND>(0x20),
       c = reinterpret_cast<HWND>(0x30), container = reinterpret_cast<HWND>(0x40);
  // Direction 0 takes the entry after the container and 1 the one before, wrapping at either end.
  // A null entry (the desktop) is a real target, unlike nullopt, which means the container is
  // missing or alone.
  struct Case {
    const char* what;
    std::vector<HWND> entries;
    int direction;
    std::optional<HWND> target;
  } cases[] = {
      {"forward", {container, a, b}, 0, a},
      {"backward wraps to the last", {container, a, b}, 1, b},
      {"forward wraps to the first", {a, b, container}, 0, a},
      {"backward", {a, b, container}, 1, b},
      {"in the middle", {a, container, b, c}, 0, b},
      {"the desktop entry", {a, container, nullptr}, 0, static_cast<HWND>(nullptr)},
      {"alone", {container}, 0, std::nullopt},
      {"not listed", {a, b, c}, 0, std::nullopt},
      {"nothing", {}, 0, std::nullopt},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(AltTabPassOnTarget(k.entries, container, k.direction), k.target) << k.what;
  }
}

// The WPF name is made longer than 50 characters. Only that long, bracket-closed name gets
// WindowTextAndChild: a short one, or one whose closing bracket is replaced, reads plain window
// text.
TEST(TabCaption, WpfHostsAndOldConsolesAreReadTheirOwnWay) {
  const std::wstring wpf = L"HwndWrapper[App.exe;;" + std::wstring(30, L'a') + L"]";
  ASSERT_GT(wpf.size(), 50u);
  struct Case {
    std::wstring cls;
    bool windows7;
    // For the console class, the flag alone decides: false gives StoredTextOnly and true gives
    // WindowText.
    CaptionSource source;
  } cases[] = {
      {wpf, true, CaptionSource::WindowTextAndChild},
      {L"HwndWrapper[short]", true, CaptionSource::WindowText},
      {wpf.substr(0, wpf.size() - 1) + L"x", true, CaptionSource::WindowText},
      {L"ConsoleWindowClass", false, CaptionSource::StoredTextOnly},
      {L"ConsoleWindowClass", true, CaptionSource::WindowText},
      {L"CabinetWClass", false, CaptionSource::WindowText},
  };
  for (const Case& c : cases) {
    // The failure message streams the class name's length, which tells the cases apart.
    EXPECT_EQ(CaptionSourceFor(c.cls, c.windows7), c.source) << c.cls.size();
  }
}

}  // namespace
