// The explorer fixture's folder windows carry Explorer's view objects: a
// command from this process makes the view of a window in the fixture's
// process browse through its shell browser, and the caption shows the move.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/fixtures/explorer/fixture_client.h"
#include "tests/support/files.h"

namespace vm::test {
namespace {

std::wstring Caption(HWND wnd) {
  wchar_t text[512] = {};
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(wnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 1000,
                      &ignored);
  return text;
}

TEST(FixtureShellView, BrowsesThroughItsShellBrowserInTheFixturesProcess) {
  const std::wstring root = NewTempFolder(L"vm_fixture_view");
  const std::wstring first = root + L"\\First";
  const std::wstring second = root + L"\\Second";
  CreateDirectoryW(first.c_str(), nullptr);
  CreateDirectoryW(second.c_str(), nullptr);
  auto explorer = ExplorerFixture::Start({L"Folder 1"});
  ASSERT_TRUE(explorer);
  HWND w = explorer->Window(0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Caption(w), L"Folder 1");  // opening a window does not rename it

  struct Case {
    const char* name;
    std::wstring path;
    std::wstring caption_after;
  } cases[] = {
      {"folder", first, L"First"},
      // A folder that is not there is refused; the next move shows it was handled.
      {"missing folder", root + L"\\Missing", L"First"},
      {"another folder", second, L"Second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(explorer->Command(L"browse 0 " + c.path), 1);
    EXPECT_TRUE(PumpUntil([&] { return Caption(w) == c.caption_after; }, 10000)) << Caption(w);
  }
  EXPECT_EQ(explorer->Command(L"browse 7 " + first), 0);  // no such window
}

}  // namespace
}  // namespace vm::test
