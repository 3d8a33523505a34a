// The rules file: good lines become table input, bad lines are reported with
// their number and reason and left out, and the resulting table matches the
// way the lines say. Window-free: under Wine and natively.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "common/rules_file.h"
#include "hooklib/app/rule_table.h"

namespace {

using namespace vm::rules;
using vm::hooklib::MatchContext;
using vm::hooklib::MatchWindowRule;
using vm::hooklib::RuleType;
using vm::hooklib::WindowInfo;

// The container's command line, a quoted program path and a trailing argument; the Explorer rule
// keeps it as its path, and its Utf16Hex form appears in the built-in rule's action parameters, as
// the later tests check.
constexpr char16_t kContainer[] = u"\"C:\\VT\\VellmarkToolsTabbedContainer64.exe\" -";

// Only the file name, class and caption are set; every other field keeps its default, and that
// default is what MatchWindowRule sees in these tests.
WindowInfo Window(std::string file, std::string cls, std::string caption) {
  WindowInfo w;
  w.file_name = std::move(file);
  w.window_class = std::move(cls);
  w.window_caption = std::move(caption);
  return w;
}

TEST(RulesFile, BadLinesAreReportedAndTheRestApplies) {
  const char text[] =
      "# window rules\r\n"                                                // 1
      "\r\n"                                                              // 2
      "group suffix=\\skin=1\n"                                           // 3
      "exclude NoDialogs class=#32770\n"                                  // 4
      "specific Notepad file=*\\notepad.exe caption*=Notepad icon=n=1\n"  // 5
      "specific Broken file=\n"                                           // 6 empty pattern
      "specific NoCriteria param:x=1\n"                                   // 7 no criterion
      "frobnicate x=1\n"                                                  // 8 unknown kind
      "specific \"Two words\" caption=\"Untitled - Paint\" raw=action=X{\\a=1}\n"  // 9
      "specific Quote caption=\"open\n"              // 10 unterminated
      "default DefaultWindowRule enabled=2\n"        // 11 bad enabled
      "specific Odd colour=red class=A\n"            // 12 unknown key
      "specific\n"                                   // 13 no name
      "group\n"                                      // 14
      "default DefaultWindowRule param:Mode=fast\n"  // 15
      "explorer sideways\n"                          // 16 bad explorer
      "specific Nul class=A\0B\n"                    // 17 zero byte
      "group tint=blue\n"                            // 18 bad group key
      "specific Last caption~=^Doc[0-9]+$ bare\n";   // 19 not key=value
  const RulesFileContent content =
      ReadRulesFile(std::string_view(text, sizeof(text) - 1), kContainer);

  const std::vector<std::size_t> bad = {6, 7, 8, 10, 11, 12, 13, 16, 17, 18, 19};
  ASSERT_EQ(content.errors.size(), bad.size());
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(content.errors[i].line, bad[i]) << content.errors[i].reason;
    EXPECT_FALSE(content.errors[i].reason.empty());
  }
  EXPECT_NE(content.errors[0].reason.find("empty pattern"), std::string::npos);
  EXPECT_NE(content.errors[3].reason.find("unterminated"), std::string::npos);

