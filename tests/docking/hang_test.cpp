// A docked window whose thread starts to hang in the middle of one of the
// container's operations on it, right after it answered a call of that
// operation (Explorer on a slow network drive). The container must keep
// answering meanwhile, never waiting for the window beyond its bound, and
// must finish the operation once the window answers again.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/names.h"
#include "common/tab_commands.h"
#include "tests/docking/docking_support.h"
#include "tests/fixtures/explorer/fixture_client.h"

namespace {

using namespace vm::names;
using vm::fixture::kAnyMessage;
using vm::test::ContainerProgram;
using vm::test::ExplorerFixture;
using vm::test::HookLibraryNotices;
using vm::test::PumpFor;
using vm::test::PumpUntil;

constexpr DWORD kBound = 10000;
constexpr DWORD kHangMs = 3000;
// Each look at the container; well under the hang, so a container that
// waits for the window misses it.
constexpr DWORD kAnswerBound = 1000;
constexpr int kFewAnswers = 3;
constexpr LONG_PTR kFrameStyles = WS_CAPTION | WS_THICKFRAME | WS_SYSMENU;

enum class Operation {
  Dock,
  Undock,
  GiveBackAll,
  CloseTab,
  CloseContainer,
  SelectTab,
  LeaveTab,
  ActivateFromOutside
};

struct Case {
  const char* name;
  Operation operation;
  // The message after which the window hangs: one the operation certainly
  // sends the window once it has made its first call into it.
  UINT armed_on;
};

// The frame comes off in a dock and back in a give-back (undock, give back
// all, and the active window of a closing container), whatever else the
// container asks first: the hang begins after the window answered the first
// style change. Closing a tab asks the window nothing but WM_CLOSE, posted:
// its thread hangs right after it took that in (a stray message that comes
// earlier, a late activation or paint, must not start the hang before the
// operation).
const Case kCases[] = {
    {"Dock", Operation::Dock, WM_STYLECHANGING},
    {"Undock", Operation::Undock, WM_STYLECHANGING},
    // The give-back hides the window first, then turns the frame-style
    // filter of its library off, then returns the styles: here the window
    // hangs between the first two, so the filter's switch-off reaches it
    // while it hangs and must still come before the styles do.
    {"UndockHangingBeforeTheFilterGoes", Operation::Undock, WM_WINDOWPOSCHANGED},
    {"GiveBackAll", Operation::GiveBackAll, WM_STYLECHANGING},
    {"CloseTab", Operation::CloseTab, WM_CLOSE},
    {"CloseContainer", Operation::CloseContainer, WM_STYLECHANGING},
    // The other tab's window hangs after the first message the switch
    // brings it (its sheet's layout, a probe), before it is activated.
    {"SelectTab", Operation::SelectTab, kAnyMessage},
    // The tab the user leaves: its window has the keyboard focus, hands it
    // to the container when asked, and hangs right after.
    {"LeaveTab", Operation::LeaveTab,
     vm::fixture::IpcArm(static_cast<std::uint32_t>(IpcCommand::HandInputToContainer))},
    // The user comes back from another program into the active tab's
    // window; it hangs once it let the container have the foreground too,
    // and the container's frame then takes the activation from it.
    {"ActivateFromOutside", Operation::ActivateFromOutside,
     vm::fixture::IpcArm(static_cast<std::uint32_t>(IpcCommand::AllowSetForeground))},
};

// Names the case in gtest's messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

LONG_PTR StyleOf(HWND w) { return GetWindowLongPtrW(w, GWL_STYLE); }

// A top-level window of its own again, with its frame, shown, no longer ours.
bool GivenBack(HWND w) {
  return GetPropW(w, kPropContainerWnd) == nullptr && GetPropW(w, kPropMainWnd) == nullptr &&
         GetAncestor(w, GA_PARENT) == GetDesktopWindow() &&
         (StyleOf(w) & kFrameStyles) == kFrameStyles && IsWindowVisible(w);
}

// Two folder windows docked into one container, the second one active.
class TwoDockedWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    explorer_ = ExplorerFixture::Start({L"A", L"B"});
    ASSERT_NE(explorer_, nullptr);
    ASSERT_TRUE(program_.Start()) << "no container program, or another one is running";
    notices_ = std::make_unique<HookLibraryNotices>(explorer_->process_id(), program_.main());
    ASSERT_TRUE(notices_->ok());
    container_ = program_.DockAndWait(W(0));
    ASSERT_NE(container_, nullptr);
    ASSERT_EQ(program_.DockAndWait(W(1)), container_);
  }

  void TearDown() override {
    notices_.reset();
    if (program_.process().Running()) {
      PostMessageW(program_.main(), WM_TC_UNDOCKALL, 0, 0);
      program_.process().WaitExit(kBound);
    }
  }

  HWND W(int i) const { return explorer_->Window(i); }

  // The dock is over once the container gave its window the foreground and
  // painted: nothing of it reaches the window after the arm.
  bool Settle(HWND active) {
    PumpUntil([&] { return GetForegroundWindow() == active; }, kBound);
    return ContainerProgram::Repaints(container_, kBound);
  }

  // A second container holding a window of its own: it stays while the
  // first one closes, and shows whether the program's thread is free.
  HWND OpenSecondContainer(HWND& other) {
    if (!ContainerProgram::SendCommand(container_, vm::CMD_TAB_NEWCONTAINER)) return nullptr;
    if (!PumpUntil([&] { return program_.Containers().size() == 2; })) return nullptr;
    other = explorer_->Open(L"Other");
    if (other == nullptr) return nullptr;
    HWND second = program_.DockAndWait(other);
    return second != container_ ? second : nullptr;
  }

  // One bounded look at the program. A thread waiting in a call into
  // another thread still answers sent messages; only a free one takes its
  // queue and paints. Once the container is gone (its last window left), the
  // main window stands for the program.
  bool Answers(HWND container) const {
    if (IsWindow(container)) {
      if (ContainerProgram::ActiveWindowOf(container, kAnswerBound) != reinterpret_cast<HWND>(-1) &&
          ContainerProgram::Repaints(container, kAnswerBound)) {
        return true;
      }
      if (IsWindow(container)) return false;
    }
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(program_.main(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kAnswerBound,
                               &result) != 0;
  }

  std::unique_ptr<ExplorerFixture> explorer_;
  ContainerProgram program_;
  std::unique_ptr<HookLibraryNotices> notices_;
  HWND container_ = nullptr;
};

