// The rule dispatcher in a process of its own: the fixture loads a build of
// the hook library and runs its hook procedures on its thread, and our
// control program publishes the service block and a rule table written by
// the table builder from a rules file. The test makes windows in the
// fixture and watches what their extenders' test action sees, what the
// dispatcher says about them, and what the control program logs.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/control_program.h"
#include "common/names.h"
#include "common/unique_handle.h"
#include "controlcenter/handler_commands.h"
#include "tests/dispatcher/fixture_protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/message_pump.h"
#include "tests/support/paths.h"
#include "tests/support/control_center_window.h"

namespace vm::test {
namespace {

namespace fx = dispatcher_fixture;
constexpr DWORD kBound = 20000;

std::size_t CountOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

std::string Hex(HWND w) {
  char text[32];
  std::snprintf(text, sizeof(text), "%08X",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(w)));
  return text;
}

// A rule with test operation actions (logging policies 0, 1 and 2) and their
// triggers; it stays in both tables.
#define VM_OPS_RULE                                                                             \
  "specific OpsRule class=vm_dispatcher_test caption*=Ops raw=action=TESTOPACTION{name=Ops}"    \
  " raw=trigger=TESTTRIGGER{name=Go\\action=Ops\\operation=B\\on=32809}"                        \
  " raw=trigger=TESTTRIGGER{name=Bad\\action=Ops\\operation=FAIL\\on=32810}"                    \
  " raw=action=TESTOPACTION{name=Loud\\policy=1} raw=action=TESTOPACTION{name=Quiet\\policy=2}" \
  " raw=trigger=TESTTRIGGER{name=No\\action=Loud\\operation=NO\\on=32811}"                      \
  " raw=trigger=TESTTRIGGER{name=Hush\\action=Quiet\\operation=A\\on=32811}\r\n"
constexpr char kRulesV1[] =
    "explorer off\r\n"
    "specific AlphaRule class=vm_dispatcher_test caption*=Alpha raw=action=TESTACTION{name=T}\r\n"
    "specific BetaRule class=vm_dispatcher_test caption*=Beta raw=action=TESTACTION{name=T}\r\n"
    "specific GammaRule class=vm_dispatcher_test caption*=Gamma "
    "raw=action=TESTACTION{name=T}\r\n" VM_OPS_RULE
    "default DefaultWindowRule class=vm_dispatcher_test raw=action=TESTACTION{name=T}\r\n";
static_assert(dispatcher_fixture::kFire == 32809 && dispatcher_fixture::kFireFailing == 32810 &&
              dispatcher_fixture::kFirePolicies == 32811);
// Beta, Gamma and the default rule go away; Alpha and Ops stay as they were.
constexpr char kRulesV2[] =
    "explorer off\r\n"
    "specific AlphaRule class=vm_dispatcher_test caption*=Alpha "
    "raw=action=TESTACTION{name=T}\r\n" VM_OPS_RULE "# the other rules are gone\r\n";

class Session {
 public:
  explicit Session(std::wstring fixture_exe = L"dispatcher_fixture.exe")
      : fixture_exe_(std::move(fixture_exe)),
        folder_(NewTempFolder(L"vfo_dispatcher")),
        rules_(folder_ + L"\\rules.txt"),
        quit_name_(UniqueName(L"Local\\vm_dispatcher_fixture_quit")),
        quit_(CreateEventW(nullptr, TRUE, FALSE, quit_name_.c_str())) {
    WriteWholeFile(rules_, kRulesV1);
    control_ = ChildProcess(BinPath(names::kControlProgramExe),
                            L"--no-tray --no-hook-host --config-folder \"" + folder_ +
                                L"\" --rules-file \"" + rules_ + L"\"");
  }
  ~Session() {
    if (quit_) SetEvent(quit_.get());
    if (fixture_.started()) fixture_.WaitExit(kBound);
    if (HWND h = Handler()) PostMessageW(h, WM_CLOSE, 0, 0);
    if (control_.started()) control_.WaitExit(kBound);
  }

