// Which keys the container's keyboard hook forwards, and which forwarded
// keys the container replays. Window-free: also built natively.
#include <gtest/gtest.h>

#include <cstdint>

#include "container/key_forwarding.h"

namespace {

using namespace vm::container;
namespace k = vm::container::keys;

// Message and key codes are written out as numbers, so this window-free test needs no Windows
// header.
constexpr std::uint32_t kChar = 0x0102;   // WM_CHAR
constexpr std::uint32_t kF4 = 0x73;       // VK_F4
constexpr std::uint32_t kLeftWin = 0x5B;  // VK_LWIN

TEST(KeyForwarding, OnlyTheContainersKeysAndNeverInjectedOnes) {
  // Each case is one keyboard-hook event. Its key holds the message, the virtual key, the flags
  // and whether Win is held. windows7 gates the Win+arrow and Win+Home keys, while Alt+Esc passes
  // either way.
  struct Case {
    const char* name;
    KeyEvent key;
    bool windows7;
    bool forwarded;
  } cases[] = {
      {"Alt+Space", {k::kSysKeyDown, k::kSpace, 0, false}, true, true},
      {"Alt+Esc", {k::kSysKeyDown, k::kEscape, 0, false}, false, true},
      {"Alt+Space injected", {k::kSysKeyDown, k::kSpace, k::kInjected, false}, true, false},
      {"Alt+F4 is the docked window's", {k::kSysKeyDown, kF4, 0, false}, true, false},
      {"Alt+Space released", {k::kSysKeyUp, k::kSpace, 0, false}, true, false},
      {"Win+Left", {k::kKeyDown, k::kLeft, 0, true}, true, true},
      {"Win+Home", {k::kKeyDown, k::kHome, 0, true}, true, true},
      {"Win+Up", {k::kKeyDown, k::kUp, 0, true}, true, true},
      {"Win+Right", {k::kKeyDown, k::kRight, 0, true}, true, true},
      {"Win+Down", {k::kKeyDown, k::kDown, 0, true}, true, true},
      {"Win+Left before Windows 7", {k::kKeyDown, k::kLeft, 0, true}, false, false},
      {"Left without Win", {k::kKeyDown, k::kLeft, 0, false}, true, false},
      {"Win+E", {k::kKeyDown, 'E', 0, true}, true, false},
      {"Win+Left injected", {k::kKeyDown, k::kLeft, k::kInjected, true}, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyBelongsToContainer(c.key, c.windows7), c.forwarded) << c.name;
  }
  // The lParam the hook posts packs the virtual key from bit 16 up and the message in the low
  // bits, so Alt+Space gives (kSpace << 16) | kSysKeyDown.
  EXPECT_EQ(ForwardKeyLParam({k::kSysKeyDown, k::kSpace, 0, false}),
            static_cast<std::intptr_t>((k::kSpace << 16) | k::kSysKeyDown));
}

// Another process can post the request with any lParam; the container
// replays only what its hook can have forwarded.
TEST(KeyForwarding, AForwardedKeyIsReplayedOnlyWhenTheHookCanHaveSentIt) {
  // Packs a case the same way ForwardKeyLParam does, as the check above shows. The valid cases
  // therefore match what the hook sends, and each invalid one changes a single part of it.
  auto lparam = [](std::uint64_t vk, std::uint64_t message) {
    return static_cast<std::intptr_t>((vk << 16) | message);
  };
  struct Case {
    const char* name;
    std::intptr_t lparam;
    bool windows7;
    bool replayed;
  } cases[] = {
      {"Alt+Space", lparam(k::kSpace, k::kSysKeyDown), true, true},
      {"Alt+Esc before Windows 7", lparam(k::kEscape, k::kSysKeyDown), false, true},
      {"Win+Home", lparam(k::kHome, k::kKeyDown), true, true},
      {"Win+Down", lparam(k::kDown, k::kKeyDown), true, true},
      {"Win+Left before Windows 7", lparam(k::kLeft, k::kKeyDown), false, false},
      {"Win+E", lparam('E', k::kKeyDown), true, false},
      {"the Windows key itself", lparam(kLeftWin, k::kKeyDown), true, false},
      {"Alt+F4", lparam(kF4, k::kSysKeyDown), true, false},
      {"Space with Win instead of Alt", lparam(k::kSpace, k::kKeyDown), true, false},
      {"an arrow with Alt instead of Win", lparam(k::kLeft, k::kSysKeyDown), true, false},
      {"a key-up", lparam(k::kSpace, k::kSysKeyUp), true, false},
      {"a character", lparam(k::kSpace, kChar), true, false},
      {"no message", lparam(k::kSpace, 0), true, false},
      {"a key beyond a byte", lparam(0x100 | k::kSpace, k::kSysKeyDown), true, false},
      {"bits above the key", lparam(k::kSpace, k::kSysKeyDown) | (std::intptr_t{1} << 30), true,
       false},
      {"negative", -lparam(k::kSpace, k::kSysKeyDown), true, false},
      {"zero", 0, true, false},
  };
  // The whole value is checked, not only the key. A bit above the key's byte (0x100 | kSpace), bit
  // 30, a negative lParam and a zero lParam must each be refused.
  for (const Case& c : cases) {
    const auto key = PlausibleForwardedKey(c.lparam, c.windows7);
    EXPECT_EQ(key.has_value(), c.replayed) << c.name;
    if (key && c.replayed) {
      // An accepted key is read back from bits 16 to 23 and from the low 16 bits, the same split
      // the lambda above uses to pack it.
      EXPECT_EQ(key->vk, static_cast<std::uint32_t>((c.lparam >> 16) & 0xFF)) << c.name;
      EXPECT_EQ(key->message, static_cast<std::uint32_t>(c.lparam & 0xFFFF)) << c.name;
    }
  }
}

// Exactly the hook's keys pass, in both directions: whatever the hook
// forwards the container replays unchanged, and nothing else.
TEST(KeyForwarding, TheReplayedKeysAreExactlyTheForwardedOnes) {
  // Covers every virtual key from 0 to 255 under five messages and both system flags, 2560 events
  // in all. Each has Win held and no injected flag, so the round trip must agree with
  // KeyBelongsToContainer for every one.
  for (bool windows7 : {false, true}) {
    for (std::uint32_t message : {k::kKeyDown, k::kKeyUp, kChar, k::kSysKeyDown, k::kSysKeyUp}) {
      for (std::uint32_t vk = 0; vk < 256; ++vk) {
        const KeyEvent key{message, vk, 0, true};
        const auto replayed = PlausibleForwardedKey(ForwardKeyLParam(key), windows7);
        // ASSERT stops at the first disagreement, so a broken rule reports one key instead of
        // hundreds.
        ASSERT_EQ(replayed.has_value(), KeyBelongsToContainer(key, windows7))
            << "message " << message << " vk " << vk << " Windows 7 " << windows7;
        if (replayed) {
          // Being accepted is not enough: the replayed key must carry the forwarded message and
          // key unchanged.
          EXPECT_EQ(replayed->vk, vk);
          EXPECT_EQ(replayed->message, message);
        }
      }
    }
  }
}

}  // namespace