class HangTest : public TwoDockedWindows, public ::testing::WithParamInterface<Case> {};

TEST_P(HangTest, TheContainerGoesOnWhileTheWindowHangsAndFinishesOnceItAnswers) {
  const Case& c = GetParam();
  HWND target = W(1);  // the active tab, docked last
  HWND watched = container_;
  HWND other = nullptr;
  HWND holder = nullptr;  // a window of another program
  struct Destroy {
    HWND& window;
    ~Destroy() {
      if (window != nullptr) DestroyWindow(window);
    }
  } destroy_holder{holder};
  switch (c.operation) {
    case Operation::SelectTab:
      target = W(0);
      break;
    case Operation::Dock:
      target = explorer_->Open(L"Late");
      ASSERT_NE(target, nullptr);
      break;
    case Operation::CloseContainer:
      watched = OpenSecondContainer(other);
      ASSERT_NE(watched, nullptr);
      break;
    default:
      break;
  }
  ASSERT_TRUE(Settle(c.operation == Operation::CloseContainer ? other : W(1)));
  if (c.operation == Operation::ActivateFromOutside) {
    // The user is in another program: the container lets go (the event is
    // the system's, which Wine does not raise).
    holder = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"elsewhere", WS_POPUP | WS_VISIBLE, 0, 0,
                             60, 40, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(PumpUntil([&] {
      SetForegroundWindow(holder);
      return GetForegroundWindow() == holder;
    }));
    NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, holder, OBJID_WINDOW, CHILDID_SELF);
    ASSERT_TRUE(ContainerProgram::Repaints(container_, kBound));
  }
  ASSERT_TRUE(explorer_->HangOn(target, c.armed_on, kHangMs));
  ASSERT_EQ(explorer_->HangsStarted(target), 0u) << "the window hung before the operation";

  switch (c.operation) {
    case Operation::Dock:
      program_.PostDock(target);
      break;
    case Operation::Undock:
      program_.PostUndock(target);  // given back half a second later
      break;
    case Operation::GiveBackAll:
      PostMessageW(program_.main(), WM_TC_UNDOCKALL, 0, 0);
      break;
    case Operation::CloseTab:
      ASSERT_TRUE(ContainerProgram::SendCommand(container_, vm::CMD_TAB_CLOSE));
      break;
    case Operation::CloseContainer:
      PostMessageW(container_, WM_CLOSE, 0, 0);
      break;
    case Operation::SelectTab:
    case Operation::LeaveTab:
      ASSERT_TRUE(ContainerProgram::SendCommand(container_, vm::CMD_TAB_SELECT1));
      break;
    case Operation::ActivateFromOutside:
      // As a click into the folder window; Wine raises no foreground event,
      // so the test raises the one the system would, naming the window's
      // sheet.
      SetForegroundWindow(target);
      NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, GetAncestor(target, GA_PARENT), OBJID_WINDOW,
                     CHILDID_SELF);
      break;
  }
  if (!PumpUntil([&] { return explorer_->HangsStarted(target) > 0; }, kBound)) {
    FAIL() << "the window never began to hang: the operation sent it "
           << (c.armed_on == kAnyMessage ? std::string("nothing")
                                         : "no message " + std::to_string(c.armed_on))
           << ", so this case proves nothing";
  }
  const auto started = explorer_->LogFor(target, vm::fixture::kHangStartedRecord).front();

  // The fixture writes the end of the hang from the window's own thread
  // before that thread takes another message: an answer that came while no
  // such record exists came while the window still hung.
  int answers = 0;
  int missed = 0;
  ULONGLONG slowest = 0;
  bool program_ended = false;
  const ULONGLONG give_up = GetTickCount64() + kHangMs + kBound;
  auto hanging = [&] { return explorer_->HangsEnded(target) == 0; };
  while (hanging() && GetTickCount64() < give_up) {
    if (!program_.process().Running()) {
      program_ended = true;
      break;
    }
    const ULONGLONG t0 = GetTickCount64();
    const bool answered = Answers(watched);
    const ULONGLONG took = GetTickCount64() - t0;
    slowest = std::max(slowest, took);
    if (answered && hanging()) {
      ++answers;
    } else if (!answered || took >= kAnswerBound) {
      ++missed;  // it answered only once the window did, or not at all
    }
    PumpFor(50);
  }
  std::printf(
      "%s: hang began on message 0x%llX (%s); %d answers during the %lu ms hang, "
      "slowest %llu ms, %d missed\n",
      c.name, static_cast<unsigned long long>(started.lparam),
      started.result != 0 ? "sent, answered first" : "posted", answers, kHangMs, slowest, missed);
  ASSERT_FALSE(program_ended) << "the program ended while the window still hung";
  ASSERT_FALSE(hanging()) << "the hang did not end";
  EXPECT_EQ(missed, 0) << "the container waited for the hung window";
  EXPECT_GE(answers, kFewAnswers) << "the container hardly answered while the window hung";

  // The window answers again: the operation is finished.
  switch (c.operation) {
    case Operation::Dock:
      EXPECT_TRUE(PumpUntil([&] { return ContainerProgram::IsDocked(target); }, kBound))
          << "not docked into a sheet once it answered";
      EXPECT_EQ(StyleOf(target) & (kFrameStyles | WS_CHILD), 0);
      EXPECT_TRUE(PumpUntil([&] {
        return ContainerProgram::ActiveWindowOf(ContainerProgram::ContainerOf(target)) == target;
      })) << "not the active tab";
      break;
    case Operation::Undock:
      EXPECT_TRUE(PumpUntil([&] { return GivenBack(target); }, kBound));
      EXPECT_TRUE(PumpUntil([&] { return ContainerProgram::ActiveWindowOf(container_) == W(0); }))
          << "the other tab stays";
      break;
    case Operation::GiveBackAll:
      EXPECT_TRUE(PumpUntil([&] { return GivenBack(W(0)) && GivenBack(W(1)); }, kBound));
      EXPECT_EQ(program_.process().WaitExit(kBound), 0u) << "the last container closed";
      break;
    case Operation::CloseTab:
      EXPECT_TRUE(PumpUntil([&] { return !IsWindow(target); }, kBound)) << "not closed";
      EXPECT_TRUE(PumpUntil([&] { return ContainerProgram::ActiveWindowOf(container_) == W(0); }))
          << "its tab stayed";
      break;
    case Operation::CloseContainer:
      EXPECT_TRUE(PumpUntil([&] { return !IsWindow(container_); }, kBound));
      EXPECT_TRUE(PumpUntil([&] { return !IsWindow(W(0)) && !IsWindow(W(1)); }, kBound))
          << "its windows were not closed";
      // It took the container's place for Explorer's next window first.
      EXPECT_EQ(explorer_->LogFor(target, WM_EXITSIZEMOVE).size(), 1u);
      EXPECT_TRUE(ContainerProgram::IsDocked(other)) << "the other container lost its window";
      break;
    case Operation::SelectTab:
      EXPECT_EQ(ContainerProgram::ActiveWindowOf(container_), target);
      // The activation it was asked for while it hung is made once it runs.
      EXPECT_TRUE(PumpUntil([&] { return GetForegroundWindow() == target; }, kBound))
          << "the window did not come forward once it answered";
      EXPECT_TRUE(IsWindowVisible(target));
      break;
    case Operation::LeaveTab:
      EXPECT_EQ(ContainerProgram::ActiveWindowOf(container_), W(0));
      EXPECT_TRUE(PumpUntil([&] { return GetForegroundWindow() == W(0); }, kBound))
          << "the chosen tab's window did not come forward";
      EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(target); }, kBound))
          << "the tab left stayed in view";
      EXPECT_TRUE(ContainerProgram::IsDocked(target));
      break;
    case Operation::ActivateFromOutside:
      EXPECT_EQ(ContainerProgram::ActiveWindowOf(container_), target);
      EXPECT_TRUE(PumpUntil([&] { return GetForegroundWindow() == target; }, kBound))
          << "the window lost the foreground it was given";
      break;
  }
}