  bool Start() {
    if (!control_.started() || !WaitForLog(";PublishRuleTable;")) return false;
    fixture_ = ChildProcess(TestPath(fixture_exe_), quit_name_);
    if (!fixture_.started()) return false;
    const std::string registered = "RegisterClient;process " + std::to_string(fixture_.id()) + ",";
    return WaitForLog(registered) && PumpUntil([&] { return Control() != nullptr; }, kBound);
  }

  std::string Log() const { return ReadWholeFile(folder_ + L"\\" + names::kEventLogFile); }
  bool WaitForLog(const std::string& needle, std::size_t count = 1) const {
    return PumpUntil([&] { return CountOf(Log(), needle) >= count; }, kBound);
  }
  void WriteRules(const char* text) { WriteWholeFile(rules_, text); }

  HWND Handler() const { return vm::test::ControlCenterWindowOf(control_.id()); }
  HWND Control() {
    if (control_wnd_ != nullptr) return control_wnd_;
    HWND w = nullptr;
    while ((w = FindWindowExW(HWND_MESSAGE, w, fx::kControlClass, nullptr)) != nullptr) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == fixture_.id()) return control_wnd_ = w;
    }
    return nullptr;
  }
  LRESULT Ask(UINT msg, HWND wnd = nullptr, LPARAM lp = 0) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(Control(), msg, reinterpret_cast<WPARAM>(wnd), lp, SMTO_ABORTIFHUNG,
                             kBound, &result)) {
      return -100;
    }
    return static_cast<LRESULT>(result);
  }
  LRESULT CopyData(ULONG_PTR command, const std::wstring& data) {
    COPYDATASTRUCT cds{command, static_cast<DWORD>(data.size() * sizeof(wchar_t)),
                       const_cast<wchar_t*>(data.data())};
    DWORD_PTR result = 0;
    SendMessageTimeoutW(Control(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG,
                        kBound, &result);
    return static_cast<LRESULT>(result);
  }
  HWND CreateHidden(const std::wstring& caption) {
    return reinterpret_cast<HWND>(CopyData(fx::kCreateHidden, caption));
  }
  bool SetCaption(HWND w, const std::wstring& caption) {
    std::wstring data(4, L'\0');
    memcpy(data.data(), &w, 8);
    return CopyData(fx::kSetCaption, data + caption) != 0;
  }
  LRESULT State(HWND w) { return Ask(fx::kState, w); }
  bool WaitState(HWND w, LRESULT mask, LRESULT wanted) {
    return PumpUntil([&] { return (State(w) & mask) == wanted; }, kBound);
  }
  // The fixture's test action record of one window (zeros until it has one).
  fx::Slot Slot(HWND w) {
    fx::Slot empty{};
    if (!record_) {
      record_.reset(OpenFileMappingW(FILE_MAP_READ, FALSE, fx::RecordName(fixture_.id()).c_str()));
      if (!record_) return empty;
      view_.reset(MapViewOfFile(record_.get(), FILE_MAP_READ, 0, 0, 0));
    }
    if (!view_) return empty;
    const auto* r = static_cast<const fx::Record*>(view_.get());
    for (LONG i = 0; i < r->used && i < fx::kSlots; ++i) {
      if (r->slots[i].wnd == reinterpret_cast<std::uint64_t>(w)) return r->slots[i];
    }
    return empty;
  }
  LRESULT Probe(HWND w) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(w, fx::kProbe, 0, 0, SMTO_ABORTIFHUNG, kBound, &result)) return -1;
    return static_cast<LRESULT>(result);
  }
  void PluginCommand(WPARAM code) {
    PostMessageW(Handler(), controlcenter::kMessageSendPluginCommand, code, 0);
  }
  // An extended window: made hidden, offered, shown.
  HWND Extended(const std::wstring& caption) {
    HWND w = CreateHidden(caption);
    Ask(fx::kShow, w);
    return WaitState(w, fx::kExtended, fx::kExtended) ? w : nullptr;
  }
  ChildProcess& fixture() { return fixture_; }

 private:
  std::wstring fixture_exe_;
  std::wstring folder_;
  std::wstring rules_;
  std::wstring quit_name_;
  UniqueHandle quit_;
  ChildProcess control_;
  ChildProcess fixture_;
  HWND control_wnd_ = nullptr;
  UniqueHandle record_;
  UniqueMapView view_;
};

class DispatcherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new Session();
    started_ = session_->Start();
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    // Which wait of the start gave up: the fixture's end code (or that it
    // runs), whether its control window was found, and the event log.
    ASSERT_TRUE(started_) << "fixture "
                          << (session_->fixture().Running()
                                  ? std::string("running")
                                  : "ended with " + std::to_string(session_->fixture().WaitExit(0)))
                          << ", control window " << session_->Control() << "\n"
                          << session_->Log();
    ASSERT_TRUE(session_->fixture().Running());
  }
  Session& s() { return *session_; }
  static inline Session* session_ = nullptr;
  static inline bool started_ = false;
};

TEST_F(DispatcherTest, AMatchingWindowGetsItsExtenderOnceVisibleNotBefore) {
  HWND w = s().CreateHidden(L"Alpha one");
  ASSERT_NE(w, nullptr);
  // Offered while hidden: registered and waiting, not extended.
  s().Ask(fx::kMove, w);
  EXPECT_TRUE(s().WaitState(w, fx::kPending | fx::kRegistered, fx::kPending | fx::kRegistered));
  EXPECT_EQ(s().State(w) & (fx::kExtended | fx::kSubclassed), 0);
  EXPECT_EQ(s().Slot(w).attached, 0);
  // Offered again as it is shown: extended and subclassed.
  s().Ask(fx::kShow, w);
  EXPECT_TRUE(s().WaitState(w, fx::kExtended | fx::kSubclassed | fx::kPending,
                            fx::kExtended | fx::kSubclassed));
  const fx::Slot slot = s().Slot(w);
  EXPECT_EQ(slot.attached, 1);
  EXPECT_EQ(std::wstring(slot.rule), L"AlphaRule");
  // Its messages pass the test action on both sides of the window's own procedure.
  EXPECT_EQ(s().Probe(w), fx::kOwnAnswer);
  EXPECT_GT(s().Slot(w).before, slot.before);
  EXPECT_GT(s().Slot(w).after, slot.after);
  // The control program heard of it: command 1 with the six values.
  EXPECT_TRUE(s().WaitForLog("window " + Hex(w) +
                             ", rule \"AlphaRule\" type 2, class "
                             "\"vm_dispatcher_test\", file \""))
      << s().Log();
  // With the event log on, the extender logged its attach through the messenger.
  EXPECT_TRUE(
      s().WaitForLog(";AlphaRule;vm_dispatcher_test;" + Hex(w) + ";TWindowExtender;AttachWindow;-"))
      << s().Log();
}

TEST_F(DispatcherTest, AWindowAlreadyPendingIsNotMatchedAgainForAnOrdinaryOffer) {
  HWND w = s().CreateHidden(L"Alpha pending");
  for (int i = 0; i < 4; ++i) s().Ask(fx::kMove, w);
  ASSERT_TRUE(s().WaitState(w, fx::kPending, fx::kPending));
  s().Ask(fx::kShow, w);
  ASSERT_TRUE(s().WaitState(w, fx::kExtended, fx::kExtended));
  ASSERT_TRUE(s().WaitForLog("window " + Hex(w) + ", rule \"AlphaRule\""));
  EXPECT_EQ(CountOf(s().Log(), "WindowGotRule;process " + std::to_string(s().fixture().id()) +
                                   ", window " + Hex(w)),
            1u)
      << s().Log();
}

