// Child-window subclassing through the window extender: handlers around the
// child's own procedure in registration order before and reverse order
// after, registrations counted one by one, and the child let go when its
// last handler goes, when it is destroyed and when the extender detaches,
// always answering with its own procedure afterwards, also when someone
// subclassed it after us.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "hooklib/core/stub_pool.h"
#include "tests/extender_services/service_fixture.h"

namespace vm::test::services {
namespace {

constexpr UINT kSwallowed = WM_APP + 31;  // handlers with `swallow` answer true

std::vector<std::wstring> g_events;

// A handler the test owns (its reference count only counts).
class Handler : public framework::IChildMessageHandler {
 public:
  Handler(std::wstring name, bool swallow = false) : name_(std::move(name)), swallow_(swallow) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != __uuidof(framework::IChildMessageHandler))
      return E_NOINTERFACE;
    *out = static_cast<framework::IChildMessageHandler*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  bool STDMETHODCALLTYPE BeforeChildMessage(HWND, framework::Message& m) noexcept override {
    if (m.Msg == kProbe || m.Msg == kSwallowed) g_events.push_back(name_ + L"<");
    if (m.Msg == WM_DESTROY) g_events.push_back(name_ + L" destroy");
    return swallow_ && m.Msg == kSwallowed;
  }
  void STDMETHODCALLTYPE AfterChildMessage(HWND, framework::Message& m,
                                           bool handled) noexcept override {
    if (m.Msg == kProbe || m.Msg == kSwallowed) {
      g_events.push_back(name_ + L">" + (handled ? L"h" : L"") +
                         (m.Result == kOwnAnswer ? L"=own" : L""));
    }
  }
  long refs() const { return refs_; }

 private:
  std::wstring name_;
  bool swallow_;
  std::atomic<long> refs_{1};
};

// Someone else's subclass on top of ours, passing everything on.
struct LaterSubclass {
  static inline WNDPROC previous = nullptr;
  static inline int seen = 0;
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kProbe) ++seen;
    return CallWindowProcW(previous, w, m, wp, lp);
  }
  static void Install(HWND w) {
    seen = 0;
    previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
  }
};

class ChildSubclassTest : public ServiceTest {
 protected:
  void SetUp() override {
    g_events.clear();
    ASSERT_TRUE(Attach(top.wnd));
    ASSERT_NE(child.wnd, nullptr);
  }
  std::vector<std::wstring> Probe() {
    g_events.clear();
    EXPECT_EQ(child.Send(kProbe), kOwnAnswer);
    return g_events;
  }
  bool OwnProcedureOnly() {
    const int own = child.OwnCalls();
    return Probe().empty() && child.OwnCalls() == own + 1;
  }
  int Handlers() { return Own()->Children().HandlerCount(child.wnd); }

  ProbeWindow top;
  ProbeWindow child{L"vm_services_child", top.wnd, WS_CHILD | WS_VISIBLE, {0, 0, 50, 20}};
  Handler a{L"A"};
  Handler b{L"B"};
};

using Events = std::vector<std::wstring>;

TEST_F(ChildSubclassTest, HandlersRunBeforeInOrderAndAfterInReverseAroundTheChild) {
  handler->SubclassChildWindow(child.wnd, &a);
  handler->SubclassChildWindow(child.wnd, &a);  // twice: called twice
  handler->SubclassChildWindow(child.wnd, &b);
  handler->SubclassChildWindow(child.wnd, nullptr);
  EXPECT_TRUE(hooklib::StubPool::Instance().IsStub(
      reinterpret_cast<void*>(GetWindowLongPtrW(child.wnd, GWLP_WNDPROC))));
  const int own = child.OwnCalls();
  EXPECT_EQ(Probe(), (Events{L"A<", L"A<", L"B<", L"B>=own", L"A>=own", L"A>=own"}));
  EXPECT_EQ(child.OwnCalls(), own + 1);

  // Unsubclassing a handler drops its last registration only.
  struct Step {
    framework::IChildMessageHandler* drop;
    int left;
    Events seen;
  } steps[] = {{&a, 2, {L"A<", L"B<", L"B>=own", L"A>=own"}},
               {&b, 1, {L"A<", L"A>=own"}},
               {&b, 1, {L"A<", L"A>=own"}},  // not registered: nothing changes
               {&a, 0, {}}};
  for (const Step& step : steps) {
    handler->UnsubclassChildWindow(child.wnd, step.drop);
    EXPECT_EQ(Handlers(), step.left);
    EXPECT_EQ(Probe(), step.seen);
  }
  EXPECT_EQ(Own()->Children().ChildCount(), 0);
  EXPECT_TRUE(OwnProcedureOnly());
  EXPECT_EQ(a.refs(), 1);
  EXPECT_EQ(b.refs(), 1);
}

TEST_F(ChildSubclassTest, AHandledMessageSkipsTheChildsProcedureAndAfterHearsSo) {
  Handler swallower{L"S", true};
  handler->SubclassChildWindow(child.wnd, &a);
  handler->SubclassChildWindow(child.wnd, &swallower);
  const int own = child.OwnCalls();
  g_events.clear();
  child.Send(kSwallowed);
  EXPECT_EQ(g_events, (Events{L"A<", L"S<", L"S>h", L"A>h"}));
  EXPECT_EQ(child.OwnCalls(), own);
  handler->UnsubclassChildWindow(child.wnd, nullptr);  // null: all of them at once
  EXPECT_EQ(Own()->Children().ChildCount(), 0);
  EXPECT_EQ(swallower.refs(), 1);
}

