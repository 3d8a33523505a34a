// Tabs dragged with real mouse input (SendInput): within a strip, onto
// another container, out onto the desktop, cancelled with Esc, with a docked
// window that hangs; and folders dragged in from another program.
//
// The program's main window and its containers live in this test process, on
// a thread of their own (the UI thread), so that the test thread can drive
// the mouse while the UI thread sits in DoDragDrop's loop, and can read the
// containers' state (asked on the UI thread, which answers sent messages in
// that loop too). The folder windows belong to the explorer.exe fixture, the
// folders dragged in come from the drag_source fixture: other processes, as
// Explorer's windows and the shell would be.
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/names.h"
#include "container/container_window.h"
#include "container/drag_drop.h"
#include "container/main_window.h"
#include "tests/docking/docking_support.h"
#include "tests/fixtures/explorer/fixture_client.h"
#include "tests/support/child_process.h"
#include "tests/support/container_host.h"
#include "tests/support/input.h"
#include "tests/support/message_pump.h"
#include "tests/support/paths.h"

namespace {

using namespace vm::names;
using vm::container::ContainerWindow;
using vm::container::CurrentTabDrag;
using vm::container::MainWindow;
using vm::test::ContainerProgram;
using vm::test::ExplorerFixture;
using vm::test::MouseAt;
using vm::test::MoveMouse;
using vm::test::PumpUntil;

constexpr DWORD kBound = 10000;
constexpr LONG_PTR kFrameStyles = WS_CAPTION | WS_THICKFRAME | WS_SYSMENU;

constexpr unsigned Bit(DockLock lock) { return 1u << static_cast<unsigned>(lock); }

// The thread the program's windows live on: it runs their message loop and
// whatever the test asks of it, in order.
class UiThread {
 public:
  UiThread() {
    ready_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    thread_.reset(CreateThread(nullptr, 0, &Main, this, 0, &thread_id_));
    if (thread_) WaitForSingleObject(ready_.get(), kBound);
  }
  ~UiThread() {
    if (!thread_) return;
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    WaitForSingleObject(thread_.get(), kBound);
  }
  bool ok() const { return window_ != nullptr; }

  // Runs `work` on the UI thread; false when it did not come back within
  // the bound (the UI thread is stuck). A call given up on is never run late.
  bool Run(const std::function<void()>& work, DWORD timeout_ms = kBound) const {
    auto call = std::make_shared<Call>();
    call->work = &work;
    auto* handed = new std::shared_ptr<Call>(call);
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window_, kCall, 0, reinterpret_cast<LPARAM>(handed), SMTO_NORMAL,
                            timeout_ms, &result) != 0) {
      return true;
    }
    call->given_up.store(true);
    return false;
  }
  template <typename T>
  T Get(const std::function<T()>& read) const {
    T value{};
    Run([&] { value = read(); });
    return value;
  }

 private:
  struct Call {
    const std::function<void()>* work = nullptr;
    std::atomic<bool> given_up{false};
  };
  static constexpr UINT kCall = WM_APP + 0x31;
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kCall) {
      std::unique_ptr<std::shared_ptr<Call>> call(reinterpret_cast<std::shared_ptr<Call>*>(lparam));
      if (!(*call)->given_up.load()) (*(*call)->work)();
      return 1;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }
  static DWORD WINAPI Main(void* parameter) {
    auto* self = static_cast<UiThread*>(parameter);
    OleInitialize(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = L"VmDragDropTestCalls";
    RegisterClassW(&wc);
    self->window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    nullptr, nullptr);
    SetEvent(self->ready_.get());
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    DestroyWindow(self->window_);
    OleUninitialize();
    return 0;
  }

  vm::UniqueHandle ready_;
  vm::UniqueHandle thread_;
  DWORD thread_id_ = 0;
  HWND window_ = nullptr;
};

