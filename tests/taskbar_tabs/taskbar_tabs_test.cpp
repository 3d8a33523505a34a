// The taskbar's tabs on a real container hosted in the test process: one
// proxy window per tab, registered with the taskbar in the strip's order
// after every change, the proxies' own messages, their captions and icons,
// and the thumbnails placed on the page.
//
// Wine gaps covered by a recording double installed through
// vm::container::InstallTaskbarServicesForTesting:
// - Wine's ITaskbarList3 answers E_NOTIMPL for SetTabOrder, SetTabActive
//   and UnregisterTab: the double records RegisterTab, SetTabOrder and
//   SetTabActive in order and plays the taskbar's order from them.
// - DwmRegisterThumbnail and DwmUpdateThumbnailProperties answer E_NOTIMPL:
//   the double hands out thumbnails and keeps their last properties.
// - Cloaking has no effect under Wine (DWMWA_CLOAKED reads back as not
//   cloaked): the proxies are real windows, never shown there.
// The Windows version is the double's too: "before Windows 8" is a double
// that says so.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "common/names.h"
#include "common/shared_names.h"
#include "common/system_info.h"
#include "container/container_window.h"
#include "container/main_window.h"
#include "container/tab_strip.h"
#include "container/taskbar_services.h"
#include "container/taskbar_tab.h"
#include "tests/protocol/explorer_double.h"
#include "tests/support/child_process.h"
#include "tests/support/container_host.h"
#include "tests/support/message_pump.h"

namespace {

using vm::container::ContainerWindow;
using vm::container::TaskbarTab;
using vm::test::PumpUntil;

// ---- The recording double ----

struct Call {
  enum Kind { Register, Order, Active } kind;
  HWND tab;
  HWND other;  // container, or the tab it goes before
};

class RecordingTabList final : public vm::container::TaskbarTabList {
 public:
  std::vector<Call> calls;
  HRESULT RegisterTab(HWND tab, HWND container) override {
    calls.push_back({Call::Register, tab, container});
    return S_OK;
  }
  HRESULT SetTabOrder(HWND tab, HWND before) override {
    calls.push_back({Call::Order, tab, before});
    return S_OK;
  }
  HRESULT SetTabActive(HWND tab, HWND container) override {
    calls.push_back({Call::Active, tab, container});
    return S_OK;
  }

  // The taskbar's order as the calls so far make it: a registered tab goes
  // at the end, SetTabOrder puts one before another (or at the end);
  // destroyed proxies are gone.
  std::vector<HWND> TaskbarOrder() const {
    std::vector<HWND> order;
    for (const Call& c : calls) {
      auto it = std::find(order.begin(), order.end(), c.tab);
      if (c.kind == Call::Register) {
        if (it == order.end()) order.push_back(c.tab);
      } else if (c.kind == Call::Order) {
        if (it != order.end()) order.erase(it);
        auto before = std::find(order.begin(), order.end(), c.other);
        order.insert(c.other == nullptr ? order.end() : before, c.tab);
      }
    }
    std::erase_if(order, [](HWND w) { return !IsWindow(w); });
    return order;
  }
  // The RegisterTab calls of the last pass.
  std::vector<HWND> LastRegistered() const {
    std::vector<HWND> last;
    bool in_run = false;
    for (const Call& c : calls) {
      if (c.kind == Call::Register) {
        if (!in_run) last.clear();
        last.push_back(c.tab);
        in_run = true;
      } else {
        in_run = false;
      }
    }
    return last;
  }
  HWND LastActive() const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->kind == Call::Active) return it->tab;
    }
    return nullptr;
  }
  int Passes() const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [](const Call& c) { return c.kind == Call::Active; }));
  }
};

struct Thumbnail {
  HWND destination, source;
  DWM_THUMBNAIL_PROPERTIES last{};
  int updates = 0;
};

class RecordingThumbnails final : public vm::container::ThumbnailCalls {
 public:
  std::map<HTHUMBNAIL, Thumbnail> live;
  HRESULT Register(HWND destination, HWND source, HTHUMBNAIL* thumbnail) override {
    *thumbnail = reinterpret_cast<HTHUMBNAIL>(++next_);
    live[*thumbnail] = {destination, source};
    return S_OK;
  }
  HRESULT UpdateProperties(HTHUMBNAIL thumbnail, const DWM_THUMBNAIL_PROPERTIES& p) override {
    auto it = live.find(thumbnail);
    if (it == live.end()) return E_INVALIDARG;
    it->second.last = p;
    ++it->second.updates;
    return S_OK;
  }
  HRESULT Unregister(HTHUMBNAIL thumbnail) override {
    return live.erase(thumbnail) == 1 ? S_OK : E_INVALIDARG;
  }
  int Updates() const {
    int n = 0;
    for (const auto& [h, t] : live) n += t.updates;
    return n;
  }

