// The container's frame on a real container window: where its parts answer
// hit tests with the tab row on glass and on the classic frame, the system
// menu of the free tab row, the last row a maximised container leaves to an
// auto-hide taskbar, and a DPI change in the middle of a move.
//
// Wine gaps covered by one table of doubles (installed through the table of
// optional entry points, vm::InstallApiForTesting):
// - Wine's DWM composes nothing: it reports composition on (from Windows 8.1
//   on) but cannot tell its colorization, so the container keeps the classic
//   frame there, which the tests run on Wine's own answers. For the glass
//   frame the double reports composition and a colorization.
// - DwmExtendFrameIntoClientArea and DwmDefWindowProc do nothing under Wine:
//   the double records the frame extensions and claims the caption buttons
//   at the top right as the DWM does.
// - Every Wine monitor reports 96 DPI: the double's monitor-DPI query
//   reports what the test sets.
// - GetWindowBand is not exported by Wine: the double puts every window in
//   the desktop band, as Windows does for ordinary windows.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <windowsx.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/names.h"
#include "common/system_info.h"
#include "container/container_window.h"
#include "container/main_window.h"
#include "container/tab_strip.h"
#include "tests/protocol/explorer_double.h"
#include "tests/support/child_process.h"
#include "tests/support/container_host.h"
#include "tests/support/light_apps.h"
#include "tests/support/message_pump.h"
#include "tests/support/screen_image.h"

namespace {

using vm::container::ContainerWindow;
using vm::container::TabStrip;
using vm::test::PumpUntil;

// ---- The DWM and monitor double ----

struct Recorded {
  std::vector<MARGINS> extensions;
  int nc_rendering_policy_sets = 0;
  int theme_attribute_sets = 0;
  DWORD theme_attribute_flags = 0;
};
Recorded g_recorded;
std::atomic<UINT> g_monitor_dpi{96};
std::atomic<bool> g_composition{false};
// The caption buttons the double's DWM claims: three squares of this side
// at the window's top right.
constexpr int kDwmButton = 30;

template <typename Fn>
Fn Real(const wchar_t* module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(vm::SystemProcResolver(module, name)));
}

// Without the glass the test sets, Wine's own answers.
HRESULT WINAPI FakeCompositionEnabled(BOOL* enabled) {
  if (!g_composition) {
    auto real = Real<HRESULT(WINAPI*)(BOOL*)>(L"dwmapi.dll", "DwmIsCompositionEnabled");
    return real != nullptr ? real(enabled) : E_NOTIMPL;
  }
  *enabled = TRUE;
  return S_OK;
}

HRESULT WINAPI FakeColorization(DWORD* colour, BOOL* opaque) {
  if (!g_composition) {
    auto real = Real<HRESULT(WINAPI*)(DWORD*, BOOL*)>(L"dwmapi.dll", "DwmGetColorizationColor");
    return real != nullptr ? real(colour, opaque) : E_NOTIMPL;
  }
  *colour = 0xC0284C6E;
  *opaque = FALSE;
  return S_OK;
}

HRESULT WINAPI FakeExtendFrame(HWND, const MARGINS* margins) {
  g_recorded.extensions.push_back(*margins);
  return S_OK;
}

BOOL WINAPI FakeDwmDefWindowProc(HWND window, UINT message, WPARAM, LPARAM lparam,
                                 LRESULT* result) {
  if (message != WM_NCHITTEST) return FALSE;
  RECT r{};
  GetWindowRect(window, &r);
  const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  if (p.y < r.top || p.y >= r.top + kDwmButton || p.x >= r.right || p.x < r.right - 3 * kDwmButton)
    return FALSE;
  const int from_right = (r.right - 1 - p.x) / kDwmButton;
  *result = from_right == 0 ? HTCLOSE : from_right == 1 ? HTMAXBUTTON : HTMINBUTTON;
  return TRUE;
}

HRESULT WINAPI FakeSetWindowAttribute(HWND, DWORD attribute, LPCVOID, DWORD) {
  if (attribute == DWMWA_NCRENDERING_POLICY) ++g_recorded.nc_rendering_policy_sets;
  return S_OK;
}

HRESULT WINAPI FakeSetWindowThemeAttribute(HWND, WINDOWTHEMEATTRIBUTETYPE type, PVOID value,
                                           DWORD size) {
  if (type == WTA_NONCLIENT && size == sizeof(WTA_OPTIONS)) {
    ++g_recorded.theme_attribute_sets;
    g_recorded.theme_attribute_flags = static_cast<const WTA_OPTIONS*>(value)->dwFlags;
  }
  return S_OK;
}

