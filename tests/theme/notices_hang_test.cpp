// The settings, colour-set, shell-intent and log-off notices the container
// passes on to its docked windows while one of them hangs: the container keeps answering
// within its bound, the hung window gets each notice, in order, once it
// answers, and every other window gets its notices at once (the colour set
// once, a second after the last of a burst).
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "tests/docking/docking_support.h"
#include "tests/fixtures/explorer/fixture_client.h"

namespace {

using vm::test::ContainerProgram;
using vm::test::ExplorerFixture;
using vm::test::PumpFor;
using vm::test::PumpUntil;

constexpr DWORD kHangMs = 4000;
// How long the container may take for a notice while a docked window hangs.
constexpr UINT kAnswerBoundMs = 1000;

// Sent as Windows sends it, with the bound; the answer, or none.
std::optional<LRESULT> SendWithin(HWND container, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(container, message, wparam, lparam, SMTO_ABORTIFHUNG, kAnswerBoundMs,
                           &result)) {
    return std::nullopt;
  }
  return static_cast<LRESULT>(result);
}

// The notices a window took, in the order it took them: 'P' an ordinary
// settings change, 'C' the colour set, 'Q' the query for the session's end.
std::string NoticesOf(const ExplorerFixture& explorer, HWND window) {
  std::string seen;
  for (const auto& r : explorer.LogFor(window)) {
    if (r.message == WM_SETTINGCHANGE) {
      seen += r.lparam == vm::fixture::kAreaColorSet ? 'C' : 'P';
    } else if (r.message == WM_QUERYENDSESSION) {
      seen += 'Q';
    }
  }
  return seen;
}

TEST(DockedNotices, AHungWindowHoldsNobodyAndGetsItsNoticesInOrderOnceItAnswers) {
  auto explorer = ExplorerFixture::Start({L"Hung", L"Second", L"Third"});
  ASSERT_NE(explorer, nullptr);
  ContainerProgram program;
  ASSERT_TRUE(program.Start()) << "no container program, or another one is running";
  const HWND container = program.DockAll(explorer->OpenWindows());
  ASSERT_NE(container, nullptr);
  HWND hung = explorer->Window(0);
  ASSERT_TRUE(explorer->Hang(hung, kHangMs));

  EXPECT_TRUE(SendWithin(container, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Policy")));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(
        SendWithin(container, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet")));
  }
  const ULONGLONG burst_end = GetTickCount64();
  const UINT intent = RegisterWindowMessageW(L"INTENTAPI_UPDATE");
  EXPECT_TRUE(SendWithin(container, intent, 7, 9));
  const auto query = SendWithin(container, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
  ASSERT_TRUE(query) << "the container waited for the hung window";
  EXPECT_EQ(*query, 1) << "the session may end";
  EXPECT_TRUE(ContainerProgram::Repaints(container, kAnswerBoundMs));

  // The other windows: the settings change and the query at once, the
  // colour set once, about a second after the burst.
  for (int i = 1; i < 3; ++i) {
    HWND w = explorer->Window(i);
    EXPECT_TRUE(PumpUntil([&] { return NoticesOf(*explorer, w) == "PQ"; }, 2000))
        << NoticesOf(*explorer, w);
  }
  ASSERT_EQ(explorer->HangsEnded(hung), 0u) << "the hang was over too soon to prove anything";
  HWND second = explorer->Window(1);
  ASSERT_TRUE(PumpUntil([&] { return NoticesOf(*explorer, second) == "PQC"; }, 5000));
  EXPECT_GE(GetTickCount64() - burst_end, 800u) << "passed on before the burst was over";

  // The hung window, once it answers: every notice, in the order they came.
  ASSERT_TRUE(PumpUntil([&] { return explorer->HangsEnded(hung) > 0; }, kHangMs + 5000));
  EXPECT_TRUE(PumpUntil([&] { return NoticesOf(*explorer, hung) == "PQC"; }, 5000))
      << NoticesOf(*explorer, hung);
  PumpFor(1500);
  for (HWND w : explorer->OpenWindows()) {
    EXPECT_EQ(NoticesOf(*explorer, w), "PQC");
    // The shell's intent notice is notified, never waited for: once each.
    const auto intents = explorer->LogFor(w, intent);
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(intents[0].wparam, 7u);
    EXPECT_EQ(intents[0].lparam, 9);
  }

  PostMessageW(program.main(), vm::names::WM_TC_UNDOCKALL, 0, 0);
  EXPECT_EQ(program.process().WaitExit(20000), 0u);
}

}  // namespace
