#pragma once
// Keys that Windows applies to the focused docked window instead of its
// container: Alt+Esc, Alt+Space (the system menu), and on Windows 7 or later
// Win+Home and Win+arrows (Aero Shake and Snap). The low-level keyboard hook
// forwards them to the container (WM_TC_FORWARDKEY), which replays them on
// itself.
//
// Any process of the session can post WM_TC_FORWARDKEY, and the container
// replays the key with keybd_event: it replays only what its own hook can
// have sent, never an arbitrary key.
//
// Plain code without user32 (also built natively): the message and key
// numbers are Windows' own, checked against <windows.h> where it exists.
#include <cstdint>
#include <optional>

namespace vm::container {

namespace keys {
inline constexpr std::uint32_t kKeyDown = 0x0100;     // WM_KEYDOWN
inline constexpr std::uint32_t kKeyUp = 0x0101;       // WM_KEYUP
inline constexpr std::uint32_t kSysKeyDown = 0x0104;  // WM_SYSKEYDOWN
inline constexpr std::uint32_t kSysKeyUp = 0x0105;    // WM_SYSKEYUP
inline constexpr std::uint32_t kEscape = 0x1B;        // VK_ESCAPE
inline constexpr std::uint32_t kSpace = 0x20;         // VK_SPACE
inline constexpr std::uint32_t kHome = 0x24;          // VK_HOME
inline constexpr std::uint32_t kLeft = 0x25;          // VK_LEFT
inline constexpr std::uint32_t kUp = 0x26;            // VK_UP
inline constexpr std::uint32_t kRight = 0x27;         // VK_RIGHT
inline constexpr std::uint32_t kDown = 0x28;          // VK_DOWN
inline constexpr std::uint32_t kInjected = 0x10;      // LLKHF_INJECTED
}  // namespace keys

struct KeyEvent {
  std::uintptr_t message = 0;  // WM_KEYDOWN, WM_SYSKEYDOWN, ...
  std::uint32_t vk = 0;
  std::uint32_t flags = 0;  // KBDLLHOOKSTRUCT flags
  bool windows_key_down = false;
};

// Whether the key belongs to the container rather than to the docked window.
// Injected keys (SendInput, including the container's own replay) never do.
bool KeyBelongsToContainer(const KeyEvent& key, bool windows7_or_later);

// lParam of WM_TC_FORWARDKEY: the virtual key in bits 16 to 23, the message
// in the low word.
inline std::intptr_t ForwardKeyLParam(const KeyEvent& key) {
  return static_cast<std::intptr_t>((static_cast<std::uintptr_t>(key.vk & 0xFF) << 16) |
                                    (key.message & 0xFFFF));
}

// A forwarded shortcut the container may replay: the key and the message
// the hook saw it with (WM_SYSKEYDOWN: with Alt; WM_KEYDOWN: with a Windows
// key).
struct ForwardedKey {
  std::uint32_t message = 0;
  std::uint32_t vk = 0;
};

// The shortcut carried by a WM_TC_FORWARDKEY lParam, when it is one that
// KeyBelongsToContainer lets through: Alt with Esc or Space, or (Windows 7
// or later) a Windows key with Home or an arrow. Anything else - another
// key, another message, bits outside the key and the message - is refused.
std::optional<ForwardedKey> PlausibleForwardedKey(std::intptr_t lparam, bool windows7_or_later);

}  // namespace vm::container
