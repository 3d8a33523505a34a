// The extender's window services on real windows: the size/move tooltip,
// transparency through layered window attributes, the DPI caches and the
// target rectangle of a DPI change, the rule's registry path and special
// icons.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>

#include "common/window_text.h"
#include "hooklib/framework/extender_transparency.h"
#include "tests/extender_services/service_fixture.h"

namespace vm::test::services {
namespace {

std::wstring TipText(HWND tip, HWND tool) {
  wchar_t text[256] = {};
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof(ti);
  ti.hwnd = tool;
  ti.uId = reinterpret_cast<UINT_PTR>(tool);
  ti.lpszText = text;
  SendMessageW(tip, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&ti));
  return text;
}

using WindowServicesTest = ServiceTest;

TEST_F(WindowServicesTest, TheSizeMoveTooltipShowsBothCaptionsAndGoesWhenBothAreEmpty) {
  ProbeWindow w;
  ASSERT_TRUE(Attach(w.wnd));
  EXPECT_EQ(handler->GetSizeMoveTooltipWindow(), nullptr);
  handler->ShowSizeMoveTooltip(0, L"A");
  HWND tip = handler->GetSizeMoveTooltipWindow();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(vm::WindowClassName(tip), L"tooltips_class32");
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_NE(GetWindowLongPtrW(tip, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_EQ(TipText(tip, w.wnd), L"A");

  const struct {
    int index;
    const wchar_t* caption;
    const wchar_t* text;                                    // null: no tooltip any more
  } steps[] = {{1, L"B", L"A\r\nB"}, {1, L"B", L"A\r\nB"},  // unchanged caption: nothing to do
               {5, L"X", L"A\r\nB"},                        // no such line
               {0, L"", L"B"},       {0, L"C", L"C\r\nB"}, {0, L"", L"B"}, {1, L"", nullptr}};
  for (const auto& s : steps) {
    if (*s.caption == 0) {
      handler->HideSizeMoveTooltip(s.index);
    } else {
      handler->ShowSizeMoveTooltip(s.index, s.caption);
    }
    if (s.text == nullptr) {
      EXPECT_EQ(handler->GetSizeMoveTooltipWindow(), nullptr);
      EXPECT_FALSE(IsWindow(tip));
    } else {
      ASSERT_EQ(handler->GetSizeMoveTooltipWindow(), tip) << s.text;
      EXPECT_EQ(TipText(tip, w.wnd), s.text);
    }
  }
}

TEST_F(WindowServicesTest, TheTooltipGoesWithItsWindowAndWithTheExtender) {
  for (bool destroy_window : {true, false}) {
    ProbeWindow w;
    ASSERT_TRUE(Attach(w.wnd));
    handler->ShowSizeMoveTooltip(0, L"100 x 200");
    HWND tip = handler->GetSizeMoveTooltipWindow();
    ASSERT_TRUE(IsWindow(tip));
    if (destroy_window) {
      DestroyWindow(w.wnd);  // the extender closes on WM_DESTROY
      EXPECT_EQ(owner->closes, 1);
    } else {
      Close();
    }
    EXPECT_FALSE(IsWindow(tip)) << destroy_window;
    Close();
    owner->closes = 0;
  }
}

struct Layered {
  bool layered;
  BYTE alpha;
  DWORD flags;
};
Layered LayeredState(HWND w) {
  Layered s{(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_LAYERED) != 0, 0, 0};
  COLORREF key = 0;
  if (!GetLayeredWindowAttributes(w, &key, &s.alpha, &s.flags)) s.flags = 0;
  return s;
}

TEST_F(WindowServicesTest, TransparencyIsRecordedOncePrimedWhenOpaqueAndRemovedAtFinalize) {
  const struct {
    int present;  // transparency the window already has; 0: not layered
    UINT_PTR recorded;
  } cases[] = {{0, 0}, {30, 30}};
  for (const auto& c : cases) {
    ProbeWindow w;
    ShowWindow(w.wnd, SW_SHOWNOACTIVATE);
    if (c.present != 0) {
      SetWindowLongPtrW(w.wnd, GWL_EXSTYLE, GetWindowLongPtrW(w.wnd, GWL_EXSTYLE) | WS_EX_LAYERED);
      SetLayeredWindowAttributes(w.wnd, 0, 178, LWA_ALPHA);
    }
    ASSERT_TRUE(Attach(w.wnd));
    handler->InitializeTransparency();
    EXPECT_EQ(handler->GetProp(framework::kFirstTimeTransparencyProp, 9), 1u);
    EXPECT_EQ(handler->GetProp(framework::kCurrentTransparencyProp, 9), c.recorded);
    Layered s = LayeredState(w.wnd);
    EXPECT_TRUE(s.layered);
    EXPECT_NE(s.flags & LWA_ALPHA, 0u);
    // Primed to opaque, or left as it was.
    EXPECT_EQ(s.alpha, c.present != 0 ? 178 : 255) << c.present;

    // A second call does nothing, whatever the window has now.
    SetLayeredWindowAttributes(w.wnd, 0, 100, LWA_ALPHA);
    handler->InitializeTransparency();
    EXPECT_EQ(LayeredState(w.wnd).alpha, 100);
    EXPECT_EQ(handler->GetProp(framework::kCurrentTransparencyProp, 9), c.recorded);

    handler->FinalizeTransparency();
    EXPECT_FALSE(LayeredState(w.wnd).layered);
    EXPECT_EQ(handler->GetProp(framework::kCurrentTransparencyProp, 9), 0u);
    EXPECT_EQ(handler->GetProp(framework::kFirstTimeTransparencyProp, 9), 9u);
    Close();
  }
}

TEST_F(WindowServicesTest, SettingATransparencyKeepsTheColourKey) {
  ProbeWindow w;
  ShowWindow(w.wnd, SW_SHOWNOACTIVATE);
  SetWindowLongPtrW(w.wnd, GWL_EXSTYLE, GetWindowLongPtrW(w.wnd, GWL_EXSTYLE) | WS_EX_LAYERED);
  SetLayeredWindowAttributes(w.wnd, RGB(1, 2, 3), 255, LWA_COLORKEY);
  framework::SetWindowTransparency(w.wnd, L"", 50);
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(w.wnd, &key, &alpha, &flags));
  EXPECT_EQ(key, RGB(1, 2, 3));
  EXPECT_EQ(flags, static_cast<DWORD>(LWA_COLORKEY | LWA_ALPHA));
  EXPECT_EQ(alpha, 127);
}

TEST_F(WindowServicesTest, DpiGettersAnswerTheWindowsDpiAndTheTargetRectReplacesTheSuggestion) {
  ProbeWindow w;
  ASSERT_TRUE(Attach(w.wnd));
  const UINT own = GetDpiForWindow(w.wnd);
  const int expected = own != 0 ? static_cast<int>(own) : 96;
  EXPECT_EQ(handler->GetWindowDPI(), expected);
  // A plain window's frame follows the system DPI.
  HDC screen = GetDC(nullptr);
  const int system = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(handler->GetWindowNonClientDPI(), system);

  const RECT target{10, 20, 310, 220};
  const struct {
    bool set;
    RECT after;
  } cases[] = {{true, target}, {false, {1, 2, 3, 4}}};
  for (const auto& c : cases) {
    if (c.set) {
      handler->SetTargetRectForDPIChange(target);
    } else {
      handler->ResetTargetRectForDPIChange();
    }
    RECT suggested{1, 2, 3, 4};
    w.Send(WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_TRUE(EqualRect(&suggested, &c.after)) << c.set;
    // The caches were cleared and are read afresh.
    EXPECT_EQ(handler->GetWindowDPI(), expected);
  }
}

TEST_F(WindowServicesTest, TheRegistryPathNamesTheRuleWithoutBackslashes) {
  ProbeWindow w;
  // "Tools\Rule" as hex text of its ANSI bytes.
  ASSERT_TRUE(Attach(w.wnd, L"window_rule_name=546F6F6C735C52756C65"));
  EXPECT_EQ(handler->GetRegistryParamsPath(),
            L"SOFTWARE\\Vellmark Tools\\Vellmark Foliant\\WindowRules\\Tools_Rule");
}

TEST_F(WindowServicesTest, ASpecialIconIsACopyOfTheHandleNamedAndNothingElse) {
  ProbeWindow w;
  HICON source = LoadIconW(nullptr, IDI_APPLICATION);
  ASSERT_NE(source, nullptr);
  const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(source));
  wchar_t hex[16] = {};
  swprintf(hex, 16, L"%02X%02X%02X%02X", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
           value >> 24);
  const std::wstring icons = std::wstring(L"App=") + hex + L";Short=1234567;Long=123456789";
  ASSERT_TRUE(Attach(w.wnd, L"special_icons={" + icons + L"}"));
  HICON copy = handler->GetSpecialIcon(L"app");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source);  // the caller owns what it gets
  ICONINFO info{};
  EXPECT_TRUE(GetIconInfo(copy, &info));
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DestroyIcon(copy);
  for (const wchar_t* name : {L"Short", L"Long", L"Missing"})
    EXPECT_EQ(handler->GetSpecialIcon(name), nullptr) << name;
}

}  // namespace
}  // namespace vm::test::services
