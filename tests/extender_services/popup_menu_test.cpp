// The caption-button menu of an action: built from the action's menu
// structure, shown at the cursor, owned by the extender's service window;
// an item chosen with the keyboard, or its command posted to the service
// window, executes the menu command of its name. Under Wine the menu window
// ("#32768") really appears and takes keys posted to it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hooklib/framework/action.h"
#include "tests/extender_services/service_fixture.h"

namespace vm::test::services {
namespace {

// An action with a caption-button menu whose commands run the operations
// of the same names.
class MenuAction : public framework::MessageHandlerAction {
 public:
  static inline std::vector<std::wstring> applied;
  static inline std::vector<std::wstring> commands;
  static inline MenuAction* last = nullptr;

  void InitInstance() override {
    MessageHandlerAction::InitInstance();
    last = this;
  }
  bool STDMETHODCALLTYPE HasMenuOfKind(framework::MenuKind kind,
                                       framework::IAgent*) noexcept override {
    return kind == framework::mkCaptionButton;
  }
  std::wstring STDMETHODCALLTYPE GetMenuStructure(framework::MenuKind,
                                                  framework::IAgent*) noexcept override {
    // "Gamma" as hex text of its ANSI bytes.
    return L"item={name=A\\Caption=Alpha\\checked=1}\\item={type=separator}"
           L"\\item={name=B\\Caption=Beta\\Enabled=0}"
           L"\\item={name=Sub\\Caption=More\\items={item={name=C\\hex_caption=47616D6D61}}}"
           L"\\item={name=D\\Caption=Delta\\type=menubreak}";
  }
  bool STDMETHODCALLTYPE ExecuteMenuCommand(std::wstring_view name, framework::IAgent* context,
                                            framework::MenuKind kind) noexcept override {
    commands.emplace_back(std::wstring(name) + L"/" + std::to_wstring(kind));
    MessageHandlerAction::ExecuteMenuCommand(name, context, kind);
    return ExecuteOperation(name, context);
  }
  std::wstring RuntimeClassName() const override { return L"TMenuAction"; }

 protected:
  void InitOperations() override {
    for (const wchar_t* name : {L"A", L"B", L"C", L"D"}) AddOperation(name);
  }
  bool ApplyOperation(std::wstring_view name, framework::IAgent*) override {
    applied.emplace_back(name);
    return true;
  }
};

bool RegisterMenuAction() {
  static const bool ok = framework::RegisterItemClass<MenuAction>(L"TESTMENUACTION");
  return ok;
}

// Finds the menu window of this process while the menu's own loop runs on
// the test's thread, then posts it the keys given.
class MenuDriver {
 public:
  explicit MenuDriver(std::vector<WPARAM> keys)
      : thread_([this, keys] {
          const ULONGLONG deadline = GetTickCount64() + 10000;
          HWND menu = nullptr;
          while (menu == nullptr && GetTickCount64() < deadline) {
            HWND w = nullptr;
            while ((w = FindWindowExW(nullptr, w, L"#32768", nullptr)) != nullptr) {
              DWORD pid = 0;
              GetWindowThreadProcessId(w, &pid);
              if (pid == GetCurrentProcessId() && IsWindowVisible(w)) menu = w;
            }
            if (menu == nullptr) Sleep(10);  // polling for the window, bounded above
          }
          found_ = menu != nullptr;
          if (menu == nullptr) return;
          for (WPARAM key : keys) {
            PostMessageW(menu, WM_KEYDOWN, key, 1);
            PostMessageW(menu, WM_KEYUP, key, 0xC0000001);
          }
        }) {}
  ~MenuDriver() { Join(); }
  bool Join() {
    if (thread_.joinable()) thread_.join();
    return found_;
  }

