// The hook procedures, the per-thread hook list and the trampolines, with the
// library's code linked into this test program and fakes in place of the
// rule dispatcher, the extenders and the application.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "common/names.h"
#include "common/shared_names.h"
#include "common/srw_lock.h"
#include "common/window_text.h"
#include "hooklib/core/hook_frame.h"
#include "hooklib/core/hook_procedures.h"
#include "hooklib/core/library.h"
#include "hooklib/core/library_state.h"
#include "hooklib/core/published_objects.h"
#include "hooklib/core/stub_pool.h"
#include "hooklib/core/thread_hooks.h"
#include "hooklib/core/window_hook.h"
#include "tests/hooklib/test_support.h"
#include "tests/support/library_environment.h"

namespace vm::hooklib {
namespace {

using Microsoft::WRL::ComPtr;
using test::FakeUnknown;
using test::PumpUntil;

constexpr UINT kProbe = WM_APP + 11;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::LibraryEnvironment([] {
  ASSERT_NE(CurrentThreadHooks(), nullptr);
  ASSERT_TRUE(TrampolinesActive());
}));

UINT Service() { return Names().service; }

// ---- Fakes ---------------------------------------------------------------------------

struct FakeExtender : FakeUnknown<ExtenderHooks> {
  bool answer = false;
  int before = 0;
  int after = 0;
  int resets = 0;
  UINT last_before = 0;
  UINT last_after = 0;
  bool last_before_handled = false;
  bool BeforeMessage(WindowMessage& m) noexcept override {
    ++before;
    last_before = m.Msg;
    return answer;
  }
  void AfterMessage(WindowMessage& m, bool handled) noexcept override {
    ++after;
    last_after = m.Msg;
    last_before_handled = handled;
  }
  void ResetHook() noexcept override { ++resets; }
};

struct FakeProcessHook : FakeUnknown<ProcessHook> {
  bool active = true;
  bool has_params = false;
  DWORD error_to_leave = 0;
  std::vector<std::pair<HWND, ExtensionReason>> registered;
  std::vector<std::pair<HWND, int>> unregistered;
  std::vector<std::pair<HWND, UINT>> captions;
  std::vector<HWND> visible_checks;
  std::vector<HWND> rechecks;
  std::map<HWND, FakeExtender*> extenders;

  bool IsActive() noexcept override { return active; }
  void RegisterWindow(HWND w, ExtensionReason r) noexcept override {
    registered.emplace_back(w, r);
    if (error_to_leave != 0) SetLastError(error_to_leave);
  }
  void UnregisterWindow(HWND w, int kind) noexcept override { unregistered.emplace_back(w, kind); }
  void CheckVisibleWindow(HWND w, bool) noexcept override { visible_checks.push_back(w); }
  bool IsWindowExtended(HWND w) noexcept override { return extenders.count(w) != 0; }
  ComPtr<ExtenderHooks> GetWindowExtender(HWND w) noexcept override {
    auto it = extenders.find(w);
    return it == extenders.end() ? nullptr : ComPtr<ExtenderHooks>(it->second);
  }
  void OnCaptionChanged(HWND w, UINT msg, LPARAM) noexcept override {
    captions.emplace_back(w, msg);
    if (error_to_leave != 0) SetLastError(error_to_leave);
  }
  bool WindowIsUnbinding(HWND) noexcept override { return false; }
  bool HasWindowParams(HWND) noexcept override { return has_params; }
  void RecheckWindow(HWND w, bool) noexcept override { rechecks.push_back(w); }

  int CaptionsFor(HWND w) const {
    int n = 0;
    for (const auto& c : captions) n += c.first == w;
    return n;
  }
  int RegistrationsOf(HWND w) const {
    int n = 0;
    for (const auto& r : registered) n += r.first == w;
    return n;
  }
};

struct FakeApplication : FakeUnknown<ApplicationHooks> {
  bool unloading = false;
  std::vector<DWORD> wanted_events{EVENT_OBJECT_NAMECHANGE};
  std::function<void()> on_first_query;
  void Init() noexcept override {}
  void Done() noexcept override {}
  bool IsUnloading() noexcept override { return unloading; }
  void OnReloading() noexcept override { unloading = false; }
  HWND GetMainCenterWindow() noexcept override { return nullptr; }
  bool NeedWinEventHook(DWORD event) noexcept override {
    if (auto f = std::exchange(on_first_query, nullptr)) f();
    return std::find(wanted_events.begin(), wanted_events.end(), event) != wanted_events.end();
  }
};

// Publish a fake for the duration of a test.
class ProcessHookScope {
 public:
  explicit ProcessHookScope(FakeProcessHook& hook) { SetProcessHook(&hook); }
  ~ProcessHookScope() { SetProcessHook(nullptr); }
};
class ApplicationScope {
 public:
  explicit ApplicationScope(FakeApplication& app) { SetApplication(&app); }
  ~ApplicationScope() { SetApplication(nullptr); }
};

// ---- Windows and probes ------------------------------------------------------------------

std::vector<UINT>* g_received = nullptr;  // messages seen by TestProc, when recording

LRESULT CALLBACK TestProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (g_received != nullptr && (m == WM_NULL || m >= WM_APP || m == WM_LBUTTONUP)) {
    g_received->push_back(m);
  }
  return DefWindowProcW(w, m, wp, lp);
}

