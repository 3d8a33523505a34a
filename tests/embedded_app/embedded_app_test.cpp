// The embedded application: routing of the control program's messages to
// plug-ins, plug-in life cycle order, registration commands, unloading and
// reloading, WinEvent answers, action-class registration.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "common/control_program.h"
#include "common/names.h"
#include "hooklib/app/embedded_application.h"
#include "hooklib/app/plugin.h"
#include "hooklib/core/library.h"
#include "hooklib/core/library_state.h"
#include "hooklib/framework/class_registry.h"

namespace vm::hooklib {
namespace {

using framework::LiveObjectCount;
using framework::MakeCom;

// Shared log that every test plug-in and the messenger double append to. Tests compare it whole,
// so both the order and the count of entries matter. It is cleared in SetUp and again before each
// step whose output is checked.
std::vector<std::string> g_log;

// Converts each wide character to a char one at a time, which keeps the ASCII plug-in names and
// receivers used here as they are.
std::string Narrow(std::wstring_view w) { return std::string(w.begin(), w.end()); }

// Writes each byte as two upper-case hex digits, high half first, so the two bytes 0x0A, 0x00 give
// "0A00". An empty input gives "", which is why the code-only log entries end in a space.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Reading the bytes as unsigned char keeps bytes above 0x7F from sign-extending, so both shifts
  // index kDigits within 0..15.
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The test plug-in: records what reaches it.
class TestPlugin : public AbstractPlugin {
 public:
  explicit TestPlugin(std::wstring_view name) : AbstractPlugin(name) {}
  // The base Init runs first so that the owner is stored before anything else happens. The
  // life-cycle test then reads it back through GetOwner.
  void STDMETHODCALLTYPE Init(framework::IItem* owner) noexcept override {
    AbstractPlugin::Init(owner);
    Log("Init");
  }
  void STDMETHODCALLTYPE Bind() noexcept override { Log("Bind"); }
  void STDMETHODCALLTYPE Unbind() noexcept override { Log("Unbind"); }
  void STDMETHODCALLTYPE Done() noexcept override {
    AbstractPlugin::Done();
    Log("Done");
  }
  // Logs the code and the payload in hex, for example code 2 with bytes 0A 00 gives "msg 2 0A00".
  void STDMETHODCALLTYPE OnMessageFromServer(int code, std::string_view data) noexcept override {
    Log("msg " + std::to_string(code) + " " + Hex(data));
  }
  // msg is taken by reference. Setting it to WM_NULL lets the window-message test check that a
  // plug-in's change reaches the application's caller.
  void STDMETHODCALLTYPE OnWindowMessage(HWND, UINT& msg, WPARAM, LPARAM) noexcept override {
    Log("window " + std::to_string(msg));
    msg = WM_NULL;  // a plug-in may change the message
  }
  void STDMETHODCALLTYPE OnUnloaded() noexcept override { Log("unloaded"); }

