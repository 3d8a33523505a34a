// Programs started at every moment around our control program's start get
// the hook library, and each of their windows that a rule matches gets its
// rule, whether the window was made before the library came or after: the
// event log says so for each. The moments: before the control program,
// together with it, right after its hook host installed the global hooks,
// and seconds later. The programs: a plain one whose first window is made
// and shown before its message loop (as Wine's notepad does), with a user
// rule for its class, and the explorer.exe fixture, whose first folder
// window appears at once and must become a tab like the later ones.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/endtoend/chain_harness.h"

namespace vm::test {
namespace {

constexpr wchar_t kArrivalClass[] = L"vm_arrival_fixture";
constexpr char kArrivalRule[] = "specific Arrival class=vm_arrival_fixture\r\n";

std::wstring UniqueName(const wchar_t* stem) {
  static int counter = 0;
  return std::wstring(L"Local\\") + stem + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
         std::to_wstring(GetTickCount64()) + L"_" + std::to_wstring(++counter);
}

std::string Hex8(HWND w) {
  char text[24];
  std::snprintf(text, sizeof text, "%08llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(w) & 0xFFFFFFFF));
  return text;
}

// The hook host has the library loaded: its hooks go in at this moment.
bool WaitForHookHostLibrary() {
  return PumpUntil(
      [&] {
        UniqueHandle host =
            OpenProcessNamed(names::kHookHostExe, PROCESS_QUERY_LIMITED_INFORMATION);
        return host && LibraryIn(GetProcessId(host.get()));
      },
      kChainBound);
}

std::string RuleLine(DWORD pid, HWND w) {
  return ";WindowGotRule;process " + std::to_string(pid) + ", window " + Hex8(w);
}

// The plain program of arrival_fixture.cpp, found by its window class.
class ArrivalProgram {
 public:
  ArrivalProgram()
      : quit_name_(UniqueName(L"vm_arrival_quit")),
        second_name_(UniqueName(L"vm_arrival_second")),
        quit_(CreateEventW(nullptr, TRUE, FALSE, quit_name_.c_str())),
        second_(CreateEventW(nullptr, TRUE, FALSE, second_name_.c_str())),
        process_(TestPath(L"arrival_fixture.exe"),
                 L"\"" + quit_name_ + L"\" \"" + second_name_ + L"\"") {}
  ~ArrivalProgram() {
    if (quit_) SetEvent(quit_.get());
    process_.WaitExit(5000);
  }
  bool started() const { return process_.started(); }
  DWORD id() const { return process_.id(); }
  // Its window of that caption ("Arrival 1" is made at once, "Arrival 2"
  // once asked for), null until it exists.
  HWND Window(const wchar_t* caption) const {
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, kArrivalClass, caption)) != nullptr) {
      if (ProcessOf(w) == process_.id()) return w;
    }
    return nullptr;
  }
  HWND WaitForWindow(const wchar_t* caption) const {
    HWND w = nullptr;
    PumpUntil([&] { return (w = Window(caption)) != nullptr; }, kChainBound);
    return w;
  }
  void OpenSecond() const { SetEvent(second_.get()); }

 private:
  std::wstring quit_name_;
  std::wstring second_name_;
  UniqueHandle quit_;
  UniqueHandle second_;
  ChildProcess process_;
};

enum class Moment { BeforeTheControlProgram, TogetherWithIt, RightAfterTheHooks, SecondsLater };

struct Case {
  const char* name;
  Moment moment;
};

class Arrival : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    InitSharedNames(Deliverable::HookLibrary);
    rules_ = NewTempFolder(L"vfo_arrival_rules") + L"\\WindowRules.txt";
    ASSERT_TRUE(WriteWholeFile(rules_, kArrivalRule));
  }
  void TearDown() override {
    container_.Kill();
    container_.Reset();
    explorer_.reset();
    program_.reset();
    control_.reset();
  }

  void StartPrograms() {
    program_ = std::make_unique<ArrivalProgram>();
    ASSERT_TRUE(program_->started());
    explorer_ = ExplorerFixture::Start({L"Folder 1"}, kChainBound);
    ASSERT_NE(explorer_, nullptr);
  }
  void StartControlProgram() {
    control_ = std::make_unique<ControlProgram>(L"--rules-file \"" + rules_ + L"\"");
    ASSERT_TRUE(control_->process().started());
  }
  // A program started before the hooks were in gets the library with the
  // next message one of its threads takes; a user's input would bring one.
  void Nudge() {
    for (HWND w : explorer_->OpenWindows()) PostMessageW(w, WM_NULL, 0, 0);
    for (const wchar_t* caption : {L"Arrival 1", L"Arrival 2"}) {
      if (HWND w = program_->Window(caption)) PostMessageW(w, WM_NULL, 0, 0);
    }
  }
  bool LibraryCame(DWORD pid) {
    return PumpUntil(
        [&] {
          Nudge();
          return LibraryIn(pid);
        },
        kChainBound);
  }
  std::wstring rules_;
  std::unique_ptr<ControlProgram> control_;
  std::unique_ptr<ArrivalProgram> program_;
  std::unique_ptr<ExplorerFixture> explorer_;
  StartedContainer container_;
};

