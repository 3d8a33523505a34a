// The block-visibility action on real windows of this process with a real
// extender: held-back shows, the empty region of the compatibility mode, a
// hide after a held-back show, the 200 ms unblock, attaching with blocking
// off, and what a detach leaves on the window.
#include <windows.h>

#include "hooklib/actions/action_system.h"
#include "hooklib/actions/block_visibility_state.h"
#include "hooklib/messenger/messenger_interfaces.h"
#include "tests/explorer_actions/explorer_actions_support.h"

namespace vm::test {
namespace {

using actions::BlockState;
namespace bs = actions::block_state;

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new LibraryEnvironment(ExplorerActionClasses()));

class BlockVisibilityTest : public ActionTest {};

// The window some other window of ours had the foreground before: an
// unblock shows the blocked window without activating it.
struct Foreground {
  FolderWindow other{L"vm_foreground_window", true, {600, 40, 800, 200}};
  Foreground() {
    SetForegroundWindow(other.wnd);
    PumpUntil([&] { return GetForegroundWindow() == other.wnd; }, 2000);
  }
};

TEST_F(BlockVisibilityTest, FirstShowIsHeldBackAndTheTimerShowsTheWindowWithoutActivatingIt) {
  Foreground foreground;
  FolderWindow w;
  auto e = Attach(w.wnd, BlockRule());
  ASSERT_TRUE(e);
  ASSERT_NE(Block(e), nullptr);
  EXPECT_FALSE(Block(e)->CompatibilityMode());
  EXPECT_EQ(BlockState(w.wnd), bs::kBlocking);
  EXPECT_TRUE(Block(e)->UnblockTimerRunning());
  EXPECT_FALSE(actions::ShowWasSuppressed(w.wnd));

  ShowWindow(w.wnd, SW_SHOWNA);
  // The show flag was taken away before the window's own procedure saw it.
  EXPECT_FALSE(IsWindowVisible(w.wnd));
  EXPECT_EQ(BlockState(w.wnd), bs::kBlocking | bs::kShowSuppressed);
  EXPECT_TRUE(actions::ShowWasSuppressed(w.wnd));  // the dispatcher counts it visible

  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(w.wnd) != FALSE; }, 3000));
  EXPECT_EQ(GetPropW(w.wnd, MAKEINTATOM(Names().block_visibility_state)), nullptr);
  EXPECT_FALSE(Block(e)->UnblockTimerRunning());
  EXPECT_NE(GetForegroundWindow(), w.wnd);
  // The operation reports false: it is never logged as applied.
  EXPECT_FALSE(Block(e)->ExecuteOperation(actions::kUnblockVisibilityOperation, nullptr));
  EXPECT_TRUE(Block(e)->GetLastAppliedOperationName().empty() ||
              Block(e)->GetLastAppliedOperationName() == actions::kUnblockVisibilityOperation);
}

TEST_F(BlockVisibilityTest, CompatibilityModeHidesByAnEmptyRegionAndTheUnblockRemovesIt) {
  FolderWindow w;
  auto e = Attach(w.wnd, BlockRule(L"\\blocking=1\\compatibility_mode=1"));
  ASSERT_TRUE(e && Block(e));
  EXPECT_TRUE(Block(e)->CompatibilityMode());
  const int changes_before = w.Counts().position_changing;

  ShowWindow(w.wnd, SW_SHOWNA);
  EXPECT_TRUE(IsWindowVisible(w.wnd));  // "shown", but with nothing of it on the screen
  EXPECT_EQ(BlockState(w.wnd), bs::kBlocking | bs::kEmptyRegion);
  HRGN region = CreateRectRgn(0, 0, 1, 1);
  EXPECT_EQ(GetWindowRgn(w.wnd, region), NULLREGION);
  // The action's own SetWindowRgn changed the position again; that change
  // was not taken for another show (which would recurse).
  EXPECT_GE(w.Counts().position_changing - changes_before, 1);

  ASSERT_TRUE(PumpUntil([&] { return BlockState(w.wnd) == 0; }, 3000));
  EXPECT_EQ(GetWindowRgn(w.wnd, region), ERROR);  // no region any more
  EXPECT_TRUE(IsWindowVisible(w.wnd));
  DeleteObject(region);
}

