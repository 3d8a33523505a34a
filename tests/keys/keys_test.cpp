// Keys and the real container program, with folder windows of the
// explorer.exe fixture (another process) docked into it.
//
// Replay: the program's low-level keyboard hook forwards the keys Windows
// would apply to the focused docked child instead of its container (Alt+Space,
// Alt+Esc, Win+arrows) as WM_TC_FORWARDKEY; the container asks the docked
// window's hook to let it take the foreground, takes it, and injects the key
// again. The test posts the message as the hook does and watches the injected
// key with a low-level keyboard hook of its own.
//
// Accelerators: real key presses (SendInput) on the container's own windows
// go through the program's message loop, which translates them with the
// container's accelerator table.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/names.h"
#include "tests/docking/docking_support.h"
#include "tests/fixtures/explorer/fixture_client.h"
#include "tests/support/input.h"
#include "tests/support/windows_under_test.h"

namespace {

using namespace vm::names;
using vm::test::Click;
using vm::test::ContainerProgram;
using vm::test::ExplorerFixture;
using vm::test::Hangs;
using vm::test::HookLibraryNotices;
using vm::test::KeyInput;
using vm::test::PumpUntil;

constexpr DWORD kBound = 10000;

// The keyboard focus of the window's thread lies in the window: the
// foreground the container handed it has arrived there.
bool FocusIn(HWND w) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  return GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info) &&
         (info.hwndFocus == w || IsChild(w, info.hwndFocus));
}

// The window is the active window of its thread: the activation the
// container handed it has arrived there.
bool ActiveIn(HWND w) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  return GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info) && info.hwndActive == w;
}

// A message through the window's thread: what others sent it before has
// been handled once this returns true.
bool RoundTrip(HWND w) {
  DWORD_PTR r = 0;
  return SendMessageTimeoutW(w, WM_NULL, 0, 0, 0, kBound, &r) != 0;
}

// Every key event of the desktop as the system's low-level hook sees it, with
// what the test wants to know about the moment it passed.
class KeyWatch {
 public:
  struct Seen {
    WPARAM message;
    DWORD vk;
    DWORD flags;
    HWND foreground;          // the foreground window when the key passed
    std::size_t asks;         // IPC_ALLOWSETFOREGROUND requests logged by then
    std::size_t hangs_ended;  // hangs of the watched window over by then
  };

  explicit KeyWatch(const ExplorerFixture& explorer) : explorer_(explorer) {
    self_ = this;
    hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, &Proc, GetModuleHandleW(nullptr), 0);
  }
  ~KeyWatch() {
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
    self_ = nullptr;
  }
  bool ok() const { return hook_ != nullptr; }

  // Where the allow-foreground requests are counted.
  void Watch(HWND docked) { docked_ = docked; }
  std::size_t Asks() const {
    return explorer_.IpcCount(docked_, static_cast<std::uint32_t>(IpcCommand::AllowSetForeground));
  }

  void Clear() { seen_.clear(); }
  const std::vector<Seen>& seen() const { return seen_; }
  // The first key-down of `vk` seen, waiting (pumping: the hook is called on
  // this thread) up to `timeout_ms`.
  std::optional<Seen> WaitDown(DWORD vk, DWORD timeout_ms = 3000) {
    return WaitFor(vk, WM_KEYDOWN, WM_SYSKEYDOWN, timeout_ms);
  }
  std::optional<Seen> WaitUp(DWORD vk, DWORD timeout_ms = 3000) {
    return WaitFor(vk, WM_KEYUP, WM_SYSKEYUP, timeout_ms);
  }

 private:
  std::optional<Seen> WaitFor(DWORD vk, WPARAM plain, WPARAM sys, DWORD timeout_ms) {
    std::optional<Seen> found;
    PumpUntil(
        [&] {
          for (const Seen& s : seen_) {
            if (s.vk == vk && (s.message == plain || s.message == sys)) {
              found = s;
              return true;
            }
          }
          return false;
        },
        timeout_ms);
    return found;
  }

  static LRESULT CALLBACK Proc(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION && self_ != nullptr) {
      const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
      self_->seen_.push_back({wparam, k->vkCode, k->flags, GetForegroundWindow(), self_->Asks(),
                              self_->explorer_.HangsEnded(self_->docked_)});
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  static inline KeyWatch* self_ = nullptr;
  const ExplorerFixture& explorer_;
  HHOOK hook_ = nullptr;
  HWND docked_ = nullptr;
  std::vector<Seen> seen_;
};