TEST_P(Arrival, TheLibraryComesAndEveryWindowARuleMatchesGetsItWhenEverItWasMade) {
  const Moment moment = GetParam().moment;
  if (moment == Moment::BeforeTheControlProgram) {
    ASSERT_NO_FATAL_FAILURE(StartPrograms());
  }
  ASSERT_NO_FATAL_FAILURE(StartControlProgram());
  if (moment == Moment::TogetherWithIt) {
    ASSERT_NO_FATAL_FAILURE(StartPrograms());
  }
  if (moment == Moment::RightAfterTheHooks) {
    ASSERT_TRUE(WaitForHookHostLibrary()) << "the hook host never loaded the library";
    ASSERT_NO_FATAL_FAILURE(StartPrograms());
  }
  ASSERT_TRUE(control_->WaitUntilHooked()) << "no hook host announced itself\n" << control_->Log();
  if (moment == Moment::SecondsLater) {
    PumpFor(3000);
    ASSERT_NO_FATAL_FAILURE(StartPrograms());
  }
  const HWND first = program_->WaitForWindow(L"Arrival 1");
  ASSERT_NE(first, nullptr);

  // Both programs get the library and register with the control program.
  for (DWORD pid : {program_->id(), explorer_->process_id()}) {
    EXPECT_TRUE(LibraryCame(pid)) << "the hook library never came into process " << pid;
    EXPECT_TRUE(control_->WaitForLog(";RegisterClient;process " + std::to_string(pid) + ","))
        << "process " << pid << " never registered:\n"
        << control_->Log();
  }
  // The window made before the library came gets its rule.
  EXPECT_TRUE(control_->WaitForLog(RuleLine(program_->id(), first)))
      << "no rule for the window made at once:\n"
      << control_->Log();
  // So does one made after it came.
  program_->OpenSecond();
  const HWND second = program_->WaitForWindow(L"Arrival 2");
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(control_->WaitForLog(RuleLine(program_->id(), second)))
      << "no rule for the window made later:\n"
      << control_->Log();

  // The folder window that appeared at once becomes a tab, and so does a
  // later one, in one container.
  const HWND folder = explorer_->Window(0);
  EXPECT_TRUE(control_->WaitForLog(RuleLine(explorer_->process_id(), folder)))
      << "no rule for the first folder window:\n"
      << control_->Log();
  const HWND later = explorer_->Open(L"Folder 2", kChainBound);
  ASSERT_NE(later, nullptr);
  ASSERT_TRUE(container_.WaitForStart()) << "the container program never started";
  EXPECT_TRUE(PumpUntil([&] { return IsDocked(folder) && IsDocked(later); }, kChainBound))
      << DescribeAll({folder, later});
}