  // Explorer rule first, then the two groups.
  ASSERT_EQ(content.nodes.size(), 3u);
  const auto& explorer = std::get<ExplorerRule>(content.nodes[0]);
  EXPECT_TRUE(explorer.enabled);
  EXPECT_EQ(explorer.path, kContainer);
  const auto& first = std::get<Group>(content.nodes[1]);
  EXPECT_EQ(first.suffix, "\\skin=1");
  ASSERT_EQ(first.rules.size(), 3u);
  EXPECT_EQ(first.rules[0].kind, NodeKind::ExclusionRule);
  // The file pattern is upper-cased while the caption keeps its case; caption*= gives Part and
  // caption= gives Whole, and icon=n=1 splits at its first '=' so the icon keeps "n=1".
  EXPECT_EQ(first.rules[1].criteria[0].pattern, "*\\NOTEPAD.EXE");  // stored upper-case
  EXPECT_EQ(first.rules[1].criteria[1].mode, CaptionMode::Part);
  EXPECT_EQ(first.rules[1].special_icon, "n=1");
  EXPECT_EQ(first.rules[2].name, "Two words");
  EXPECT_EQ(first.rules[2].criteria[0].pattern, "Untitled - Paint");
  EXPECT_EQ(first.rules[2].criteria[0].mode, CaptionMode::Whole);
  // The parameters start with the Enabled entry and the hex-encoded rule name, then raw= text is
  // appended exactly as written, braces included.
  EXPECT_EQ(first.rules[2].params,
            "\\Enabled=31\\window_rule_name=54776F20776F726473\\action=X{\\a=1}");
  const auto& second = std::get<Group>(content.nodes[2]);
  ASSERT_EQ(second.rules.size(), 1u);
  // A param: entry is stored with its value hex-encoded, unlike raw= text.
  EXPECT_EQ(second.rules[0].params,
            "\\Enabled=31\\window_rule_name=44656661756C7457696E646F7752756C65\\Mode=66617374");
}

// File patterns are upper-cased the way the caller says (the control program
// passes the user's locale, as the library upper-cases the path); without
// one, ASCII letters only. Other criteria keep their case.
TEST(RulesFile, FilePatternsTakeTheCallersUpperCase) {
  // The 0xE9 byte lies outside ASCII, and it occurs in both the file pattern and the caption, so
  // each case shows whether the upper-caser reached it.
  const char text[] = "specific Cafe file=\\caf\xE9\\ caption=caf\xE9\n";
  // Subtracting 32 maps ASCII a to z and bytes 0xE0 to 0xFE other than 0xF7, so 0xE9 becomes 0xC9;
  // capturing nothing, the lambda turns into a plain function pointer through the unary plus
  // below.
  auto latin1_upper = [](std::string& t) {
    for (char& c : t) {
      const auto u = static_cast<unsigned char>(c);
      if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
        c = static_cast<char>(u - 32);
    }
  };
  struct Case {
    const char* what;
    UpperCaser upper;
    const char* pattern;
  } const cases[] = {
      {"ASCII only", nullptr, "\\CAF\xE9\\"},
      {"the caller's", +latin1_upper, "\\CAF\xC9\\"},
  };
  for (const Case& c : cases) {
    // The third argument is the same tabs flag the last test varies; nodes.back() is the group
    // because the Explorer rule is always nodes[0].
    const RulesFileContent content = ReadRulesFile(text, kContainer, true, c.upper);
    ASSERT_TRUE(content.errors.empty()) << c.what;
    const auto& group = std::get<Group>(content.nodes.back());
    ASSERT_EQ(group.rules.size(), 1u) << c.what;
    EXPECT_EQ(group.rules[0].criteria[0].pattern, c.pattern) << c.what;
    // The caption criterion keeps 0xE9 under either upper-caser.
    EXPECT_EQ(group.rules[0].criteria[1].pattern, "caf\xE9") << c.what;
  }
}

