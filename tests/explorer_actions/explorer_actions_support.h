// What the Explorer action tests share: the library started in this
// process, folder windows of any class with their own procedure, a stand-in
// for the container program's main window and for a container window, an
// extender owner that closes the way the rule dispatcher does (with its
// unregister kind), and a toolbox double.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/names.h"
#include "common/shared_names.h"
#include "hooklib/actions/block_visibility_action.h"
#include "hooklib/actions/dock_requests.h"
#include "hooklib/actions/foliant_action.h"
#include "hooklib/app/embedded_application.h"
#include "hooklib/core/library.h"
#include "hooklib/framework/class_registry.h"
#include "hooklib/framework/detach_kind.h"
#include "hooklib/framework/param_text.h"
#include "hooklib/framework/window_extender.h"
#include "tests/support/extender_life.h"
#include "tests/support/library_environment.h"
#include "tests/support/message_pump.h"

namespace vm::test {

using framework::ComPtr;
using framework::IWindowExtender;

inline std::function<void()> ExplorerActionClasses() {
  return [] {
    ASSERT_TRUE(framework::EnsureWindowExtenderClass());
    hooklib::RegisterActionClasses(hooklib::LibraryActionClasses());
    ASSERT_NE(framework::FindItemClass(framework::kBlockVisibilityActionClassName), nullptr);
    ASSERT_NE(framework::FindItemClass(framework::kFoliantActionClassName), nullptr);
  };
}

// The toolbox double: "path" reads `path`, a set records the value and
// answers `set_result` (a toolbox answers false when the folder was not opened).
struct ToolboxState {
  std::wstring path = L"C:\\Folder\\Sub";
  bool set_result = true;
  std::vector<std::wstring> set_values;
};
inline ToolboxState g_toolbox;
inline constexpr wchar_t kTestToolboxClass[] = L"TESTPATHTOOLBOX";

class TestToolbox : public framework::AbstractSlave<framework::IToolbox> {
 public:
  bool STDMETHODCALLTYPE IsProperWindow(HWND) noexcept override { return true; }
  void STDMETHODCALLTYPE AttachWindow() noexcept override { attached_ = true; }
  void STDMETHODCALLTYPE DetachWindow() noexcept override { attached_ = false; }
  bool STDMETHODCALLTYPE IsAttached() noexcept override { return attached_; }
  ComPtr<framework::IPublisher> STDMETHODCALLTYPE GetPublisher() noexcept override {
    return nullptr;
  }
  framework::Variant STDMETHODCALLTYPE
  GetWindowParamDefault(std::wstring_view name, const framework::Variant& def) noexcept override {
    if (name == L"path") return framework::Variant{g_toolbox.path};
    return def;
  }
  bool STDMETHODCALLTYPE SetWindowParam(std::wstring_view name,
                                        const framework::Variant& value) noexcept override {
    if (name != L"path") return false;
    g_toolbox.set_values.push_back(framework::VariantToString(value));
    return g_toolbox.set_result;
  }

 private:
  bool attached_ = false;
};

// Closes an extender as the rule dispatcher does, with the kind it gives.
class Owner : public framework::AbstractItem<framework::IWindowExtenderOwner> {
 public:
  void STDMETHODCALLTYPE OnClose(IWindowExtender* e, int kind) noexcept override {
    framework::DetachKindScope why(kind);
    vm::test::CloseExtender(e);
  }
};

// A top-level window of a chosen class whose own procedure counts what
// reaches it; WM_CLOSE is only counted, so that closing tests keep it.
struct FolderWindow {
  struct Seen {
    int f11_down = 0;
    int a_down = 0;
    int exit_size_move = 0;
    int close = 0;
    int sys_close = 0;
    int position_changing = 0;
  };
  static inline std::map<HWND, Seen> seen;
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
      case WM_KEYDOWN:
        if (wp == VK_F11) ++seen[w].f11_down;
        if (wp == 'A') ++seen[w].a_down;
        break;
      case WM_EXITSIZEMOVE:
        ++seen[w].exit_size_move;
        break;
      case WM_CLOSE:
        ++seen[w].close;
        return 0;
      case WM_SYSCOMMAND:
        if ((wp & 0xFFF0) == SC_CLOSE) {
          ++seen[w].sys_close;
          return 0;
        }
        break;
      case WM_WINDOWPOSCHANGING:
        ++seen[w].position_changing;
        break;
      default:
        break;
    }
    return DefWindowProcW(w, m, wp, lp);
  }
  explicit FolderWindow(const wchar_t* class_name = L"vm_folder_window", bool visible = false,
                        RECT rect = {40, 40, 440, 340}, HWND owner = nullptr) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassW(&wc);
    wnd =
        CreateWindowExW(0, class_name, L"folder", WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0),
                        rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, owner,
                        nullptr, wc.hInstance, nullptr);
    seen[wnd] = {};
  }
  ~FolderWindow() {
    if (IsWindow(wnd)) DestroyWindow(wnd);
  }
  FolderWindow(const FolderWindow&) = delete;
  FolderWindow& operator=(const FolderWindow&) = delete;
  HWND Child(const wchar_t* class_name, const wchar_t* title = L"") const {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    RegisterClassW(&wc);
    return CreateWindowExW(0, class_name, title, WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, wnd, nullptr,
                           wc.hInstance, nullptr);
  }
  Seen& Counts() const { return seen[wnd]; }
  HWND wnd = nullptr;
};

