// The hook library leaving a process: its detach notification runs under the
// loader lock, where no call into user32 and no FreeLibrary belongs. The
// fixture process (fixtures/detach_fixture.cpp) records every call the
// library makes into user32 or the loader while its thread holds the loader
// lock; this test publishes the service block and rule table, plays the
// control program with the messenger server fixture, ends it, and reads the
// record once the fixture has ended.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/control_program.h"
#include "common/rule_table_builder.h"
#include "common/unique_handle.h"
#include "tests/hooklib/detach_shared.h"
#include "tests/messenger/fixtures/fixture_protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/message_pump.h"
#include "tests/support/paths.h"

namespace vm::test {
namespace {

using namespace detach;

constexpr std::uint32_t kTableId = 0x5EED0D01;

std::vector<std::uint8_t> Table() {
  using namespace rules;
  Rule r;
  r.kind = NodeKind::SpecificRule;
  r.name = "DetachRule";
  r.params = "\\window_rule_name=446574616368";
  r.criteria = {{NodeKind::ClassCriterion, kWindowClassA, CaptionMode::Part},
                {NodeKind::CaptionCriterion, kCaptionPattern, CaptionMode::Regex}};
  Group g;
  g.rules.push_back(r);
  return BuildRuleTable({g});
}

// The service block (product folder: where pcre64.dll lies) and the rule
// table, under the control program's names; and the record the fixture fills.
class Published {
 public:
  Published() {
    service_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      control::kServiceBlockSize, control::kServiceBlockName));
    service_view_.reset(MapViewOfFile(service_.get(), FILE_MAP_WRITE, 0, 0, 0));
    const std::vector<std::uint8_t> bytes = Table();
    table_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                    static_cast<DWORD>(bytes.size()),
                                    control::RuleTableBlockName(kTableId).c_str()));
    table_view_.reset(MapViewOfFile(table_.get(), FILE_MAP_WRITE, 0, 0, 0));
    record_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                     sizeof(Record), kRecordName));
    record_view_.reset(MapViewOfFile(record_.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!valid()) return;
    std::memcpy(table_view_.get(), bytes.data(), bytes.size());
    const std::wstring folder = BinDir() + L"\\";
    auto* block = static_cast<char*>(service_view_.get());
    std::memcpy(block, folder.c_str(), (folder.size() + 1) * sizeof(wchar_t));
    std::memcpy(block + control::kServiceRuleTableIdOffset, &kTableId, 4);
    std::memset(record_view_.get(), 0, sizeof(Record));
  }
  bool valid() const { return service_view_ && table_view_ && record_view_; }
  Record& record() const { return *static_cast<Record*>(record_view_.get()); }

 private:
  UniqueHandle service_, table_, record_;
  UniqueMapView service_view_, table_view_, record_view_;
};

// The window the server fixture reports to, and which it outlives by no more
// than a moment.
class ServerRecorder {
 public:
  ServerRecorder() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"vm_hooklib_detach_recorder";
    RegisterClassW(&wc);
    wnd_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           wc.hInstance, nullptr);
    registrations_ = 0;
  }
  ~ServerRecorder() { DestroyWindow(wnd_); }
  std::wstring Argument() const { return std::to_wstring(reinterpret_cast<LONG_PTR>(wnd_)); }
  static int registrations() { return registrations_; }
  // Only the fixture's own client counts: the library in another process
  // of the prefix (a test running beside this one) may register with the
  // same servers.
  static void SetClientProcess(DWORD pid) { client_process_ = pid; }

  // A control program: its messenger servers in a process of their own.
  std::unique_ptr<ChildProcess> StartControlProgram() const {
    auto server =
        std::make_unique<ChildProcess>(TestPath(L"messenger_server_fixture.exe"), Argument());
    const DWORD pid = server->id();
    EXPECT_TRUE(PumpUntil(
        [&] {
          for (HWND w = nullptr;
               (w = FindWindowExW(HWND_MESSAGE, w, L"vfo_MessengerServerWindow", nullptr));) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == pid) return true;
          }
          return false;
        },
        20000))
        << "the server fixture did not come up";
    return server;
  }

 private:
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    DWORD pid = 0;
    if (m == messenger_fixture::kServerRegister &&
        GetWindowThreadProcessId(reinterpret_cast<HWND>(lp), &pid) != 0 && pid == client_process_) {
      ++registrations_;
    }
    return DefWindowProcW(w, m, wp, lp);
  }
  static inline DWORD client_process_ = 0;
  static inline int registrations_ = 0;
  HWND wnd_ = nullptr;
};

std::string Names(const Record& r) {
  std::string out;
  const LONG n = r.under_lock < kMaxNames ? r.under_lock : kMaxNames;
  for (LONG i = 0; i < n; ++i)
    out += std::string(r.names[i], strnlen(r.names[i], kNameChars)) + " ";
  return out;
}