TEST_F(DispatcherTest, ACaptionForAnotherSpecificRuleReplacesTheExtenderOnce) {
  HWND w = s().Extended(L"Alpha three");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(s().SetCaption(w, L"Beta three"));
  EXPECT_TRUE(PumpUntil([&] { return s().Slot(w).attached == 2; }, kBound));
  fx::Slot slot = s().Slot(w);
  EXPECT_EQ(slot.detached, 1);
  EXPECT_EQ(std::wstring(slot.rule), L"BetaRule");
  EXPECT_EQ(s().Ask(fx::kCaptionCount, w), 0x7FFFFFFF);  // no more caption checks
  EXPECT_TRUE(s().WaitForLog("RuleByCaption;process " + std::to_string(s().fixture().id()) +
                             ", window " + Hex(w) + ", rule \"BetaRule\""))
      << s().Log();
  // A further caption that names another rule changes nothing.
  ASSERT_TRUE(s().SetCaption(w, L"Gamma three"));
  EXPECT_EQ(s().Probe(w), fx::kOwnAnswer);
  slot = s().Slot(w);
  EXPECT_EQ(slot.attached, 2);
  EXPECT_EQ(std::wstring(slot.rule), L"BetaRule");
}

TEST_F(DispatcherTest, ACaptionThatSelectsTheDefaultRuleKeepsTheSpecificExtender) {
  HWND w = s().Extended(L"Alpha four");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(s().SetCaption(w, L"Delta four"));
  EXPECT_EQ(s().Probe(w), fx::kOwnAnswer);
  const fx::Slot slot = s().Slot(w);
  EXPECT_EQ(slot.attached, 1);
  EXPECT_EQ(slot.detached, 0);
  EXPECT_EQ(std::wstring(slot.rule), L"AlphaRule");
  EXPECT_NE(s().Ask(fx::kCaptionCount, w), 0x7FFFFFFF);
}

TEST_F(DispatcherTest, ANullTextInSetTextIsAnEmptyCaption) {
  HWND w = s().Extended(L"Alpha null");
  ASSERT_NE(w, nullptr);
  const LRESULT count = s().Ask(fx::kCaptionCount, w);
  s().Ask(fx::kNullCaption, w);
  EXPECT_EQ(s().Probe(w), fx::kOwnAnswer);
  EXPECT_EQ(s().Ask(fx::kCaptionCount, w), count);
  EXPECT_EQ(s().State(w) & fx::kExtended, fx::kExtended);
}

TEST_F(DispatcherTest, AnExtenderRehooksFourTimesThenLogsThatItGaveUp) {
  HWND w = s().Extended(L"Alpha rehook");
  ASSERT_NE(w, nullptr);
  const std::string warning = ";AlphaRule;vm_dispatcher_test;" + Hex(w) +
                              ";TWindowExtender;CheckExtenderTimerNotify;[WARNING] Rehook count "
                              "exceeded";
  // Each later subclasser hides the alive check; the extender rehooks on
  // top of it. Every rehook puts our stub in call form on top again.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(s().State(w) & fx::kSubclassed, fx::kSubclassed);
    ASSERT_EQ(s().Ask(fx::kSwallow, w), 1);
    ASSERT_TRUE(s().WaitState(w, fx::kSubclassed, fx::kSubclassed)) << "rehook " << i + 1;
  }
  ASSERT_EQ(s().Ask(fx::kSwallow, w), 1);
  EXPECT_TRUE(s().WaitForLog(warning)) << s().Log();
  EXPECT_EQ(s().State(w) & fx::kSubclassed, 0);  // the fifth subclasser stays on top
  // The window works, and its extender still sees its messages below it.
  const LONG before = s().Slot(w).before;
  EXPECT_EQ(s().Probe(w), fx::kOwnAnswer);
  EXPECT_GT(s().Slot(w).before, before);
}