INSTANTIATE_TEST_SUITE_P(
    Moments, Arrival,
    ::testing::Values(Case{"BeforeTheControlProgram", Moment::BeforeTheControlProgram},
                      Case{"TogetherWithIt", Moment::TogetherWithIt},
                      Case{"RightAfterTheHooks", Moment::RightAfterTheHooks},
                      Case{"SecondsLater", Moment::SecondsLater}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Plain programs started all through the control program's start, a tenth of
// a second apart, from before it to seconds after its hook host announced
// itself, and also at the moments its hook host appeared and loaded the
// library. Each keeps taking messages (a timer) and gets no other help: the
// library comes with one of those, and its client registers, whatever the
// control program was doing at that moment.

class StartMoments : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSharedNames(Deliverable::HookLibrary);
    quit_name_ = UniqueName(L"vm_arrival_moments_quit");
    quit_.reset(CreateEventW(nullptr, TRUE, FALSE, quit_name_.c_str()));
    ASSERT_TRUE(quit_);
  }
  void TearDown() override {
    SetEvent(quit_.get());
    for (Started& s : programs_) s.process.WaitExit(5000);
    programs_.clear();
    control_.reset();
  }
  void StartOne(const char* moment) {
    programs_.push_back({moment, ChildProcess(TestPath(L"hook_gui_fixture.exe"), quit_name_)});
    ASSERT_TRUE(programs_.back().process.started()) << moment;
  }

  struct Started {
    std::string moment;
    ChildProcess process;
  };
  std::wstring quit_name_;
  UniqueHandle quit_;
  std::unique_ptr<ControlProgram> control_;
  std::vector<Started> programs_;
};

TEST_F(StartMoments, EveryProgramStartedAroundTheControlProgramsStartGetsTheLibraryAndRegisters) {
  constexpr DWORD kPace = 100;
  constexpr ULONGLONG kAfterAnnounce = 2000;
  ASSERT_NO_FATAL_FAILURE(StartOne("before the control program"));
  control_ = std::make_unique<ControlProgram>();
  ASSERT_TRUE(control_->process().started());
  ASSERT_NO_FATAL_FAILURE(StartOne("together with it"));

  bool host_seen = false;
  bool host_loaded = false;
  ULONGLONG announced_at = 0;
  const ULONGLONG deadline = GetTickCount64() + kChainBound;
  for (int n = 1; GetTickCount64() < deadline; ++n) {
    PumpFor(kPace);
    UniqueHandle host = OpenProcessNamed(names::kHookHostExe, PROCESS_QUERY_LIMITED_INFORMATION);
    if (host && !host_seen) {
      host_seen = true;
      ASSERT_NO_FATAL_FAILURE(StartOne("the hook host appeared"));
    }
    if (host && !host_loaded && LibraryIn(GetProcessId(host.get()))) {
      host_loaded = true;
      ASSERT_NO_FATAL_FAILURE(StartOne("the hook host loaded the library"));
    }
    if (announced_at == 0 &&
        control_->Log().find(";Succeeded;HookHostAnnounced;") != std::string::npos) {
      announced_at = GetTickCount64();
      ASSERT_NO_FATAL_FAILURE(StartOne("the hook host announced itself"));
    }
    // Densely through the first seconds, then sparser: a slow start on a
    // busy machine must not fill it with programs.
    if (n <= 25 || n % 5 == 0) {
      const std::string moment = std::to_string(n * kPace) + " ms after the control program";
      ASSERT_NO_FATAL_FAILURE(StartOne(moment.c_str()));
    }
    if (announced_at != 0 && GetTickCount64() - announced_at >= kAfterAnnounce) break;
  }
  ASSERT_NE(announced_at, 0u) << "no hook host announced itself\n" << control_->Log();
  EXPECT_TRUE(host_seen && host_loaded);

  // One bound for all of them: each takes its timer's messages meanwhile.
  auto registered = [&](const Started& s) {
    return control_->Log().find(";RegisterClient;process " + std::to_string(s.process.id()) +
                                ",") != std::string::npos;
  };
  PumpUntil(
      [&] {
        for (const Started& s : programs_) {
          if (!LibraryIn(s.process.id()) || !registered(s)) return false;
        }
        return true;
      },
      kChainBound);
  for (const Started& s : programs_) {
    const DWORD pid = s.process.id();
    EXPECT_TRUE(LibraryIn(pid)) << "the hook library never came into process " << pid
                                << " started at \"" << s.moment << "\"";
    EXPECT_TRUE(registered(s)) << "process " << pid << " started at \"" << s.moment
                               << "\" never registered";
    EXPECT_TRUE(s.process.Running()) << "process " << pid << " ended";
  }
  if (HasFailure()) std::printf("%s\n", control_->Log().c_str());
}

// ---------------------------------------------------------------------------
// Programs nobody here wrote: Wine's notepad (its window made and shown
// before its message loop) and Wine's own shell browser (explorer.exe with a
// folder, a new explorer.exe process whose window can exist before the
// library comes), each with a user rule for its window class.

constexpr char kWineRules[] =
    "specific Notes class=Notepad\r\n"
    "specific Shell class=ExplorerWClass\r\n";

