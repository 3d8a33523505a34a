#pragma once
// The container program's main window hosted in the test process, docking
// windows of the window helper program (another process) as the hook library
// asks for them, and a recorder of what the container's window gets.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <vector>

#include "common/names.h"
#include "container/container_window.h"
#include "container/main_window.h"
#include "tests/container_startup/window_helper_client.h"
#include "tests/support/message_pump.h"

namespace vm::test {

// Before a test makes a main window of its own: one left over from another
// test would take this test's dock requests.
inline ::testing::AssertionResult NoMainWindowYet() {
  if (FindWindowW(names::kMainWindowClass, L"") == nullptr) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "another main window exists";
}

// Sends the dock request as the hook library does; the container takes the
// window at once and its worker moves it in. The container once the window
// is docked in it, null when it is not within `timeout_ms`.
inline container::ContainerWindow* DockAndWait(container::MainWindow& main, HWND window,
                                               LPARAM lock = 1, DWORD timeout_ms = 5000) {
  SendMessageW(main.hwnd(), names::WM_TC_DOCKWINDOW, reinterpret_cast<WPARAM>(window), lock);
  for (container::ContainerWindow* c : main.Containers()) {
    if (c->HoldsWindow(window)) {
      return PumpUntil([&] { return c->HoldsDockedWindow(window); }, timeout_ms) ? c : nullptr;
    }
  }
  return nullptr;
}

// A main window in this process and the window helper; every window goes
// back to the helper when the test ends.
class ContainerHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(NoMainWindowYet());
    ASSERT_TRUE(helper_.ready());
    ASSERT_TRUE(main_.Create());
  }
  void TearDown() override {
    SendMessageW(main_.hwnd(), names::WM_TC_UNDOCKALL, 0, 0);
    RunUntilIdle();
  }

  // Docks `window`; the container that holds it once it is docked, or null.
  container::ContainerWindow* Dock(HWND window) { return DockAndWait(main_, window, 1, 10000); }

  WindowHelper helper_;
  container::MainWindow main_{container::MainWindow::Options{false}};
};

// Records what a window gets of one message and keeps the window from
// acting on it (Wine's default handling would open a menu, or minimise):
// the window's subclass answers it with 0 until Stop or the recorder's end.
class MessageRecorder {
 public:
  struct Seen {
    WPARAM wparam;
    LPARAM lparam;
  };

  MessageRecorder(HWND window, UINT message) : window_(window), message_(message) {
    installed_ = SetWindowSubclass(window_, &Proc, 1, reinterpret_cast<DWORD_PTR>(this)) != FALSE;
  }
  ~MessageRecorder() { Stop(); }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  bool ok() const { return installed_; }
  void Stop() {
    if (installed_) RemoveWindowSubclass(window_, &Proc, 1);
    installed_ = false;
  }
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR,
                               DWORD_PTR self) {
    auto* recorder = reinterpret_cast<MessageRecorder*>(self);
    if (msg == recorder->message_) {
      recorder->seen_.push_back({wparam, lparam});
      return 0;
    }
    return DefSubclassProc(hwnd, msg, wparam, lparam);
  }

  HWND window_;
  UINT message_;
  bool installed_ = false;
  std::vector<Seen> seen_;
};

}  // namespace vm::test
