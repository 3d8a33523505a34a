// The extender services' window-free decisions: the rule's registry path,
// the tooltip text, transparency and alpha, special icon values and the
// menu-bar match of other products' windows. Built natively and under Wine.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hooklib/framework/extender_services_rules.h"

namespace vm::framework {
namespace {

TEST(ServicesRules, RegistryPathOfARuleHasNoSubkeysOfItsOwn) {
  const std::wstring base = L"SOFTWARE\\Vellmark Tools\\Vellmark Foliant\\WindowRules\\";
  const struct {
    std::wstring rule;
    std::wstring key;
  } cases[] = {
      {L"Explorer", L"Explorer"}, {L"My\\Rule\\", L"My_Rule_"}, {L"", L""}, {L"a/b c", L"a/b c"}};
  for (const auto& c : cases) EXPECT_EQ(RegistryParamsPath(c.rule), base + c.key) << c.rule;
}

TEST(ServicesRules, TooltipTextJoinsTwoCaptionsOnTwoLines) {
  EXPECT_EQ(TooltipCaption(L"A", L"B"), L"A\r\nB");
  EXPECT_EQ(TooltipCaption(L"A", L""), L"A");
  EXPECT_EQ(TooltipCaption(L"", L"B"), L"B");
  EXPECT_EQ(TooltipCaption(L"", L""), L"");
}

TEST(ServicesRules, TransparencyAndAlphaGoBothWays) {
  const struct {
    int percent;
    int alpha;
  } cases[] = {{0, 255}, {30, 178}, {50, 127}, {100, 0}, {-5, 255}, {130, 0}};
  for (const auto& c : cases) EXPECT_EQ(AlphaForTransparency(c.percent), c.alpha) << c.percent;
  // Every percentage survives the round trip through its alpha.
  for (int p = 0; p <= 100; ++p) EXPECT_EQ(TransparencyForAlpha(AlphaForTransparency(p)), p);
  EXPECT_EQ(TransparencyForAlpha(255), 0);
  EXPECT_EQ(TransparencyForAlpha(0), 100);
}

TEST(ServicesRules, ASpecialIconIsExactlyEightHexDigitsInMemoryOrder) {
  const std::wstring icons = L"Pin=78563412;seven=1234567;nine=123456789;bad=1234567G;Low=abcdef01";
  const struct {
    const wchar_t* name;
    std::optional<std::uint32_t> handle;
  } cases[] = {{L"pin", 0x12345678u},   {L"LOW", 0x01EFCDABu},  {L"seven", std::nullopt},
               {L"nine", std::nullopt}, {L"bad", std::nullopt}, {L"absent", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(SpecialIconValue(icons, c.name), c.handle) << c.name;
  EXPECT_EQ(SpecialIconValue(L"", L"pin"), std::nullopt);
}

TEST(ServicesRules, MenuBarsAreKnownByClassAndByWhereTheySit) {
  MenuBarFacts base;
  base.window_top = 100;
  base.client_top = 130;
  auto with = [&](std::wstring cls, int y, int dpi_step = 0, bool mso = false) {
    MenuBarFacts f = base;
    f.class_name = std::move(cls);
    f.origin_y = f.point_4_0_y = f.point_m1_m1_y = y;
    f.dpi_step = dpi_step;
    f.mso_loaded = mso;
    return f;
  };
  const struct {
    MenuBarFacts facts;
    bool bar;
  } cases[] = {
      {with(L"NetUIHWND", 100), true},
      {with(L"NetUIHWND", 130), true},
      {with(L"NetUIHWND", 101), false},
      // One DPI step above either edge, unless mso.dll is loaded: then at them.
      {with(L"NetUIHWND", 98, 2), true},
      {with(L"NetUIHWND", 128, 2), true},
      {with(L"NetUIHWND", 100, 2), false},
      {with(L"NetUIHWND", 130, 2), false},
      {with(L"NetUIHWND", 130, 2, true), true},
      {with(L"NetUIHWND", 100, 2, true), true},
      {with(L"NetUIHWND", 128, 2, true), false},
      {with(L"JRiver Owner Draw Class", 100), true},
      {with(L"AdImpApplicationFrame", 100), true},
      {with(L"GXWINDOW", 104), true},
      {with(L"BCGPRibbonBar:400000:8", 96), true},
      {with(L"BCGPRibbonBar:400000:8", 95), false},
      {with(L"TAdvToolBarPager", 130), true},
      {with(L"TAdvToolBarPager", 131), false},
      {with(L"MAINUIWND", 100), false},  // only under "MJFrame"
      {with(L"Static", 100), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsMenuBarWindow(c.facts), c.bar) << c.facts.class_name << " " << c.facts.origin_y;
  }
  MenuBarFacts media = with(L"MainUIWnd", 100);
  media.parent_class_name = L"MJFrame";
  EXPECT_TRUE(IsMenuBarWindow(media));
  media.has_jriver_child = true;
  EXPECT_FALSE(IsMenuBarWindow(media));
}

TEST(ServicesRules, InputSinkPressesMakeOneDoubleClickAndSwallowTheThird) {
  constexpr std::uint32_t kLeft = 0x201;
  constexpr std::uint32_t kRight = 0x204;
  constexpr std::uint32_t kTime = 500;
  const struct {
    std::uint32_t msg;
    std::uint32_t at;
    ClickStep step;
  } presses[] = {
      {kLeft, 10000, ClickStep::PassOn},        // first press
      {kLeft, 10200, ClickStep::DoubleClick},   // second within the time
      {kLeft, 10300, ClickStep::Swallow},       // third right after the double click
      {kLeft, 11000, ClickStep::PassOn},        // too late: timing starts again
      {kRight, 11100, ClickStep::PassOn},       // another button starts its own timing
      {kRight, 11700, ClickStep::PassOn},       // too slow for a double click
      {kRight, 11900, ClickStep::DoubleClick},  // ... but this one is
      {kLeft, 13000, ClickStep::PassOn},        // long after: not swallowed
      {kLeft, 0xFFFFFFF0u, ClickStep::PassOn},
      {kLeft, 0x00000100u, ClickStep::DoubleClick},  // across the wrap of the tick count
  };
  InputSinkClicks state;
  state.down_time = 10000 - 5000;
  for (const auto& p : presses) {
    EXPECT_EQ(NextInputSinkClick(state, p.msg, p.at, kTime), p.step) << p.msg << " at " << p.at;
  }
}

}  // namespace
}  // namespace vm::framework