void Button(POINT at, bool down) {
  INPUT in = MouseAt(at, down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
  SendInput(1, &in, sizeof(in));
}

void PressEscape() {
  INPUT in[2] = {vm::test::KeyInput(VK_ESCAPE, true), vm::test::KeyInput(VK_ESCAPE, false)};
  SendInput(2, in, sizeof(INPUT));
}

std::wstring DisplayName(const std::wstring& path) {
  PIDLIST_ABSOLUTE item = nullptr;
  if (FAILED(SHParseDisplayName(path.c_str(), nullptr, &item, 0, nullptr))) return {};
  Microsoft::WRL::ComPtr<IShellFolder> desktop;
  STRRET name{};
  std::wstring out;
  PWSTR text = nullptr;
  if (SUCCEEDED(SHGetDesktopFolder(&desktop)) &&
      SUCCEEDED(desktop->GetDisplayNameOf(item, SHGDN_NORMAL, &name)) &&
      SUCCEEDED(StrRetToStrW(&name, item, &text))) {
    out = text;
    CoTaskMemFree(text);
  }
  CoTaskMemFree(item);
  return out;
}

class DragDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vm::test::NoMainWindowYet());
    explorer_ = ExplorerFixture::Start({L"Alpha", L"Beta", L"Gamma", L"Delta"}, 15000, true);
    ASSERT_NE(explorer_, nullptr);
    ui_ = std::make_unique<UiThread>();
    ASSERT_TRUE(ui_->ok());
    bool created = false;
    ASSERT_TRUE(ui_->Run([&] {
      main_ = std::make_unique<MainWindow>(MainWindow::Options{false});
      created = main_->Create();
      // Containers keep the rectangles the test gives them.
      main_->ClaimNextWindowRect(false);
    }));
    ASSERT_TRUE(created);
  }
  void TearDown() override {
    // The button must not stay down for the next test.
    Button(pointer_, false);
    if (ui_ != nullptr) {
      ui_->Run([&] {
        if (main_ != nullptr && main_->hwnd() != nullptr) {
          SendMessageW(main_->hwnd(), WM_TC_UNDOCKALL, 0, 0);
        }
      });
      // The windows are given back by their workers.
      PumpUntil([&] {
        for (HWND w : explorer_->OpenWindows()) {
          if (GetPropW(w, kPropContainerWnd) != nullptr) return false;
        }
        return true;
      });
      ui_->Run([&] { main_.reset(); });
      ui_.reset();
    }
    explorer_.reset();
  }

  HWND W(int i) const { return explorer_->Window(i); }

  ContainerWindow* NewContainer(int x, int y, int width, int height) {
    return ui_->Get<ContainerWindow*>(
        [&] { return main_->CreateNewContainer(x, y, width, height); });
  }
  // Two containers side by side, all docked: the first holds W(0) and W(1),
  // the second W(2).
  bool SideBySide(ContainerWindow*& one, ContainerWindow*& two) {
    one = NewContainer(30, 40, 560, 400);
    two = NewContainer(640, 40, 560, 400);
    return one != nullptr && two != nullptr && Dock(one, W(0)) && Dock(one, W(1)) &&
           Dock(two, W(2));
  }
  // Docks `w` into `c` as the hook library asks for it, and waits until it is inside.
  bool Dock(ContainerWindow* c, HWND w, DockLock lock = DockLock::Vfo) {
    ui_->Run([&] {
      main_->SetContainerForNextDockWindow(c);
      SendMessageW(main_->hwnd(), WM_TC_DOCKWINDOW, reinterpret_cast<WPARAM>(w),
                   static_cast<LPARAM>(lock));
    });
    return PumpUntil(
        [&] { return ui_->Get<bool>([&] { return c->HoldsDockedWindow(w); }) && IsDocked(w); },
        kBound);
  }
  static bool IsDocked(HWND w) { return ContainerProgram::IsDocked(w) && IsWindowVisible(w); }

  std::vector<HWND> Order(ContainerWindow* c) const {
    return ui_->Get<std::vector<HWND>>([&] {
      std::vector<HWND> order;
      for (int i = 0; i < static_cast<int>(c->WindowCount()); ++i) order.push_back(c->WindowAt(i));
      return order;
    });
  }
  int Active(ContainerWindow* c) const {
    return ui_->Get<int>([&] { return c->ActiveIndex(); });
  }
  int Mark(ContainerWindow* c) const {
    return ui_->Get<int>([&] { return c->tab_strip()->drop_mark_index(); });
  }
  unsigned Locks(ContainerWindow* c, HWND w) const {
    return ui_->Get<unsigned>([&] {
      const auto* locks = c->LocksOf(w);
      return locks != nullptr ? static_cast<unsigned>(locks->bits()) : 0xFFFFu;
    });
  }
  bool Dragging() const {
    return ui_->Get<bool>([] { return CurrentTabDrag().active; });
  }
  bool DragOverContainer() const {
    return ui_->Get<bool>([&] { return main_->DragOverContainer(); });
  }
  std::vector<ContainerWindow*> Containers() const {
    return ui_->Get<std::vector<ContainerWindow*>>([&] { return main_->Containers(); });
  }
  // A point of tab `i` on the screen, `fraction` of the way across it.
  POINT TabPoint(ContainerWindow* c, int i, double fraction = 0.5) const {
    return ui_->Get<POINT>([&] {
      RECT r = c->tab_strip()->TabRect(i).value_or(RECT{});
      MapWindowPoints(c->tab_strip()->hwnd(), HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
      return POINT{r.left + static_cast<LONG>((r.right - r.left) * fraction),
                   (r.top + r.bottom) / 2};
    });
  }
  // A point of the tab row beside the "+" button: the container's own area.
  POINT FreeRowPoint(ContainerWindow* c) const {
    return ui_->Get<POINT>([&] {
      RECT button{};
      GetWindowRect(c->tab_strip()->add_button(), &button);
      RECT window{};
      GetWindowRect(c->hwnd(), &window);
      const POINT tab = TabPoint(c, static_cast<int>(c->WindowCount()) - 1);
      return POINT{(button.right + window.right) / 2 - 40, tab.y};
    });
  }

  // The pointer goes from `from` to `to` in steps, as a hand moves it, and
  // the UI thread sees it there (under Wine a thread can read an older
  // position for a moment).
  bool Glide(POINT from, POINT to, int steps = 6) {
    for (int i = 1; i <= steps; ++i) {
      const POINT p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
      if (!MoveMouse(p)) return false;
    }
    pointer_ = to;
    return PumpUntil([&] {
      return ui_->Get<bool>([&] {
        POINT now{};
        return GetCursorPos(&now) && now.x == to.x && now.y == to.y;
      });
    });
  }

  // Keeps the pointer on `p` until `done`, nudging it by a pixel now and
  // then: a drag loop in another process reads the pointer's position itself,
  // and under Wine it can go on reading an older one until the pointer moves
  // again. The nudges stay on the same tab.
  bool RestUntil(POINT p, const std::function<bool()>& done, DWORD timeout_ms = kBound) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (int nudge = 0; GetTickCount64() < deadline; ++nudge) {
      if (PumpUntil(done, 150)) return true;
      pointer_ = {p.x + (nudge % 2 == 0 ? 1 : 0), p.y};
      MoveMouse(pointer_);
    }
    return done();
  }

  // The dragged tab glides onto tab 0's right half of `c`: the place after it.
  bool GlideOntoFirstTabOf(ContainerWindow* c) {
    const POINT from = pointer_;
    return Glide(from, TabPoint(c, 0, 0.75), 10);
  }

  // Presses tab `i` and moves the pointer on until the drag has begun.
  bool BeginTabDrag(ContainerWindow* c, int i) {
    const POINT at = TabPoint(c, i);
    if (!MoveMouse(at)) return false;
    Button(at, true);
    if (!PumpUntil([&] { return Active(c) == i; })) return false;
    pointer_ = {at.x + 8, at.y + 2};
    if (!MoveMouse({at.x + 4, at.y + 1}) || !MoveMouse(pointer_)) return false;
    return PumpUntil([&] { return Dragging(); }, kBound);
  }
  // Lets the button go where the pointer was moved last (every mouse event
  // carries its position, and a position read back can be an older one
  // under Wine) and waits until the drag is over.
  bool Drop() {
    Button(pointer_, false);
    return PumpUntil([&] { return !Dragging(); }, kBound);
  }

  std::unique_ptr<ExplorerFixture> explorer_;
  std::unique_ptr<UiThread> ui_;
  std::unique_ptr<MainWindow> main_;
  POINT pointer_{};  // where the test moved the pointer last
};