class KeysTest : public ::testing::Test {
 protected:
  void StartWith(const std::vector<std::wstring>& captions) {
    explorer_ = ExplorerFixture::Start(captions);
    ASSERT_NE(explorer_, nullptr);
    ASSERT_TRUE(program_.Start()) << "no container program, or another one is running";
    notices_ = std::make_unique<HookLibraryNotices>(explorer_->process_id(), program_.main());
    ASSERT_TRUE(notices_->ok());
    for (HWND w : explorer_->OpenWindows()) {
      HWND c = program_.DockAndWait(w);
      ASSERT_NE(c, nullptr);
      ASSERT_TRUE(container_ == nullptr || c == container_);
      container_ = c;
    }
    // Settled: the last docked window is the active tab and on screen.
    const int last = static_cast<int>(captions.size()) - 1;
    ASSERT_TRUE(PumpUntil([&] { return Active() == W(last) && IsWindowVisible(W(last)); }));
  }
  void TearDown() override {
    // A replayed key-down whose test stopped before its key-up would stay
    // down for every later test of the desktop.
    INPUT ups[] = {KeyInput(VK_SPACE, false), KeyInput(VK_HOME, false), KeyInput(VK_ESCAPE, false),
                   KeyInput('E', false), KeyInput(VK_F4, false)};
    SendInput(static_cast<UINT>(std::size(ups)), ups, sizeof(INPUT));
    notices_.reset();
    if (program_.process().Running()) {
      PostMessageW(program_.main(), WM_TC_UNDOCKALL, 0, 0);
      program_.process().WaitExit(kBound);
    }
    explorer_.reset();
  }

  HWND W(int i) const { return explorer_->Window(i); }
  HWND Active() const { return ContainerProgram::ActiveWindowOf(container_); }

  std::unique_ptr<ExplorerFixture> explorer_;
  ContainerProgram program_;
  std::unique_ptr<HookLibraryNotices> notices_;
  HWND container_ = nullptr;
};

// A window of this process that holds the foreground before each replay, so
// that taking it (or not) shows.
class ForegroundHolder {
 public:
  ForegroundHolder() {
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"holder", WS_POPUP | WS_VISIBLE, 0, 0, 60,
                            40, nullptr, nullptr, nullptr, nullptr);
  }
  ~ForegroundHolder() { DestroyWindow(hwnd_); }
  HWND hwnd() const { return hwnd_; }
  bool Take() const {
    return PumpUntil([&] {
      SetForegroundWindow(hwnd_);
      return GetForegroundWindow() == hwnd_;
    });
  }

 private:
  HWND hwnd_ = nullptr;
};

// ---------------------------------------------------------------------------
// Replay of forwarded keys