TEST_F(BlockVisibilityTest, AHideAfterAHeldBackShowKeepsTheWindowHiddenAtTheUnblock) {
  FolderWindow w;
  auto e = Attach(w.wnd, BlockRule());
  ASSERT_TRUE(e && Block(e));
  ShowWindow(w.wnd, SW_SHOWNA);
  ASSERT_EQ(BlockState(w.wnd), bs::kBlocking | bs::kShowSuppressed);

  // What a hide of the window delivers to it (the window is still hidden,
  // so Windows would not ask for it through ShowWindow).
  WINDOWPOS hide{
      w.wnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER};
  SendMessageW(w.wnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&hide));
  EXPECT_EQ(BlockState(w.wnd), bs::kBlocking);

  ASSERT_TRUE(PumpUntil([&] { return !Block(e)->UnblockTimerRunning(); }, 3000));
  EXPECT_EQ(BlockState(w.wnd), 0u);
  EXPECT_FALSE(IsWindowVisible(w.wnd));
}

TEST_F(BlockVisibilityTest, AttachingWithBlockingOffFinishesWhatAnEarlierExtenderHeldBack) {
  struct Case {
    const char* what;
    bool visible;
    std::uint32_t state;
    bool timer;                 // the 200 ms unblock starts
    std::uint32_t state_after;  // right after attach
    bool visible_in_the_end;
  } cases[] = {
      {"hidden, show held back", false, bs::kBlocking | bs::kShowSuppressed, true,
       bs::kBlocking | bs::kShowSuppressed, true},
      {"visible, only blocking", true, bs::kBlocking, false, 0, true},
      {"hidden, nothing held", false, bs::kBlocking, false, 0, false},
      {"hidden, no state", false, 0, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderWindow w(L"vm_folder_window", c.visible);
    if (c.state != 0) actions::StoreBlockState(w.wnd, c.state);
    auto e = Attach(w.wnd, BlockRule(L"\\blocking=0"));
    ASSERT_TRUE(e && Block(e));
    EXPECT_EQ(Block(e)->UnblockTimerRunning(), c.timer);
    EXPECT_EQ(BlockState(w.wnd), c.state_after);
    if (c.timer) {
      ASSERT_TRUE(PumpUntil([&] { return !Block(e)->UnblockTimerRunning(); }, 3000));
    }
    EXPECT_EQ(BlockState(w.wnd), 0u);
    EXPECT_EQ(IsWindowVisible(w.wnd) != FALSE, c.visible_in_the_end);
    Close(e);
  }
}

TEST_F(BlockVisibilityTest, ADetachUnblocksUnlessTheExtenderIsMadeAgainOrTheWindowIsGoing) {
  struct Case {
    int kind;
    bool shown;
  } cases[] = {{0, true},
               {1, true},
               {4, false},
               {5, false},
               {2, false}};  // a window being destroyed is not shown any more
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    FolderWindow w;
    auto e = Attach(w.wnd, BlockRule());
    ASSERT_TRUE(e);
    ShowWindow(w.wnd, SW_SHOWNA);
    ASSERT_EQ(BlockState(w.wnd), bs::kBlocking | bs::kShowSuppressed);
    Close(e, c.kind);
    EXPECT_EQ(IsWindowVisible(w.wnd) != FALSE, c.shown);
    // Kept for the next extender of the window, or gone with the unblock.
    EXPECT_EQ(BlockState(w.wnd), c.shown ? 0u : bs::kBlocking | bs::kShowSuppressed);
  }
}