HRESULT WINAPI FakeGetDpiForMonitor(HMONITOR, MONITOR_DPI_TYPE, UINT* x, UINT* y) {
  *x = *y = g_monitor_dpi.load();
  return S_OK;
}

BOOL WINAPI FakeGetWindowBand(HWND window, DWORD* band) {
  if (!IsWindow(window)) return FALSE;
  *band = 1;
  return TRUE;
}

FARPROC DoubleResolver(const wchar_t* module, const char* name) {
  struct Entry {
    const char* name;
    FARPROC fn;
  };
  static const Entry entries[] = {
      {"DwmIsCompositionEnabled", reinterpret_cast<FARPROC>(&FakeCompositionEnabled)},
      {"DwmGetColorizationColor", reinterpret_cast<FARPROC>(&FakeColorization)},
      {"DwmExtendFrameIntoClientArea", reinterpret_cast<FARPROC>(&FakeExtendFrame)},
      {"DwmDefWindowProc", reinterpret_cast<FARPROC>(&FakeDwmDefWindowProc)},
      {"DwmSetWindowAttribute", reinterpret_cast<FARPROC>(&FakeSetWindowAttribute)},
      {"SetWindowThemeAttribute", reinterpret_cast<FARPROC>(&FakeSetWindowThemeAttribute)},
      {"GetDpiForMonitor", reinterpret_cast<FARPROC>(&FakeGetDpiForMonitor)},
      {"GetWindowBand", reinterpret_cast<FARPROC>(&FakeGetWindowBand)},
  };
  for (const Entry& e : entries) {
    if (std::strcmp(e.name, name) == 0) return e.fn;
  }
  return vm::SystemProcResolver(module, name);
}

const vm::OptionalApi& Doubles() {
  static const vm::OptionalApi table(&DoubleResolver, vm::Os());
  return table;
}

// Desktop composition turned on or off while the container runs.
void SetComposition(HWND container, bool on) {
  g_composition = on;
  SendMessageW(container, WM_DWMCOMPOSITIONCHANGED, 0, 0);
  vm::test::RunUntilIdle();
}

// ---- Helpers ----