TEST_F(KeysTest, AForwardedKeyIsReplayedAfterTheDockedWindowLetTheContainerTakeTheForeground) {
  StartWith({L"A", L"B", L"C"});
  KeyWatch keys(*explorer_);
  ASSERT_TRUE(keys.ok());
  ForegroundHolder holder;

  // As the keyboard hook forwards them: Alt+Space (the container's system
  // menu) and Win+Home (Aero Shake). Only the key-down is replayed; the
  // physical key-up follows by itself, here the test's own.
  struct Case {
    WPARAM message;
    WORD vk;
    const char* what;
  } cases[] = {{WM_SYSKEYDOWN, VK_SPACE, "Alt+Space"}, {WM_KEYDOWN, VK_HOME, "Win+Home"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND docked = Active();
    ASSERT_EQ(docked, W(2));
    // The container asks the docked window within its 100 ms bound; on a
    // machine too busy for the window's thread to take the question in time
    // the key goes without it (the other test's case). Then try again: this
    // test is about the answered question.
    std::size_t asks_before = 0;
    std::optional<KeyWatch::Seen> down;
    for (int attempt = 1; attempt <= 3; ++attempt) {
      ASSERT_TRUE(holder.Take());
      keys.Watch(docked);
      keys.Clear();
      asks_before = keys.Asks();
      PostMessageW(container_, WM_TC_FORWARDKEY, reinterpret_cast<WPARAM>(docked),
                   static_cast<LPARAM>((c.vk << 16) | c.message));
      down = keys.WaitDown(c.vk);
      ASSERT_TRUE(down.has_value()) << "no key replayed";
      if (down->asks != asks_before) break;
      std::printf("attempt %d: the question was not taken within the bound\n", attempt);
      INPUT release = KeyInput(c.vk, false);
      SendInput(1, &release, sizeof(release));
      ASSERT_TRUE(keys.WaitUp(c.vk).has_value());
    }
    EXPECT_NE(down->flags & LLKHF_INJECTED, 0u);
    EXPECT_EQ(down->message, static_cast<WPARAM>(WM_KEYDOWN)) << "a plain key-down, no Alt";
    // The docked window was asked first, with the container's process, and
    // said yes; by the time the key went, the container was foreground.
    EXPECT_EQ(down->asks, asks_before + 1);
    auto log = explorer_->LogFor(docked, explorer_->ipc_message());
    ASSERT_FALSE(log.empty());
    auto ask = std::find_if(log.rbegin(), log.rend(), [](const auto& r) {
      return r.wparam == static_cast<WPARAM>(IpcCommand::AllowSetForeground);
    });
    ASSERT_NE(ask, log.rend());
    EXPECT_EQ(ask->lparam, static_cast<std::int64_t>(program_.process().id()));
    EXPECT_NE(ask->result, 0);
    EXPECT_EQ(down->foreground, container_);

    INPUT up = KeyInput(c.vk, false);
    SendInput(1, &up, sizeof(up));
    ASSERT_TRUE(keys.WaitUp(c.vk).has_value());
    if (c.message == WM_KEYDOWN) {
      // Snapping done (no Windows key is down), the container hands the
      // keyboard focus back to its active docked window.
      EXPECT_TRUE(PumpUntil([&] { return FocusIn(docked); }, 3000));
    } else {
      EXPECT_EQ(GetForegroundWindow(), container_);
    }
  }
  EXPECT_EQ(Active(), W(2)) << "the replay changed no tab";
}

// The question is bounded: a docked window that does not answer in time does
// not let the container take the foreground, and the key is replayed all the
// same, while the window still hangs. The hung window is an inactive tab's:
// under Wine, while the active tab's window hangs, the container's own
// relayout (SetWindowPos of the active sheet, the strip's window region)
// waits inside the system for that window's thread, which would delay every
// message queued behind it. The container asks whichever docked window the
// request names.
TEST_F(KeysTest, AKeyIsReplayedWhenTheDockedWindowDoesNotAnswerAndTheForegroundStays) {
  StartWith({L"A", L"B"});
  KeyWatch keys(*explorer_);
  ASSERT_TRUE(keys.ok());
  ForegroundHolder holder;
  HWND docked = W(0);
  ASSERT_NE(Active(), docked);
  ASSERT_TRUE(holder.Take());
  keys.Watch(docked);
  // The fixture records the end of a hang from the window's own thread
  // before that thread takes another message: whatever happened while no
  // such record exists happened while the window still hung.
  const std::size_t ended_before = explorer_->HangsEnded(docked);
  ASSERT_TRUE(explorer_->Hang(docked, 5000));
  ASSERT_TRUE(PumpUntil([&] { return Hangs(docked); })) << "the window's thread hangs";
  const std::size_t asks_before = keys.Asks();
  const ULONGLONG start = GetTickCount64();
  PostMessageW(container_, WM_TC_FORWARDKEY, reinterpret_cast<WPARAM>(docked),
               static_cast<LPARAM>((VK_SPACE << 16) | WM_SYSKEYDOWN));
  const std::optional<KeyWatch::Seen> down = keys.WaitDown(VK_SPACE);
  ASSERT_TRUE(down.has_value()) << "no key replayed";
  const ULONGLONG replayed_ms = GetTickCount64() - start;
  // And the container is free again: it answers a bounded question.
  const HWND active = Active();
  const bool answered_while_hung = explorer_->HangsEnded(docked) == ended_before;
  std::printf("replayed %llu ms after the request, answered after %llu ms, window %s\n",
              replayed_ms, GetTickCount64() - start,
              answered_while_hung ? "still hung" : "no longer hung");
  EXPECT_EQ(down->hangs_ended, ended_before) << "the container waited for the hung window";
  EXPECT_EQ(active, W(1)) << "the container did not answer";
  EXPECT_TRUE(answered_while_hung) << "the container answered only once the window did";
  EXPECT_NE(down->flags & LLKHF_INJECTED, 0u);
  EXPECT_EQ(down->asks, asks_before) << "the question was not answered in time";
  EXPECT_EQ(down->foreground, holder.hwnd()) << "not allowed: the foreground stays";
  INPUT up = KeyInput(VK_SPACE, false);
  SendInput(1, &up, sizeof(up));
  ASSERT_TRUE(keys.WaitUp(VK_SPACE).has_value());
  // The hang ends. Whether the window still takes the late question
  // depends on the system (Wine drops a sent message whose sender gave up);
  // either way, whatever it answers changes nothing.
  ASSERT_TRUE(PumpUntil([&] { return explorer_->HangsEnded(docked) > ended_before; }, kBound));
  ASSERT_TRUE(RoundTrip(docked));
  EXPECT_TRUE(ContainerProgram::Repaints(container_, kBound)) << "the container went idle";
  std::printf("late questions taken after the hang: %zu\n", keys.Asks() - asks_before);
  EXPECT_EQ(GetForegroundWindow(), holder.hwnd());
}

// Any process of the session can post the request. What the keyboard hook
// cannot have sent - another key, another message, a window the container
// does not hold - is dropped: no key, no question to the window, no
// foreground taken; a real request after them still goes.
TEST_F(KeysTest, ABogusForwardedKeyIsRefusedAndARealOneStillGoes) {
  StartWith({L"A", L"B"});
  KeyWatch keys(*explorer_);
  ASSERT_TRUE(keys.ok());
  ForegroundHolder holder;
  HWND docked = Active();
  ASSERT_EQ(docked, W(1));
  keys.Watch(docked);
  auto forward = [](WORD vk, UINT message) {
    return static_cast<LPARAM>((static_cast<LPARAM>(vk) << 16) | message);
  };
  struct Bogus {
    HWND window;
    LPARAM lparam;
    WORD vk;  // the key a replay would press
  } bogus[] = {
      {docked, forward('E', WM_KEYDOWN), 'E'},                       // Win+E
      {docked, forward(VK_F4, WM_SYSKEYDOWN), VK_F4},                // Alt+F4
      {docked, forward(VK_SPACE, WM_KEYUP), VK_SPACE},               // a key-up
      {docked, forward(0x100 | VK_SPACE, WM_SYSKEYDOWN), VK_SPACE},  // beyond a byte
      {holder.hwnd(), forward(VK_SPACE, WM_SYSKEYDOWN), VK_SPACE},   // not docked here
  };
  // The container asks the window within its 100 ms bound, and under Wine a
  // question not taken by then is withdrawn from the window's queue: on a
  // machine too busy for the window's thread to take the real request's
  // question in time there is nothing to count. Then try again: this test is
  // about which requests ask.
  std::size_t asks_before = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(holder.Take());
    keys.Clear();
    asks_before = keys.Asks();
    for (const Bogus& b : bogus) {
      PostMessageW(container_, WM_TC_FORWARDKEY, reinterpret_cast<WPARAM>(b.window), b.lparam);
    }
    // Handled in order: the real request's key comes after whatever the
    // bogus ones did.
    PostMessageW(container_, WM_TC_FORWARDKEY, reinterpret_cast<WPARAM>(docked),
                 forward(VK_ESCAPE, WM_SYSKEYDOWN));
    const std::optional<KeyWatch::Seen> down = keys.WaitDown(VK_ESCAPE);
    ASSERT_TRUE(down.has_value()) << "the real request was not replayed";
    EXPECT_NE(down->flags & LLKHF_INJECTED, 0u);
    for (const KeyWatch::Seen& s : keys.seen()) {
      if (s.vk == VK_ESCAPE) break;
      EXPECT_TRUE(std::none_of(std::begin(bogus), std::end(bogus),
                               [&](const Bogus& b) { return s.vk == b.vk; }))
          << "a bogus request was replayed: key " << s.vk;
    }
    INPUT up = KeyInput(VK_ESCAPE, false);
    SendInput(1, &up, sizeof(up));
    ASSERT_TRUE(keys.WaitUp(VK_ESCAPE).has_value());
    // Every question sent to the window before this round trip has been
    // taken (and logged) once it returns.
    ASSERT_TRUE(RoundTrip(docked));
    if (keys.Asks() != asks_before) break;
    std::printf("attempt %d: the question was not taken within the bound\n", attempt);
  }
  EXPECT_EQ(keys.Asks(), asks_before + 1) << "only the real request asked the window";
}