 private:
  UINT_PTR next_ = 0x100;
};

class RecordingServices final : public vm::container::TaskbarTabServices {
 public:
  bool windows8 = true;
  RecordingTabList list;
  RecordingThumbnails thumbnails;
  bool Enabled() const override { return windows8; }
  vm::container::TaskbarTabList* TabList() override { return &list; }
  vm::container::ThumbnailCalls& Thumbnails() override { return thumbnails; }
};

RECT PageOnScreen(ContainerWindow& c) {
  RECT page = c.tab_strip()->DisplayRect();
  MapWindowPoints(c.tab_strip()->hwnd(), HWND_DESKTOP, reinterpret_cast<POINT*>(&page), 2);
  return page;
}

bool Equal(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class TaskbarTabsTest : public vm::test::ContainerHostTest {
 protected:
  void SetUp() override {
    vm::container::InstallTaskbarServicesForTesting(&services_);
    ContainerHostTest::SetUp();
  }
  void TearDown() override {
    ContainerHostTest::TearDown();
    vm::container::InstallTaskbarServicesForTesting(nullptr);
  }

  ContainerWindow* DockNew() { return Dock(helper_.CreateWindowOf()); }

  std::vector<HWND> StripProxies(ContainerWindow& c) {
    std::vector<HWND> proxies;
    for (int i = 0; i < static_cast<int>(c.WindowCount()); ++i) {
      TaskbarTab* tab = c.TaskbarTabAt(i);
      proxies.push_back(tab != nullptr ? tab->hwnd() : nullptr);
    }
    return proxies;
  }

  // The taskbar was told the strip as it is now: the last pass registered
  // every proxy in the strip's order, the order played from all calls is
  // the strip's, and the active tab's proxy was named active.
  ::testing::AssertionResult TaskbarFollows(ContainerWindow& c) {
    const std::vector<HWND> strip = StripProxies(c);
    const bool ok = PumpUntil(
        [&] {
          return services_.list.LastRegistered() == strip &&
                 services_.list.TaskbarOrder() == strip &&
                 services_.list.LastActive() == c.TaskbarTabAt(c.ActiveIndex())->hwnd();
        },
        5000);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "strip " << strip.size() << " proxies, last pass registered "
           << services_.list.LastRegistered().size() << ", taskbar order "
           << services_.list.TaskbarOrder().size() << ", order equal "
           << (services_.list.TaskbarOrder() == strip) << ", active named "
           << (services_.list.LastActive() == c.TaskbarTabAt(c.ActiveIndex())->hwnd());
  }

  // The window went (it closed on WM_CLOSE), and the notice of its end
  // reached the main window as the hook library sends it.
  bool WindowClosed(HWND window) {
    if (!PumpUntil([&] { return !IsWindow(window); }, 10000)) return false;
    PostMessageW(main_.hwnd(), vm::Names().win_event, EVENT_OBJECT_DESTROY,
                 reinterpret_cast<LPARAM>(window));
    return true;
  }

  // Runs the update timer's pass to its end (it fires 100 ms after the
  // last move or layout).
  bool UpdatedOnce(int since) {
    return PumpUntil([&] { return services_.thumbnails.Updates() > since; }, 5000) &&
           (vm::test::PumpFor(250), true);
  }

  RecordingServices services_;
};

TEST_F(TaskbarTabsTest, TheTaskbarOrderFollowsTheStripThroughDockMoveCloseAndDock) {
  ContainerWindow* c = nullptr;
  std::vector<HWND> windows;
  for (int i = 0; i < 4; ++i) {
    windows.push_back(helper_.CreateWindowOf());
    c = Dock(windows.back());
    ASSERT_NE(c, nullptr);
  }
  ASSERT_EQ(c->WindowCount(), 4u);
  for (HWND proxy : StripProxies(*c)) {
    ASSERT_TRUE(IsWindow(proxy));
    // A top-level utility window of no owner, as the taskbar wants it.
    EXPECT_EQ(GetAncestor(proxy, GA_PARENT), GetDesktopWindow());
    EXPECT_EQ(GetWindow(proxy, GW_OWNER), nullptr);
    const LONG_PTR style = GetWindowLongPtrW(proxy, GWL_STYLE);
    EXPECT_EQ(style & (WS_POPUP | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX),
              LONG_PTR{WS_POPUP | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX});
    EXPECT_EQ(GetWindowLongPtrW(proxy, GWL_EXSTYLE) & (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE),
              LONG_PTR{WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE});
  }
  EXPECT_TRUE(TaskbarFollows(*c)) << "four docked";
  for (const Call& call : services_.list.calls) {
    if (call.kind != Call::Order) {
      EXPECT_EQ(call.other, c->hwnd());
    }
  }

  // The last tab moved to the front within the strip.
  int passes = services_.list.Passes();
  const HWND moved = c->WindowAt(3);
  c->MoveTab(3, 0);
  ASSERT_EQ(c->WindowAt(0), moved);
  ASSERT_TRUE(PumpUntil([&] { return services_.list.Passes() > passes; }, 5000));
  EXPECT_TRUE(TaskbarFollows(*c)) << "after the move";

  // Another tab made active.
  passes = services_.list.Passes();
  c->SelectTab(2);
  ASSERT_TRUE(PumpUntil([&] { return services_.list.Passes() > passes; }, 5000));
  EXPECT_TRUE(TaskbarFollows(*c)) << "after selecting";

  // A tab closed: its folder window closes, its proxy goes.
  const HWND closed = c->WindowAt(1);
  const HWND closed_proxy = c->TaskbarTabAt(1)->hwnd();
  c->CloseTab(1);
  ASSERT_TRUE(WindowClosed(closed));
  ASSERT_TRUE(PumpUntil([&] { return c->WindowCount() == 3; }, 5000));
  EXPECT_FALSE(IsWindow(closed_proxy));
  EXPECT_TRUE(TaskbarFollows(*c)) << "after the close";

  // A fifth docked.
  ASSERT_EQ(DockNew(), c);
  EXPECT_EQ(c->WindowCount(), 4u);
  EXPECT_TRUE(TaskbarFollows(*c)) << "after a fifth docked";
}

TEST_F(TaskbarTabsTest, AProxyActivatesClosesItsTabAndPassesOtherCommandsToTheContainer) {
  ContainerWindow* c = nullptr;
  for (int i = 0; i < 3; ++i) ASSERT_NE(c = DockNew(), nullptr);
  ASSERT_EQ(c->ActiveIndex(), 2);

  // The thumbnail of an inactive tab picked.
  SendMessageW(c->TaskbarTabAt(0)->hwnd(), WM_ACTIVATE, WA_CLICKACTIVE, 0);
  EXPECT_EQ(c->ActiveIndex(), 0);
  // Its page is the one in the strip. (Handing it the foreground takes the
  // hook library in the window's process, which the helper has not.)
  const HWND sheet = GetAncestor(c->WindowAt(0), GA_PARENT);
  EXPECT_EQ(sheet, c->TaskbarTabAt(0)->sheet());
  EXPECT_TRUE(PumpUntil(
      [&] {
        return GetAncestor(sheet, GA_PARENT) == c->tab_strip()->hwnd() && IsWindowVisible(sheet);
      },
      5000));

  // Minimise from a thumbnail's menu acts on the container.
  vm::test::MessageRecorder commands(c->hwnd(), WM_SYSCOMMAND);
  ASSERT_TRUE(commands.ok());
  SendMessageW(c->TaskbarTabAt(1)->hwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  commands.Stop();
  ASSERT_EQ(commands.seen().size(), 1u);
  EXPECT_EQ(commands.seen()[0].wparam & 0xFFF0, WPARAM{SC_MINIMIZE});
  EXPECT_EQ(c->WindowCount(), 3u);

  // Close from a thumbnail closes exactly its tab.
  const HWND second = c->WindowAt(1);
  const HWND first = c->WindowAt(0), third = c->WindowAt(2);
  EXPECT_EQ(SendMessageW(c->TaskbarTabAt(1)->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0), 0);
  ASSERT_TRUE(WindowClosed(second));
  ASSERT_TRUE(PumpUntil([&] { return c->WindowCount() == 2; }, 5000));
  EXPECT_EQ(c->WindowAt(0), first);
  EXPECT_EQ(c->WindowAt(1), third);
}

TEST_F(TaskbarTabsTest, TheProxyTakesTheTabsCaptionAndIcon) {
  const HWND window = helper_.CreateWindowOf();
  ContainerWindow* c = Dock(window);
  ASSERT_NE(c, nullptr);
  const HWND proxy = c->TaskbarTabAt(0)->hwnd();

  SetWindowTextW(window, L"Invoices");
  HICON icon = LoadIconW(nullptr, IDI_INFORMATION);
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  PostMessageW(main_.hwnd(), vm::Names().win_event, EVENT_OBJECT_NAMECHANGE,
               reinterpret_cast<LPARAM>(window));
  wchar_t text[64] = {};
  EXPECT_TRUE(PumpUntil(
      [&] {
        GetWindowTextW(proxy, text, 64);
        return std::wstring(text) == L"Invoices";
      },
      5000))
      << "the proxy's caption: " << text;
  EXPECT_EQ(std::wstring(text), c->tab_strip()->Caption(0));
  EXPECT_NE(SendMessageW(proxy, WM_GETICON, ICON_SMALL, 0), 0) << "the tab's icon reached it";
  const LRESULT before = SendMessageW(proxy, WM_GETICON, ICON_SMALL, 0);
  SendMessageW(window, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(LoadIconW(nullptr, IDI_WARNING)));
  PostMessageW(main_.hwnd(), vm::Names().win_event, EVENT_OBJECT_NAMECHANGE,
               reinterpret_cast<LPARAM>(window));
  EXPECT_TRUE(
      PumpUntil([&] { return SendMessageW(proxy, WM_GETICON, ICON_SMALL, 0) != before; }, 5000))
      << "a new icon reaches the proxy";
}

TEST_F(TaskbarTabsTest, ThumbnailsFollowTheContainerMovedAndResized) {
  ContainerWindow* c = nullptr;
  for (int i = 0; i < 2; ++i) ASSERT_NE(c = DockNew(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(c->hwnd()) != FALSE; }, 5000));
  for (const RECT& place : {RECT{60, 80, 960, 640}, RECT{200, 150, 1300, 900}}) {
    const int since = services_.thumbnails.Updates();
    SetWindowPos(c->hwnd(), nullptr, place.left, place.top, place.right - place.left,
                 place.bottom - place.top, SWP_NOACTIVATE | SWP_NOZORDER);
    ASSERT_TRUE(UpdatedOnce(since));
    RECT frame{};
    GetWindowRect(c->hwnd(), &frame);  // Wine has no extended frame bounds
    const RECT page = PageOnScreen(*c);
    for (int i = 0; i < 2; ++i) {
      TaskbarTab& tab = *c->TaskbarTabAt(i);
      const bool active = i == c->ActiveIndex();
      const auto expected = vm::container::TaskbarTabPictureFor(frame, page, active);
      const Thumbnail& main = services_.thumbnails.live.at(tab.main_preview());
      const Thumbnail& child = services_.thumbnails.live.at(tab.child_preview());
      EXPECT_EQ(main.source, c->hwnd());
      EXPECT_EQ(main.destination, tab.hwnd());
      EXPECT_EQ(child.source, tab.sheet());
      EXPECT_EQ(main.last.dwFlags, DWORD{0x1D});
      EXPECT_TRUE(Equal(main.last.rcDestination, expected.main_destination)) << "tab " << i;
      EXPECT_TRUE(main.last.fVisible);
      EXPECT_FALSE(main.last.fSourceClientAreaOnly);
      EXPECT_EQ(main.last.opacity, 255);
      EXPECT_TRUE(Equal(child.last.rcDestination, expected.child_destination)) << "tab " << i;
      EXPECT_EQ(child.last.fVisible != FALSE, !active) << "tab " << i;
      RECT proxy{};
      GetWindowRect(tab.hwnd(), &proxy);
      EXPECT_TRUE(Equal(proxy, page)) << "tab " << i << ": the proxy lies on the page";
    }
  }
  // Minimised: nothing is updated.
  ShowWindow(c->hwnd(), SW_SHOWMINNOACTIVE);
  const int since = services_.thumbnails.Updates();
  PostMessageW(c->hwnd(), WM_MOVE, 0, 0);
  vm::test::PumpFor(400);
  EXPECT_EQ(services_.thumbnails.Updates(), since);
  ShowWindow(c->hwnd(), SW_RESTORE);
}

TEST_F(TaskbarTabsTest, AClickIntoThePageStillReachesTheDockedWindow) {
  ContainerWindow* c = nullptr;
  for (int i = 0; i < 2; ++i) ASSERT_NE(c = DockNew(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(c->hwnd()) != FALSE; }, 5000));
  const int since = services_.thumbnails.Updates();
  SetWindowPos(c->hwnd(), HWND_TOP, 80, 90, 900, 560, SWP_NOACTIVATE);
  ASSERT_TRUE(UpdatedOnce(since));
  const RECT page = PageOnScreen(*c);
  const POINT centre{(page.left + page.right) / 2, (page.top + page.bottom) / 2};
  // Cloaking has no effect under Wine: the proxies lie on the page but are
  // never shown, so the docked window keeps its clicks.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(IsWindowVisible(c->TaskbarTabAt(i)->hwnd()));
  const HWND hit = WindowFromPoint(centre);
  EXPECT_TRUE(hit == c->ActiveWindow() || IsChild(c->ActiveWindow(), hit)) << hit;
}