RECT ClientOnScreen(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

RECT OnScreen(HWND from, RECT r) {
  MapWindowPoints(from, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

LRESULT HitTest(HWND window, POINT p) {
  return SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
}

// The system-menu request the container gets (WM_POPUPSYSTEMMENU).
constexpr UINT kPopupSystemMenu = 0x0313;

class FrameTest : public vm::test::ContainerHostTest {
 protected:
  void SetUp() override {
    g_recorded = {};
    g_monitor_dpi = 96;
    g_composition = false;
    vm::InstallApiForTesting(&Doubles());
    ContainerHostTest::SetUp();
  }
  void TearDown() override {
    ContainerHostTest::TearDown();
    vm::InstallApiForTesting(nullptr);
  }

  // A container with two tabs, shown at a known place.
  ContainerWindow* ContainerWithTwoTabs() {
    ContainerWindow* container = nullptr;
    for (int i = 0; i < 2; ++i) {
      container = Dock(helper_.CreateWindowOf());
      if (container == nullptr) return nullptr;
    }
    if (!PumpUntil([&] { return IsWindowVisible(container->hwnd()) != FALSE; }, 5000)) {
      return nullptr;
    }
    SetWindowPos(container->hwnd(), HWND_TOP, 60, 80, 900, 560, SWP_NOACTIVATE);
    vm::test::RunUntilIdle();
    return container;
  }
};

// The points of the table, on the screen.
struct FramePoints {
  POINT top_edge, top_left, system_menu, free_row, close_button, tab, add_button;
};

FramePoints PointsOf(ContainerWindow& c) {
  TabStrip& strip = *c.tab_strip();
  RECT window{};
  GetWindowRect(c.hwnd(), &window);
  const RECT client = ClientOnScreen(c.hwnd());
  const int frame = window.bottom - client.bottom;
  const RECT last_tab = OnScreen(strip.hwnd(), *strip.TabRect(strip.Count() - 1));
  const RECT add = OnScreen(strip.hwnd(), *strip.AddButtonRect());
  FramePoints p;
  p.top_edge = {(window.left + window.right) / 2, window.top + 1};
  p.top_left = {window.left + 1, window.top + 1};
  // Beside the left frame, in the caption's height below the top edge.
  p.system_menu = {client.left + 3, window.top + frame + 4};
  // Right of the "+" button, in the tab row.
  p.free_row = {add.right + 40, (last_tab.top + last_tab.bottom) / 2};
  // Inside the close button, one frame in from the top-right corner.
  p.close_button = {window.right - frame - 6, (window.top + client.top) / 2};
  p.tab = Centre(OnScreen(strip.hwnd(), *strip.TabRect(0)));
  p.add_button = Centre(add);
  return p;
}

TEST_F(FrameTest, HitTestsOnTheClassicFrame) {
  ContainerWindow* c = ContainerWithTwoTabs();
  ASSERT_NE(c, nullptr);
  ASSERT_FALSE(c->use_glass_border()) << "Wine's DWM composes nothing";
  const FramePoints p = PointsOf(*c);
  struct Case {
    const char* what;
    POINT pt;
    LRESULT hit;
  } cases[] = {
      {"top edge", p.top_edge, HTTOP},
      {"top-left corner", p.top_left, HTTOPLEFT},
      {"free tab row", p.free_row, HTCAPTION},
      {"close button", p.close_button, HTCLOSE},
  };
  for (const Case& k : cases) EXPECT_EQ(HitTest(c->hwnd(), k.pt), k.hit) << k.what;
  // The system draws the caption bar with its icon above the client area.
  RECT window{};
  GetWindowRect(c->hwnd(), &window);
  const RECT client = ClientOnScreen(c->hwnd());
  const POINT icon{client.left + 4, (window.top + client.top) / 2 + 1};
  EXPECT_EQ(HitTest(c->hwnd(), icon), HTSYSMENU);

  EXPECT_EQ(WindowFromPoint(p.free_row), c->hwnd()) << "the free row is the container's";
  EXPECT_EQ(WindowFromPoint(p.tab), c->tab_strip()->hwnd());
  EXPECT_EQ(WindowFromPoint(p.add_button), c->tab_strip()->add_button());
}

TEST_F(FrameTest, HitTestsWithTheTabRowOnGlass) {
  ContainerWindow* c = ContainerWithTwoTabs();
  ASSERT_NE(c, nullptr);
  SetComposition(c->hwnd(), true);
  ASSERT_TRUE(c->use_glass_border());
  EXPECT_GE(g_recorded.nc_rendering_policy_sets, 1);

  // No caption bar: the client area reaches the top edge, and the frame is
  // extended down to the strip's page area.
  RECT window{};
  GetWindowRect(c->hwnd(), &window);
  const RECT client = ClientOnScreen(c->hwnd());
  EXPECT_EQ(client.top, window.top);
  TabStrip& strip = *c->tab_strip();
  const RECT display = OnScreen(strip.hwnd(), strip.DisplayRect());
  ASSERT_FALSE(g_recorded.extensions.empty());
  EXPECT_EQ(g_recorded.extensions.back().cyTopHeight, display.top - window.top);
  RECT strip_rect{};
  GetWindowRect(strip.hwnd(), &strip_rect);
  EXPECT_GT(strip_rect.top, window.top) << "a glass band above the tabs";

  const FramePoints p = PointsOf(*c);
  const POINT band{(window.left + window.right) / 2 - 100, (window.top + strip_rect.top) / 2 + 2};
  const int frame = window.bottom - client.bottom;
  const POINT icon{client.left + 2, window.top + frame + 2};
  struct Case {
    const char* what;
    POINT pt;
    LRESULT hit;
  } cases[] = {
      {"top edge", p.top_edge, HTTOP},
      {"top-left corner", p.top_left, HTTOPLEFT},
      {"system-menu icon", icon, HTSYSMENU},
      {"glass band above the strip", band, HTCAPTION},
      {"free tab row", p.free_row, HTCAPTION},
      {"DWM close button", {window.right - 5, window.top + 10}, HTCLOSE},
      {"DWM maximise button", {window.right - kDwmButton - 5, window.top + 10}, HTMAXBUTTON},
      {"DWM minimise button", {window.right - 2 * kDwmButton - 5, window.top + 10}, HTMINBUTTON},
  };
  for (const Case& k : cases) EXPECT_EQ(HitTest(c->hwnd(), k.pt), k.hit) << k.what;

  EXPECT_EQ(WindowFromPoint(p.free_row), c->hwnd());
  EXPECT_EQ(WindowFromPoint(p.tab), strip.hwnd());
  EXPECT_EQ(WindowFromPoint(p.add_button), strip.add_button());

  // Shown again, the frame asks the system to draw neither caption nor icon.
  ShowWindow(c->hwnd(), SW_HIDE);
  ShowWindow(c->hwnd(), SW_SHOWNA);
  EXPECT_GE(g_recorded.theme_attribute_sets, 1);
  EXPECT_EQ(g_recorded.theme_attribute_flags, DWORD{WTNCA_NODRAWCAPTION | WTNCA_NODRAWICON});
  // (The system adds the edge style of a sizing frame itself.)
  EXPECT_EQ(
      GetWindowLongPtrW(c->hwnd(), GWL_EXSTYLE) & ~LONG_PTR{WS_EX_LAYOUTRTL | WS_EX_WINDOWEDGE},
      LONG_PTR{WS_EX_APPWINDOW});

  // Composition off again: the classic frame at once.
  SetComposition(c->hwnd(), false);
  EXPECT_FALSE(c->use_glass_border());
  EXPECT_GT(ClientOnScreen(c->hwnd()).top, window.top) << "the caption bar is back";
}

TEST_F(FrameTest, ARightClickOnTheFreeRowAsksForTheSystemMenuAtThatPoint) {
  ContainerWindow* c = ContainerWithTwoTabs();
  ASSERT_NE(c, nullptr);
  vm::test::MessageRecorder requests(c->hwnd(), kPopupSystemMenu);
  ASSERT_TRUE(requests.ok());
  const FramePoints p = PointsOf(*c);
  for (POINT pt : {p.free_row, p.top_edge}) {
    const LRESULT hit = HitTest(c->hwnd(), pt);
    SendMessageW(c->hwnd(), WM_NCRBUTTONUP, hit, MAKELPARAM(pt.x, pt.y));
  }
  requests.Stop();
  ASSERT_EQ(requests.seen().size(), 1u) << "the free row only, not the top edge";
  EXPECT_EQ(GET_X_LPARAM(requests.seen()[0].lparam), p.free_row.x);
  EXPECT_EQ(GET_Y_LPARAM(requests.seen()[0].lparam), p.free_row.y);
}

TEST_F(FrameTest, MaximisedOnGlassOverAnAutoHideTaskbarTheLastRowStaysFree) {
  ContainerWindow* c = ContainerWithTwoTabs();
  ASSERT_NE(c, nullptr);
  SetComposition(c->hwnd(), true);
  ASSERT_TRUE(c->use_glass_border());
  ShowWindow(c->hwnd(), SW_SHOWMAXIMIZED);
  ASSERT_TRUE(IsZoomed(c->hwnd()));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(c->hwnd(), MONITOR_DEFAULTTONEAREST), &monitor));
  // The rectangle a maximised window gets when the work area is the whole
  // monitor (the taskbar hides itself): the frame reaches beyond each edge.
  RECT border{};
  AdjustWindowRectEx(&border, static_cast<DWORD>(GetWindowLongPtrW(c->hwnd(), GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(c->hwnd(), GWL_EXSTYLE)));
  NCCALCSIZE_PARAMS params{};
  params.rgrc[0] = monitor.rcMonitor;
  InflateRect(&params.rgrc[0], border.right, border.bottom);
  const RECT proposed = params.rgrc[0];
  SendMessageW(c->hwnd(), WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
  EXPECT_EQ(params.rgrc[0].top, proposed.top) << "no caption bar on glass";
  EXPECT_EQ(params.rgrc[0].bottom, monitor.rcMonitor.bottom - 1) << "one row left free";

  // The classic frame keeps the system's calculation.
  SetComposition(c->hwnd(), false);
  params.rgrc[0] = proposed;
  SendMessageW(c->hwnd(), WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
  EXPECT_EQ(params.rgrc[0].bottom, monitor.rcMonitor.bottom);
  ShowWindow(c->hwnd(), SW_RESTORE);
}

// What the tab row measures.
struct Row {
  int tab_height = 0, close_button = 0, add_height = 0, font_height = 0;
};

Row Measure(const TabStrip& strip) {
  Row r;
  const RECT tab = *strip.TabRect(1);
  r.tab_height = tab.bottom - tab.top;
  const RECT close = *strip.CloseButtonRect(1);
  r.close_button = close.right - close.left;
  const RECT add = *strip.AddButtonRect();
  r.add_height = add.bottom - add.top;
  r.font_height = std::abs(strip.metrics().font_height);
  return r;
}

TEST_F(FrameTest, ADpiChangeDuringAMoveTakesTheSuggestedRectangleAndRescalesTheRow) {
  ContainerWindow* c = ContainerWithTwoTabs();
  ASSERT_NE(c, nullptr);
  const TabStrip& strip = *c->tab_strip();
  const Row at96 = Measure(strip);
  ASSERT_EQ(at96.close_button, 12);

  // Dragged onto a monitor of 144 DPI.
  g_monitor_dpi = 144;
  RECT suggested{100, 90, 100 + 1200, 90 + 780};
  SendMessageW(c->hwnd(), WM_ENTERSIZEMOVE, 0, 0);
  SendMessageW(c->hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));
  SendMessageW(c->hwnd(), WM_EXITSIZEMOVE, 0, 0);
  vm::test::RunUntilIdle();
  RECT now{};
  GetWindowRect(c->hwnd(), &now);
  EXPECT_TRUE(EqualRect(&now, &suggested))
      << now.left << "," << now.top << " " << now.right << "," << now.bottom;
  const Row at144 = Measure(strip);
  EXPECT_EQ(at144.close_button, 18);
  EXPECT_NEAR(at144.tab_height, at96.tab_height * 3 / 2, 2);
  EXPECT_NEAR(at144.add_height, at96.add_height * 3 / 2, 2);
  EXPECT_NEAR(at144.font_height, at96.font_height * 3 / 2, 1);

  // And back, outside a move: the rectangle stays, the row is as before.
  g_monitor_dpi = 96;
  RECT other{0, 0, 500, 400};
  SendMessageW(c->hwnd(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&other));
  vm::test::RunUntilIdle();
  GetWindowRect(c->hwnd(), &now);
  EXPECT_TRUE(EqualRect(&now, &suggested)) << "only a move takes the suggested rectangle";
  const Row again = Measure(strip);
  EXPECT_EQ(again.close_button, at96.close_button);
  EXPECT_EQ(again.tab_height, at96.tab_height);
  EXPECT_EQ(again.add_height, at96.add_height);
  EXPECT_EQ(again.font_height, at96.font_height);
}

// ---- A folder dropped on a tab ----

namespace ed = vm::test::explorer_double;

TEST_F(FrameTest, ADroppedFolderOpensOnceInTheTabItWasDroppedOn) {
  // A window that plays a docked Explorer window's hook library: it takes
  // the folder reference and navigates, and counts what it took.
  const std::wstring title = L"frame-double-" + std::to_wstring(GetCurrentProcessId());
  vm::test::ChildProcess process(vm::test::TestPath(L"explorer_double.exe"), title);
  HWND folder_window = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] { return (folder_window = FindWindowW(ed::kClassName, title.c_str())) != nullptr; },
      15000));
  auto query = [&](UINT message) {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(folder_window, message, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
    return static_cast<LRESULT>(answer);
  };
  const std::wstring path = L"C:\\windows";
  COPYDATASTRUCT expected{ed::kCopyExpectedFolder,
                          static_cast<DWORD>(path.size() * sizeof(wchar_t)),
                          const_cast<wchar_t*>(path.data())};
  ASSERT_TRUE(SendMessageW(folder_window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&expected)));

  SendMessageW(main_.hwnd(), vm::names::WM_TC_DOCKWINDOW, reinterpret_cast<WPARAM>(folder_window),
               1);
  ASSERT_EQ(main_.Containers().size(), 1u);
  ContainerWindow* c = main_.Containers().front();
  ASSERT_TRUE(PumpUntil([&] { return c->HoldsDockedWindow(folder_window); }, 10000));

  // Anyone may post the message: without a drop it opens nothing.
  PostMessageW(c->hwnd(), vm::names::WM_TC_OPENDROPPEDFOLDER,
               reinterpret_cast<WPARAM>(folder_window), 0);
  vm::test::PumpFor(300);
  EXPECT_EQ(query(ed::kQueryNavigations), 0);

  PIDLIST_ABSOLUTE folder = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHParseDisplayName(path.c_str(), nullptr, &folder, 0, nullptr)));
  c->SetDroppedFolder(folder);
  PostMessageW(c->hwnd(), vm::names::WM_TC_OPENDROPPEDFOLDER,
               reinterpret_cast<WPARAM>(folder_window), 0);
  EXPECT_TRUE(PumpUntil([&] { return query(ed::kQueryNavigations) == 1; }, 5000));
  EXPECT_EQ(query(ed::kQueryLastResult), ed::kIdListEqual | ed::kCaptionEqual);

  // The drop is used up.
  PostMessageW(c->hwnd(), vm::names::WM_TC_OPENDROPPEDFOLDER,
               reinterpret_cast<WPARAM>(folder_window), 0);
  vm::test::PumpFor(300);
  EXPECT_EQ(query(ed::kQueryNavigations), 1);

  SendMessageW(main_.hwnd(), vm::names::WM_TC_UNDOCKALL, 0, 0);
  vm::test::RunUntilIdle();
  PostMessageW(folder_window, WM_CLOSE, 0, 0);
  process.WaitExit(5000);
}