// ---------------------------------------------------------------------------

TEST_F(DragDropTest, ATabDraggedWithinItsStripMovesWhereItIsDropped) {
  ContainerWindow* c = NewContainer(40, 40, 620, 420);
  ASSERT_NE(c, nullptr);
  const HWND a = W(0), b = W(1), g = W(2);
  ASSERT_TRUE(Dock(c, a));
  ASSERT_TRUE(Dock(c, b));
  ASSERT_TRUE(Dock(c, g));

  struct Step {
    const char* what;
    int pressed;              // the tab dragged
    std::vector<int> over;    // tabs the pointer passes, the last one where it is let go
    int mark;                 // the mark shown there
    std::vector<HWND> order;  // the strip afterwards
  };
  const Step steps[] = {
      {"A onto C", 0, {1, 2}, 3, {b, g, a}},
      {"A (now last) onto itself, by way of C", 2, {1, 2}, -1, {b, g, a}},
      {"B onto A", 0, {2}, 3, {g, a, b}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const HWND dragged = Order(c)[static_cast<std::size_t>(s.pressed)];
    ASSERT_TRUE(BeginTabDrag(c, s.pressed));
    POINT from{};
    GetCursorPos(&from);
    for (int tab : s.over) {
      const POINT to = TabPoint(c, tab);
      ASSERT_TRUE(Glide(from, to));
      from = to;
      // Over a tab of its own strip but itself, the mark shows.
      if (tab != s.over.back()) {
        EXPECT_TRUE(PumpUntil([&] { return Mark(c) >= 0; }));
      }
    }
    EXPECT_TRUE(PumpUntil([&] { return Mark(c) == s.mark; })) << "mark " << Mark(c);
    ASSERT_TRUE(Drop());
    EXPECT_EQ(Order(c), s.order);
    EXPECT_EQ(Mark(c), -1) << "the mark goes with the drag";
    EXPECT_EQ(c->WindowCount(), 3u);
    EXPECT_EQ(ui_->Get<HWND>([&] { return c->ActiveWindow(); }), dragged);
    EXPECT_EQ(Locks(c, dragged), Bit(DockLock::Vfo)) << "the drag's lock went with it";
    EXPECT_EQ(Containers().size(), 1u);
    EXPECT_TRUE(IsDocked(dragged));
  }
}

TEST_F(DragDropTest, ATabDroppedOnAnotherStripMovesThereWithItsLocks) {
  ContainerWindow* one = NewContainer(30, 40, 560, 400);
  ContainerWindow* two = NewContainer(640, 40, 560, 400);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  const HWND a = W(0), b = W(1), g = W(2), d = W(3);
  ASSERT_TRUE(Dock(one, a));
  ASSERT_TRUE(Dock(one, a, DockLock::Kestrel));
  ASSERT_TRUE(Dock(one, b));
  ASSERT_TRUE(Dock(two, g));
  ASSERT_TRUE(Dock(two, d));

  ASSERT_TRUE(BeginTabDrag(one, 0));
  ASSERT_TRUE(GlideOntoFirstTabOf(two));
  EXPECT_TRUE(PumpUntil([&] { return Mark(two) == 1; })) << "mark " << Mark(two);
  EXPECT_EQ(Mark(one), -1) << "only the container under the pointer shows a mark";
  ASSERT_TRUE(Drop());

  EXPECT_EQ(Order(two), (std::vector<HWND>{g, a, d})) << "the second tab there";
  EXPECT_EQ(Order(one), std::vector<HWND>{b}) << "the first container lost it";
  EXPECT_EQ(Locks(two, a), Bit(DockLock::Vfo) | Bit(DockLock::Kestrel))
      << "the locks it held are held there, the drag's went";
  EXPECT_EQ(Mark(two), -1);
  // Docked there: inside one of its sheets, tagged with it, without a caption.
  EXPECT_TRUE(PumpUntil([&] {
    return ContainerProgram::ContainerOf(a) == two->hwnd() && IsDocked(a) &&
           GetAncestor(a, GA_PARENT) != GetDesktopWindow();
  })) << "PropContainerWnd "
      << ContainerProgram::ContainerOf(a) << ", container " << two->hwnd();
  EXPECT_EQ(GetWindowLongPtrW(a, GWL_STYLE) & kFrameStyles, 0);
  EXPECT_TRUE(IsDocked(b));
}

TEST_F(DragDropTest, ATabDroppedOnTheEmptyDesktopOpensANewContainerThere) {
  ContainerWindow* c = NewContainer(40, 40, 560, 380);
  ASSERT_NE(c, nullptr);
  const HWND a = W(0), b = W(1);
  ASSERT_TRUE(Dock(c, a));
  ASSERT_TRUE(Dock(c, b));
  RECT before{};
  GetWindowRect(c->hwnd(), &before);

  ASSERT_TRUE(BeginTabDrag(c, 1));
  EXPECT_TRUE(PumpUntil([&] { return DragOverContainer(); })) << "the drag starts over its strip";
  POINT from = pointer_;
  const POINT desktop{760, 560};
  ASSERT_TRUE(Glide(from, desktop, 10));
  // Off every container: the drag helper has it now.
  EXPECT_TRUE(PumpUntil([&] { return !DragOverContainer(); }));
  ASSERT_TRUE(Drop());

  ASSERT_TRUE(PumpUntil([&] { return Containers().size() == 2u; }));
  ContainerWindow* torn = Containers().back();
  EXPECT_EQ(Order(torn), std::vector<HWND>{b});
  EXPECT_EQ(Order(c), std::vector<HWND>{a});
  EXPECT_EQ(Locks(torn, b), Bit(DockLock::Vfo));
  EXPECT_TRUE(PumpUntil([&] {
    return ContainerProgram::ContainerOf(b) == torn->hwnd() && IsDocked(b) &&
           IsWindowVisible(torn->hwnd());
  }));
  RECT placed{};
  GetWindowRect(torn->hwnd(), &placed);
  EXPECT_EQ(placed.left, desktop.x);
  EXPECT_EQ(placed.top, desktop.y);
  EXPECT_EQ(placed.right - placed.left, before.right - before.left) << "the same size";
  EXPECT_EQ(placed.bottom - placed.top, before.bottom - before.top);
}

TEST_F(DragDropTest, EscapeDuringATabDragLeavesEverythingAsItWas) {
  ContainerWindow* one = nullptr;
  ContainerWindow* two = nullptr;
  const HWND a = W(0), b = W(1), g = W(2);
  ASSERT_TRUE(SideBySide(one, two));

  ASSERT_TRUE(BeginTabDrag(one, 0));
  ASSERT_TRUE(GlideOntoFirstTabOf(two));
  ASSERT_TRUE(PumpUntil([&] { return Mark(two) == 1; }));
  PressEscape();
  EXPECT_TRUE(PumpUntil([&] { return !Dragging(); }, kBound)) << "Esc ends the drag";
  // Let go afterwards, over the other strip: that is no drop any more.
  Button(pointer_, false);
  vm::test::PumpFor(300);

  EXPECT_EQ(Order(one), (std::vector<HWND>{a, b}));
  EXPECT_EQ(Order(two), std::vector<HWND>{g});
  EXPECT_EQ(Active(one), 0);
  EXPECT_EQ(Locks(one, a), Bit(DockLock::Vfo));
  EXPECT_EQ(Mark(one), -1);
  EXPECT_EQ(Mark(two), -1);
  EXPECT_EQ(Containers().size(), 2u);
  EXPECT_EQ(ContainerProgram::ContainerOf(a), one->hwnd());
  EXPECT_TRUE(IsDocked(a));
  EXPECT_TRUE(IsDocked(g));
}

// The docked window hangs just as its tab is dragged: the drag starts without
// waiting for the window's picture, the containers keep answering, and the
// drop onto another container, which needs the window's answer, either
// completes (the window answered again by then) or is refused: either way
// the window is docked in exactly one container, with its own lock only.
TEST_F(DragDropTest, ADockedWindowThatHangsWhenItsDragStartsHoldsNothingUp) {
  ContainerWindow* one = nullptr;
  ContainerWindow* two = nullptr;
  const HWND a = W(0), b = W(1), g = W(2);
  ASSERT_TRUE(SideBySide(one, two));
  const std::size_t ended = explorer_->HangsEnded(a);
  ASSERT_TRUE(explorer_->Hang(a, 3000));

  const ULONGLONG start = GetTickCount64();
  ASSERT_TRUE(BeginTabDrag(one, 0));
  std::printf("the drag of the hung window's tab began %llu ms after the press\n",
              GetTickCount64() - start);
  EXPECT_EQ(explorer_->HangsEnded(a), ended) << "began only once the window answered again";
  // Both containers answer in the middle of the drag, the window still hung.
  DWORD_PTR answer = 0;
  for (ContainerWindow* c : {one, two}) {
    const ULONGLONG asked = GetTickCount64();
    EXPECT_NE(SendMessageTimeoutW(c->hwnd(), WM_NULL, 0, 0, SMTO_NORMAL, kBound, &answer), 0u);
    std::printf("a container answered in %llu ms during the drag\n", GetTickCount64() - asked);
  }
  ASSERT_TRUE(GlideOntoFirstTabOf(two));
  ASSERT_TRUE(PumpUntil([&] { return Mark(two) == 1; }, kBound));
  ASSERT_TRUE(Drop());

  const bool moved = Order(two) == std::vector<HWND>{g, a};
  std::printf("the drop %s\n", moved ? "completed" : "was refused");
  if (moved) {
    EXPECT_EQ(Order(one), std::vector<HWND>{b});
    EXPECT_EQ(Locks(two, a), Bit(DockLock::Vfo));
  } else {
    EXPECT_EQ(Order(one), (std::vector<HWND>{a, b}));
    EXPECT_EQ(Order(two), std::vector<HWND>{g});
    EXPECT_EQ(Locks(one, a), Bit(DockLock::Vfo));
  }
  ContainerWindow* holder = moved ? two : one;
  // Once it answers again it is docked where it is, and only there.
  ASSERT_TRUE(PumpUntil([&] { return explorer_->HangsEnded(a) > ended; }, kBound));
  vm::test::PumpFor(4 * vm::container::kDockRetryMs);
  EXPECT_TRUE(PumpUntil([&] { return ContainerProgram::ContainerOf(a) == holder->hwnd(); }));
  EXPECT_EQ(ui_->Get<bool>([&] { return one->HoldsWindow(a) != two->HoldsWindow(a); }), true);
  EXPECT_EQ(Containers().size(), 2u);
}

// ---------------------------------------------------------------------------
// Folders from another program

class FolderDropTest : public DragDropTest {
 protected:
  // Starts the drag source with `paths` at a place away from the containers
  // and presses it: the drag has begun once it says so.
  bool BeginFolderDrag(const std::vector<std::wstring>& paths) {
    std::wstring arguments = L"900 700";
    for (const auto& p : paths) arguments += L" \"" + p + L"\"";
    source_ = vm::test::ChildProcess(vm::test::TestPath(L"fixtures\\drag_source.exe"), arguments);
    if (!source_.started()) return false;
    HWND window = nullptr;
    if (!PumpUntil(
            [&] {
              window = FindWindowW(L"VmDragSourceFixture", nullptr);
              return window != nullptr && IsWindowVisible(window);
            },
            kBound)) {
      return false;
    }
    const POINT at{980, 760};
    if (!MoveMouse(at)) return false;
    pointer_ = at;
    Button(at, true);
    return PumpUntil([&] { return vm::test::TextOf(window) == L"dragging"; }, kBound);
  }
  void DropOnInactiveTab(const std::vector<std::wstring>& paths, int tab,
                         const std::wstring& shows);
  // The drag's outcome as the source saw it (its exit code).
  DWORD DropAndWaitForSource() {
    Button(pointer_, false);
    return source_.WaitExit(kBound);
  }

  vm::test::ChildProcess source_;
};

std::wstring MakeFolderShortcut(const std::wstring& target) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + L"vm drag folder shortcut.lnk";
  Microsoft::WRL::ComPtr<IShellLinkW> link;
  Microsoft::WRL::ComPtr<IPersistFile> file;
  if (FAILED(
          CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))) ||
      FAILED(link->SetPath(target.c_str())) || FAILED(link.As(&file)) ||
      FAILED(file->Save(path.c_str(), TRUE))) {
    return {};
  }
  return path;
}