bool Reached(const Published& p, LONG stage, DWORD timeout_ms) {
  return PumpUntil([&] { return p.record().stage >= stage || p.record().failures != 0; },
                   timeout_ms);
}

// What every run must show: the recorder worked, and the library made no
// call into user32 or the loader under the loader lock.
void ExpectNothingUnderTheLoaderLock(const Published& p) {
  const Record& r = p.record();
  EXPECT_EQ(r.failures, 0) << "set-up failures (detach_shared.h)"
                           << ((r.failures & kLibraryStayed) != 0
                                   ? "; the library stayed with " + std::to_string(r.stayed_calls) +
                                         " running calls, messenger state " +
                                         std::to_string(r.stayed_messenger_state) +
                                         ", shown window extended " +
                                         std::to_string(r.stayed_shown_extended)
                                   : std::string());
  EXPECT_GT(r.canary_under_lock, 0) << "the recorder did not see the canary's call";
  EXPECT_GT(r.patched, 10) << "import slots of the library recorded";
  EXPECT_EQ(r.under_lock, 0) << "called under the loader lock: " << Names(r);
}

class Detach : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(published_.valid()); }
  std::unique_ptr<ChildProcess> StartFixture(const wchar_t* mode) {
    auto fixture = std::make_unique<ChildProcess>(TestPath(L"hooklib_detach_fixture.exe"), mode);
    EXPECT_TRUE(fixture->started()) << fixture->start_error();
    ServerRecorder::SetClientProcess(fixture->id());
    return fixture;
  }
  // Ready: the library serves the window and its client has registered.
  void ExpectReady(int registrations) {
    EXPECT_TRUE(Reached(published_, kReady, 40000));
    EXPECT_EQ(published_.record().failures, 0)
        << "hooks " << published_.record().hooked << ", seen "
        << published_.record().seen_when_not_ready;
    EXPECT_TRUE(PumpUntil([&] { return ServerRecorder::registrations() >= registrations; }, 20000))
        << "the fixture's messenger client did not register";
    InterlockedExchange(&published_.record().proceed, 1);
  }

  Published published_;
  ServerRecorder recorder_;
};

TEST_F(Detach, TheMessengerThreadLetsGoBeforeTheLibraryLeavesWithIt) {
  auto control_program = recorder_.StartControlProgram();
  auto fixture = StartFixture(L"unload");
  ExpectReady(1);
  // The fixture has dropped its own reference: the messenger thread holds
  // the library alone, and takes it along when it ends.
  control_program->Stop();
  ASSERT_EQ(fixture->WaitExit(90000), 0u);
  EXPECT_EQ(published_.record().stage, kDone);
  ExpectNothingUnderTheLoaderLock(published_);
  EXPECT_EQ(published_.record().pcre_loaded_at_end, 0) << "pcre64.dll stayed";
  EXPECT_EQ(published_.record().crc_prop_at_end, 0) << "the rule checksum stayed on the window";
}

TEST_F(Detach, AnUnloadedLibraryComesBackWithTheNextControlProgramAndLeavesCleanlyAfterwards) {
  auto control_program = recorder_.StartControlProgram();
  auto fixture = StartFixture(L"reload");
  ExpectReady(1);
  control_program->Stop();
  ASSERT_TRUE(Reached(published_, kReleased, 60000));
  ASSERT_EQ(published_.record().failures, 0)
      << "the library did not let go of pcre64.dll and the window while still loaded";

  // The same application object starts again: the window gets its rule back.
  control_program = recorder_.StartControlProgram();
  ASSERT_TRUE(Reached(published_, kReloaded, 60000));
  ASSERT_EQ(published_.record().failures, 0) << "the library did not come back";
  EXPECT_GE(ServerRecorder::registrations(), 2);

  // And unloads again; then the fixture frees it: the detach runs on
  // whichever thread drops the last reference.
  control_program->Stop();
  ASSERT_EQ(fixture->WaitExit(90000), 0u);
  EXPECT_EQ(published_.record().stage, kDone);
  ExpectNothingUnderTheLoaderLock(published_);
  EXPECT_EQ(published_.record().pcre_loaded_at_end, 0);
  EXPECT_EQ(published_.record().crc_prop_at_end, 0);
}

TEST_F(Detach, AProcessThatEndsWithTheLibraryAtWorkCallsNothingUnderTheLoaderLock) {
  auto control_program = recorder_.StartControlProgram();
  auto fixture = StartFixture(L"exit");
  ExpectReady(1);
  ASSERT_EQ(fixture->WaitExit(30000), 0u);
  ExpectNothingUnderTheLoaderLock(published_);
}

}  // namespace
}  // namespace vm::test