// ---- Alt+Tab ----

bool MakeForeground(HWND window) {
  return PumpUntil([&] {
    SetForegroundWindow(window);
    return GetForegroundWindow() == window;
  });
}

TEST_F(FrameTest, AltTabFromADockedWindowPassesTheActivationOnFromItsContainer) {
  ContainerWindow* c = ContainerWithTwoTabs();
  ASSERT_NE(c, nullptr);
  const HWND docked = c->ActiveWindow();
  ASSERT_NE(docked, nullptr);
  // Another program's window, the one after the container in Alt+Tab's list.
  const HWND other = helper_.CreateWindowOf();
  ASSERT_NE(other, nullptr);
  // Docking ends with the container bringing its tab forward: that is over
  // before the user goes elsewhere.
  vm::test::PumpFor(800);
  ASSERT_TRUE(MakeForeground(other));
  vm::test::PumpFor(300);
  ASSERT_EQ(GetForegroundWindow(), other) << "settled in the other program";

  // The hook library saw Alt+Tab pressed while the docked window was in front
  // (Wine never starts the system's task switcher, so its events never come).
  SendMessageW(main_.hwnd(), vm::names::WM_TC_ALTTABHOTKEY, MOD_ALT,
               reinterpret_cast<LPARAM>(docked));
  HWND previous = nullptr;
  bool via_hotkey = false;
  int direction = -1;
  ASSERT_TRUE(main_.GetAltTabState(previous, via_hotkey, direction));
  ASSERT_EQ(previous, docked);

  // The switcher lands on the deactivated container: it passes the
  // activation on to the window after it, and its tab does not take it back.
  SetForegroundWindow(c->hwnd());
  EXPECT_TRUE(PumpUntil([&] { return GetForegroundWindow() == other; }, 3000))
      << "foreground " << GetForegroundWindow();
  vm::test::PumpFor(500);
  EXPECT_EQ(GetForegroundWindow(), other)
      << "taken back by " << (GetForegroundWindow() == c->hwnd() ? "the container" : "")
      << (GetForegroundWindow() == docked ? "the docked window" : "");
}