TEST_F(BlockVisibilityTest, BesideTheExplorerActionAFolderWindowIsNeverGivenTheEmptyRegion) {
  struct Case {
    const wchar_t* class_name;
    bool with_foliant;
    const wchar_t* extra;
    bool compatibility;
  } cases[] = {
      {names::kCabinetClass, false, L"\\blocking=-1", true},
      {names::kCabinetClass, true, L"\\blocking=-1\\compatibility_mode=1", false},
      {L"vm_folder_window", false, L"\\blocking=-1\\compatibility_mode=1", true},
      {L"vm_folder_window", false, L"\\blocking=-1", false},
      {names::kCabinetClass, false, L"\\blocking=0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.with_foliant ? "with Foliant " : "") << c.extra);
    FolderWindow w(c.class_name);
    // The Explorer action with a command line that starts nothing.
    const std::wstring rule =
        (c.with_foliant ? FoliantRule(L"") + L"\\" : L"") + BlockRule(c.extra);
    auto e = Attach(w.wnd, rule);
    ASSERT_TRUE(e && Block(e));
    EXPECT_EQ(Block(e)->CompatibilityMode(), c.compatibility);
    Close(e);
  }
}

// Stands in for the messenger client: records what is sent to the control
// program (no control program runs beside the tests).
struct RecordingMessenger final : hooklib::MessengerHooks, hooklib::IMessengerClient {
  struct Sent {
    std::wstring receiver;
    int code;
    std::string data;
    std::int64_t id;
    framework::ServerInstance instance;
  };
  std::vector<Sent> sent;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) noexcept override {
    if (IsEqualGUID(riid, __uuidof(hooklib::IMessengerClient))) {
      *out = static_cast<hooklib::IMessengerClient*>(this);
      return S_OK;
    }
    if (IsEqualGUID(riid, __uuidof(IUnknown))) {
      *out = static_cast<hooklib::MessengerHooks*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return 2; }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return 1; }
  void STDMETHODCALLTYPE SendMessage(std::wstring_view receiver, int code, std::string_view data,
                                     std::int64_t id, hooklib::IMessageSender*,
                                     framework::ServerInstance instance) noexcept override {
    sent.push_back({std::wstring(receiver), code, std::string(data), id, instance});
  }
  void STDMETHODCALLTYPE SendMessage(std::wstring_view, int, std::wstring_view, std::int64_t,
                                     hooklib::IMessageSender*,
                                     framework::ServerInstance) noexcept override {}
  void STDMETHODCALLTYPE
  RegisterServerMessageDispatcher(framework::IServerMessageDispatcher*) noexcept override {}
  void STDMETHODCALLTYPE UnregisterServerMessageDispatcher() noexcept override {}
  int STDMETHODCALLTYPE GetState() noexcept override { return 0; }
  void STDMETHODCALLTYPE SetState(int) noexcept override {}
  bool STDMETHODCALLTYPE NeedRestart() noexcept override { return false; }
  void STDMETHODCALLTYPE Restart() noexcept override {}
  DWORD STDMETHODCALLTYPE GetServerThreadId() noexcept override { return 0; }
  DWORD STDMETHODCALLTYPE GetClientThreadId() noexcept override { return 0; }
  void STDMETHODCALLTYPE ResumeClientThread() noexcept override {}
  void STDMETHODCALLTYPE SetWindowProcess(HWND) noexcept override {}
  void STDMETHODCALLTYPE FailPendingMessages() noexcept override {}
  void STDMETHODCALLTYPE Done() noexcept override {}
  bool STDMETHODCALLTYPE IsServerWindowValid(framework::ServerInstance) noexcept override {
    return true;
  }
  HWND STDMETHODCALLTYPE GetServerWnd(framework::ServerInstance) noexcept override {
    return nullptr;
  }
  DWORD STDMETHODCALLTYPE GetServerProcessId() noexcept override { return 0; }
  bool STDMETHODCALLTYPE IsActive() noexcept override { return true; }
};

TEST_F(BlockVisibilityTest, FromWindows8OnRemovingTheEmptyRegionIsToldToTheControlProgram) {
  struct Case {
    const char* what;
    std::uint32_t major, minor, build;
    bool told;
  } cases[] = {{"10", 10, 0, 19045, true}, {"8", 6, 2, 9200, true}, {"7", 6, 1, 7601, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    actions::ScopedActionOs os(actions::MakeSystemVersion(c.major, c.minor, c.build));
    // The recorder is put in place for this case only and taken out again on
    // every way out, also when an assertion ends the case early: a recorder
    // left in place after its scope would be called through a dead object.
    RecordingMessenger messenger;
    struct MessengerScope {
      ComPtr<hooklib::MessengerHooks> previous = hooklib::GetMessenger();
      explicit MessengerScope(hooklib::MessengerHooks* m) { hooklib::SetMessenger(m); }
      ~MessengerScope() { Restore(); }
      void Restore() {
        if (restored) return;
        restored = true;
        hooklib::SetMessenger(previous.Get());
      }
      bool restored = false;
    } scope(&messenger);
    FolderWindow w;
    auto e = Attach(w.wnd, BlockRule(L"\\blocking=1\\compatibility_mode=1"));
    ASSERT_TRUE(e && Block(e));
    ShowWindow(w.wnd, SW_SHOWNA);
    ASSERT_EQ(BlockState(w.wnd), bs::kBlocking | bs::kEmptyRegion);
    Block(e)->ExecuteOperation(actions::kUnblockVisibilityOperation, nullptr);
    scope.Restore();
    EXPECT_EQ(BlockState(w.wnd), 0u);
    ASSERT_EQ(messenger.sent.size(), c.told ? 1u : 0u);
    if (c.told) {
      const auto& m = messenger.sent[0];
      EXPECT_EQ(m.receiver, L"");
      EXPECT_EQ(m.code, 51);
      EXPECT_EQ(m.id, 0);
      EXPECT_EQ(m.instance, framework::siMain);
      const auto body = actions::RegionRemovedBody(reinterpret_cast<std::uintptr_t>(w.wnd));
      EXPECT_EQ(m.data, std::string(body.begin(), body.end()));
      ASSERT_EQ(m.data.size(), 36u);
    }
    Close(e);
  }
}

}  // namespace
}  // namespace vm::test