// A window whose thread takes every ask to come forward in too late (and is
// then refused the foreground, as Windows refuses a late request): each
// ask holds the container for its bound, so it is asked again on the
// window's answers a few times, not for ever. A new choice of its tab
// starts over: a window that then hangs for a moment is still brought
// forward once it answers.
TEST_F(TwoDockedWindows, AWindowLateForEveryAskToComeForwardIsAskedAFewTimesOnly) {
  HWND late = W(0);
  ASSERT_TRUE(Settle(W(1)));
  const auto take = static_cast<std::uint32_t>(IpcCommand::TakeForeground);
  constexpr DWORD kLateMs = 300;
  ASSERT_TRUE(explorer_->AnswerLate(late, take, kLateMs));
  const std::size_t before = explorer_->IpcCount(late, take);  // asked when it was docked
  auto asks = [&] { return explorer_->IpcCount(late, take) - before; };
  ASSERT_TRUE(ContainerProgram::SendCommand(container_, vm::CMD_TAB_SELECT1));
  // The ask of the choice, and one on each of five answers after it.
  constexpr std::size_t kAsks = 6;
  ASSERT_TRUE(PumpUntil([&] { return asks() >= kAsks; }, kBound)) << "asked " << asks() << " times";
  // A further ask would follow the last one's answer at once: none comes in
  // ten times the time the window takes for one.
  EXPECT_FALSE(PumpUntil([&] { return asks() > kAsks; }, 10 * kLateMs))
      << "asked again and again: " << asks() << " asks";
  EXPECT_TRUE(Answers(container_));
  EXPECT_EQ(ContainerProgram::ActiveWindowOf(container_), late);

  ASSERT_TRUE(explorer_->AnswerLate(late, take, 0));
  ASSERT_TRUE(ContainerProgram::SendCommand(container_, vm::CMD_TAB_SELECT1 + 1));
  ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == W(1); }, kBound));
  ASSERT_TRUE(ContainerProgram::Repaints(container_, kBound));
  ASSERT_TRUE(explorer_->HangOn(late, kAnyMessage, 1500));
  ASSERT_TRUE(ContainerProgram::SendCommand(container_, vm::CMD_TAB_SELECT1));
  ASSERT_TRUE(PumpUntil([&] { return explorer_->HangsEnded(late) == 1; }, kBound));
  EXPECT_TRUE(PumpUntil([&] { return GetForegroundWindow() == late; }, kBound))
      << "not brought forward once it answered after its hang";
}

INSTANTIATE_TEST_SUITE_P(Operations, HangTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