// A window of this process standing in for one of the container program's:
// its main window (class and empty title as the program's) records the dock
// requests, a container window records its commands.
struct StandIn {
  struct Request {
    UINT msg;
    WPARAM wparam;
    LPARAM lparam;
  };
  static inline std::map<HWND, std::vector<Request>> received;
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == names::WM_TC_DOCKWINDOW || m == names::WM_TC_UNDOCKWINDOW || m == WM_COMMAND) {
      received[w].push_back({m, wp, lp});
      return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
  }
  explicit StandIn(const wchar_t* class_name, DWORD style = WS_POPUP, RECT rect = {}) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    RegisterClassW(&wc);
    wnd = CreateWindowExW(0, class_name, L"", style, rect.left, rect.top, rect.right - rect.left,
                          rect.bottom - rect.top, nullptr, nullptr, wc.hInstance, nullptr);
    received[wnd].clear();
  }
  ~StandIn() {
    if (IsWindow(wnd)) DestroyWindow(wnd);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  std::vector<Request> Of(UINT msg) const {
    std::vector<Request> out;
    for (const Request& r : received[wnd])
      if (r.msg == msg) out.push_back(r);
    return out;
  }
  HWND wnd = nullptr;
};

class ActionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& e : extenders_) {
      if (e) owner_->OnClose(e.Get(), 0);
    }
    extenders_.clear();
    // No start thread of one test may post into the next.
    PumpUntil([] { return actions::RunningDockStarts() == 0; }, 20000);
  }
  // Creates, initialises, binds and attaches an extender as the dispatcher does.
  ComPtr<IWindowExtender> Attach(HWND wnd, const std::wstring& params) {
    ComPtr<IWindowExtender> extender = vm::test::AttachExtender(wnd, params, owner_.Get());
    if (!extender) return nullptr;
    extenders_.push_back(extender);
    return extender;
  }
  void Close(const ComPtr<IWindowExtender>& extender, int kind = 0) {
    for (auto& e : extenders_) {
      if (e.Get() == extender.Get()) e.Reset();
    }
    owner_->OnClose(extender.Get(), kind);
  }
  template <class T>
  static T* ActionOf(const ComPtr<IWindowExtender>& extender, const wchar_t* name) {
    ComPtr<framework::IWindowPartOwner> parts;
    if (!extender || FAILED(extender.As(&parts))) return nullptr;
    ComPtr<framework::IAction> action =
        parts->GetActions()->GetItems(framework::Variant{std::wstring(name)});
    return dynamic_cast<T*>(action.Get());
  }
  static actions::BlockVisibilityAction* Block(const ComPtr<IWindowExtender>& e) {
    return ActionOf<actions::BlockVisibilityAction>(e, L"BlockVisibility");
  }
  static actions::FoliantAction* Foliant(const ComPtr<IWindowExtender>& e) {
    return ActionOf<actions::FoliantAction>(e, L"Foliant");
  }
  static std::wstring FoliantRule(const std::wstring& command_line) {
    return L"action=FOLIANTACTION{\\name=Foliant\\path=" +
           framework::Utf16ToHex<wchar_t>(std::wstring_view(command_line)) + L"}";
  }
  static std::wstring BlockRule(const std::wstring& extra = L"\\blocking=-1") {
    return L"action=BLOCKVISIBILITYACTION{\\name=BlockVisibility" + extra + L"}";
  }
  static LRESULT Ipc(HWND wnd, names::IpcCommand code, LPARAM lparam = 0) {
    return SendMessageW(wnd, Names().container_ipc, static_cast<WPARAM>(code), lparam);
  }

  ComPtr<Owner> owner_ = framework::MakeCom<Owner>();
  std::vector<ComPtr<IWindowExtender>> extenders_;
};

inline bool RegisterTestToolbox() {
  static const bool ok = framework::RegisterItemClass<TestToolbox>(kTestToolboxClass);
  return ok;
}

}  // namespace vm::test
