/*
 * Decides which low-level keyboard events belong to the container and checks that a
 * WM_TC_FORWARDKEY lParam names one of them. Both paths share IsContainerShortcut, so the replay
 * accepts only the shortcuts the hook can forward. The static_asserts tie the plain constants to
 * <windows.h> where it is available.
 */
#include "container/key_forwarding.h"

#if defined(_WIN32)
#include <windows.h>
static_assert(vm::container::keys::kKeyDown == WM_KEYDOWN);
static_assert(vm::container::keys::kKeyUp == WM_KEYUP);
static_assert(vm::container::keys::kSysKeyDown == WM_SYSKEYDOWN);
static_assert(vm::container::keys::kSysKeyUp == WM_SYSKEYUP);
static_assert(vm::container::keys::kEscape == VK_ESCAPE);
static_assert(vm::container::keys::kSpace == VK_SPACE);
static_assert(vm::container::keys::kHome == VK_HOME);
static_assert(vm::container::keys::kLeft == VK_LEFT);
static_assert(vm::container::keys::kUp == VK_UP);
static_assert(vm::container::keys::kRight == VK_RIGHT);
static_assert(vm::container::keys::kDown == VK_DOWN);
static_assert(vm::container::keys::kInjected == LLKHF_INJECTED);
#endif

namespace vm::container {
namespace {

// The shortcuts of the table: Alt+Esc and Alt+Space arrive as WM_SYSKEYDOWN,
// Win+Home and Win+arrows as WM_KEYDOWN.
bool IsContainerShortcut(std::uintptr_t message, std::uint32_t vk, bool windows7_or_later) {
  // Alt+Esc and Alt+Space count on every Windows version; any other key with WM_SYSKEYDOWN is
  // refused.
  if (message == keys::kSysKeyDown) return vk == keys::kEscape || vk == keys::kSpace;
  if (message == keys::kKeyDown && windows7_or_later) {
    switch (vk) {
      case keys::kHome:
      case keys::kLeft:
      case keys::kUp:
      case keys::kRight:
      case keys::kDown:
        return true;
    }
  }
  return false;
}

}  // namespace

bool KeyBelongsToContainer(const KeyEvent& key, bool windows7_or_later) {
  if ((key.flags & keys::kInjected) != 0) return false;
  // A plain Home or arrow, without a Windows key held, stays with the docked window.
  if (key.message == keys::kKeyDown && !key.windows_key_down) return false;
  return IsContainerShortcut(key.message, key.vk, windows7_or_later);
}

std::optional<ForwardedKey> PlausibleForwardedKey(std::intptr_t lparam, bool windows7_or_later) {
  const auto bits = static_cast<std::uintptr_t>(lparam);
  // Only the key's byte and the message's word may be set.
  if ((bits & ~static_cast<std::uintptr_t>(0x00FFFFFF)) != 0) return std::nullopt;
  // Example: lParam 0x001B0104 gives message 0x0104 (WM_SYSKEYDOWN) and vk 0x1B (Escape), so
  // Alt+Esc; 0x011B0104 was already refused by the mask.
  const auto message = static_cast<std::uint32_t>(bits & 0xFFFF);
  const auto vk = static_cast<std::uint32_t>((bits >> 16) & 0xFF);
  // The injected and Windows-key tests cannot be repeated here: the lParam carries only the
  // message and the key.
  if (!IsContainerShortcut(message, vk, windows7_or_later)) return std::nullopt;
  return ForwardedKey{message, vk};
}

}  // namespace vm::container