TEST_F(TaskbarTabsTest, BeforeWindows8ThereAreNoTaskbarTabs) {
  services_.windows8 = false;
  ContainerWindow* c = nullptr;
  for (int i = 0; i < 3; ++i) ASSERT_NE(c = DockNew(), nullptr);
  c->MoveTab(2, 0);
  c->SelectTab(1);
  SetWindowPos(c->hwnd(), nullptr, 100, 100, 800, 600, SWP_NOACTIVATE | SWP_NOZORDER);
  PostMessageW(c->hwnd(), vm::names::WM_TC_UPDATETASKBARTABORDER, 0, 0);
  vm::test::PumpFor(400);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c->TaskbarTabAt(i), nullptr);
  EXPECT_TRUE(services_.list.calls.empty());
  EXPECT_TRUE(services_.thumbnails.live.empty());
}

// ---- A docked window that hangs while the update timer runs ----

namespace ed = vm::test::explorer_double;

TEST_F(TaskbarTabsTest, AHungWindowHoldsUpNeitherTheContainerNorTheOtherProxies) {
  const std::wstring title = L"taskbar-double-" + std::to_wstring(GetCurrentProcessId());
  vm::test::ChildProcess process(vm::test::TestPath(L"explorer_double.exe"), title);
  HWND hung = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] { return (hung = FindWindowW(ed::kClassName, title.c_str())) != nullptr; }, 15000));
  ContainerWindow* c = Dock(hung);
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(DockNew(), c);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(c->hwnd()) != FALSE; }, 5000));
  ASSERT_EQ(c->WindowAt(0), hung);
  ASSERT_NE(c->ActiveIndex(), 0) << "the hung window's tab is inactive";
  int since = services_.thumbnails.Updates();
  ASSERT_TRUE(UpdatedOnce(since));

  constexpr DWORD kHangMs = 4000;
  PostMessageW(hung, ed::kHang, 0, kHangMs);
  vm::test::PumpFor(200);
  const ULONGLONG hang_end = GetTickCount64() + kHangMs - 200;
  // The container grows: every tab's page grows with it, and the hung one's
  // window is asked to take the new size.
  RECT before{};
  GetClientRect(hung, &before);
  std::map<HTHUMBNAIL, int> updates_before;
  for (const auto& [h, t] : services_.thumbnails.live) updates_before[h] = t.updates;
  const ULONGLONG t0 = GetTickCount64();
  RECT frame{};
  GetWindowRect(c->hwnd(), &frame);
  SetWindowPos(c->hwnd(), nullptr, frame.left, frame.top, frame.right - frame.left + 120,
               frame.bottom - frame.top + 80, SWP_NOACTIVATE | SWP_NOZORDER);
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& [h, t] : services_.thumbnails.live) {
          if (t.updates <= updates_before[h]) return false;
        }
        return true;
      },
      3000))
      << "every proxy updated";
  const ULONGLONG took = GetTickCount64() - t0;
  EXPECT_LT(GetTickCount64(), hang_end) << "updated while the window still hung";
  DWORD_PTR answer = 0;
  EXPECT_TRUE(SendMessageTimeoutW(c->hwnd(), WM_NULL, 0, 0, SMTO_NORMAL, 1000, &answer))
      << "the container answers";
  std::printf("all proxies updated %llu ms after the resize while a docked window hung\n", took);

  // Once it answers, the hung window has its page's size.
  RECT sheet_client{};
  GetClientRect(GetAncestor(hung, GA_PARENT), &sheet_client);
  EXPECT_TRUE(PumpUntil(
      [&] {
        RECT now{};
        GetClientRect(hung, &now);
        return now.right - now.left == sheet_client.right - sheet_client.left &&
               now.bottom - now.top == sheet_client.bottom - sheet_client.top;
      },
      kHangMs + 5000))
      << "the fit reached the window once it answered";
  SendMessageW(main_.hwnd(), vm::names::WM_TC_UNDOCKALL, 0, 0);
  vm::test::RunUntilIdle();
  PostMessageW(hung, WM_CLOSE, 0, 0);
  process.WaitExit(5000);
}

}  // namespace