HWND MakeWindow(const wchar_t* class_name = L"vm_hooks_test_window",
                DWORD style = WS_OVERLAPPEDWINDOW, DWORD ex_style = 0, HWND parent = nullptr) {
  WNDCLASSW wc{};
  if (!GetClassInfoW(GetModuleHandleW(nullptr), class_name, &wc)) {
    wc.lpfnWndProc = &TestProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    RegisterClassW(&wc);
  }
  return CreateWindowExW(ex_style, class_name, L"", style, 0, 0, 100, 100, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// Probes installed before the library's per-thread hooks are called after
// them: they see the call depth the library's procedure holds while it
// passes the call on, and the last error it passes on.
thread_local long t_depth_before = -1;
thread_local long t_depth_after = -1;
thread_local DWORD t_error_seen = 0;

LRESULT CALLBACK ProbeBefore(int code, WPARAM wp, LPARAM lp) {
  const auto* cwp = reinterpret_cast<const CWPSTRUCT*>(lp);
  if (code >= 0 && cwp != nullptr && (cwp->message == kProbe || cwp->message == Service())) {
    t_error_seen = GetLastError();
    t_depth_before = CurrentCallDepth();
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

LRESULT CALLBACK ProbeAfter(int code, WPARAM wp, LPARAM lp) {
  const auto* ret = reinterpret_cast<const CWPRETSTRUCT*>(lp);
  if (code >= 0 && ret != nullptr && ret->message == kProbe) t_depth_after = CurrentCallDepth();
  return CallNextHookEx(nullptr, code, wp, lp);
}

class Probes {
 public:
  Probes()
      : before_(SetWindowsHookExW(WH_CALLWNDPROC, &ProbeBefore, nullptr, GetCurrentThreadId())),
        after_(SetWindowsHookExW(WH_CALLWNDPROCRET, &ProbeAfter, nullptr, GetCurrentThreadId())) {}
  ~Probes() {
    UnhookWindowsHookEx(before_);
    UnhookWindowsHookEx(after_);
  }
  // Depth the probes saw for one probe message, minus the depth outside.
  std::pair<long, long> Send(HWND w) {
    t_depth_before = t_depth_after = -1;
    const long outside = CurrentCallDepth();
    SendMessageW(w, kProbe, 0, 0);
    return {t_depth_before - outside, t_depth_after - outside};
  }

 private:
  HHOOK before_;
  HHOOK after_;
};

std::vector<HWND> UnhookWindowsOf(DWORD thread_id) {
  std::vector<HWND> found;
  HWND w = nullptr;
  while ((w = FindWindowExW(HWND_MESSAGE, w, L"vfo_LocalUnhookWnd", nullptr)) != nullptr) {
    if (GetWindowThreadProcessId(w, nullptr) == thread_id) found.push_back(w);
  }
  return found;
}

// ---- Per-thread hooks and trampolines ---------------------------------------------------------

TEST(ThreadHooks, TrampolinesCallTheLibraryAndPassStraightOnWhileUnloading) {
  HWND w = MakeWindow();
  Probes probes;
  EXPECT_EQ(probes.Send(w), std::make_pair(0L, 0L));
  ThreadHookList& list = *CurrentThreadHooks();
  const DWORD tid = GetCurrentThreadId();
  ASSERT_TRUE(list.HookThread(tid));
  const ThreadHookRecord record = list.Find(tid);
  EXPECT_NE(record.window_hooks[0], nullptr);
  EXPECT_NE(record.window_hooks[1], nullptr);
  EXPECT_EQ(probes.Send(w), std::make_pair(1L, 1L));  // through both trampolines

  SetTrampolinesActive(false);  // the application reports unloading
  EXPECT_FALSE(TrampolinesActive());
  EXPECT_EQ(probes.Send(w), std::make_pair(0L, 0L));
  SetTrampolinesActive(true);  // reloaded
  EXPECT_EQ(probes.Send(w), std::make_pair(1L, 1L));

  // Through the trampolines the hooks reach the dispatcher.
  FakeProcessHook hook;
  {
    ProcessHookScope scope(hook);
    SetWindowTextW(w, L"caption");
    EXPECT_EQ(hook.CaptionsFor(w), 1);
    SendMessageW(w, Service(), service::kCheckCandidate, 0);
    EXPECT_EQ(hook.RegistrationsOf(w), 1);
    SetTrampolinesActive(false);
    SetWindowTextW(w, L"caption 2");
    SendMessageW(w, Service(), service::kCheckCandidate, 0);
    EXPECT_EQ(hook.CaptionsFor(w), 1);
    EXPECT_EQ(hook.RegistrationsOf(w), 1);
    SetTrampolinesActive(true);
  }

  list.UnhookThread(tid);
  EXPECT_FALSE(list.IsHooked(tid));
  EXPECT_EQ(probes.Send(w), std::make_pair(0L, 0L));
  DestroyWindow(w);
}

TEST(ThreadHooks, TheNextHookSeesTheCallersLastError) {
  HWND w = MakeWindow();
  Probes probes;
  FakeProcessHook hook;
  hook.error_to_leave = ERROR_ACCESS_DENIED;  // the dispatcher leaves an error behind
  ProcessHookScope scope(hook);
  auto send = [&] {
    SetLastError(1234);
    SendMessageW(w, Service(), service::kCheckCandidate, 0);
    return t_error_seen;
  };
  const DWORD without_library = send();
  ASSERT_TRUE(CurrentThreadHooks()->HookThread(GetCurrentThreadId()));
  EXPECT_EQ(send(), without_library);
  EXPECT_GE(hook.RegistrationsOf(w), 1);
  CurrentThreadHooks()->UnhookThread(GetCurrentThreadId());
  DestroyWindow(w);
}

TEST(ThreadHooks, HookingAHookedThreadAgainInstallsNothing) {
  ThreadHookList& list = *CurrentThreadHooks();
  const DWORD tid = GetCurrentThreadId();
  ASSERT_TRUE(list.HookThread(tid));
  const ThreadHookRecord first = list.Find(tid);
  const std::size_t count = list.Count();
  EXPECT_TRUE(list.HookThread(tid));
  EXPECT_EQ(list.Count(), count);
  EXPECT_EQ(list.Find(tid).window_hooks, first.window_hooks);
  list.UnhookThread(tid);
}

TEST(ThreadHooks, ANestedHookOfTheSameThreadLeavesOneSetOfHooks) {
  HWND w = MakeWindow();
  Probes probes;
  FakeProcessHook hook;
  FakeApplication app;
  ThreadHookList& list = *CurrentThreadHooks();
  const DWORD tid = GetCurrentThreadId();
  // A hook call while the first HookThread installs hooks hooks the thread again.
  bool nested_result = false;
  app.on_first_query = [&] { nested_result = list.HookThread(tid); };
  ProcessHookScope hook_scope(hook);
  ApplicationScope app_scope(app);
  EXPECT_TRUE(list.HookThread(tid));
  EXPECT_TRUE(nested_result);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(probes.Send(w), std::make_pair(1L, 1L));  // one trampoline pair, not two
  EXPECT_EQ(UnhookWindowsOf(tid).size(), 1u);
  EXPECT_EQ(UnhookWindowsOf(tid).front(), list.Find(tid).unhook_wnd);
  // One WinEvent hook for name changes: the dispatcher hears of it once.
  NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, w, OBJID_WINDOW, CHILDID_SELF);
  PumpUntil([&] { return hook.CaptionsFor(w) >= 1; }, 2000);
  PumpUntil([] { return false; }, 100);  // a duplicate would arrive meanwhile
  EXPECT_EQ(hook.CaptionsFor(w), 1);

  list.UnhookThread(tid);  // own thread: everything goes at once
  EXPECT_TRUE(UnhookWindowsOf(tid).empty());
  NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, w, OBJID_WINDOW, CHILDID_SELF);
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(hook.CaptionsFor(w), 1);
  DestroyWindow(w);
}

// The shell hook of a thread, as the library's own hooks a thread: each
// window made on the thread is heard of, and the thread is hooked from there.
ThreadHookList* g_shell_list = nullptr;
std::vector<std::wstring>* g_shell_created = nullptr;

LRESULT CALLBACK HookingShellHook(int code, WPARAM wp, LPARAM lp) {
  if (code == HSHELL_WINDOWCREATED && g_shell_list != nullptr) {
    g_shell_created->push_back(WindowClassName(reinterpret_cast<HWND>(wp)));
    g_shell_list->HookThread(GetCurrentThreadId());
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

TEST(ThreadHooks, AThreadWhoseShellHookHearsOfTheUnhookWindowIsHookedOnce) {
  FakeApplication app;  // wants a WinEvent hook: the thread gets an unhook window
  ApplicationScope app_scope(app);
  ThreadHookList& list = *CurrentThreadHooks();
  const DWORD tid = GetCurrentThreadId();
  std::vector<std::wstring> created;
  g_shell_list = &list;
  g_shell_created = &created;
  HHOOK shell = SetWindowsHookExW(WH_SHELL, &HookingShellHook, nullptr, tid);
  ASSERT_NE(shell, nullptr);
  // Wine calls the shell hook for the message-only unhook window too; each
  // nested call that hooked the thread again made one more, until Wine
  // stopped the recursion 25 levels deep.
  EXPECT_TRUE(list.HookThread(tid));
  UnhookWindowsHookEx(shell);
  g_shell_list = nullptr;
  g_shell_created = nullptr;

  const auto unhook_windows_made =
      std::count(created.begin(), created.end(), L"vfo_LocalUnhookWnd");
  EXPECT_LE(unhook_windows_made, 1);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(UnhookWindowsOf(tid).size(), 1u);
  list.UnhookThread(tid);
  EXPECT_TRUE(UnhookWindowsOf(tid).empty());
}

TEST(ThreadHooks, UnhookingFromAnotherThreadFinishesOnTheOwningThread) {
  FakeProcessHook hook;
  FakeApplication app;
  ProcessHookScope hook_scope(hook);
  ApplicationScope app_scope(app);
  ThreadHookList& list = *CurrentThreadHooks();

  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE pump = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD owner = 0;
  HWND owner_window = nullptr;
  std::pair<long, long> depth_after_unhook{-1, -1};
  std::thread t([&] {
    owner = GetCurrentThreadId();
    owner_window = MakeWindow();
    Probes probes;
    list.HookThread(owner);
    SetEvent(ready);
    WaitForSingleObject(pump, 10000);
    // Serve the unhook request, then check what is left.
    PumpUntil([&] { return WaitForSingleObject(quit, 0) == WAIT_OBJECT_0; }, 10000);
    depth_after_unhook = probes.Send(owner_window);
    DestroyWindow(owner_window);
  });
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  const ThreadHookRecord record = list.Find(owner);
  ASSERT_NE(record.unhook_wnd, nullptr);
  ASSERT_NE(record.win_event_hooks[4], nullptr);
  const long depth = CurrentCallDepth();

  list.UnhookThread(owner);
  EXPECT_FALSE(list.IsHooked(owner));
  // The request waits for the owner, counted as a call in flight.
  EXPECT_EQ(CurrentCallDepth(), depth + 1);
  EXPECT_TRUE(IsWindow(record.unhook_wnd));

  SetEvent(pump);
  EXPECT_TRUE(
      PumpUntil([&] { return !IsWindow(record.unhook_wnd) && CurrentCallDepth() == depth; }));
  SetEvent(quit);
  t.join();
  EXPECT_EQ(depth_after_unhook, std::make_pair(0L, 0L));
  for (HANDLE h : {ready, pump, quit}) CloseHandle(h);
}

TEST(ThreadHooks, AnEndedThreadsRecordIsOnlyZeroed) {
  ThreadHookList& list = *CurrentThreadHooks();
  DWORD ended = 0;
  std::thread t([&] {
    ended = GetCurrentThreadId();
    list.HookThread(ended);
  });
  t.join();
  ThreadHookRecord record = list.Find(ended);
  ASSERT_EQ(record.thread_id, ended);
  RemoveThreadHooks(record);
  EXPECT_EQ(record.thread_id, 0u);
  EXPECT_EQ(record.window_hooks[0], nullptr);
  list.UnhookThread(ended);
  EXPECT_FALSE(list.IsHooked(ended));
}

// ---- Message hook -------------------------------------------------------------------------------

class MessageHookScope {
 public:
  MessageHookScope()
      : hook_(SetWindowsHookExW(WH_GETMESSAGE, &MessageHookProc, nullptr, GetCurrentThreadId())) {}
  ~MessageHookScope() { UnhookWindowsHookEx(hook_); }

 private:
  HHOOK hook_;
};

TEST(MessageHook, CaptureServicesActOnTheReceivingThreadAndTheTargetGetsANullMessage) {
  std::vector<UINT> received;
  g_received = &received;
  MessageHookScope message_hook;
  HWND target = MakeWindow();
  HWND capture = MakeWindow();
  PostMessageW(target, Service(), service::kSetCapture, reinterpret_cast<LPARAM>(capture));
  EXPECT_TRUE(PumpUntil([&] { return GetCapture() == capture; }, 2000));
  PostMessageW(target, Service(), service::kReleaseCapture, 0);
  EXPECT_TRUE(PumpUntil([&] { return GetCapture() == nullptr; }, 2000));
  EXPECT_EQ(std::count(received.begin(), received.end(), Service()), 0);
  EXPECT_GE(std::count(received.begin(), received.end(), static_cast<UINT>(WM_NULL)), 2);
  g_received = nullptr;
  DestroyWindow(target);
  DestroyWindow(capture);
}

TEST(MessageHook, CaptureIsNeverSetForAWindowOfAnotherThreadOrProcessOrForNoWindow) {
  MessageHookScope message_hook;
  HWND target = MakeWindow();
  HWND own = MakeWindow();
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND other_thread_window = nullptr;
  std::thread t([&] {
    other_thread_window = MakeWindow();
    SetEvent(ready);
    PumpUntil([&] { return WaitForSingleObject(quit, 0) == WAIT_OBJECT_0; }, 10000);
    DestroyWindow(other_thread_window);
  });
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  HWND dead = MakeWindow();
  DestroyWindow(dead);
  for (HWND foreign :
       {other_thread_window, GetDesktopWindow(), dead, reinterpret_cast<HWND>(0xDEADBEEF)}) {
    PostMessageW(target, Service(), service::kSetCapture, reinterpret_cast<LPARAM>(foreign));
  }
  // A capture request for a window of this thread, after the others, still works.
  PostMessageW(target, Service(), service::kSetCapture, reinterpret_cast<LPARAM>(own));
  EXPECT_TRUE(PumpUntil([&] { return GetCapture() == own; }, 2000));
  ReleaseCapture();
  // Only the foreign requests: the capture stays with nobody.
  for (HWND foreign : {other_thread_window, GetDesktopWindow()}) {
    PostMessageW(target, Service(), service::kSetCapture, reinterpret_cast<LPARAM>(foreign));
  }
  PostMessageW(target, WM_APP + 40, 0, 0);
  std::vector<UINT> received;
  g_received = &received;
  PumpUntil([&] { return std::count(received.begin(), received.end(), WM_APP + 40u) > 0; }, 2000);
  g_received = nullptr;
  EXPECT_EQ(GetCapture(), nullptr);
  SetEvent(quit);
  t.join();
  for (HANDLE h : {ready, quit}) CloseHandle(h);
  DestroyWindow(target);
  DestroyWindow(own);
}

TEST(MessageHook, AFreeRequestForAStubInUseOrFromAnotherThreadFreesNothing) {
  MessageHookScope message_hook;
  ThreadHookList& list = *CurrentThreadHooks();
  ASSERT_TRUE(list.HookThread(GetCurrentThreadId()));
  struct Answerer {
    WindowHook* hook = nullptr;
    int calls = 0;
    void WndProc(HWND window, WindowMessage& m) noexcept {
      if (m.Msg == kProbe) {
        ++calls;
        m.Result = 2000;
        return;
      }
      hook->CallOldProc(window, m);
    }
  } answerer;
  HWND w = MakeWindow();
  auto subclass = std::make_unique<WindowHook>(w, MakeStubMethod<&Answerer::WndProc>(&answerer));
  answerer.hook = subclass.get();
  void* live = subclass->Stub();
  ASSERT_NE(live, nullptr);
  const std::size_t free = StubPool::Instance().FreeCount();
  // What any process can post to any thread or window of this one.
  PostThreadMessageW(GetCurrentThreadId(), Service(), service::kFreeStub,
                     reinterpret_cast<LPARAM>(live));
  PostMessageW(w, Service(), service::kFreeStub, reinterpret_cast<LPARAM>(live));
  PostMessageW(w, WM_APP + 41, 0, 0);
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(StubPool::Instance().FreeCount(), free);
  EXPECT_EQ(SendMessageW(w, kProbe, 0, 0), 2000);
  EXPECT_EQ(answerer.calls, 1);

  // A window released and destroyed on another thread queues its stub there;
  // asking for it on this thread (before that thread does) frees nothing.
  HANDLE destroyed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  void* queued = nullptr;
  std::size_t queued_free = 0;  // free stubs once the other thread has queued its request
  std::size_t taken_free = 0;   // ... and once it has taken it
  std::thread t([&] {
    MessageHookScope own_message_hook;
    ASSERT_TRUE(list.HookThread(GetCurrentThreadId()));
    HWND other = MakeWindow();
    Answerer passer;
    auto hook = std::make_unique<WindowHook>(other, MakeStubMethod<&Answerer::WndProc>(&passer));
    passer.hook = hook.get();
    queued = hook->Stub();
    hook.reset();          // released: the stub stays as a pass-through
    DestroyWindow(other);  // queues the stub's release on this thread's queue
    queued_free = StubPool::Instance().FreeCount();
    SetEvent(destroyed);
    WaitForSingleObject(quit, 10000);
    // Now this thread takes its own request.
    PumpUntil([&] { return StubPool::Instance().FreeCount() == queued_free + 1; }, 2000);
    taken_free = StubPool::Instance().FreeCount();
    list.UnhookThread(GetCurrentThreadId());
  });
  ASSERT_EQ(WaitForSingleObject(destroyed, 10000), WAIT_OBJECT_0);
  PostThreadMessageW(GetCurrentThreadId(), Service(), service::kFreeStub,
                     reinterpret_cast<LPARAM>(queued));
  PostMessageW(w, WM_APP + 41, 0, 0);
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(StubPool::Instance().FreeCount(), queued_free);
  SetEvent(quit);
  t.join();
  EXPECT_EQ(taken_free, queued_free + 1);  // freed by its own thread
  for (HANDLE h : {destroyed, quit}) CloseHandle(h);
  // The library's own request for the live stub, once its window is gone, is served.
  subclass.reset();
  const std::size_t before_destroy = StubPool::Instance().FreeCount();
  DestroyWindow(w);
  EXPECT_TRUE(
      PumpUntil([&] { return StubPool::Instance().FreeCount() == before_destroy + 1; }, 2000));
  EXPECT_EQ(StubPool::Instance().FreeListHead(), live);
  list.UnhookThread(GetCurrentThreadId());
}

TEST(MessageHook, DeferredCheckOffersACandidateAndLeavesMessageOnlyWindowsAlone) {
  FakeProcessHook hook;
  ProcessHookScope scope(hook);
  std::vector<UINT> received;
  g_received = &received;
  MessageHookScope message_hook;
  HWND top = MakeWindow();
  HWND message_only = MakeWindow(L"vm_hooks_test_window", 0, 0, HWND_MESSAGE);
  PostMessageW(top, Service(), service::kDeferredCheck, 0);
  PostMessageW(message_only, Service(), service::kDeferredCheck, 0);
  PumpUntil([&] { return false; }, 200);
  EXPECT_EQ(hook.RegistrationsOf(top), 1);
  EXPECT_EQ(hook.RegistrationsOf(message_only), 0);
  // Only the message-only window's check reached a window procedure, unchanged.
  EXPECT_EQ(std::count(received.begin(), received.end(), Service()), 1);
  g_received = nullptr;
  DestroyWindow(top);
  DestroyWindow(message_only);
}

TEST(MessageHook, ANoninvasiveWindowsExtenderSeesEachRemovedMessageBeforeAndAfter) {
  FakeProcessHook hook;
  FakeExtender extender;
  ProcessHookScope scope(hook);
  std::vector<UINT> received;
  g_received = &received;
  MessageHookScope message_hook;
  HWND w = MakeWindow();
  hook.extenders[w] = &extender;
  SetPropW(w, MAKEINTATOM(Names().noninvasive), reinterpret_cast<HANDLE>(1));

  extender.answer = true;  // the extender handles it: the window gets WM_NULL
  PostMessageW(w, WM_APP + 3, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return extender.after == 1; }, 2000));
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(extender.before, 1);
  EXPECT_EQ(extender.after, 1);  // exactly one after-notification
  EXPECT_EQ(extender.last_before, static_cast<UINT>(WM_APP + 3));
  EXPECT_EQ(extender.last_after, static_cast<UINT>(WM_APP + 3));
  EXPECT_TRUE(extender.last_before_handled);
  EXPECT_EQ(std::count(received.begin(), received.end(), static_cast<UINT>(WM_APP + 3)), 0);

  extender.answer = false;
  PostMessageW(w, WM_APP + 4, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return extender.after == 2; }, 2000));
  EXPECT_FALSE(extender.last_before_handled);
  EXPECT_EQ(std::count(received.begin(), received.end(), static_cast<UINT>(WM_APP + 4)), 1);

  // An after-notification this process did not post is not taken for a block.
  const int after = extender.after;
  PostMessageW(w, Service(), service::kAfterMessage, 0x12345678);
  PostMessageW(w, Service(), service::kAfterMessage, reinterpret_cast<LPARAM>(&extender));
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(extender.after, after);
  RemovePropW(w, MAKEINTATOM(Names().noninvasive));
  g_received = nullptr;
  DestroyWindow(w);
}

