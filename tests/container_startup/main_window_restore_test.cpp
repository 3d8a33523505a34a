// Remembered tabs brought back by the main window hosted in the test
// process, with the windows of another process standing in for the folder
// windows the shell opens. What matters here is how a restore ends: a shell
// that brings none of our windows back, or refuses the folders, must not
// leave a program with no window and no end behind.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/names.h"
#include "container/container_window.h"
#include "container/main_window.h"
#include "container/tab_file_store.h"
#include "tests/container_startup/window_helper_client.h"
#include "tests/support/files.h"
#include "tests/support/message_pump.h"

namespace {

using namespace vm::container;
using vm::test::PumpUntil;

// The desktop's item ID list: only its terminator.
const std::vector<std::uint8_t> kDesktop = {0, 0};

std::vector<std::uint8_t> IdListOfPath(const std::wstring& path) {
  PIDLIST_ABSOLUTE list = SHSimpleIDListFromPath(path.c_str());
  if (list == nullptr) return {};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(list);
  std::vector<std::uint8_t> copy(bytes, bytes + ILGetSize(list));
  CoTaskMemFree(list);
  return copy;
}

RememberedContainer ContainerOf(std::vector<std::vector<std::uint8_t>> folders, int left) {
  RememberedContainer c;
  c.placement = {left, 40, left + 500, 400, kPlacementNormal};
  for (auto& f : folders) c.tabs.push_back({std::move(f), L"folder"});
  c.active = 0;
  return c;
}

class MainWindowRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FindWindowW(vm::names::kMainWindowClass, L""), nullptr)
        << "another main window exists";
    tab_file_ = vm::test::NewTempFolder(L"vm_restore") + L"\\" + kTabFileName;
  }
  void TearDown() override { vm::test::RunUntilIdle(); }

  // A main window as the program has it, with the tab file in a folder of
  // the test's own.
  std::unique_ptr<MainWindow> MakeMain(UINT restore_wait_ms) {
    MainWindow::Options options;
    options.quit_when_destroyed = false;
    options.tab_file_path = tab_file_;
    options.restore_wait_ms = restore_wait_ms;
    auto main = std::make_unique<MainWindow>(options);
    EXPECT_TRUE(main->Create());
    return main;
  }

  std::wstring tab_file_;
};

// The shell takes every folder and brings no window back (a shell whose
// folder windows are not ones we dock): the first folder's wait is the
// last. No further folder is opened, the program ends as with the last
// tab's close, and the remembered tabs stay in the file.
TEST_F(MainWindowRestore, AShellThatBringsNothingBackEndsTheRestoreAndTheProgram) {
  TabFileContent content;
  content.containers = {ContainerOf({kDesktop, kDesktop, kDesktop}, 20),
                        ContainerOf({kDesktop, kDesktop}, 600)};
  ASSERT_TRUE(TabFileStore(tab_file_).Save(content));
  auto main = MakeMain(300);
  int opened = 0;
  main->open_folders = [&](std::vector<std::vector<std::uint8_t>>) { ++opened; };
  main->RestoreTabs(content);
  ASSERT_TRUE(PumpUntil([&] { return !main->Restoring(); }, 20000));
  EXPECT_EQ(opened, 1) << "folders opened after the shell answered the first with nothing";
  EXPECT_TRUE(main->Containers().empty());
  EXPECT_EQ(main->hwnd(), nullptr) << "the program outlives a restore that brought nothing back";
  EXPECT_EQ(TabFileStore(tab_file_).Load(), content) << "the remembered tabs were written over";
}

// Folders the shell refuses (gone since) cost no wait: each next one is
// opened at once, and the program ends when none came.
TEST_F(MainWindowRestore, FoldersTheShellRefusesAreSkippedAtOnce) {
  const std::wstring gone = vm::test::NewTempFolder(L"vm_restore_gone");
  TabFileContent content;
  content.containers = {
      ContainerOf({IdListOfPath(gone + L"\\first"), IdListOfPath(gone + L"\\second"),
                   IdListOfPath(gone + L"\\third")},
                  20)};
  for (const auto& tab : content.containers[0].tabs) ASSERT_TRUE(IsItemIdList(tab.id_list));
  // Each folder may take a minute: only a refusal moves the restore on.
  auto main = MakeMain(60000);
  main->RestoreTabs(content);
  EXPECT_TRUE(PumpUntil([&] { return !main->Restoring(); }, 20000))
      << "the restore waited for the windows of folders the shell refused";
  EXPECT_EQ(main->hwnd(), nullptr);
}

// Once the shell brought one folder back, a folder that does not come is
// that folder's own trouble: the rest are still opened, and the program
// keeps what came.
TEST_F(MainWindowRestore, AfterTheShellBroughtOneBackAMissingFolderIsPassedOver) {
  vm::test::WindowHelper helper;
  ASSERT_TRUE(helper.ready());
  TabFileContent content;
  content.containers = {ContainerOf({kDesktop, kDesktop, kDesktop}, 20)};
  auto main = MakeMain(500);
  int opened = 0;
  // The second folder never comes; the others come as a window of another
  // process that asks to be docked, as a folder window would.
  main->open_folders = [&](std::vector<std::vector<std::uint8_t>>) {
    if (++opened == 2) return;
    HWND w = helper.CreateWindowOf();
    PostMessageW(main->hwnd(), vm::names::WM_TC_DOCKWINDOW, reinterpret_cast<WPARAM>(w), 1);
  };
  main->RestoreTabs(content);
  ASSERT_TRUE(PumpUntil([&] { return !main->Restoring(); }, 20000));
  EXPECT_EQ(opened, 3);
  ASSERT_NE(main->hwnd(), nullptr);
  ASSERT_EQ(main->Containers().size(), 1u);
  EXPECT_EQ(main->Containers()[0]->WindowCount(), 2u);
  DestroyWindow(main->hwnd());
}

}  // namespace