 private:
  std::atomic<bool> found_{false};
  std::thread thread_;
};

class PopupMenuTest : public ServiceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterMenuAction());
    MenuAction::applied.clear();
    MenuAction::commands.clear();
    ShowWindow(w.wnd, SW_SHOWNOACTIVATE);
    ASSERT_TRUE(Attach(w.wnd, L"action=TESTMENUACTION{name=Menu}"));
    ComPtr<framework::IWindowPartOwner> parts;
    ASSERT_TRUE(SUCCEEDED(extender.As(&parts)));
    action = parts->GetActions()->GetItems(framework::Variant{std::wstring(L"Menu")});
    ASSERT_TRUE(action);
    own = MenuAction::last;
  }
  void TearDown() override {
    action.Reset();
    ServiceTest::TearDown();
  }
  std::wstring ItemText(HMENU menu, UINT pos) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, pos, text, 64, MF_BYPOSITION);
    return text;
  }

  ProbeWindow w;
  ComPtr<framework::IAction> action;
  MenuAction* own = nullptr;
};

TEST_F(PopupMenuTest, TheMenuAppearsAndAnItemChosenWithTheKeyboardRunsItsOperation) {
  EXPECT_TRUE(action->HasExtendedUI(framework::ucCaptionButton, nullptr));
  {
    MenuDriver driver({VK_DOWN, VK_RETURN});
    action->ShowExtendedUI(framework::ucCaptionButton, nullptr);
    ASSERT_TRUE(driver.Join()) << "no menu window appeared";
  }
  // The choice comes through the service window's queue.
  EXPECT_TRUE(PumpUntil([] { return !MenuAction::applied.empty(); }, 5000));
  EXPECT_EQ(MenuAction::applied, std::vector<std::wstring>{L"A"});
  EXPECT_EQ(MenuAction::commands, std::vector<std::wstring>{L"A/2"});

  // The menu as built from the structure.
  const framework::PopupMenu* menu = own->OpenPopupMenu();
  ASSERT_NE(menu, nullptr);
  HMENU h = menu->Handle();
  ASSERT_EQ(GetMenuItemCount(h), 5);
  EXPECT_EQ(ItemText(h, 0), L"Alpha");
  EXPECT_NE(GetMenuState(h, 0, MF_BYPOSITION) & MF_CHECKED, 0u);
  EXPECT_NE(GetMenuState(h, 1, MF_BYPOSITION) & MF_SEPARATOR, 0u);
  EXPECT_NE(GetMenuState(h, 2, MF_BYPOSITION) & MF_GRAYED, 0u);
  HMENU sub = GetSubMenu(h, 3);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(ItemText(sub, 0), L"Gamma");
  EXPECT_NE(GetMenuState(h, 4, MF_BYPOSITION) & MF_MENUBREAK, 0u);
  EXPECT_EQ(menu->CommandOf(L"Sub"), 0u);  // a submenu has no click of its own
}

TEST_F(PopupMenuTest, ACommandPostedToTheServiceWindowRunsWhileTheMenuIsOpenOnly) {
  {
    MenuDriver driver({VK_ESCAPE});
    action->ShowExtendedUI(framework::ucCaptionButton, nullptr);
    ASSERT_TRUE(driver.Join()) << "no menu window appeared";
  }
  RunUntilIdle();
  EXPECT_TRUE(MenuAction::applied.empty());  // closed without a choice
  const framework::PopupMenu* menu = own->OpenPopupMenu();
  ASSERT_NE(menu, nullptr);
  const UINT c = menu->CommandOf(L"C");
  ASSERT_NE(c, 0u);
  HWND service = handler->GetServiceWnd();
  const struct {
    WPARAM wparam;
    std::vector<std::wstring> applied;
  } posts[] = {{MAKEWPARAM(c, 0), {L"C"}},
               {MAKEWPARAM(c, 1), {L"C"}},       // an accelerator's, not a menu's
               {MAKEWPARAM(0xEFFF, 0), {L"C"}},  // no such item
               {MAKEWPARAM(menu->CommandOf(L"D"), 0), {L"C", L"D"}}};
  for (const auto& p : posts) {
    PostMessageW(service, WM_COMMAND, p.wparam, 0);
    RunUntilIdle();  // the service window is this thread's
    EXPECT_EQ(MenuAction::applied, p.applied);
  }
  // Closed: its commands run nothing any more.
  action->CloseExtendedUI();
  EXPECT_EQ(own->OpenPopupMenu(), nullptr);
  PostMessageW(service, WM_COMMAND, MAKEWPARAM(c, 0), 0);
  RunUntilIdle();
  EXPECT_EQ(MenuAction::applied.size(), 2u);
}

}  // namespace
}  // namespace vm::test::services