TEST(MessageHook, AHandledButtonUpOnAChildOfAnExtendedWindowReleasesCaptureAndNeverReachesIt) {
  FakeProcessHook hook;
  FakeExtender extender;
  extender.answer = true;
  ProcessHookScope scope(hook);
  MessageHookScope message_hook;
  HWND top = MakeWindow();
  HWND child = MakeWindow(L"vm_hooks_test_child", WS_CHILD | WS_VISIBLE, 0, top);
  hook.extenders[top] = &extender;
  std::vector<UINT> received;
  g_received = &received;
  SetCapture(child);
  PostMessageW(child, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_TRUE(PumpUntil([&] { return extender.before == 1; }, 2000));
  EXPECT_EQ(extender.last_before, static_cast<UINT>(WM_LBUTTONUP));
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(std::count(received.begin(), received.end(), static_cast<UINT>(WM_LBUTTONUP)), 0);
  g_received = nullptr;
  DestroyWindow(top);
}

TEST(MessageHook, AReleasedWindowsStubIsFreedAfterTheWindowIsDestroyed) {
  MessageHookScope message_hook;
  ThreadHookList& list = *CurrentThreadHooks();
  ASSERT_TRUE(list.HookThread(GetCurrentThreadId()));
  HWND w = MakeWindow();
  struct Passer {
    WindowHook* hook = nullptr;
    void WndProc(HWND window, WindowMessage& m) noexcept { hook->CallOldProc(window, m); }
  } passer;
  auto subclass = std::make_unique<WindowHook>(w, MakeStubMethod<&Passer::WndProc>(&passer));
  passer.hook = subclass.get();
  void* stub = subclass->Stub();
  subclass.reset();  // released: the window keeps the stub as a pass-through
  ASSERT_EQ(GetPropW(w, ObjectInstanceProp()), stub);
  const std::size_t free = StubPool::Instance().FreeCount();
  DestroyWindow(w);
  EXPECT_TRUE(PumpUntil([&] { return StubPool::Instance().FreeCount() == free + 1; }, 2000));
  EXPECT_EQ(StubPool::Instance().FreeListHead(), stub);
  list.UnhookThread(GetCurrentThreadId());
}

// ---- Window tests and candidates
// ----------------------------------------------------------------------

TEST(Candidates, WhichWindowsQualify) {
  HWND top = MakeWindow();
  HWND child = MakeWindow(L"vm_hooks_test_child", WS_CHILD, 0, top);
  HWND mdi_like = MakeWindow(L"vm_hooks_test_child", WS_CHILD | WS_CAPTION, 0, top);
  HWND tool_top = MakeWindow(L"vm_hooks_test_window", WS_POPUP, WS_EX_TOOLWINDOW);
  HWND tool_child = MakeWindow(L"vm_hooks_test_child", WS_CHILD, WS_EX_TOOLWINDOW, top);
  HWND messenger = MakeWindow(names::kMessengerClientClass);
  EXPECT_TRUE(IsWindowCandidate(top));
  EXPECT_FALSE(IsWindowCandidate(child));
  EXPECT_TRUE(IsWindowCandidate(mdi_like));
  EXPECT_TRUE(IsWindowCandidate(tool_top));
  EXPECT_FALSE(IsWindowCandidate(tool_child));
  EXPECT_FALSE(IsWindowCandidate(messenger));
  EXPECT_FALSE(IsWindowCandidate(nullptr));
  EXPECT_FALSE(IsWindowCandidate(reinterpret_cast<HWND>(0xDEAD)));
  for (HWND w : {messenger, tool_top, top}) DestroyWindow(w);
}

int Band3(HWND) noexcept { return 3; }
int Band4(HWND) noexcept { return 4; }

TEST(Candidates, OfferedOnlyToAnActiveDispatcherAndNeverForIgnoredClassesOrBands) {
  FakeProcessHook hook;
  ProcessHookScope scope(hook);
  HWND w = MakeWindow();
  HWND worker = MakeWindow(L"WorkerW");
  ProcessWindowCandidate(w, ExtensionReason::Default, 0, false);
  EXPECT_EQ(hook.RegistrationsOf(w), 1);
  EXPECT_TRUE(hook.visible_checks.empty());
  hook.has_params = true;
  ProcessWindowCandidate(w, ExtensionReason::Default, 0, true);
  EXPECT_EQ(hook.visible_checks.size(), 1u);
  ProcessWindowCandidate(worker, ExtensionReason::Default, 0, false);
  EXPECT_EQ(hook.RegistrationsOf(worker), 0);
  // An extended window is offered again only for a caption change.
  FakeExtender extender;
  hook.extenders[w] = &extender;
  ProcessWindowCandidate(w, ExtensionReason::Default, 0, false);
  EXPECT_EQ(hook.RegistrationsOf(w), 2);
  ProcessWindowCandidate(w, ExtensionReason::CaptionChanged, 0, false);
  EXPECT_EQ(hook.RegistrationsOf(w), 3);
  hook.extenders.clear();
  if (CurrentWindowsVersion().win8_or_later) {
    SetWindowBandQuery(&Band3);
    ProcessWindowCandidate(w, ExtensionReason::Default, 0, false);
    EXPECT_EQ(hook.RegistrationsOf(w), 3);
    SetWindowBandQuery(&Band4);
    ProcessWindowCandidate(w, ExtensionReason::Default, 0, false);
    EXPECT_EQ(hook.RegistrationsOf(w), 4);
    SetWindowBandQuery(nullptr);
  }
  hook.active = false;
  ProcessWindowCandidate(w, ExtensionReason::Default, 0, false);
  EXPECT_EQ(hook.RegistrationsOf(w), CurrentWindowsVersion().win8_or_later ? 4 : 3);
  DestroyWindow(w);
  DestroyWindow(worker);
}

// ---- Hostile input
// ---------------------------------------------------------------------------------------

TEST(HostileInput, NoHookProcedureLetsBadParametersThrough) {
  FakeProcessHook hook;
  FakeExtender extender;
  FakeApplication app;
  ProcessHookScope hook_scope(hook);
  ApplicationScope app_scope(app);
  HWND live = MakeWindow();
  HWND dead = MakeWindow();
  DestroyWindow(dead);
  hook.extenders[live] = &extender;
  hook.extenders[dead] = &extender;
  SetPropW(live, MAKEINTATOM(Names().noninvasive), reinterpret_cast<HANDLE>(1));
  SetPropW(live, ObjectInstanceProp(), reinterpret_cast<HANDLE>(0x1000));  // not a stub
  const HWND bad = reinterpret_cast<HWND>(0xDEADBEEF);
  const UINT service = Service();
  const std::size_t free = StubPool::Instance().FreeCount();

  const HWND windows[] = {nullptr, bad, dead, live, GetDesktopWindow(), HWND_MESSAGE};
  const UINT messages[] = {WM_NULL,
                           WM_QUIT,
                           WM_NCDESTROY,
                           WM_SETTEXT,
                           WM_WINDOWPOSCHANGING,
                           WM_WINDOWPOSCHANGED,
                           WM_LBUTTONUP,
                           WM_NCLBUTTONDOWN,
                           WM_INPUT,
                           WM_HOTKEY,
                           0xC123,
                           0xFFFF,
                           service};
  const WPARAM wparams[] = {
      0, 1, 2, 3, 6, 10, 15, 19, 24, 30, 33, 34, 65, 66, 67, 999, static_cast<WPARAM>(-1)};
  const LPARAM lparams[] = {
      0, 1, 0x1000, static_cast<LPARAM>(0xDEADBEEF), -1, reinterpret_cast<LPARAM>(bad)};
  for (HWND w : windows) {
    for (UINT m : messages) {
      for (WPARAM wp : wparams) {
        for (LPARAM lp : lparams) {
          // Window positions arrive with a real WINDOWPOS.
          WINDOWPOS pos{};
          const LPARAM checked_lp = (m == WM_WINDOWPOSCHANGING || m == WM_WINDOWPOSCHANGED)
                                        ? reinterpret_cast<LPARAM>(&pos)
                                        : lp;
          for (int code : {HC_ACTION, -1}) {
            MSG msg{w, m, wp, lp, 0, {}};
            MessageHookProc(code, PM_REMOVE, reinterpret_cast<LPARAM>(&msg));
            msg = MSG{w, m, wp, lp, 0, {}};
            MessageHookProc(code, PM_NOREMOVE, reinterpret_cast<LPARAM>(&msg));
            CWPSTRUCT cwp{checked_lp, wp, m, w};
            CallWndProcHook(code, 0, reinterpret_cast<LPARAM>(&cwp));
            CWPRETSTRUCT ret{static_cast<LRESULT>(lp), checked_lp, wp, m, w};
            CallWndProcRetHook(code, 0, reinterpret_cast<LPARAM>(&ret));
          }
        }
      }
      WinEventProc(nullptr, m, w, 0, 0, 0, 0);
      WinEventProc(nullptr, EVENT_OBJECT_NAMECHANGE, w, OBJID_WINDOW, CHILDID_SELF, 0, 0);
      WinEventProc(nullptr, EVENT_OBJECT_DESTROY, w, OBJID_WINDOW, CHILDID_SELF, 0, 0);
      WinEventProc(nullptr, EVENT_OBJECT_SHOW, w, OBJID_CLIENT, 5, 0, 0);
      for (int code : {HSHELL_WINDOWCREATED, HSHELL_REDRAW, HSHELL_WINDOWDESTROYED, 0, -1, 1000}) {
        ShellHookProc(code, reinterpret_cast<WPARAM>(w), 0);
      }
    }
  }
  // Null record pointers.
  for (int code : {HC_ACTION, -1}) {
    MessageHookProc(code, PM_REMOVE, 0);
    CallWndProcHook(code, 0, 0);
    CallWndProcRetHook(code, 0, 0);
  }
  PumpUntil([] { return false; }, 200);               // whatever was posted meanwhile
  EXPECT_EQ(StubPool::Instance().FreeCount(), free);  // no foreign address was freed
  EXPECT_TRUE(IsWindow(live));
  RemovePropW(live, ObjectInstanceProp());
  RemovePropW(live, MAKEINTATOM(Names().noninvasive));
  DestroyWindow(live);
  ReleaseCapture();
}

TEST(HostileInput, ForeignUnhookRequestsAreRefused) {
  FakeApplication app;
  ApplicationScope app_scope(app);
  ThreadHookList& list = *CurrentThreadHooks();
  ASSERT_TRUE(list.HookThread(GetCurrentThreadId()));
  HWND unhook_window = list.Find(GetCurrentThreadId()).unhook_wnd;
  ASSERT_NE(unhook_window, nullptr);
  const long depth = CurrentCallDepth();
  EXPECT_NE(SendMessageA(unhook_window, Service(), service::kUnhookThread, 0x12345678), 1);
  ThreadHookRecord forged = list.Find(GetCurrentThreadId());
  EXPECT_NE(SendMessageA(unhook_window, Service(), service::kUnhookThread,
                         reinterpret_cast<LPARAM>(&forged)),
            1);
  EXPECT_EQ(CurrentCallDepth(), depth);
  EXPECT_TRUE(list.IsHooked(GetCurrentThreadId()));
  EXPECT_TRUE(IsWindow(unhook_window));
  list.UnhookThread(GetCurrentThreadId());
  EXPECT_FALSE(IsWindow(unhook_window));
}

// ---- Published objects read by the hooks while their owners replace them ---------------

std::atomic<int> g_late_calls{0};

// A published object that counts every call made on it after its last
// reference went, and every reference taken then.
template <typename Interface>
class CheckedUnknown : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    if (released_.load()) ++g_late_calls;
    return ++refs_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --refs_;
    if (left == 0) released_.store(true);
    return left;
  }
  bool released() const { return released_.load(); }

 protected:
  void Check() const {
    if (released_.load()) ++g_late_calls;
  }

 private:
  std::atomic<long> refs_{1};
  std::atomic<bool> released_{false};
};

