// The class name and stored caption readers: a class name of the longest
// length comes back whole, a gone window reads as empty, and the stored
// caption is what the system keeps, not what the window's procedure says.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common/window_text.h"

namespace vm {
namespace {

LRESULT CALLBACK AnswersOtherText(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_GETTEXT && wp > 0) {
    lstrcpynW(reinterpret_cast<wchar_t*>(lp), L"from the procedure", static_cast<int>(wp));
    return lstrlenW(reinterpret_cast<wchar_t*>(lp));
  }
  if (m == WM_GETTEXTLENGTH) return 18;
  return DefWindowProcW(w, m, wp, lp);
}

// A window of a class whose name is as long as a class name can be: 255
// characters, what a class atom holds (Wine refuses 256).
class WindowTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = AnswersOtherText;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name_.c_str();
    ASSERT_NE(RegisterClassW(&wc), 0);
    window_ = CreateWindowExW(0, class_name_.c_str(), L"", WS_OVERLAPPED, 0, 0, 50, 50, nullptr,
                              nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
    UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
  }

  const std::wstring class_name_ = L"VmWindowText" + std::wstring(255 - 12, L'x');
  HWND window_ = nullptr;
};

TEST_F(WindowTextTest, ClassNamesComeBackWholeAndCompareExactly) {
  ASSERT_EQ(class_name_.size(), 255u);
  EXPECT_EQ(WindowClassName(window_), class_name_);
  EXPECT_TRUE(HasWindowClass(window_, class_name_));
  EXPECT_FALSE(HasWindowClass(window_, class_name_.substr(0, 254)));
  EXPECT_FALSE(HasWindowClass(window_, class_name_ + L"x"));
  EXPECT_FALSE(HasWindowClass(window_, L""));
  EXPECT_FALSE(HasWindowClass(nullptr, class_name_));
}

TEST_F(WindowTextTest, StoredTextIsTheSystemsCutAtTheLimit) {
  // DefWindowProc stores the text; the procedure answers WM_GETTEXT otherwise.
  const std::wstring stored(150, L's');
  DefWindowProcW(window_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(stored.c_str()));
  EXPECT_EQ(StoredWindowText(window_), stored);
  EXPECT_EQ(StoredWindowText(window_, 100), stored.substr(0, 100));
  EXPECT_EQ(StoredWindowText(window_, 0), L"");
}

TEST_F(WindowTextTest, AGoneWindowReadsAsEmpty) {
  DestroyWindow(window_);
  const HWND gone = window_;
  window_ = nullptr;
  EXPECT_EQ(WindowClassName(gone), L"");
  EXPECT_FALSE(HasWindowClass(gone, class_name_));
  EXPECT_EQ(StoredWindowText(gone), L"");
  EXPECT_EQ(StoredWindowText(nullptr), L"");
}

}  // namespace
}  // namespace vm
