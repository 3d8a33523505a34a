// A "tabs" rule in the user's rules file, end to end: windows of another
// class in the explorer.exe fixture (its "plain" windows, which no built-in
// rule names) become tabs like folder windows, and their tabs follow them
// when they are renamed and when they close by themselves.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/tab_commands.h"
#include "tests/endtoend/chain_harness.h"

namespace vm::test {
namespace {

constexpr char kRules[] =
    "# the fixture's other window class, as another shell's browser windows\r\n"
    "tabs FixturePlain class=VmFixturePlainWindow\r\n";

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c > 0 && c < 128 ? static_cast<char>(c) : '?';
  return out;
}

class TabsRule : public ::testing::Test {
 protected:
  void SetUp() override { InitSharedNames(Deliverable::HookLibrary); }
  void TearDown() override {
    container_.Kill();
    container_.Reset();
    explorer_.reset();
    control_.reset();
  }

  std::unique_ptr<ControlProgram> control_;
  StartedContainer container_;
  std::unique_ptr<ExplorerFixture> explorer_;
};

TEST_F(TabsRule, WindowsOfAnotherClassBecomeTabsThatFollowTheirRenameAndClose) {
  const std::wstring rules = NewTempFolder(L"vfo_tabs_rule") + L"\\WindowRules.txt";
  ASSERT_TRUE(WriteWholeFile(rules, kRules));
  control_ = std::make_unique<ControlProgram>(L"--rules-file \"" + rules + L"\"");
  ASSERT_TRUE(control_->WaitUntilHooked()) << control_->Log();
  EXPECT_EQ(control_->Log().find("TRulesFile;Failed"), std::string::npos) << control_->Log();

  explorer_ = ExplorerFixture::Start({L"Folder"}, kChainBound);
  ASSERT_NE(explorer_, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return LibraryIn(explorer_->process_id()); }, kChainBound));
  HWND folder = explorer_->Window(0);
  HWND first = explorer_->OpenPlain(L"Other A", kChainBound);
  HWND second = explorer_->OpenPlain(L"Other B", kChainBound);
  ASSERT_TRUE(first != nullptr && second != nullptr);
  ASSERT_EQ(ClassOf(first), L"VmFixturePlainWindow");

  const std::vector<HWND> windows = {folder, first, second};
  ASSERT_TRUE(container_.WaitForStart()) << DescribeAll(windows);
  ASSERT_TRUE(PumpUntil([&] { return AllOf(windows, IsDocked); }, kChainBound))
      << "not every window became a tab:" << DescribeAll(windows);
  HWND container = ContainerProgram::ContainerOf(first);
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(ContainerProgram::ContainerOf(second), container);
  EXPECT_EQ(ContainerProgram::ContainerOf(folder), container);
  ASSERT_TRUE(PumpUntil([&] { return TabCount(container) == 3; })) << TabCount(container);
  EXPECT_EQ(GetWindowLongPtrW(first, GWL_STYLE) & WS_CAPTION, 0) << Describe(first);

  // Renamed: its tab's caption follows, which the container's caption shows
  // while that tab is in front. The tab is brought forward again whenever
  // another one came forward meanwhile (now and then the folder window's tab
  // does, right after the switch).
  auto in_front_shows = [&](const std::wstring& caption) {
    return PumpUntil(
        [&] {
          for (WORD tab = 0; tab < 3 && ContainerProgram::ActiveWindowOf(container) != second;
               ++tab) {
            ContainerProgram::SendCommand(container, CMD_TAB_SELECT1 + tab);
          }
          return TextOf(container) == caption;
        },
        kChainBound);
  };
  ASSERT_TRUE(in_front_shows(L"Other B - Vellmark Foliant")) << Narrow(TextOf(container));
  ASSERT_TRUE(explorer_->Rename(second, L"Renamed B"));
  EXPECT_TRUE(in_front_shows(L"Renamed B - Vellmark Foliant"))
      << "the container's caption stayed \"" << Narrow(TextOf(container)) << "\"";

  // Closed by itself (not from its tab): its tab goes, the others stay.
  ASSERT_TRUE(explorer_->Close(first));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(first); }, kChainBound)) << Describe(first);
  EXPECT_TRUE(PumpUntil([&] { return TabCount(container) == 2; }, kChainBound))
      << TabCount(container) << " tabs";
  EXPECT_TRUE(IsDocked(second) && IsDocked(folder)) << DescribeAll({second, folder});
}

}  // namespace
}  // namespace vm::test