// ---- Light and dark ----

bool Darker(COLORREF c, int limit) {
  return GetRValue(c) < limit && GetGValue(c) < limit && GetBValue(c) < limit;
}
bool Lighter(COLORREF c, int limit) {
  return GetRValue(c) > limit && GetGValue(c) > limit && GetBValue(c) > limit;
}

// Every pixel of `area` on the screen is as dark or light as the look wants.
void ExpectLook(const vm::test::ScreenImage& image, const RECT& area, bool dark, int dark_limit,
                const char* what) {
  const auto misfits =
      image.Find(area, [&](COLORREF c) { return dark ? Darker(c, dark_limit) : Lighter(c, 192); });
  EXPECT_EQ(misfits.count, 0) << what << (dark ? " (dark)" : " (light)") << ": first at "
                              << misfits.first.x << "," << misfits.first.y << " RGB("
                              << int{GetRValue(misfits.first_colour)} << ","
                              << int{GetGValue(misfits.first_colour)} << ","
                              << int{GetBValue(misfits.first_colour)} << ")";
}

// Small squares inside the corners of `r`, clear of its edge and its glyph.
std::vector<RECT> FaceCorners(const RECT& r) {
  return {{r.left + 3, r.top + 3, r.left + 5, r.top + 5},
          {r.right - 5, r.top + 3, r.right - 3, r.top + 5},
          {r.left + 3, r.bottom - 5, r.left + 5, r.bottom - 3},
          {r.right - 5, r.bottom - 5, r.right - 3, r.bottom - 3}};
}