TEST(RulesFile, TableMatchesAsTheLinesSay) {
  // Explorer is switched off and the default rule is disabled, so unmatched windows, the folder
  // window included, end at a disabled default rule.
  const char text[] =
      "explorer off\n"
      "group suffix=\\g=1\n"
      "exclude NoDialogs class=#32770\n"
      "specific Notepad file=*\\notepad.exe\n"
      "specific Docs caption~=^Doc[0-9]+$\n"
      "default DefaultWindowRule enabled=0\n";
  const RulesFileTable table = BuildTableFromRules(text, kContainer);
  // The streamed message is built only when the assertion fails, so errors[0] exists whenever it
  // is read.
  ASSERT_TRUE(table.errors.empty()) << table.errors[0].reason;
  MatchContext context;
  // Every case counts as inside Explorer, so only the disabled Explorer rule sends the
  // CabinetWClass window on to the default rule.
  context.in_explorer = true;
  struct Case {
    WindowInfo w;
    const char* name;
    RuleType type;
    bool enabled;
  } cases[] = {
      {Window("C:\\X.EXE", "#32770", "Open"), "NoDialogs", RuleType::Exclusion, true},
      {Window("C:\\Windows\\notepad.exe", "Notepad", "x"), "Notepad", RuleType::Specific, true},
      // No pattern library here: the regular expression does not hold.
      {Window("C:\\W.EXE", "W", "Doc12"), "DefaultWindowRule", RuleType::Default, false},
      // The Explorer rule is switched off.
      {Window("C:\\E.EXE", "CabinetWClass", "C:\\"), "DefaultWindowRule", RuleType::Default, false},
  };
  for (const Case& c : cases) {
    const auto r = MatchWindowRule(c.w, table.bytes, context);
    EXPECT_EQ(r.info.name, c.name) << c.w.window_class;
    EXPECT_EQ(r.info.rule_type, c.type) << c.w.window_class;
    EXPECT_EQ(r.info.enabled, c.enabled) << c.w.window_class;
    // Every result, the default rule's too, ends with the group's suffix.
    EXPECT_TRUE(r.params.ends_with("\\g=1")) << r.params;
  }
}

TEST(RulesFile, ExplorerRuleIsAlwaysInTheTable) {
  MatchContext context;
  context.in_explorer = true;
  const WindowInfo folder = Window("C:\\E.EXE", "CabinetWClass", "C:\\");
  // The garbage line is only reported; in the last text the default rule D comes before the
  // explorer line, and it is D that matches the folder window.
  for (const char* text : {"", "# nothing\n", "garbage line\n", "default D\nexplorer\n"}) {
    const RulesFileTable table = BuildTableFromRules(text, kContainer);
    const auto r = MatchWindowRule(folder, table.bytes, context);
    if (std::string_view(text).starts_with("default")) {
      EXPECT_EQ(r.info.name, "D");  // placed after the default rule on purpose
    } else {
      EXPECT_EQ(r.info.name, "Foliant") << text;
      // The built-in rule's parameters carry the container command line in Utf16Hex form.
      EXPECT_NE(r.params.find(vm::hooklib::Utf16Hex(kContainer)), std::string::npos);
    }
  }
  // A leading UTF-8 byte order mark is skipped: no error is reported, and the default line still
  // becomes rule D.
  const RulesFileTable marked = BuildTableFromRules(
      "\xEF\xBB\xBF"
      "default D\n",
      kContainer);
  EXPECT_TRUE(marked.errors.empty());
  EXPECT_EQ(MatchWindowRule(Window("C:\\A.EXE", "A", "a"), marked.bytes, context).info.name, "D");
  const RulesFileTable twice = BuildTableFromRules("explorer\nexplorer on\n", kContainer);
  ASSERT_EQ(twice.errors.size(), 1u);
  EXPECT_EQ(twice.errors[0].line, 2u);
}

