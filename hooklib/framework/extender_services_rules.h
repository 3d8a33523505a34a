#pragma once
// The window extender's service decisions that need no window: the registry
// path of a rule, the size/move tooltip's text, transparency percentages and
// alpha values, special icon values, and which window of another product is
// its menu bar. Plain C++ without windows.h, so it is unit tested natively.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vm::framework {

inline constexpr wchar_t kWindowRulesKey[] =
    L"SOFTWARE\\Vellmark Tools\\Vellmark Foliant\\WindowRules\\";

// The key of a rule's own settings: a "\" in the rule name would open a
// subkey, so it becomes "_".
std::wstring RegistryParamsPath(std::wstring_view rule_name);

// Both captions on two lines; one alone as it is.
std::wstring TooltipCaption(std::wstring_view first, std::wstring_view second);

// Percent of transparency (0 opaque .. 100 invisible) to the layered
// window alpha and back (rounded to the nearest percent).
std::uint8_t AlphaForTransparency(int percent) noexcept;
int TransparencyForAlpha(std::uint8_t alpha) noexcept;

// The icon handle given for `name` in a "special_icons" text (entries
// name=value separated by ";", names compared case-insensitively): a value
// of exactly 8 hex digits is the handle's 4 bytes in memory order. Anything
// else gives no handle.
std::optional<std::uint32_t> SpecialIconValue(std::wstring_view icons, std::wstring_view name);

// Geometry of a candidate menu-bar window against its top-level window,
// all in screen coordinates.
struct MenuBarFacts {
  std::wstring class_name;
  std::wstring parent_class_name;
  bool has_jriver_child = false;  // a child of class "JRIVER OWNER DRAW CLASS"
  int window_top = 0;             // the top-level window's rectangle
  int client_top = 0;             // its client area
  int dpi_step = 0;               // (monitor DPI - 96) / 24 on Windows 10 and later, else 0
  bool mso_loaded = false;        // "mso.dll" is in the process
  int origin_y = 0;               // screen y of the candidate's client point (0, 0)
  int point_4_0_y = 0;            // ... of (4, 0)
  int point_m1_m1_y = 0;          // ... of (-1, -1)
};
// The ribbon kinds sit at the window's or the client area's top edge
// (exactly with "mso.dll" loaded, otherwise one DPI step above it); the
// others near the window's top edge.
bool IsMenuBarWindow(const MenuBarFacts& facts);

// Clicks on the input sink of a store-app frame window, which swallows
// double clicks on the caption: two presses of one button within the
// double-click time make a double click, and a press right after one is
// swallowed. Tick counts wrap; differences are taken modulo 2^32.
struct InputSinkClicks {
  std::uint32_t down_msg = 0;   // the last button-down message, 0 after a double click
  std::uint32_t down_time = 0;  // when it came
};
enum class ClickStep { PassOn, Swallow, DoubleClick };
ClickStep NextInputSinkClick(InputSinkClicks& state, std::uint32_t msg, std::uint32_t now,
                             std::uint32_t double_click_time) noexcept;

}  // namespace vm::framework