struct CheckedApplication : CheckedUnknown<ApplicationHooks> {
  void Init() noexcept override { Check(); }
  void Done() noexcept override { Check(); }
  bool IsUnloading() noexcept override {
    Check();
    return false;
  }
  void OnReloading() noexcept override { Check(); }
  HWND GetMainCenterWindow() noexcept override {
    Check();
    return nullptr;
  }
  bool NeedWinEventHook(DWORD) noexcept override {
    Check();
    return false;
  }
};

struct CheckedDispatcher : CheckedUnknown<ProcessHook> {
  bool IsActive() noexcept override {
    Check();
    return true;
  }
  void RegisterWindow(HWND, ExtensionReason) noexcept override { Check(); }
  void UnregisterWindow(HWND, int) noexcept override { Check(); }
  void CheckVisibleWindow(HWND, bool) noexcept override { Check(); }
  bool IsWindowExtended(HWND) noexcept override {
    Check();
    return false;
  }
  ComPtr<ExtenderHooks> GetWindowExtender(HWND) noexcept override {
    Check();
    return nullptr;
  }
  void OnCaptionChanged(HWND, UINT, LPARAM) noexcept override { Check(); }
  bool WindowIsUnbinding(HWND) noexcept override {
    Check();
    return false;
  }
  bool HasWindowParams(HWND) noexcept override {
    Check();
    return false;
  }
  void RecheckWindow(HWND, bool) noexcept override { Check(); }
};