 protected:
  // Logs under the plug-in's own stored name, not under the name a message was addressed with.
  void Log(const std::string& what) { g_log.push_back(Narrow(name_) + " " + what); }
};

// A plug-in with sub-receivers, like the rule dispatcher.
class RedirectingPlugin : public TestPlugin, public IServerMessageRedirector {
 public:
  VM_DECLARE_UNKNOWN
  explicit RedirectingPlugin(std::wstring_view name) : TestPlugin(name) {}
  // Declaring the four-argument overload below would hide the inherited two-argument one from
  // lookup in this class. This override brings it back and forwards it to TestPlugin.
  void STDMETHODCALLTYPE OnMessageFromServer(int code, std::string_view data) noexcept override {
    TestPlugin::OnMessageFromServer(code, data);
  }
  void STDMETHODCALLTYPE OnMessageFromServer(HWND wnd, std::wstring_view receiver, int code,
                                             std::string_view data) noexcept override {
    // Appends " wnd" only when the window is the 0x4242 handle that the routing test passes, which
    // proves the handle is forwarded to the sub-receiver.
    Log("redirect [" + Narrow(receiver) + "] " + std::to_string(code) + " " + Hex(data) +
        (wnd == reinterpret_cast<HWND>(0x4242) ? " wnd" : ""));
  }
  // Answers the redirector interface before falling back to the base. The routing cases show that
  // a plug-in without it, such as Plain, has its sub-receiver messages dropped.
  void* FindInterface(REFIID riid) noexcept override {
    if (void* found = framework::FindInterfaceIn<IServerMessageRedirector>(this, riid))
      return found;
    return TestPlugin::FindInterface(riid);
  }
};

// Test double of the messenger client (not part of this library yet).
class RecordingMessenger : public MessengerLink {
 public:
  // Always fails and clears the out pointer if one is given, so the application cannot reach
  // anything beyond the messenger interface.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) noexcept override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  // The counts never free anything, because the object is a fixture member. TearDown checks that
  // refs is back at 0, so every AddRef by the application was matched by a Release.
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return --refs; }
  void STDMETHODCALLTYPE
  RegisterServerMessageDispatcher(IServerMessageDispatcher* d) noexcept override {
    // Stores the dispatcher without taking a reference. The log entry lets tests place
    // registration within the plug-in life-cycle order.
    dispatcher = d;
    g_log.push_back("messenger register");
  }
  void STDMETHODCALLTYPE UnregisterServerMessageDispatcher() noexcept override {
    dispatcher = nullptr;
    g_log.push_back("messenger unregister");
  }
  ULONG refs = 0;
  IServerMessageDispatcher* dispatcher = nullptr;
};

ComPtr<IPlugin> Plugin(std::wstring_view name) { return MakeCom<TestPlugin>(name); }
ComPtr<IPlugin> Redirecting(std::wstring_view name) {
  // The explicit cast picks the IPlugin base of the two-base plug-in before the pointer is
  // wrapped.
  ComPtr<RedirectingPlugin> p = MakeCom<RedirectingPlugin>(name);
  return ComPtr<IPlugin>(static_cast<IPlugin*>(p.Get()));
}

class EmbeddedApp : public ::testing::Test {
 protected:
  // Asserting zero live objects before each test makes the leak check in TearDown meaningful for
  // that test alone.
  void SetUp() override {
    g_log.clear();
    ASSERT_EQ(LiveObjectCount(), 0);
  }
  void TearDown() override {
    // The application is released first so that it and its plug-ins no longer count as live.
    app_.Reset();
    EXPECT_EQ(LiveObjectCount(), 0) << "objects leaked";
    EXPECT_EQ(messenger_.refs, 0u);
  }
  // Calling this again replaces app_ and releases the earlier application. The WinEvent test
  // relies on this inside its loop.
  void Make(std::vector<ComPtr<IPlugin>> plugins, bool explorer = false, bool light = false) {
    EmbeddedApplication::Setup setup;
    setup.plugins = std::move(plugins);
    setup.messenger = &messenger_;
    setup.is_explorer = explorer;
    setup.in_light_hook_list = light;
    app_ = MakeCom<EmbeddedApplication>(std::move(setup));
    ASSERT_TRUE(app_);
  }
  RecordingMessenger messenger_;
  ComPtr<EmbeddedApplication> app_;
};

TEST_F(EmbeddedApp, RoutesByReceiverAddress) {
  Make({Redirecting(L"RuleDispatcher"), Plugin(L"Plain")});
  struct Case {
    std::wstring receiver;
    std::vector<std::string> reached;
  };
  // The receiver is split at the first "plugins/", and the plug-in name matches in any case while
  // the "plugins" prefix does not. Text after the next '/' goes to the redirector, even when it is
  // empty or holds more slashes. An embedded null (length 23) matches no plug-in.
  const std::vector<Case> cases = {
      {L"plugins/RuleDispatcher", {"RuleDispatcher msg 2 0A00"}},
      {L"plugins/RuleDispatcher/x", {"RuleDispatcher redirect [x] 2 0A00 wnd"}},
      {L"abc/plugins/RuleDispatcher", {"RuleDispatcher msg 2 0A00"}},
      {L"plugins/ruledispatcher", {"ruledispatcher msg 2 0A00"}},  // names match in any case
      {L"plugins/RuleDispatcher/a/b", {"RuleDispatcher redirect [a/b] 2 0A00 wnd"}},
      {L"plugins/RuleDispatcher/", {"RuleDispatcher redirect [] 2 0A00 wnd"}},
      {L"x/plugins/Plain/plugins/RuleDispatcher", {}},  // first "plugins/": Plain, no redirector
      {L"plugins/Plain", {"Plain msg 2 0A00"}},
      {L"plugins/Plain/x", {}},  // sub-receiver, but no redirector: dropped
      {L"plugins/Missing", {}},
      {L"plugins/", {}},
      {L"plugins", {}},
      {L"Plugins/RuleDispatcher", {}},
      {L"RuleDispatcher", {}},
      {L"", {}},
      {std::wstring(L"plugins/Rule\0Dispatcher", 23), {}},
  };
  // The explicit length keeps the zero byte, giving the payload "0A00".
  const std::string data("\x0A\x00", 2);
  for (const auto& c : cases) {
    g_log.clear();
    app_->OnMessageFromServer(reinterpret_cast<HWND>(0x4242), c.receiver, 2, data);
    std::vector<std::string> expected = c.reached;
    // The log names the plug-in by its own name.
    for (auto& e : expected) {
      // rfind at position 0 is a prefix test. The 14 replaced characters are "ruledispatcher",
      // because the plug-in logs its stored name.
      if (e.rfind("ruledispatcher", 0) == 0) e.replace(0, 14, "RuleDispatcher");
    }
    EXPECT_EQ(g_log, expected) << Narrow(c.receiver);
  }
}

// Expected order: every Init, then every Bind, then messenger registration. Done unregisters
// first, then runs Unbind and Done in reverse plug-in order.
TEST_F(EmbeddedApp, InitAndDoneRunThePluginsInOppositeOrders) {
  Make({Plugin(L"A"), Plugin(L"B"), Redirecting(L"C")});
  app_->Init();
  // The lookup with "b" finds plug-in "B", and Init has given it the application as owner.
  EXPECT_EQ(app_->GetPlugin(L"b")->GetOwner().Get(), static_cast<framework::IItem*>(app_.Get()));
  EXPECT_EQ(messenger_.dispatcher, static_cast<IServerMessageDispatcher*>(app_.Get()));
  app_->Done();
  const std::vector<std::string> expected = {"A Init",
                                             "B Init",
                                             "C Init",
                                             "A Bind",
                                             "B Bind",
                                             "C Bind",
                                             "messenger register",
                                             "messenger unregister",
                                             "C Unbind",
                                             "B Unbind",
                                             "A Unbind",
                                             "C Done",
                                             "B Done",
                                             "A Done"};
  EXPECT_EQ(g_log, expected);
  EXPECT_FALSE(app_->GetPlugin(L"A"));  // the list is cleared
  EXPECT_EQ(messenger_.dispatcher, nullptr);
}

// "ONE" duplicates "One" when case is ignored, and only the first is kept. The empty name and both
// nulls are skipped, so only One and Two take part.
TEST_F(EmbeddedApp, PluginsAreKeyedByName) {
  Make({Plugin(L"One"), Plugin(L"ONE"), Plugin(L""), nullptr, Plugin(L"Two")});
  app_->AddPlugin(nullptr);
  app_->Init();
  EXPECT_EQ(g_log, (std::vector<std::string>{"One Init", "Two Init", "One Bind", "Two Bind",
                                             "messenger register"}));
  EXPECT_EQ(app_->GetPlugin(L"one")->GetName(), L"One");
  EXPECT_FALSE(app_->GetPlugin(L"Three"));
  app_->Done();
}

class HandlerWindow {
 public:
  // Registers a class and makes a small window with the given class and title, so the application
  // has a handler window to find by those names.
  HandlerWindow(const wchar_t* class_name, const wchar_t* title) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    RegisterClassW(&wc);
    wnd_ = CreateWindowExW(0, class_name, title, WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                           wc.hInstance, nullptr);
  }
  ~HandlerWindow() {
    if (wnd_) DestroyWindow(wnd_);
  }
  HWND get() const { return wnd_; }

