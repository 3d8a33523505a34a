#pragma once
// The decisions of the window extender that need no window: how a window
// class is named for rules and logs, which windows must not be subclassed,
// how a part's rule text splits, and the bookkeeping of detach requests and
// alive checks. Plain C++ without windows.h, so it is unit tested natively.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vm::framework {

// A WPF class name ("HwndWrapper[...]" longer than 50 characters) loses the
// 36 characters before its final "]"; other names stay as they are.
std::wstring TrimWrapperClassName(std::wstring_view name);
bool IsWrapperClassName(std::wstring_view name);

// What decides whether a window is extended without subclassing.
struct SubclassFacts {
  std::wstring class_name;             // normalised (see TrimWrapperClassName)
  std::wstring host_path_lower;        // the host's executable path, lower case
  bool smart_maximize_loaded = false;  // "nvsmartmax64.dll" is in the process
};
// True when the window must be left without subclassing (its messages then
// reach the extender through the hooks only).
bool StaysNoninvasive(const SubclassFacts& facts);

// "CLASS{params}" of an action or trigger: class, parameter text and the
// part's name (the "name" entry of the text, compared case-insensitively;
// empty when absent).
struct PartText {
  std::wstring class_name;
  std::wstring params;
  std::wstring name;
};
PartText SplitPartText(std::wstring_view value);

// A detach request is honoured at once unless the window procedure is
// nested; a nested one is re-posted at most this often.
inline constexpr int kMaxDetachRetries = 50;
constexpr bool HonourDetachNow(int nesting, int tries) noexcept {
  return nesting < 2 || tries >= kMaxDetachRetries;
}

// Alive checks of the subclassing, every 100 ms: ten answered checks end
// them; an unanswered one rehooks, at most four times.
inline constexpr int kAliveChecksBeforeRest = 10;
inline constexpr int kMaxRehooks = 4;
enum class AliveStep { KeepChecking, StopChecking, Rehook, GiveUp };
struct AliveState {
  int answered = 0;
  int rehooks = 0;
};
// Advances the state for one check; `intact` is true when the window
// answered the alive check with 42.
AliveStep NextAliveStep(AliveState& state, bool intact) noexcept;

// The timer identifiers start at 100 in hosts that use low timer ids on
// every window of theirs.
int TimerIdSeed(std::wstring_view host_path_lower);

// The style bits the kind of a window depends on (the values of windows.h).
inline constexpr std::uint32_t kStyleChild = 0x40000000u;
inline constexpr std::uint32_t kStylePopup = 0x80000000u;
inline constexpr std::uint32_t kStyleCaption = 0x00C00000u;
inline constexpr std::uint32_t kExStyleMdiChild = 0x00000040u;

// What decides the kind of a window, read once when it is attached.
struct WindowKindFacts {
  std::wstring class_name;       // normalised (see TrimWrapperClassName)
  std::wstring host_name_lower;  // the host's file name, lower case
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  bool sibling_app_frame_class = false;  // class atom of a Store app's frame
  bool application_frame_class = false;  // class atom "ApplicationFrameWindow"
  bool container_class = false;          // our container program's window
  bool windows10_or_later = false;
};
struct WindowKind {
  bool dialog_in_explorer = false;
  bool mdi = false;
  bool metro_frame = false;
  bool app_frame = false;  // only hosted by ApplicationFrameHost or Explorer on Windows 10+
  bool container = false;
  bool chrome = false;  // Chrome and its Yandex fork
  bool operator==(const WindowKind&) const = default;
};
WindowKind ClassifyWindow(const WindowKindFacts& facts);

}  // namespace vm::framework
