// The window extender's window-free decisions: class names, the windows left
// without subclassing, part texts, hex parameters, detach retries and the
// alive-check bookkeeping. Built natively (sanitizers) and under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hooklib/framework/extender_rules.h"
#include "hooklib/framework/param_text.h"

namespace vm::framework {
namespace {

// The 36-character GUID is removed from the wrapper class name, but the ";;" before it and the
// final "]" are kept.
TEST(ExtenderRules, WrapperClassNamesLoseTheirGuidOthersStay) {
  const std::wstring guid(36, L'x');
  const std::wstring wpf = L"HwndWrapper[Jing.exe;;" + guid + L"]";
  // The full name is 22 + 36 + 1 = 59 characters, which is over the fifty-character limit that
  // triggers trimming.
  ASSERT_GT(wpf.size(), 50u);
  EXPECT_EQ(TrimWrapperClassName(wpf), L"HwndWrapper[Jing.exe;;]");
  // Fifty characters or fewer, no final "]", other prefix (case-sensitive): unchanged.
  const struct {
    std::wstring name;
  } kept[] = {{L"HwndWrapper[a;;]"},
              {L"HwndWrapper[Jing.exe;;" + guid},
              {L"hwndwrapper[Jing.exe;;" + guid + L"]"},
              {L"CabinetWClass"},
              {L""}};
  // Each kept name, including the empty one, must come back unchanged, character for character.
  for (const auto& k : kept) EXPECT_EQ(TrimWrapperClassName(k.name), k.name);
}

// Each row gives a class name, a lower-case host path and a third flag. The last two rows differ
// only in that flag, so the flag alone makes Notepad in notepad.exe stay non-invasive.
TEST(ExtenderRules, NoninvasiveWindowsByClassHostAndModule) {
  const struct {
    SubclassFacts facts;
    bool noninvasive;
  } cases[] = {
      {{L"Flash10", L"c:\\apps\\player.exe", false}, true},
      {{L"Flash11.5", L"c:\\apps\\player.exe", false}, true},
      {{L"flash10", L"c:\\apps\\player.exe", false}, false},  // case-sensitive
      {{L"Flash", L"c:\\apps\\player.exe", false}, false},    // whole names only
      {{L"Premiere Pro", L"c:\\x.exe", false}, true},
      {{L"HwndWrapper[Jing.exe;;] - WindowsForms10.Window", L"c:\\x.exe", false}, true},
      {{L"Notepad", L"c:\\tools\\winbox.exe", false}, true},
      {{L"Dialog", L"c:\\program files\\ptc\\creo 9\\x.exe", false}, true},
      {{L"Dialog", L"c:\\program files\\mathcad\\x.exe", false}, true},
      {{L"Window", L"c:\\program files\\ptc\\x.exe", false}, false},
      {{L"Dialog", L"c:\\program files\\other\\x.exe", false}, false},
      {{L"Notepad", L"c:\\windows\\notepad.exe", true}, true},
      {{L"Notepad", L"c:\\windows\\notepad.exe", false}, false},
  };
  for (const auto& c : cases) {
    // The failure label copies each wchar_t into a char, which is readable only because every
    // class name here is ASCII.
    EXPECT_EQ(StaysNoninvasive(c.facts), c.noninvasive)
        << std::string(c.facts.class_name.begin(), c.facts.class_name.end());
  }
}

// The class name is the text before the first "{". The parameters are the text between the braces.
// The name is the value of the first backslash-separated key equal to "name", compared without
// regard to case.
TEST(ExtenderRules, PartTextsSplitIntoClassParametersAndName) {
  PartText p = SplitPartText(L"TESTACTION{name=Probe\\tag=A}");
  EXPECT_EQ(p.class_name, L"TESTACTION");
  EXPECT_EQ(p.params, L"name=Probe\\tag=A");
  EXPECT_EQ(p.name, L"Probe");
  // Neither "NAME" nor "name" comes first in this text, so "Upper" wins only because it is the
  // first key that matches.
  p = SplitPartText(L"TESTACTION{tag=A\\NAME=Upper\\name=Second}");
  EXPECT_EQ(p.name, L"Upper");  // case-insensitive, the first wins
  p = SplitPartText(L"TESTACTION{tag=A}");
  EXPECT_EQ(p.name, L"");
  p = SplitPartText(L"TESTACTION");
  EXPECT_EQ(p.class_name, L"TESTACTION");
  EXPECT_EQ(p.params, L"");
  // A lone "{" has nothing before or after it, so both the class name and the parameters come back
  // empty.
  p = SplitPartText(L"{");
  EXPECT_EQ(p.class_name, L"");
  EXPECT_EQ(p.params, L"");
}

// Each pair of hex digits becomes one byte. In "41ZZ42" the pair "ZZ" fails, so it and every later
// pair become 0. The result keeps three bytes instead of stopping at 'A'.
TEST(ExtenderRules, HexParametersDecodePairwiseAndZeroFromTheFirstBadPair) {
  const struct {
    std::wstring hex;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {L"4142", {'A', 'B'}},
      {L"41424", {'A', 'B'}},    // a final odd digit is ignored
      {L"41ZZ42", {'A', 0, 0}},  // from the first bad pair on, zero
      {L"6162", {'a', 'b'}},
      {L"6a6B", {'j', 'k'}},  // either case
      {L"", {}},
  };
  // The wide-character instantiation is the one used for the rule texts the extender reads.
  for (const auto& c : cases) EXPECT_EQ(HexToBytes<wchar_t>(c.hex), c.bytes);
}

// The first argument is the nesting depth and the second is the number of retries so far. Depth 0
// or 1 is honoured at once. Depth 2 waits until 50 retries have been made. From then on any depth
// is honoured, as depth 7 at 50 shows.
TEST(ExtenderRules, DetachWaitsWhileNestedAtMostFiftyTimes) {
  EXPECT_TRUE(HonourDetachNow(0, 0));
  EXPECT_TRUE(HonourDetachNow(1, 0));
  EXPECT_FALSE(HonourDetachNow(2, 0));
  EXPECT_FALSE(HonourDetachNow(2, 49));
  EXPECT_TRUE(HonourDetachNow(2, 50));
  EXPECT_TRUE(HonourDetachNow(7, 50));
}

TEST(ExtenderRules, AliveChecksRestAfterTenAndRehookAtMostFourTimes) {
  AliveState s;
  // Nine answered checks in a row keep checking, and the tenth stops the check.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(NextAliveStep(s, true), AliveStep::KeepChecking);
  EXPECT_EQ(NextAliveStep(s, true), AliveStep::StopChecking);
  // The state is reset so the rehook sequence starts with both counters at zero.
  s = {};
  // Each round gives one answered check, then one unanswered check. The unanswered check rehooks,
  // adds one to rehooks and sets answered back to zero, so the ten-answer rest is never reached.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(NextAliveStep(s, true), AliveStep::KeepChecking);
    EXPECT_EQ(NextAliveStep(s, false), AliveStep::Rehook);
    EXPECT_EQ(s.rehooks, i);
    EXPECT_EQ(s.answered, 0);  // counting starts again after a rehook
  }
  // After four rehooks, a fifth unanswered check gives up and leaves rehooks at four.
  EXPECT_EQ(NextAliveStep(s, false), AliveStep::GiveUp);
  EXPECT_EQ(s.rehooks, 4);
}

// notwinproj.exe gets 0, so the host is matched on its whole file name, not on a text ending.
TEST(ExtenderRules, TimerIdsStartAtHundredInHostsThatNeedIt) {
  EXPECT_EQ(TimerIdSeed(L"c:\\program files\\office\\winproj.exe"), 100);
  EXPECT_EQ(TimerIdSeed(L"c:\\program files\\maxqda2022\\maxqda.exe"), 100);
  EXPECT_EQ(TimerIdSeed(L"c:\\windows\\explorer.exe"), 0);
  EXPECT_EQ(TimerIdSeed(L"c:\\tools\\notwinproj.exe"), 0);
}

TEST(ExtenderRules, WindowKindsFollowClassHostStyleAndClassAtoms) {
  // The "half a caption" case sets only 0x00800000 together with the child style and expects no
  // kind, so the whole caption value must be present.
  constexpr std::uint32_t kCaptionedChild = kStyleChild | kStyleCaption;
  // The helper sets Windows 10 or later by default, so each case changes only the fact it tests.
  const auto facts = [](std::wstring class_name, std::wstring host, std::uint32_t style = 0,
                        std::uint32_t ex_style = 0) {
    WindowKindFacts f;
    f.class_name = std::move(class_name);
    f.host_name_lower = std::move(host);
    f.style = style;
    f.ex_style = ex_style;
    f.windows10_or_later = true;
    return f;
  };
  // The application frame needs its class flag, the applicationframehost.exe host and Windows 10
  // or later. The two copies below each drop one of the last two and expect no kind.
  WindowKindFacts app_frame = facts(L"ApplicationFrameWindow", L"applicationframehost.exe");
  app_frame.application_frame_class = true;
  WindowKindFacts app_frame_elsewhere = app_frame;
  app_frame_elsewhere.host_name_lower = L"notepad.exe";
  WindowKindFacts app_frame_before_10 = app_frame;
  app_frame_before_10.windows10_or_later = false;
  // The CoreWindow is a Store app's frame only through the sibling application-frame flag set on
  // it.
  WindowKindFacts metro = facts(L"Windows.UI.Core.CoreWindow", L"explorer.exe");
  metro.sibling_app_frame_class = true;
  WindowKindFacts container = facts(L"VellmarkToolsTabbedContainer", L"container.exe");
  container.container_class = true;

  // The expected kinds use designated initialisers, so an empty {} means every flag is false. Both
  // WidgetWin_1 class names, in different hosts, expect the Chrome kind.
  const struct {
    const char* name;
    WindowKindFacts facts;
    WindowKind kind;
  } cases[] = {
      {"a plain top-level window", facts(L"Notepad", L"notepad.exe", kStylePopup), {}},
      {"a dialog in Explorer", facts(L"#32770", L"explorer.exe"), {.dialog_in_explorer = true}},
      {"a dialog elsewhere", facts(L"#32770", L"notepad.exe"), {}},
      {"an MDI child by its extended style",
       facts(L"X", L"a.exe", 0, kExStyleMdiChild),
       {.mdi = true}},
      {"a captioned child", facts(L"X", L"a.exe", kCaptionedChild), {.mdi = true}},
      {"a captioned child that is a popup too",
       facts(L"X", L"a.exe", kCaptionedChild | kStylePopup),
       {}},
      {"a child with half a caption", facts(L"X", L"a.exe", kStyleChild | 0x00800000u), {}},
      {"a Store app's frame", metro, {.metro_frame = true}},
      {"the application frame", app_frame, {.app_frame = true}},
      {"the application frame class in another host", app_frame_elsewhere, {}},
      {"the application frame before Windows 10", app_frame_before_10, {}},
      {"our container", container, {.container = true}},
      {"Chrome", facts(L"Chrome_WidgetWin_1", L"chrome.exe"), {.chrome = true}},
      {"Yandex", facts(L"YandexBrowser_WidgetWin_1", L"browser.exe"), {.chrome = true}},
  };
  for (const auto& c : cases) {
    // The case name marks which row failed, since the table's rows have no other label in the
    // output.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyWindow(c.facts), c.kind);
  }
}

}  // namespace
}  // namespace vm::framework