 private:
  HWND wnd_;
};

TEST_F(EmbeddedApp, RegistrationChangesReachEveryPlugin) {
  HandlerWindow main_handler(names::kControlCenterHandlerClass, names::kControlCenterHandlerTitle);
  ASSERT_NE(main_handler.get(), nullptr);
  Make({Plugin(L"A"), Plugin(L"B")});
  app_->Init();
  g_log.clear();

  // The payload is a 4-byte little-endian count 4 followed by 0x00012345 in little-endian order:
  // 04000000 45230100.
  const HWND messenger_wnd = reinterpret_cast<HWND>(0x00012345);
  app_->OnClientRegistered(messenger_wnd, framework::siMain);
  EXPECT_EQ(app_->GetMainCenterWindow(), main_handler.get());
  app_->OnClientRegistered(messenger_wnd, framework::siShell);  // no shell handler window
  EXPECT_EQ(app_->GetMainCenterWindow(), main_handler.get());
  app_->OnClientUnregistered(framework::siShell);
  app_->OnClientUnregistered(framework::siMain);
  EXPECT_EQ(app_->GetMainCenterWindow(), nullptr);
  // A server instance from nowhere changes nothing and reaches nobody.
  app_->OnClientRegistered(messenger_wnd, static_cast<framework::ServerInstance>(7));
  app_->OnClientUnregistered(static_cast<framework::ServerInstance>(-1));

  // Each of the four valid calls reaches A and then B, in call order: 33 and 89 for the two
  // registrations, then 90 and 3 for the two unregistrations. Only the registrations carry a
  // payload.
  const std::vector<std::string> expected = {
      "A msg 33 0400000045230100",
      "B msg 33 0400000045230100",  // value list: count 4, handle
      "A msg 89 0400000045230100",
      "B msg 89 0400000045230100",
      "A msg 90 ",
      "B msg 90 ",
      "A msg 3 ",
      "B msg 3 ",
  };
  EXPECT_EQ(g_log, expected);
  app_->Done();
}