// The hooks of other threads read the published objects without a reference
// of their own on their common path; an owner that replaces or withdraws an
// object must still never leave them with a released one, and must release
// it once they are done.
TEST(PublishedObjects, HooksOnOtherThreadsNeverUseAnObjectItsOwnerLetGo) {
  HWND top = MakeWindow();
  HWND child = MakeWindow(L"vm_hooks_test_child", WS_CHILD, 0, top);
  g_late_calls = 0;
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        MSG msg{child, WM_MOUSEMOVE, 0, 0, 0, {}};
        HookFrame frame(DpiSwitch::WhenNeeded);
        MessageHookWork(frame, HC_ACTION, PM_REMOVE, &msg);
        if (ComPtr<ApplicationHooks> app = GetApplication()) app->IsUnloading();
        if (ComPtr<ProcessHook> hook = GetProcessHook()) hook->GetWindowExtender(child);
        ++reads;
      }
    });
  }
  std::vector<std::unique_ptr<CheckedApplication>> apps;
  std::vector<std::unique_ptr<CheckedDispatcher>> hooks;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reads.load() == 0 && std::chrono::steady_clock::now() < deadline) Sleep(0);
  // Swap for as long as the readers take to read many times over, whatever
  // the machine's load lets them do meanwhile.
  const long reads_before = reads.load();
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int i = 0; (i < 1000 || reads.load() - reads_before < 300000) &&
                  std::chrono::steady_clock::now() < deadline;
       ++i) {
    // Each new object's only reference is the published one.
    CheckedApplication* app = apps.emplace_back(std::make_unique<CheckedApplication>()).get();
    SetApplication(app);
    app->Release();
    CheckedDispatcher* hook = hooks.emplace_back(std::make_unique<CheckedDispatcher>()).get();
    SetProcessHook(hook);
    hook->Release();
    if (i % 2 == 0) {
      SetProcessHook(nullptr);  // withdrawn, or replaced by the next round's
      SetApplication(nullptr);
    }
  }
  SetProcessHook(nullptr);
  SetApplication(nullptr);
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(g_late_calls.load(), 0);
  int unreleased = 0;
  for (const auto& a : apps) unreleased += !a->released();
  for (const auto& h : hooks) unreleased += !h->released();
  EXPECT_EQ(unreleased, 0);
  DestroyWindow(top);
}