// A folder window in each of three tabs, the last one active; a folder is
// dragged in from another program, rests on tab `tab` and is dropped there.
void FolderDropTest::DropOnInactiveTab(const std::vector<std::wstring>& paths, int tab,
                                       const std::wstring& shows) {
  ContainerWindow* c = NewContainer(40, 40, 620, 420);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Dock(c, W(0)));
  ASSERT_TRUE(Dock(c, W(1)));
  ASSERT_TRUE(Dock(c, W(2)));
  ASSERT_EQ(Active(c), 2);
  const HWND target = W(tab);
  ASSERT_TRUE(BeginFolderDrag(paths));
  ASSERT_TRUE(Glide(pointer_, TabPoint(c, tab), 10));
  const ULONGLONG arrived = GetTickCount64();
  // Resting on the tab brings it forward after a moment.
  ASSERT_TRUE(RestUntil(pointer_, [&] { return Active(c) == tab; }));
  const ULONGLONG waited = GetTickCount64() - arrived;
  std::printf("tab active %llu ms after the pointer came to rest\n", waited);
  EXPECT_GE(waited, 200u);
  // Taken: the source learns of a drop with an effect.
  const DWORD outcome = DropAndWaitForSource();
  EXPECT_TRUE(outcome < 0x100 && (outcome & DROPEFFECT_LINK) != 0) << "outcome " << outcome;
  EXPECT_TRUE(PumpUntil([&] { return vm::test::TextOf(target) == shows; }, kBound))
      << "shows \"" << vm::test::TextOf(target).c_str() << "\"";
  EXPECT_EQ(explorer_->IpcCount(target, static_cast<std::uint32_t>(IpcCommand::Navigate)), 1u);
  EXPECT_EQ(c->WindowCount(), 3u) << "opened in the tab, not as a new one";
}