// ---------------------------------------------------------------------------
// Real keys on the container's own windows

// The keyboard focus of the container's thread, when the container is the
// foreground window; null otherwise.
HWND ContainerFocus(HWND container) {
  if (GetForegroundWindow() != container) return nullptr;
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(container, nullptr), &info)) return nullptr;
  if (info.hwndActive != container || info.hwndFocus == nullptr) return nullptr;
  return GetAncestor(info.hwndFocus, GA_ROOT) == container &&
                 vm::test::ProcessOf(info.hwndFocus) == vm::test::ProcessOf(container)
             ? info.hwndFocus
             : nullptr;
}

// The path tested: the keyboard focus is on the container's own windows (its
// tab strip, or the container itself), so the keys are queued to the
// container's thread and its message loop translates them with the
// container's accelerator table. Keys typed while the focus is inside the
// docked folder window go to Explorer's thread instead, where the hook
// library translates them; that path is not part of this program.
TEST_F(KeysTest, RealKeysOnTheContainerSwitchTabsAsItsAcceleratorTableSays) {
  StartWith({L"A", L"B", L"C"});
  // Wide enough for a free band right of the tabs, and above windows of
  // tests running beside this one, so the clicks land on it.
  SetWindowPos(container_, HWND_TOPMOST, 40, 40, 1100, 520, SWP_NOACTIVATE);
  ASSERT_TRUE(ContainerProgram::Repaints(container_, kBound)) << "laid out anew and painted";
  POINT free_point{};
  ASSERT_TRUE(vm::test::FreeTabRowPoint(container_, free_point)) << "no free place in the tab row";

  struct Case {
    std::vector<WORD> keys;  // pressed in order, released in reverse
    int expected;            // window index active afterwards
    const char* what;
  } cases[] = {
      {{VK_CONTROL, '2'}, 1, "Ctrl+2"},
      {{VK_CONTROL, '9'}, 2, "Ctrl+9 with three tabs selects the third"},
      {{VK_CONTROL, VK_TAB}, 0, "Ctrl+Tab on the last wraps to the first"},
      {{VK_CONTROL, VK_SHIFT, VK_TAB}, 2, "Ctrl+Shift+Tab on the first wraps to the last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Selecting a tab brings its folder window forward, and the focus with
    // it: each chord starts with a click into the free tab row, which gives
    // the focus back to the container's own windows. Not before the folder
    // window has the activation the container handed it: under Wine that
    // reaches the window's thread some time after the container asked for
    // it, and would take the foreground back from the click.
    const HWND before = Active();
    ASSERT_TRUE(PumpUntil([&] { return ActiveIn(before); }, 3000))
        << "the folder window did not get the activation the container handed it";
    Click(free_point);
    HWND focus = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (focus = ContainerFocus(container_)) != nullptr; }, 3000))
        << "the container did not get the keyboard focus; foreground " << GetForegroundWindow();
    ASSERT_EQ(Active(), before) << "the click selected a tab";

    std::vector<INPUT> in;
    for (WORD k : c.keys) in.push_back(KeyInput(k, true));
    for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) in.push_back(KeyInput(*it, false));
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
    // The chord waits in the container's queue behind the foreground moves
    // of the tab chosen before: on a loaded machine that took over 3 s.
    EXPECT_TRUE(PumpUntil([&] { return Active() == W(c.expected); }, kBound))
        << "active window " << Active() << " focus was on " << vm::test::ClassOf(focus);
    EXPECT_TRUE(PumpUntil([&] {
      return IsWindowVisible(W(c.expected)) &&
             GetAncestor(ContainerProgram::SheetOf(W(c.expected)), GA_ROOT) == container_;
    }));
    std::printf("%s: focus was on %ls\n", c.what, vm::test::ClassOf(focus).c_str());
  }

  // Plain Tab, the container's own entry: the focus moves into the active
  // folder window.
  ASSERT_TRUE(PumpUntil([&] { return ActiveIn(Active()); }, 3000));
  Click(free_point);
  ASSERT_TRUE(PumpUntil([&] { return ContainerFocus(container_) != nullptr; }, 3000));
  HWND active = Active();
  INPUT tab[2] = {KeyInput(VK_TAB, true), KeyInput(VK_TAB, false)};
  SendInput(2, tab, sizeof(INPUT));
  EXPECT_TRUE(PumpUntil([&] { return FocusIn(active); }, 3000));
  EXPECT_EQ(Active(), active);
}

}  // namespace