// ---- Cost of the message hook
// -------------------------------------------------------------------------------

double NanosecondsPerCall(const std::function<void()>& body, int calls) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) body();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() / calls;
}

TEST(Benchmark, MessageHookForAnOrdinaryMessageOfANonCandidateWindow) {
  HWND top = MakeWindow();
  HWND child = MakeWindow(L"vm_hooks_test_child", WS_CHILD, 0, top);
  ASSERT_FALSE(IsWindowCandidate(child));
  // The library's part of a message hook call: everything but the final
  // CallNextHookEx, which under Wine asks the server for the next hook on
  // every call and is timed on its own. Best of several rounds, as the
  // machine is shared.
  auto library_part = [&] {
    MSG msg{child, WM_MOUSEMOVE, 0, MAKELPARAM(3, 4), 0, {}};
    HookFrame frame(DpiSwitch::WhenNeeded);
    MessageHookWork(frame, HC_ACTION, PM_REMOVE, &msg);
    frame.RestoreLastError();
  };
  auto call_next = [&] {
    MSG msg{child, WM_MOUSEMOVE, 0, MAKELPARAM(3, 4), 0, {}};
    CallNextHookEx(nullptr, HC_ACTION, PM_REMOVE, reinterpret_cast<LPARAM>(&msg));
  };
  auto best_of = [](const std::function<void()>& body, int calls) {
    double best = 1e300;
    for (int round = 0; round < 10; ++round) best = std::min(best, NanosecondsPerCall(body, calls));
    return best;
  };
  const double own_ns = best_of(library_part, 100000);
  double with_dispatcher_ns = 0;
  {
    FakeProcessHook dispatcher;
    ProcessHookScope scope(dispatcher);
    with_dispatcher_ns = best_of(library_part, 100000);
  }
  const double next_ns = best_of(call_next, 5000);
  // The same through a real WH_GETMESSAGE hook of this thread: post and
  // remove one message, with and without the library's hook.
  auto post_and_peek = [&] {
    PostMessageW(child, WM_APP + 20, 0, 0);
    MSG msg;
    PeekMessageW(&msg, child, WM_APP + 20, WM_APP + 20, PM_REMOVE);
  };
  const double plain_ns = best_of(post_and_peek, 2000);
  double hooked_ns = 0;
  {
    MessageHookScope message_hook;
    hooked_ns = best_of(post_and_peek, 2000);
  }
  std::printf(
      "[ BENCHMARK ] message hook, ordinary message of a non-candidate window (goal <= 100 ns):\n"
      "[ BENCHMARK ]   library's own part %.1f ns per call, %.1f ns with a rule dispatcher "
      "present\n"
      "[ BENCHMARK ]   plus CallNextHookEx, %.1f ns per call under Wine\n"
      "[ BENCHMARK ]   post + peek of one message: %.1f ns without, %.1f ns with the hook "
      "installed\n",
      own_ns, with_dispatcher_ns, next_ns, plain_ns, hooked_ns);
  DestroyWindow(top);
}