TEST_F(DispatcherTest, ANewTableRechecksWindowsAndARuleThatWentAwayTakesItsExtender) {
  HWND alpha = s().Extended(L"Alpha five");
  HWND beta = s().Extended(L"Beta five");
  ASSERT_NE(alpha, nullptr);
  ASSERT_NE(beta, nullptr);
  const std::size_t changes = CountOf(s().Log(), ";RulesChanged;");
  s().WriteRules(kRulesV2);
  ASSERT_TRUE(s().WaitForLog(";RulesChanged;", changes + 1)) << s().Log();
  // The Beta rule went away: its window is let go and answers by itself.
  EXPECT_TRUE(s().WaitState(beta, fx::kExtended | fx::kSubclassed, 0));
  EXPECT_EQ(s().Slot(beta).detached, 1);
  EXPECT_EQ(s().Probe(beta), fx::kOwnAnswer);
  // The Alpha rule's checksum did not change: nothing happens to its window.
  EXPECT_EQ(s().Probe(alpha), fx::kOwnAnswer);
  EXPECT_EQ(s().Slot(alpha).attached, 1);
  EXPECT_EQ(s().Slot(alpha).detached, 0);
  EXPECT_EQ(s().State(alpha) & fx::kExtended, fx::kExtended);
}

TEST_F(DispatcherTest, WithdrawLeavesEveryWindowItsOwnProcedureAndServeAgainExtendsAgain) {
  HWND w = s().Extended(L"Alpha six");
  ASSERT_NE(w, nullptr);
  s().PluginCommand(3);
  EXPECT_TRUE(s().WaitState(w, fx::kExtended | fx::kSubclassed | fx::kRegistered, 0));
  EXPECT_EQ(s().Slot(w).detached, 1);
  EXPECT_EQ(s().Probe(w), fx::kOwnAnswer);
  const LONG before = s().Slot(w).before;
  EXPECT_EQ(s().Probe(w), fx::kOwnAnswer);
  EXPECT_EQ(s().Slot(w).before, before);
  // Offers while withdrawn go nowhere.
  s().Ask(fx::kMove, w);
  EXPECT_EQ(s().State(w) & (fx::kExtended | fx::kPending), 0);

  s().PluginCommand(33);
  EXPECT_TRUE(s().WaitState(w, fx::kExtended | fx::kSubclassed, fx::kExtended | fx::kSubclassed));
  EXPECT_EQ(s().Slot(w).attached, 2);
  EXPECT_EQ(s().Probe(w), fx::kOwnAnswer);
}

TEST_F(DispatcherTest, HostileServiceCodesFromAnotherProcessNeverBreakTheFixture) {
  HWND w = s().Extended(L"Alpha hostile");
  ASSERT_NE(w, nullptr);
  const UINT service = RegisterWindowMessageW(names::kServiceMessage);
  const WPARAM codes[] = {1, 2, 6, 10, 19, 24, 30, 31, 33, 34, 65, 66, 67, 3};
  const LPARAM values[] = {0,
                           1,
                           -1,
                           0x12345678,
                           static_cast<LPARAM>(0x7FFF0000DEAD0000ull),
                           reinterpret_cast<LPARAM>(w)};
  HWND bogus[] = {w, reinterpret_cast<HWND>(0x1234), reinterpret_cast<HWND>(-1), s().Control()};
  for (HWND target : bogus) {
    for (WPARAM code : codes) {
      for (LPARAM value : values) PostMessageW(target, service, code, value);
    }
  }
  // The fixture works through all of it and still answers.
  EXPECT_EQ(s().Probe(w), fx::kOwnAnswer);
  EXPECT_NE(s().State(w), -100);
  EXPECT_TRUE(s().fixture().Running());
  HWND fresh = s().Extended(L"Alpha after");
  EXPECT_NE(fresh, nullptr);
  if (fresh) {
    EXPECT_EQ(s().Probe(fresh), fx::kOwnAnswer);
  }
}

