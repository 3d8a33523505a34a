/*
 * Window-free decisions for the window extender, each a pure function of its arguments: a rule's
 * registry key, a tooltip's two-line text, transparency percent to layered alpha and back, an icon
 * handle read from hex, a menu-bar test on window geometry, and a click state machine. Only
 * NextInputSinkClick keeps state, in an InputSinkClicks that the caller owns and passes in on each
 * call.
 */
#include "hooklib/framework/extender_services_rules.h"

#include <cstdlib>

#include "hooklib/framework/param_text.h"
#include "hooklib/framework/text_case.h"

namespace vm::framework {

std::wstring RegistryParamsPath(std::wstring_view rule_name) {
  std::wstring path = kWindowRulesKey;
  // Example: the rule name "A\B" appends "A_B", which is one subkey name. Every other character
  // passes through unchanged.
  for (wchar_t c : rule_name) path += c == L'\\' ? L'_' : c;
  return path;
}

std::wstring TooltipCaption(std::wstring_view first, std::wstring_view second) {
  std::wstring text(first);
  // The line break goes in only between two non-empty parts, so ("Move", "") gives just "Move".
  if (!first.empty() && !second.empty()) text += L"\r\n";
  text += second;
  return text;
}

std::uint8_t AlphaForTransparency(int percent) noexcept {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // The percent is clamped first, so 150 acts as 100 (alpha 0). The division truncates: 50% gives
  // 50 * 255 / 100 = 127.
  return static_cast<std::uint8_t>((100 - percent) * 255 / 100);
}

int TransparencyForAlpha(std::uint8_t alpha) noexcept {
  // Nearest integer of alpha * 100 / 255.
  const int opacity = (alpha * 100 * 2 + 255) / (2 * 255);
  // Round trip: alpha 127 gives (25400 + 255) / 510 = 50 opacity, which is 50% transparency again.
  return 100 - opacity;
}

namespace {

int HexDigit(wchar_t c) noexcept {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::uint32_t> SpecialIconValue(std::wstring_view icons, std::wstring_view name) {
  std::optional<std::wstring_view> value;
  ForEachParam<wchar_t>(
      icons,
      [&](const ParamEntry& e) {
        // Only the first entry with that name counts; later duplicates are skipped because value
        // is already set.
        if (!value && EqualsIgnoreCase(e.name, name)) value = e.value;
      },
      L';');
  if (!value || value->size() != 8) return std::nullopt;
  std::uint32_t handle = 0;
  for (int i = 0; i < 4; ++i) {
    const int hi = HexDigit((*value)[2 * i]);
    const int lo = HexDigit((*value)[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Pair i fills bits 8i..8i+7, so the first pair is the lowest byte: "78563412" gives
    // 0x12345678.
    handle |= static_cast<std::uint32_t>(hi * 16 + lo) << (8 * i);
  }
  return handle;
}

bool IsMenuBarWindow(const MenuBarFacts& f) {
  const std::wstring upper = [&] {
    std::wstring u(f.class_name);
    for (wchar_t& c : u) {
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return u;
  }();
  const bool ribbon_class =
      upper == L"NETUIHWND" || upper == L"JRIVER OWNER DRAW CLASS" ||
      upper == L"ADIMPAPPLICATIONFRAME" ||
      (upper == L"MAINUIWND" && EqualsIgnoreCase(f.parent_class_name, L"MJFrame") &&
       !f.has_jriver_child);
  if (ribbon_class) {
    // Office itself draws its ribbon from the edge it computes; the others
    // sit one DPI step above it.
    const int y = f.origin_y;
    if (f.mso_loaded) return y == f.window_top || y == f.client_top;
    // At 144 DPI dpi_step is 2. With window_top 100 and mso_loaded false, origin_y must then be 98
    // (or client_top - 2).
    return y == f.window_top - f.dpi_step || y == f.client_top - f.dpi_step;
  }
  if (upper == L"GXWINDOW" || upper.rfind(L"BCGPRIBBONBAR:", 0) == 0)
    return std::abs(f.point_4_0_y - f.window_top) <= 4;
  if (upper == L"TADVTOOLBARPAGER")
    return f.point_m1_m1_y == f.window_top || f.point_m1_m1_y == f.client_top;
  return false;
}

ClickStep NextInputSinkClick(InputSinkClicks& s, std::uint32_t msg, std::uint32_t now,
                             std::uint32_t double_click_time) noexcept {
  if (msg == s.down_msg) {
    // The subtraction is unsigned and wraps: now 5 after a down_time of 0xFFFFFFF0 gives 21.
    if (now - s.down_time > double_click_time) {
      s.down_time = now;  // too slow: this press starts the timing again
      return ClickStep::PassOn;
    }
    // Clearing down_msg keeps a third quick press from pairing with the second.
    s.down_msg = 0;
    return ClickStep::DoubleClick;
  }
  // down_msg is 0 after a double click. A press of any button within the time after that is
  // swallowed, and it is then stored as the start of a new pair.
  const bool after_double = s.down_msg == 0 && now - s.down_time <= double_click_time;
  s.down_msg = msg;
  s.down_time = now;
  return after_double ? ClickStep::Swallow : ClickStep::PassOn;
}

}  // namespace vm::framework