// A messenger client that is running and whose threads are others than this one.
struct IdleMessenger : FakeUnknown<MessengerHooks> {
  bool NeedRestart() noexcept override { return false; }
  void Restart() noexcept override {}
  int GetState() noexcept override { return 0; }
  DWORD GetClientThreadId() noexcept override { return 1; }
  DWORD GetServerThreadId() noexcept override { return 2; }
  void ResumeClientThread() noexcept override {}
  void SetWindowProcess(HWND) noexcept override {}
  void Done() noexcept override {}
};

// Where the time of the message hook goes, one part at a time, with an
// application, a messenger client and a dispatcher published as in a real
// host process: the frame, the reads of the published objects, and the
// system calls the path may make, each timed alone.
TEST(Benchmark, MessageHookPartsOneByOne) {
  HWND top = MakeWindow();
  HWND child = MakeWindow(L"vm_hooks_test_child", WS_CHILD, 0, top);
  FakeApplication app;
  IdleMessenger messenger;
  FakeProcessHook dispatcher;
  ApplicationScope app_scope(app);
  SetMessenger(&messenger);
  ProcessHookScope hook_scope(dispatcher);
  SRWLOCK lock = SRWLOCK_INIT;
  volatile LONG counter = 0;
  using SetContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto set_context = reinterpret_cast<SetContextFn>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext"));
  struct Part {
    const char* name;
    std::function<void()> body;
  };
  const Part parts[] = {
      {"whole library part, all three published",
       [&] {
         MSG msg{child, WM_MOUSEMOVE, 0, MAKELPARAM(3, 4), 0, {}};
         HookFrame frame(DpiSwitch::WhenNeeded);
         MessageHookWork(frame, HC_ACTION, PM_REMOVE, &msg);
         frame.RestoreLastError();
       }},
      {"frame alone (last error, call depth)",
       [&] {
         HookFrame frame(DpiSwitch::WhenNeeded);
         frame.RestoreLastError();
       }},
      {"frame with the DPI switch engaged",
       [&] {
         HookFrame frame(DpiSwitch::Now);
         frame.RestoreLastError();
       }},
      {"SetThreadDpiAwarenessContext twice",
       [&] {
         if (set_context) set_context(set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE));
       }},
      {"start check, process flags, service message test",
       [&] {
         volatile bool b = EnsureLibraryStarted() && !CurrentProcessFlags().library_idle &&
                           Names().service != WM_MOUSEMOVE && CurrentHookModes().get_message_only;
         (void)b;
       }},
      {"ApplicationUnloading()",
       [&] {
         volatile bool b = ApplicationUnloading();
         (void)b;
       }},
      {"GetMessenger() and its thread ids",
       [&] {
         ComPtr<MessengerHooks> m = GetMessenger();
         volatile DWORD id = m ? m->GetClientThreadId() + m->GetServerThreadId() : 0;
         (void)id;
       }},
      {"GetProcessHook() and the extender lookup",
       [&] {
         ComPtr<ProcessHook> h = GetProcessHook();
         volatile bool b = h && h->GetWindowExtender(child);
         (void)b;
       }},
      {"thread hook list lookup (Explorer only)",
       [&] {
         volatile bool b = CurrentThreadHooks()->IsHooked(GetCurrentThreadId());
         (void)b;
       }},
      {"a read scope of the published objects",
       [&] {
         PublishedObjects published;
         volatile bool b = published.Application() != nullptr;
         (void)b;
       }},
      {"shared SRW lock taken and left", [&] { SharedLock taken(lock); }},
      {"interlocked increment and decrement",
       [&] {
         InterlockedIncrement(&counter);
         InterlockedDecrement(&counter);
       }},
      {"GetLastError and SetLastError", [&] { SetLastError(GetLastError()); }},
  };
  std::printf("[ BENCHMARK ] message hook, its parts one by one (best of 10 rounds):\n");
  for (const Part& part : parts) {
    double best = 1e300;
    for (int round = 0; round < 10; ++round)
      best = std::min(best, NanosecondsPerCall(part.body, 100000));
    std::printf("[ BENCHMARK ]   %-50s %7.1f ns\n", part.name, best);
  }
  SetMessenger(nullptr);
  DestroyWindow(top);
}

}  // namespace
}  // namespace vm::hooklib