std::wstring WindowsFolder(const wchar_t* below) {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  return std::wstring(windows) + below;
}

TEST_F(FolderDropTest, AFolderFromAnotherProgramOpensInTheTabItRestsOn) {
  const std::wstring system32 = WindowsFolder(L"\\system32");
  ASSERT_NE(GetFileAttributesW(system32.c_str()), INVALID_FILE_ATTRIBUTES);
  DropOnInactiveTab({system32}, 0, DisplayName(system32));
}

TEST_F(FolderDropTest, AShortcutToAFolderOpensItsTarget) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const std::wstring drivers = WindowsFolder(L"\\system32\\drivers");
  ASSERT_NE(GetFileAttributesW(drivers.c_str()), INVALID_FILE_ATTRIBUTES);
  const std::wstring shortcut = MakeFolderShortcut(drivers);
  ASSERT_FALSE(shortcut.empty());
  DropOnInactiveTab({shortcut}, 1, DisplayName(drivers));
  DeleteFileW(shortcut.c_str());
  CoUninitialize();
}

TEST_F(FolderDropTest, TwoFilesAreRefusedBesideTheTabs) {
  const std::wstring one = WindowsFolder(L"\\win.ini");
  const std::wstring two = WindowsFolder(L"\\system.ini");
  ASSERT_NE(GetFileAttributesW(one.c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_NE(GetFileAttributesW(two.c_str()), INVALID_FILE_ATTRIBUTES);

  ContainerWindow* c = NewContainer(40, 40, 620, 420);
  ASSERT_NE(c, nullptr);
  const HWND a = W(0), b = W(1);
  ASSERT_TRUE(Dock(c, a));
  ASSERT_TRUE(Dock(c, b));

  ASSERT_TRUE(BeginFolderDrag({one, two}));
  // Over a tab on the way: no effect there, but the tab still comes forward.
  ASSERT_TRUE(Glide(pointer_, TabPoint(c, 0), 10));
  EXPECT_TRUE(RestUntil(pointer_, [&] { return Active(c) == 0; }));
  ASSERT_TRUE(Glide(pointer_, FreeRowPoint(c), 4));
  ASSERT_TRUE(RestUntil(pointer_, [&] { return DragOverContainer(); }));
  EXPECT_EQ(Mark(c), -1) << "no place for a new tab is offered";
  EXPECT_EQ(DropAndWaitForSource(), static_cast<DWORD>(DROPEFFECT_NONE)) << "refused";
  vm::test::PumpFor(300);
  EXPECT_EQ(Order(c), (std::vector<HWND>{a, b}));
  EXPECT_EQ(Containers().size(), 1u);
  EXPECT_EQ(explorer_->IpcCount(a, static_cast<std::uint32_t>(IpcCommand::PrepareBuffer)), 0u);
  EXPECT_EQ(explorer_->IpcCount(b, static_cast<std::uint32_t>(IpcCommand::PrepareBuffer)), 0u);
  EXPECT_FALSE(DragOverContainer());
}

}  // namespace