TEST_F(DispatcherTest, ATriggerRunsItsOperationAndTheActionLogsItToTheControlProgram) {
  HWND w = s().Extended(L"Ops one");
  ASSERT_NE(w, nullptr) << s().Log();
  const std::string prefix = ";OpsRule;vm_dispatcher_test;" + Hex(w) + ";TTestOpAction;";
  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(w, fx::kFire, 0, 0, SMTO_ABORTIFHUNG, kBound, &answer));
  EXPECT_EQ(static_cast<LRESULT>(answer), fx::kOwnAnswer);  // the window still has it
  EXPECT_TRUE(s().WaitForLog(prefix + "B;-;-\r\n")) << s().Log();
  fx::Slot slot = s().Slot(w);
  EXPECT_EQ(slot.applied, 1);
  EXPECT_EQ(slot.published, 1);
  // An operation that throws: one failure line with the message in braces,
  // its ";" made "|"; nothing applied, nobody told.
  ASSERT_TRUE(SendMessageTimeoutW(w, fx::kFireFailing, 0, 0, SMTO_ABORTIFHUNG, kBound, &answer));
  EXPECT_TRUE(s().WaitForLog(prefix + "FAIL;-;-;{cannot| really not}\r\n")) << s().Log();
  slot = s().Slot(w);
  EXPECT_EQ(slot.applied, 1);
  EXPECT_EQ(slot.published, 1);
  EXPECT_EQ(CountOf(s().Log(), prefix), 2u);
}

TEST_F(DispatcherTest, AnActionsLoggingPolicyDecidesWhichExecutionsAreLogged) {
  HWND w = s().Extended(L"Ops policies");
  ASSERT_NE(w, nullptr) << s().Log();
  const std::string prefix = ";OpsRule;vm_dispatcher_test;" + Hex(w) + ";TTestOpAction;";
  // One message, two triggers: the refused operation of the action that
  // logs anyway is logged; the applied one of the action that never logs is not.
  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(w, fx::kFirePolicies, 0, 0, SMTO_ABORTIFHUNG, kBound, &answer));
  EXPECT_TRUE(s().WaitForLog(prefix + "NO;-;-\r\n")) << s().Log();
  const fx::Slot slot = s().Slot(w);
  EXPECT_EQ(slot.applied, 1);
  EXPECT_EQ(slot.published, 1);
  // The control program writes lines in the order they come.
  ASSERT_TRUE(SendMessageTimeoutW(w, fx::kFire, 0, 0, SMTO_ABORTIFHUNG, kBound, &answer));
  EXPECT_TRUE(s().WaitForLog(prefix + "B;-;-\r\n")) << s().Log();
  EXPECT_EQ(CountOf(s().Log(), prefix + "A;"), 0u) << s().Log();
}

