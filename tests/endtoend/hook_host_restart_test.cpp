// The hook host ended from outside while the product runs: our control
// program notices, logs it and starts a new host, whose hooks turn the next
// folder window into a tab again; a host that keeps dying is given up on
// after three restarts within a minute, and the log says why.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/endtoend/chain_harness.h"

namespace vm::test {
namespace {

std::size_t Occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

// A running hook host other than the ones in `skip`; null when none.
UniqueHandle RunningHostExcept(const std::vector<DWORD>& skip, DWORD* pid = nullptr) {
  for (DWORD id : ProcessesNamed(names::kHookHostExe)) {
    if (std::find(skip.begin(), skip.end(), id) != skip.end()) continue;
    UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id));
    if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
      if (pid != nullptr) *pid = id;
      return process;
    }
  }
  return {};
}

constexpr char kEnded[] = ";Failed;HookHostEnded;";
constexpr char kRestarted[] = ";Succeeded;HookHostRestarted;";
constexpr char kAnnounced[] = ";Succeeded;HookHostAnnounced;";
constexpr char kGaveUp[] = ";Failed;HookHostGaveUp;";

class HookHostRestart : public ::testing::Test {
 protected:
  void SetUp() override { InitSharedNames(Deliverable::HookLibrary); }
  void TearDown() override {
    container_.Kill();
    container_.Reset();
    explorer_.reset();
    control_.reset();
  }

  void StartProduct() {
    control_ = std::make_unique<ControlProgram>();
    ASSERT_TRUE(control_->WaitUntilHooked()) << "no hook host announced itself\n"
                                             << control_->Log();
  }
  std::size_t Count(const char* needle) const { return Occurrences(control_->Log(), needle); }

  // Kills the running host as a crash would; its process id, 0 when none ran.
  DWORD KillHost() {
    DWORD pid = 0;
    UniqueHandle host = RunningHostExcept(killed_, &pid);
    if (!host) return 0;
    TerminateProcess(host.get(), 0xDEAD);
    EXPECT_TRUE(ProcessEnds(host.get())) << "the killed hook host did not end";
    killed_.push_back(pid);
    return pid;
  }
  // The control program logged `restarts` restarts and the new host
  // announced itself; the time that took.
  bool WaitForRestart(std::size_t restarts, ULONGLONG* took = nullptr) {
    const ULONGLONG from = GetTickCount64();
    const bool ok =
        control_->WaitForLog(kRestarted) &&
        PumpUntil(
            [&] { return Count(kRestarted) >= restarts && Count(kAnnounced) >= restarts + 1; },
            kChainBound);
    if (took != nullptr) *took = GetTickCount64() - from;
    return ok;
  }

  std::unique_ptr<ControlProgram> control_;
  StartedContainer container_;
  std::unique_ptr<ExplorerFixture> explorer_;
  std::vector<DWORD> killed_;
};

TEST_F(HookHostRestart, AKilledHostIsStartedAgainAndTheNextFolderWindowBecomesATab) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  explorer_ = ExplorerFixture::Start({L"Folder 1"}, kChainBound);
  ASSERT_NE(explorer_, nullptr);
  const HWND first = explorer_->Window(0);
  ASSERT_TRUE(container_.WaitForStart()) << "the container program never started";
  ASSERT_TRUE(PumpUntil([&] { return IsDocked(first); }, kChainBound)) << Describe(first);
  const HWND container = ContainerProgram::ContainerOf(first);

  const DWORD old_host = KillHost();
  ASSERT_NE(old_host, 0u) << "no hook host ran";
  ULONGLONG took = 0;
  ASSERT_TRUE(WaitForRestart(1, &took)) << control_->Log();
  std::printf("hook host killed: a new one announced itself after %llu ms\n", took);
  EXPECT_EQ(Count(kEnded), 1u) << control_->Log();
  EXPECT_NE(control_->Log().find("exit code 0000DEAD"), std::string::npos)
      << "the log does not say how the host ended\n"
      << control_->Log();
  DWORD new_host = 0;
  EXPECT_TRUE(RunningHostExcept(killed_, &new_host)) << "no new hook host runs";
  EXPECT_NE(new_host, old_host);

  // The new host's hooks serve the fixture: its next window becomes a tab
  // of the container that holds the first.
  const HWND second = explorer_->Open(L"Folder 2", kChainBound);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return IsDocked(second); }, kChainBound)) << Describe(second);
  EXPECT_EQ(ContainerProgram::ContainerOf(second), container) << Describe(second);
  EXPECT_TRUE(IsDocked(first)) << Describe(first);

  // Ending the program the ordinary way stops the host, and that end is no
  // crash: nothing more is logged as ended, nothing is restarted.
  container_.Kill();
  container_.Reset();
  ASSERT_TRUE(control_->Close()) << "the control program did not end when asked";
  UniqueHandle left = RunningHostExcept(killed_);
  EXPECT_FALSE(left && !ProcessEnds(left.get())) << "the hook host outlived its control program";
  const std::string log = control_->Log();
  EXPECT_EQ(Occurrences(log, kEnded), 1u) << log;
  EXPECT_EQ(Occurrences(log, kRestarted), 1u) << log;
}

TEST_F(HookHostRestart, KilledFourTimesWithinAMinuteItIsStartedThreeTimesThenLeftOffWithAReason) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  for (std::size_t kill = 1; kill <= 3; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    ASSERT_NE(KillHost(), 0u) << "no hook host ran\n" << control_->Log();
    ASSERT_TRUE(WaitForRestart(kill)) << control_->Log();
  }
  ASSERT_NE(KillHost(), 0u) << "no hook host ran\n" << control_->Log();
  ASSERT_TRUE(control_->WaitForLog(kGaveUp)) << control_->Log();
  // The decision is made before the line is written: no host is starting.
  const std::string log = control_->Log();
  EXPECT_EQ(Occurrences(log, kEnded), 4u) << log;
  EXPECT_EQ(Occurrences(log, kRestarted), 3u) << log;
  EXPECT_EQ(Occurrences(log, kAnnounced), 4u) << log;
  EXPECT_FALSE(RunningHostExcept(killed_)) << "a fourth restart";
  EXPECT_TRUE(control_->process().Running()) << "the control program ended with its host";
  // Still a working program: it ends when asked.
  EXPECT_TRUE(control_->Close());
}

}  // namespace
}  // namespace vm::test