// A "tabs" rule: windows of another class in Explorer processes get the
// built-in Explorer rule's actions for the container the control program
// names, without the user writing them in hexadecimal.
TEST(RulesFile, TabsRulesGiveOtherClassesOfExplorerTheFolderWindowsActions) {
  const char text[] =
      "tabs OtherShell class=OtherShellBrowser\n"                  // 1
      "tabs Named class=X caption*=Docs icon=i param:Mode=fast\n"  // 2
      "tabs\n"                                                     // 3 no name
      "tabs NoCriteria enabled=0\n"                                // 4 no criterion
      "tabs Bad colour=red class=Y\n"                              // 5 unknown key
      "tabs=1 class=Z\n";                                          // 6 not a kind
  // Called without the tabs flag, the tabs rules still carry the built-in actions, as they do with
  // the flag on below.
  const RulesFileContent content = ReadRulesFile(text, kContainer);
  const std::vector<std::size_t> bad = {3, 4, 5, 6};
  ASSERT_EQ(content.errors.size(), bad.size());
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(content.errors[i].line, bad[i]) << content.errors[i].reason;
  }
  EXPECT_NE(content.errors[1].reason.find("tabs rule needs at least one criterion"),
            std::string::npos);
  EXPECT_NE(content.errors[3].reason.find("tabs"), std::string::npos);

  // The actions are exactly the built-in rule's, after the rule's own name.
  const std::string builtin = vm::hooklib::ExplorerRuleParams(kContainer);
  const std::string builtin_name = "\\window_rule_name=466F6C69616E74";
  ASSERT_TRUE(builtin.starts_with(builtin_name));
  // Stripping the built-in rule's name entry leaves the actions that each tabs rule copies after
  // its own name.
  const std::string actions = builtin.substr(builtin_name.size());

  // Both accepted tabs rules land in one group at nodes[1] even though the text has no group line.
  ASSERT_EQ(content.nodes.size(), 2u);
  const auto& group = std::get<Group>(content.nodes[1]);
  ASSERT_EQ(group.rules.size(), 2u);
  // A tabs rule becomes a specific rule with its own criterion first and an added file criterion
  // limiting it to explorer.exe; that added criterion is why the same class in another program
  // matches nothing.
  const Rule& other = group.rules[0];
  EXPECT_EQ(other.kind, NodeKind::SpecificRule);
  ASSERT_EQ(other.criteria.size(), 2u);
  EXPECT_EQ(other.criteria[0].pattern, "OtherShellBrowser");
  EXPECT_EQ(other.criteria[1].kind, NodeKind::FileCriterion);
  EXPECT_EQ(other.criteria[1].pattern, "*\\EXPLORER.EXE");
  EXPECT_EQ(other.params, "\\Enabled=31\\window_rule_name=4F746865725368656C6C" + actions);
  const Rule& named = group.rules[1];
  EXPECT_EQ(named.special_icon, "i");
  // The order is the Enabled entry, the rule's name, the built-in actions, then the rule's own
  // param: entries.
  EXPECT_EQ(named.params,
            "\\Enabled=31\\window_rule_name=4E616D6564" + actions + "\\Mode=66617374");

  struct Case {
    const char* what;
    WindowInfo w;
    bool tabs_on;
    const char* name;  // "" when no rule holds
    bool docks;        // the container's actions are in the parameters
  } cases[] = {
      {"another class in Explorer", Window("C:\\Windows\\explorer.exe", "OtherShellBrowser", "a"),
       true, "OtherShell", true},
      {"the same class elsewhere", Window("C:\\Apps\\other.exe", "OtherShellBrowser", "a"), true,
       "", false},
      {"a folder window stays the built-in rule's",
       Window("C:\\Windows\\explorer.exe", "CabinetWClass", "C:\\"), true, "Foliant", true},
      {"tabs off: matched, without the actions",
       Window("C:\\Windows\\explorer.exe", "OtherShellBrowser", "a"), false, "OtherShell", false},
      {"tabs off: folder window", Window("C:\\Windows\\explorer.exe", "CabinetWClass", "C:\\"),
       false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The table is rebuilt for each case because the tabs flag changes what the reader produces.
    const auto bytes = BuildRuleTable(ReadRulesFile(text, kContainer, c.tabs_on).nodes);
    MatchContext context;
    context.in_explorer = c.w.file_name.find("explorer") != std::string::npos;
    const auto r = MatchWindowRule(c.w, bytes, context);
    // value_or turns "no rule holds" into the empty name the cases expect.
    EXPECT_EQ(r.info.name.value_or(""), c.name);
    EXPECT_EQ(r.params.find("\\action=FOLIANTACTION{\\name=Foliant\\path=" +
                            vm::hooklib::Utf16Hex(kContainer) + "}") != std::string::npos,
              c.docks)
        << r.params;
    if (std::string_view(c.name) == "OtherShell") {
      EXPECT_EQ(r.info.rule_type, RuleType::Specific);
      // With tabs off the rule still matches but starts with Enabled=30 and lacks the container's
      // actions, and the folder window then matches no rule at all.
      EXPECT_TRUE(r.params.starts_with(c.tabs_on ? "\\Enabled=31" : "\\Enabled=30")) << r.params;
    }
  }
}

}  // namespace