// A window of that class made by a process other than Wine's desktop
// process, which is never ours to end.
HWND ForeignWindowOfClass(const wchar_t* class_name) {
  DWORD desktop_pid = 0;
  GetWindowThreadProcessId(GetDesktopWindow(), &desktop_pid);
  HWND w = nullptr;
  while ((w = FindWindowExW(nullptr, w, class_name, nullptr)) != nullptr) {
    if (ProcessOf(w) != desktop_pid) return w;
  }
  return nullptr;
}

// Ends the process of a window found above, by its id.
void EndProcessOf(HWND w) {
  DWORD desktop_pid = 0;
  GetWindowThreadProcessId(GetDesktopWindow(), &desktop_pid);
  const DWORD pid = w != nullptr ? ProcessOf(w) : 0;
  if (pid == 0 || pid == desktop_pid) return;
  UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!process) return;
  TerminateProcess(process.get(), 0);
  WaitForSingleObject(process.get(), 5000);
}

class WinePrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSharedNames(Deliverable::HookLibrary);
    rules_ = NewTempFolder(L"vfo_arrival_wine") + L"\\WindowRules.txt";
    ASSERT_TRUE(WriteWholeFile(rules_, kWineRules));
  }
  void TearDown() override {
    EndProcessOf(ForeignWindowOfClass(L"Notepad"));
    // A shell browser killed leaves the Wine session unable to open another
    // one: closed as a user closes it, killed only when it does not end.
    if (HWND shell = ForeignWindowOfClass(L"ExplorerWClass")) {
      PostMessageW(shell, WM_CLOSE, 0, 0);
      PumpUntil([&] { return !IsWindow(shell); }, kChainBound);
    }
    EndProcessOf(ForeignWindowOfClass(L"ExplorerWClass"));
    notepad_.Stop();
    shell_.Stop();
    control_.reset();
  }
  void StartPrograms() {
    notepad_ = ChildProcess(L"C:\\windows\\system32\\notepad.exe", L"");
    shell_ = ChildProcess(L"C:\\windows\\explorer.exe", L"C:\\windows");
    ASSERT_TRUE(notepad_.started() && shell_.started());
  }

  std::wstring rules_;
  std::unique_ptr<ControlProgram> control_;
  ChildProcess notepad_;
  ChildProcess shell_;
};

// Started right after the hook host loaded the library.
TEST_F(WinePrograms, NotepadAndTheShellBrowserStartedRightAfterTheHooksGetTheirRules) {
  control_ = std::make_unique<ControlProgram>(L"--rules-file \"" + rules_ + L"\"");
  ASSERT_TRUE(WaitForHookHostLibrary()) << "the hook host never loaded the library";
  ASSERT_NO_FATAL_FAILURE(StartPrograms());
  ASSERT_TRUE(control_->WaitUntilHooked()) << control_->Log();
  HWND notes = nullptr;
  HWND shell = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] {
        notes = ForeignWindowOfClass(L"Notepad");
        shell = ForeignWindowOfClass(L"ExplorerWClass");
        return notes != nullptr && shell != nullptr;
      },
      kChainBound))
      << "Wine's notepad or shell browser did not open";
  // An idle program takes its first message after the hooks went in only
  // when something gives it one (a user's input would); Wine's shell
  // browser sits idle once its window is up.
  for (HWND w : {notes, shell}) {
    EXPECT_TRUE(PumpUntil(
        [&] {
          PostMessageW(w, WM_NULL, 0, 0);
          return LibraryIn(ProcessOf(w));
        },
        kChainBound))
        << "the hook library never came into process " << ProcessOf(w) << " of window " << Hex8(w);
    EXPECT_TRUE(
        control_->WaitForLog(";RegisterClient;process " + std::to_string(ProcessOf(w)) + ","))
        << "process " << ProcessOf(w) << " never registered";
  }
  EXPECT_TRUE(control_->WaitForLog(RuleLine(ProcessOf(notes), notes) + ", rule \"Notes\""))
      << "no rule for notepad's window:\n"
      << control_->Log();
  EXPECT_TRUE(control_->WaitForLog(RuleLine(ProcessOf(shell), shell) + ", rule \"Shell\""))
      << "no rule for the shell browser's window:\n"
      << control_->Log();
}

}  // namespace
}  // namespace vm::test