TEST_F(EmbeddedApp, UnloadingSwitchesTheTrampolinesOffAndReloadingOn) {
  // The trampoline block lives in the process storage the core sets up.
  AttachLibrary();
  // Turning the trampolines on first is what lets the test see OnUnloading switch them off.
  SetTrampolinesActive(true);
  ASSERT_TRUE(TrampolinesActive());

  Make({Plugin(L"A"), Plugin(L"B")});
  app_->Init();
  g_log.clear();
  EXPECT_FALSE(app_->IsUnloading());
  app_->OnUnloading();
  EXPECT_TRUE(app_->IsUnloading());
  EXPECT_FALSE(TrampolinesActive());
  EXPECT_EQ(g_log, (std::vector<std::string>{"A msg 44 ", "B msg 44 "}));
  app_->OnReloading();
  EXPECT_FALSE(app_->IsUnloading());
  EXPECT_TRUE(TrampolinesActive());
  app_->Done();
}

TEST_F(EmbeddedApp, OnlyAnUnloadedApplicationHasItsPluginsLetGo) {
  AttachLibrary();
  Make({Plugin(L"A"), Plugin(L"B")});
  app_->Init();
  const std::vector<std::string> none;
  const std::vector<std::string> both = {"A unloaded", "B unloaded"};
  struct Step {
    const char* what;
    // A null member pointer marks a step that calls nothing before OnUnloaded.
    void (EmbeddedApplication::*before)();
    std::vector<std::string> log;
  } steps[] = {
      // A client thread that ended without an unload order.
      {"working", nullptr, none},
      {"unloading", &EmbeddedApplication::OnUnloading, both},
      {"reloaded", &EmbeddedApplication::OnReloading, none},
      {"unloading again", &EmbeddedApplication::OnUnloading, both},
  };
  // All steps run on the same application, so each step's state carries into the next.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.before) (app_.Get()->*step.before)();
    g_log.clear();
    app_->OnUnloaded();
    EXPECT_EQ(g_log, step.log);
  }
  app_->Done();
}

