// The menu bar of an Office-like window: found among the window's
// descendants once a part subscribes, subclassed with the subscribers
// around its own procedure, let go and looked for again when it is hidden
// or leaves the window's top edge, and let go for good when the last
// subscriber goes.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "tests/extender_services/service_fixture.h"

namespace vm::test::services {
namespace {

class BarSubscriber : public framework::IOffice2007MenuBarMessageHandler {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != __uuidof(framework::IChildMessageHandler) &&
        iid != __uuidof(framework::IOffice2007MenuBarMessageHandler))
      return E_NOINTERFACE;
    *out = static_cast<framework::IOffice2007MenuBarMessageHandler*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  bool STDMETHODCALLTYPE BeforeChildMessage(HWND, framework::Message& m) noexcept override {
    if (m.Msg == kProbe) ++before;
    return false;
  }
  void STDMETHODCALLTYPE AfterChildMessage(HWND, framework::Message& m, bool) noexcept override {
    if (m.Msg == kProbe && m.Result == kOwnAnswer) ++after;
  }
  void STDMETHODCALLTYPE OnMenuBarAttached() noexcept override { ++attached; }

  std::atomic<long> refs{1};
  int before = 0;
  int after = 0;
  int attached = 0;
};

constexpr DWORD kBound = 8000;

class MenuBarTest : public ServiceTest {
 protected:
  void SetUp() override {
    // A frame without caption: the ribbon sits at the window's top edge.
    ShowWindow(top.wnd, SW_SHOWNOACTIVATE);
    ASSERT_NE(other.wnd, nullptr);
    ASSERT_NE(bar.wnd, nullptr);
    ASSERT_TRUE(Attach(top.wnd));
  }
  bool Subclassed() { return Own()->Children().HandlerCount(bar.wnd) > 0; }

  ProbeWindow top{L"vm_office_frame", nullptr, WS_POPUP, {100, 100, 500, 400}};
  ProbeWindow other{L"vm_office_other", top.wnd, WS_CHILD | WS_VISIBLE, {0, 0, 20, 20}};
  ProbeWindow bar{L"NetUIHWND", top.wnd, WS_CHILD | WS_VISIBLE, {0, 0, 400, 40}};
  BarSubscriber subscriber;
};

TEST_F(MenuBarTest, TheBarIsFoundSubclassedReleasedWhenItMovesAndLetGoWithTheLastSubscriber) {
  EXPECT_EQ(handler->GetOffice2007MenuBarWnd(), nullptr);
  handler->Office2007SubclassingSubscribe(&subscriber);
  ASSERT_TRUE(PumpUntil([&] { return subscriber.attached == 1; }, kBound));
  EXPECT_EQ(handler->GetOffice2007MenuBarWnd(), bar.wnd);
  EXPECT_TRUE(Subclassed());
  EXPECT_EQ(bar.Send(kProbe), kOwnAnswer);
  EXPECT_EQ(subscriber.before, 1);
  EXPECT_EQ(subscriber.after, 1);

  // Hidden: released at the next check, then found again once it shows.
  ShowWindow(bar.wnd, SW_HIDE);
  EXPECT_TRUE(PumpUntil([&] { return !Subclassed(); }, kBound));
  // The search sees it hidden (and takes it for the bar) but does not
  // subclass it while hidden.
  EXPECT_TRUE(PumpUntil([&] { return handler->GetOffice2007MenuBarWnd() == bar.wnd; }, kBound));
  EXPECT_FALSE(Subclassed());
  ShowWindow(bar.wnd, SW_SHOWNOACTIVATE);
  EXPECT_TRUE(PumpUntil([&] { return subscriber.attached == 2; }, kBound));
  EXPECT_TRUE(Subclassed());

  // No longer at the top edge: the full check lets it go and nothing else
  // is taken for it.
  SetWindowPos(bar.wnd, nullptr, 0, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(PumpUntil([&] { return !Subclassed(); }, kBound));
  EXPECT_TRUE(PumpUntil([&] { return handler->GetOffice2007MenuBarWnd() == nullptr; }, kBound));
  const int before = subscriber.before;
  EXPECT_EQ(bar.Send(kProbe), kOwnAnswer);
  EXPECT_EQ(subscriber.before, before);

  // Back at the top: found again; the last unsubscription lets it go.
  SetWindowPos(bar.wnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(PumpUntil([&] { return subscriber.attached == 3; }, kBound));
  handler->Office2007SubclassingUnsubscribe(&subscriber);
  EXPECT_FALSE(Subclassed());
  EXPECT_EQ(handler->GetOffice2007MenuBarWnd(), nullptr);
  EXPECT_EQ(bar.Send(kProbe), kOwnAnswer);
  EXPECT_EQ(subscriber.before, before);
  EXPECT_EQ(subscriber.refs, 1);
}

TEST_F(MenuBarTest, DetachLetsTheBarGoWithItsSubscribers) {
  handler->Office2007SubclassingSubscribe(&subscriber);
  handler->Office2007SubclassingSubscribe(&subscriber);  // twice: one unsubscription leaves one
  ASSERT_TRUE(PumpUntil([&] { return subscriber.attached == 2; }, kBound));  // told once each
  handler->Office2007SubclassingUnsubscribe(&subscriber);
  EXPECT_TRUE(Subclassed());
  Close();
  EXPECT_EQ(subscriber.refs, 1);
  const int before = subscriber.before;
  EXPECT_EQ(bar.Send(kProbe), kOwnAnswer);
  EXPECT_EQ(subscriber.before, before);
}

}  // namespace
}  // namespace vm::test::services