TEST_F(DispatcherTest, ServiceCode23FromAnotherProcessMakesOnlyTheNamedActionPublish) {
  HWND w = s().Extended(L"Ops publish");
  HWND other = s().Extended(L"Ops elsewhere");
  ASSERT_NE(w, nullptr) << s().Log();
  ASSERT_NE(other, nullptr) << s().Log();
  const auto object = static_cast<LPARAM>(s().Ask(fx::kActionRef, w, 1));
  const auto klass = static_cast<LPARAM>(s().Ask(fx::kActionRef, w, 0));
  const auto elsewhere = static_cast<LPARAM>(s().Ask(fx::kActionRef, other, 1));
  ASSERT_NE(object, 0);
  ASSERT_NE(klass, 0);
  ASSERT_NE(elsewhere, 0);
  const UINT service = RegisterWindowMessageW(names::kServiceMessage);
  auto send = [&](WPARAM code, LPARAM value) {
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(w, service, code, value, SMTO_ABORTIFHUNG, kBound, &answer) != 0;
  };
  // Values that name no action of this window, or the right one with
  // another code: compared only, never followed, and refused.
  const struct {
    WPARAM code;
    LPARAM value;
  } refused[] = {
      {23, 0},          {23, 1},         {23, -1},
      {23, object + 1}, {23, klass + 8}, {23, elsewhere},
      {22, object},     {24, klass},     {23, static_cast<LPARAM>(0x7FFF0000DEAD0000ull)}};
  const LONG before = s().Slot(w).published;
  for (const auto& r : refused) {
    ASSERT_TRUE(send(r.code, r.value));
    EXPECT_EQ(s().Slot(w).published, before) << r.code << " " << r.value;
  }
  // The action's own address: it alone publishes. Its class: every action of
  // that class on the window does (Ops, Loud and Quiet).
  ASSERT_TRUE(send(23, object));
  EXPECT_EQ(s().Slot(w).published, before + 1);
  ASSERT_TRUE(send(23, klass));
  EXPECT_EQ(s().Slot(w).published, before + 4);
  // Posted, after the refused ones: handled in order, the last one counts.
  for (const auto& r : refused) PostMessageW(w, service, r.code, r.value);
  PostMessageW(w, service, 23, object);
  EXPECT_TRUE(PumpUntil([&] { return s().Slot(w).published == before + 5; }, kBound));
  EXPECT_EQ(s().Probe(w), fx::kOwnAnswer);
  EXPECT_EQ(s().Slot(w).published, before + 5);
  EXPECT_EQ(s().Slot(other).published, 0);
}

TEST_F(DispatcherTest, BenchmarkMessageHookWithTheRealDispatcher) {
  const auto both = static_cast<std::uint64_t>(s().Ask(fx::kBenchmark, nullptr, 1));
  const double with = static_cast<double>(both & 0x1FFFFFu) / 10.0;
  const double without = static_cast<double>((both >> 21) & 0x1FFFFFu) / 10.0;
  const double lookup = static_cast<double>((both >> 42) & 0x1FFFFFu) / 10.0;
  ASSERT_GT(with, 0.0);
  ASSERT_GT(without, 0.0);
  std::printf(
      "[ BENCHMARK ] message hook, ordinary message of a non-candidate window (goal <= 100 ns):\n"
      "[ BENCHMARK ]   library's own part %.1f ns per call with the real rule dispatcher active "
      "and a rule table loaded, %.1f ns with no dispatcher (%+.1f ns for the dispatcher)\n"
      "[ BENCHMARK ]   of which the dispatcher's extender lookup for that window: %.1f ns\n",
      with, without, with - without, lookup);
}

// In conhost.exe the console window belongs to the console's client as far
// as the system tells; the library hands it to the messenger client, which
// marks it with our process. A withdrawn registration forgets it, so that the
// next registration marks it again instead of trusting a mark that a new
// control program never saw.
TEST(ConsoleHost, TheConsoleWindowIsHandedToTheMessengerClientAgainAfterEveryRegistration) {
  Session s(L"conhost.exe");
  ASSERT_TRUE(s.Start()) << s.Log();
  HWND console = reinterpret_cast<HWND>(s.CopyData(fx::kCreateConsole, L""));
  ASSERT_NE(console, nullptr);
  const auto fixture_pid = static_cast<UINT_PTR>(s.fixture().id());
  auto marked = [&] {
    return reinterpret_cast<UINT_PTR>(GetPropW(console, names::kConsoleProcessAtom)) == fixture_pid;
  };
  ASSERT_TRUE(PumpUntil(marked, kBound)) << "the console window was never handed over";

  // A withdrawn registration forgets the window: the next message it gets
  // makes the mark anew (the mark itself is gone by then).
  ASSERT_TRUE(RemovePropW(console, names::kConsoleProcessAtom) != nullptr);
  ASSERT_FALSE(marked());
  s.PluginCommand(3);
  s.PluginCommand(33);
  EXPECT_TRUE(PumpUntil(
      [&] {
        s.Probe(console);
        return marked();
      },
      kBound))
      << "the console window was not handed over after the new registration";
}

}  // namespace
}  // namespace vm::test