TEST_F(ChildSubclassTest, ADestroyedChildIsReleasedAfterEveryHandlerSawItsDestroy) {
  handler->SubclassChildWindow(child.wnd, &a);
  handler->SubclassChildWindow(child.wnd, &b);
  g_events.clear();
  DestroyWindow(child.wnd);
  EXPECT_EQ(g_events, (Events{L"A destroy", L"B destroy"}));
  EXPECT_EQ(Own()->Children().ChildCount(), 0);
  EXPECT_EQ(a.refs(), 1);
  EXPECT_EQ(b.refs(), 1);
}

TEST_F(ChildSubclassTest, DetachReleasesTheChildWhichAnswersWithItsOwnProcedure) {
  const auto own_proc = GetWindowLongPtrW(child.wnd, GWLP_WNDPROC);
  handler->SubclassChildWindow(child.wnd, &a);
  void* stub = reinterpret_cast<void*>(GetWindowLongPtrW(child.wnd, GWLP_WNDPROC));
  ASSERT_NE(reinterpret_cast<LONG_PTR>(stub), own_proc);
  Close();
  EXPECT_EQ(a.refs(), 1);
  EXPECT_TRUE(hooklib::StubPool::Instance().IsForwarder(stub));
  EXPECT_TRUE(OwnProcedureOnly());
}

TEST_F(ChildSubclassTest, ASubclassAfterOursKeepsItsChainWhenWeLetGoAndWhenWeComeBack) {
  handler->SubclassChildWindow(child.wnd, &a);
  LaterSubclass::Install(child.wnd);
  EXPECT_EQ(Probe(), (Events{L"A<", L"A>=own"}));
  EXPECT_EQ(LaterSubclass::seen, 1);

  handler->UnsubclassChildWindow(child.wnd, &a);
  EXPECT_TRUE(OwnProcedureOnly());
  EXPECT_EQ(LaterSubclass::seen, 2);  // theirs still on top, ours passes on below it
  EXPECT_EQ(GetWindowLongPtrW(child.wnd, GWLP_WNDPROC),
            reinterpret_cast<LONG_PTR>(&LaterSubclass::Proc));

  // Subclassing again takes our stub below theirs back.
  handler->SubclassChildWindow(child.wnd, &b);
  EXPECT_EQ(Probe(), (Events{L"B<", L"B>=own"}));
  EXPECT_EQ(LaterSubclass::seen, 3);
  EXPECT_EQ(GetWindowLongPtrW(child.wnd, GWLP_WNDPROC),
            reinterpret_cast<LONG_PTR>(&LaterSubclass::Proc));
  Close();
  EXPECT_TRUE(OwnProcedureOnly());
  EXPECT_EQ(LaterSubclass::seen, 4);
}

// A handler that waits for another thread of the process which needs the
// subclasser (a message sent across threads, a window of that thread being
// subclassed): no lock of the subclasser is held while a handler or the
// child's own procedure runs, or the two threads would wait for each other.
class WaitsForAnotherThread : public Handler {
 public:
  explicit WaitsForAnotherThread(std::function<void()> other) : Handler(L"W"), other_(other) {}
  bool STDMETHODCALLTYPE BeforeChildMessage(HWND w, framework::Message& m) noexcept override {
    if (m.Msg == kProbe) {
      std::thread thread([done = done_, other = other_] {
        other();
        done->store(true);
      });
      const ULONGLONG end = GetTickCount64() + 3000;
      while (!done_->load() && GetTickCount64() < end) Sleep(5);
      answered_in_time = done_->load();
      // A thread still waiting for the lock gets it once the message has
      // gone through; joining it here would wait for ever.
      if (answered_in_time) {
        thread.join();
      } else {
        thread.detach();
      }
    }
    return Handler::BeforeChildMessage(w, m);
  }
  // The other thread finished (also one that finished late).
  bool Finished() const { return done_->load(); }
  bool answered_in_time = false;

 private:
  std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> other_;
};

TEST_F(ChildSubclassTest, NoLockIsHeldWhileAHandlerRuns) {
  int seen_by_other = -1;
  WaitsForAnotherThread waiter([&] { seen_by_other = Own()->Children().HandlerCount(child.wnd); });
  handler->SubclassChildWindow(child.wnd, &waiter);
  // The wait is in the handler, so the probe comes back either way; a lock
  // held through the handler shows as a wait that never ended in time.
  EXPECT_EQ(Probe(), (Events{L"W<", L"W>=own"}));
  EXPECT_TRUE(waiter.answered_in_time) << "the other thread waited for the subclasser's lock";
  ASSERT_TRUE(PumpUntil([&] { return waiter.Finished(); }, 5000));
  EXPECT_EQ(seen_by_other, 1);
  handler->UnsubclassChildWindow(child.wnd, &waiter);
}

}  // namespace
}  // namespace vm::test::services