TEST_F(EmbeddedApp, WinEventsAndWindowMessages) {
  struct Case {
    DWORD event;
    bool explorer, light, expected;
  };
  // Each row checks the answer for one event under one pairing of the explorer and light-hook-list
  // flags, with RuleDispatcher as the only plug-in.
  const Case cases[] = {
      {EVENT_OBJECT_CREATE, true, true, false},
      {EVENT_OBJECT_DESTROY, true, false, true},
      {EVENT_OBJECT_DESTROY, false, true, false},
      {EVENT_OBJECT_SHOW, false, true, true},
      {EVENT_OBJECT_SHOW, true, false, false},
      {EVENT_OBJECT_NAMECHANGE, false, false, true},
      {EVENT_OBJECT_LOCATIONCHANGE, true, true, false},  // none of those plug-ins here
      {EVENT_OBJECT_HIDE, true, true, false},
      {EVENT_SYSTEM_FOREGROUND, true, true, false},
  };
  for (const auto& c : cases) {
    Make({Plugin(L"RuleDispatcher")}, c.explorer, c.light);
    EXPECT_EQ(app_->NeedWinEventHook(c.event), c.expected) << std::hex << c.event;
  }

  Make({Plugin(L"RuleDispatcher"), Plugin(L"SiblingWindowPin")});
  // The location-change answer turns true once a SiblingWindowPin plug-in is present.
  EXPECT_TRUE(app_->NeedWinEventHook(EVENT_OBJECT_LOCATIONCHANGE));

  // Window messages go to the taskbar plug-in of the other tools only.
  UINT msg = WM_SIZE;
  app_->OnWindowMessage(nullptr, msg, 0, 0);
  EXPECT_TRUE(g_log.empty());
  Make({Plugin(L"RuleDispatcher"), Plugin(kTaskbarPluginName)});
  app_->OnWindowMessage(nullptr, msg, 0, 0);
  // WM_SIZE is 5. The taskbar plug-in logs under the name held by kTaskbarPluginName.
  EXPECT_EQ(g_log, (std::vector<std::string>{"SiblingTaskbar window 5"}));
  EXPECT_EQ(msg, static_cast<UINT>(WM_NULL));
}

TEST_F(EmbeddedApp, AnswersItsInterfacesByGuid) {
  Make({});
  ComPtr<IEmbeddedApplication> embedded;
  ComPtr<IServerMessageDispatcher> dispatcher;
  ComPtr<framework::IItem> item;
  ASSERT_EQ(app_.As(&embedded), S_OK);
  ASSERT_EQ(embedded.As(&dispatcher), S_OK);
  ASSERT_EQ(dispatcher.As(&item), S_OK);
  ComPtr<framework::IPlugin> plugin;
  // The application answers IItem but not framework::IPlugin.
  EXPECT_EQ(item.As(&plugin), E_NOINTERFACE);
}

class TestAction : public framework::AbstractItem<framework::IItem> {};

TEST_F(EmbeddedApp, ActionClassesRegisterWhatExists) {
  const ActionClassEntry entries[] = {
      {framework::kBlockVisibilityActionClassName,
       []() noexcept { return &framework::ItemClassOf<TestAction>(); }},
      {framework::kFoliantActionClassName, nullptr},  // not built
  };
  // The entry with no factory is skipped, so one class registers. On the second call that name is
  // already taken, so none registers.
  EXPECT_EQ(RegisterActionClasses(entries), 1);
  EXPECT_EQ(RegisterActionClasses(entries), 0);  // names are taken now
  EXPECT_TRUE(framework::CreateItemFromText(L"BLOCKVISIBILITYACTION{name=Block}"));
  EXPECT_FALSE(framework::CreateItemFromText(L"FOLIANTACTION{name=Foliant}"));
  // Unregistering keeps this class out of the registry for later tests.
  framework::UnregisterItemClass(framework::kBlockVisibilityActionClassName);

  // The library's own table lists both names, in this order, whether or not each entry has a
  // factory.
  const auto library = LibraryActionClasses();
  ASSERT_EQ(library.size(), 2u);
  EXPECT_EQ(std::wstring(library[0].name), L"BLOCKVISIBILITYACTION");
  EXPECT_EQ(std::wstring(library[1].name), L"FOLIANTACTION");
}

TEST(ReceiverAddress, SplitsAtTheFirstPluginsPrefix) {
  const auto a = ParseReceiverAddress(L"x/plugins/Name/sub/more");
  EXPECT_EQ(a.plugin, L"Name");
  EXPECT_TRUE(a.has_sub_receiver);
  EXPECT_EQ(a.sub_receiver, L"sub/more");
  EXPECT_TRUE(ParseReceiverAddress(L"nothing").plugin.empty());
  // The packed value is a little-endian count 4 followed by only the low four bytes of the handle,
  // so 0x1122334455667788 gives 88 77 66 55.
  EXPECT_EQ(PackWindowValue(reinterpret_cast<HWND>(0x1122334455667788ull)),
            std::string("\x04\x00\x00\x00\x88\x77\x66\x55", 8));
}

}  // namespace
}  // namespace vm::hooklib
