#pragma once
// The Explorer-to-container action: asks the tab container program to dock
// the folder window it is attached to (starting the program when needed),
// and while the window lives in a tab adapts Explorer to it: answers the
// container's commands, keeps frame parts out that make no sense in a tab,
// swallows F11, hands the container's shortcuts to the container, and
// corrects which window Explorer's modules take for their top-level window.
// Per window everything runs on the window's thread.
#include <windows.h>

#include <memory>
#include <string>

#include "common/container_protocol.h"
#include "hooklib/framework/action.h"

namespace vm::framework {
class ExtenderTimer;
}

namespace vm::actions {

inline constexpr UINT kBandDeferMs = 50;
// The "close tab" command of Explorer's tab window, closed as the frame instead.
inline constexpr WORD kShellTabCloseCommand = 0xA021;
// The message pre-filter slot of the action.
inline constexpr int kFoliantFilterSlot = 2;

class FoliantAction : public framework::MessageHandlerAction,
                      public framework::IChildMessageHandler {
 public:
  VM_DECLARE_UNKNOWN

  void SetParam(std::wstring_view name, const framework::Variant& value) override;
  void STDMETHODCALLTYPE Bind() noexcept override;
  void STDMETHODCALLTYPE Unbind() noexcept override;
  void STDMETHODCALLTYPE AttachWindow() noexcept override;
  void STDMETHODCALLTYPE DetachWindow() noexcept override;
  bool STDMETHODCALLTYPE BeforeMessage(framework::Message& message) noexcept override;
  void STDMETHODCALLTYPE AfterMessage(framework::Message& message,
                                      bool before_handled) noexcept override;
  bool STDMETHODCALLTYPE BeforeChildMessage(HWND wnd,
                                            framework::Message& message) noexcept override;
  void STDMETHODCALLTYPE AfterChildMessage(HWND wnd, framework::Message& message,
                                           bool before_handled) noexcept override;

  std::wstring RuntimeClassName() const override { return L"TFoliantAction"; }
  const framework::ItemClass* ClassReference() const noexcept override;
  void* FindInterface(REFIID riid) noexcept override;

  // Inspection (tests).
  const std::wstring& ContainerCommandLine() const noexcept { return container_path_; }
  bool StylesLocked() const noexcept { return styles_locked_; }
  bool WaitingForBand() const noexcept;
  HWND AddressBarWnd() const noexcept { return address_bar_; }
  HWND StatusBarWnd() const noexcept { return status_bar_; }
  HWND ShellTabWnd() const noexcept { return shell_tab_; }
  HWND FrameGripperWnd() const noexcept { return frame_gripper_; }
  bool KeyboardHooked() const noexcept { return keyboard_hook_ != nullptr; }

 protected:
  void InitOperations() override {}

 private:
  bool DeferForBand(HWND wnd) noexcept;
  void FindBandChild(HWND wnd, HWND band) noexcept;
  LRESULT HandleIpc(HWND wnd, WPARAM code, LPARAM lparam) noexcept;
  void CopyPlacement(HWND wnd) noexcept;
  void Subclass(HWND child) noexcept;
  void Unsubclass(HWND child) noexcept;
  framework::ComPtr<framework::IToolbox> Toolbox() const noexcept;

  std::wstring container_path_;
  HWND wnd_ = nullptr;  // while attached
  HWND address_bar_ = nullptr;
  HWND shell_tab_ = nullptr;
  HHOOK keyboard_hook_ = nullptr;
  framework::ComPtr<framework::IToolbox> toolbox_;
  std::unique_ptr<protocol::PathBuffer> buffer_;
  HWND status_bar_ = nullptr;
  HWND frame_gripper_ = nullptr;
  bool styles_locked_ = false;
  framework::ExtenderTimer* defer_timer_ = nullptr;  // owned by the extender
};

// The keyboard hook every attached action puts on its window's thread.
LRESULT CALLBACK FoliantKeyboardHook(int code, WPARAM wparam, LPARAM lparam) noexcept;

// The message pre-filter of slot 2 (consumed: true).
bool FoliantMessageFilter(void* user_data, MSG* message) noexcept;

// Attached actions of the process (the process-wide patches live while it is not 0).
int AttachedFoliantActions() noexcept;

// The class entry of the library's action list.
const framework::ItemClass* FoliantActionClass() noexcept;

}  // namespace vm::actions