// The tab row beside the captions, icons and glyphs: a column near each
// tab's left edge and one between its caption and its close button; and the
// container's own row right of the "+" button.
std::vector<RECT> RowSamples(ContainerWindow& c) {
  TabStrip& strip = *c.tab_strip();
  std::vector<RECT> areas;
  for (int i = 0; i < strip.Count(); ++i) {
    const RECT tab = OnScreen(strip.hwnd(), *strip.TabRect(i));
    areas.push_back({tab.left + 2, tab.top + 4, tab.left + 3, tab.bottom - 4});
    areas.push_back({tab.right - 19, tab.top + 4, tab.right - 18, tab.bottom - 4});
  }
  const RECT add = OnScreen(strip.hwnd(), *strip.AddButtonRect());
  const RECT client = ClientOnScreen(c.hwnd());
  areas.push_back({add.right + 4, add.top + 2, client.right - 4, add.bottom - 2});
  return areas;
}

TEST_F(FrameTest, EveryPixelOfTheRowFollowsTheLightOrDarkChoice) {
  vm::test::LightAppsChoice light_apps;
  ASSERT_TRUE(light_apps.Set(true));
  ContainerWindow* c = ContainerWithTwoTabs();
  ASSERT_NE(c, nullptr);
  SetWindowPos(c->hwnd(), HWND_TOPMOST, 60, 80, 900, 560, SWP_NOACTIVATE);
  const HWND add = c->tab_strip()->add_button();

  struct Look {
    bool dark;
    bool glass;
    const wchar_t* picture;
  } looks[] = {{false, false, L"container-light.bmp"},
               {true, false, L"container-dark.bmp"},
               {true, true, L"container-dark-glass.bmp"}};
  for (const Look& look : looks) {
    SCOPED_TRACE(look.glass ? "on glass" : "classic frame");
    ASSERT_TRUE(light_apps.Set(!look.dark));
    SetComposition(c->hwnd(), look.glass);
    SendMessageW(c->hwnd(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    ASSERT_TRUE(PumpUntil([&] { return c->tab_strip()->dark_theme() == look.dark; }));
    RedrawWindow(c->hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    vm::test::RunUntilIdle();

    // The "+" button normal, under the pointer and pressed.
    const RECT add_rect = OnScreen(c->tab_strip()->hwnd(), *c->tab_strip()->AddButtonRect());
    for (int state = 0; state < 3; ++state) {
      SCOPED_TRACE(state == 0 ? "plus normal" : state == 1 ? "plus hot" : "plus pressed");
      const POINT away{5, 1000};
      const POINT on = Centre(add_rect);
      SetCursorPos(state == 0 ? away.x : on.x, state == 0 ? away.y : on.y);
      SendMessageW(add, BM_SETSTATE, state == 2 ? TRUE : FALSE, 0);
      InvalidateRect(add, nullptr, TRUE);
      vm::test::PumpFor(150);
      const auto image = vm::test::ScreenImage::Capture();
      ASSERT_TRUE(image.ok());
      if (state == 0) {
        image.WriteBmp(look.picture);
        for (const RECT& r : RowSamples(*c)) ExpectLook(image, r, look.dark, 64, "tab row");
        if (look.glass) {
          RECT strip_rect{};
          GetWindowRect(c->tab_strip()->hwnd(), &strip_rect);
          const RECT client = ClientOnScreen(c->hwnd());
          ExpectLook(image, {client.left + 40, client.top + 2, client.right - 120, strip_rect.top},
                     look.dark, 64, "band above the strip");
        }
      }
      // The dark faces are the button's own greys, the pressed one the
      // lightest. A light button is the system's: pressed, Wine's light
      // theme gives it an accent colour, which is at least no dark grey.
      for (const RECT& r : FaceCorners(add_rect)) {
        if (look.dark || state != 2) {
          ExpectLook(image, r, look.dark, 103, "plus button face");
        } else {
          EXPECT_EQ(image.Find(r, [](COLORREF c) { return !Darker(c, 103); }).count, 0)
              << "pressed plus button face (light)";
        }
      }
    }
    SendMessageW(add, BM_SETSTATE, FALSE, 0);
  }
}

}  // namespace
