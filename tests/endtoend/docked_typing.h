#pragma once
// Typing into a docked folder window as a person does, for the tests of the
// whole product: the focus put into the active tab's window, shortcuts
// pressed again when Wine lost a modifier, and where the keys went.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/endtoend/chain_harness.h"
#include "tests/support/input.h"

namespace vm::test {

// The keyboard focus of `w`'s thread lies in `w`.
inline bool FocusIn(HWND w) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  return GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info) &&
         (info.hwndFocus == w || IsChild(w, info.hwndFocus));
}

inline void Type(const std::vector<WORD>& keys) {
  std::vector<INPUT> in;
  for (WORD k : keys) in.push_back(KeyInput(k, true));
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) in.push_back(KeyInput(*it, false));
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

inline std::size_t KeyDowns(const ExplorerFixture& explorer, HWND w, WORD vk) {
  std::size_t n = 0;
  for (const auto& r : explorer.Log()) {
    if (r.hwnd == reinterpret_cast<ULONG_PTR>(w) &&
        (r.message == WM_KEYDOWN || r.message == WM_SYSKEYDOWN) && r.wparam == vk) {
      ++n;
    }
  }
  return n;
}

// A shortcut typed as a person types it: modifier and key down, the key
// up, and the modifier held until the shortcut did its work (or a bound
// passed). Under Wine a thread can read a modifier that only injected input
// holds down as already up (the X server never saw it pressed, and Wine
// brings its key state in line with the X server's now and then): the key
// then reaches the folder window as a plain key. A person whose shortcut
// did not take presses it again, and so does this, up to three times.
// Returns how many presses did not take.
template <typename Done>
int TypeChord(WORD modifier, WORD key, Done done) {
  constexpr int kPresses = 3;
  for (int press = 0; press < kPresses; ++press) {
    INPUT chord[] = {KeyInput(modifier, true), KeyInput(key, true), KeyInput(key, false)};
    SendInput(3, chord, sizeof(INPUT));
    const bool took = PumpUntil(done, 3000);
    INPUT up = KeyInput(modifier, false);
    SendInput(1, &up, sizeof(INPUT));
    if (took) return press;
    std::printf("the shortcut did not take at press %d; pressed again\n", press + 1);
  }
  return kPresses;
}

// Where typed keys went, for a failure message: the fixture's key-downs in
// order (window:virtual key), the foreground, and the focus of `w`'s thread.
inline std::string KeyTrail(const ExplorerFixture& explorer, HWND w) {
  std::string out = "\n  key-downs the fixture's windows took:";
  char line[64];
  for (const auto& r : explorer.Log()) {
    if (r.message != WM_KEYDOWN && r.message != WM_SYSKEYDOWN) continue;
    std::snprintf(line, sizeof(line), " %llx:%02llx", static_cast<unsigned long long>(r.hwnd),
                  static_cast<unsigned long long>(r.wparam));
    out += line;
  }
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info);
  HWND foreground = GetForegroundWindow();
  std::string foreground_class;
  for (wchar_t c : ClassOf(foreground)) foreground_class += c > 0 && c < 128 ? char(c) : '?';
  char tail[256];
  std::snprintf(tail, sizeof(tail), "\n  foreground %p (%s, root %p), focus of %p's thread %p",
                static_cast<void*>(foreground), foreground_class.c_str(),
                static_cast<void*>(GetAncestor(foreground, GA_ROOT)), static_cast<void*>(w),
                static_cast<void*>(info.hwndFocus));
  return out + tail;
}

// Puts the keyboard focus into the active folder window as a user does: a
// click on the container's free tab row, then Tab (the container's own key
// for "into the folder window"); once more, as a user would, when the focus
// did not get there (the click's activation can still be on its way when
// Tab is typed).
inline ::testing::AssertionResult FocusActiveWindow(HWND container) {
  constexpr int kAttempts = 3;
  SetWindowPos(container, HWND_TOPMOST, 40, 40, 1000, 560, SWP_NOACTIVATE);
  POINT free_point{};
  if (!PumpUntil([&] { return FreeTabRowPoint(container, free_point); }, 3000)) {
    return ::testing::AssertionFailure() << "no free place in the tab row";
  }
  HWND active = ContainerProgram::ActiveWindowOf(container);
  HWND seen_foreground = nullptr;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Click(free_point);
    if (!PumpUntil([&] { return GetForegroundWindow() == container; }, 3000)) {
      seen_foreground = GetForegroundWindow();
      continue;
    }
    Type({VK_TAB});
    if (PumpUntil([&] { return FocusIn(active); }, 3000)) return ::testing::AssertionSuccess();
    seen_foreground = GetForegroundWindow();
  }
  return ::testing::AssertionFailure()
         << "the focus did not move into the folder window in " << kAttempts
         << " tries (foreground " << static_cast<void*>(seen_foreground) << ")";
}

// Keys typed now go to `w`: the foreground is the container (or the docked
// window in it) and the keyboard focus of `w`'s thread lies in `w`. Put
// there again as a user does when it is not (under Wine a docked window's
// thread can take the foreground or the focus back a moment later).
inline ::testing::AssertionResult ReadyToType(HWND container, HWND w) {
  auto ready = [&] {
    HWND foreground = GetForegroundWindow();
    return (foreground == container || foreground == w ||
            GetAncestor(foreground, GA_ROOT) == container) &&
           FocusIn(w);
  };
  if (PumpUntil(ready, 1000)) return ::testing::AssertionSuccess();
  if (ContainerProgram::ActiveWindowOf(container) != w) {
    return ::testing::AssertionFailure() << "the window to type into is not the active tab";
  }
  if (auto focused = FocusActiveWindow(container); !focused) return focused;
  if (!PumpUntil(ready, 3000)) {
    return ::testing::AssertionFailure()
           << "the focus did not stay in the folder window (foreground "
           << static_cast<void*>(GetForegroundWindow()) << ")";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vm::test
