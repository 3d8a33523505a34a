#pragma once
// The block-visibility action: keeps a new folder window from being shown
// while "blocking" is in effect, records what it held back in the window's
// block-state property, and undoes exactly that in its one operation,
// "UNBLOCKVISIBILITY": from its 200 ms timer, from the container (through
// the Explorer action) or from any caller. Everything runs on the window's
// thread.
#include <windows.h>

#include <cstdint>

#include "hooklib/framework/action.h"

namespace vm::framework {
class ExtenderTimer;
}

namespace vm::actions {

inline constexpr wchar_t kUnblockVisibilityOperation[] = L"UNBLOCKVISIBILITY";
inline constexpr UINT kUnblockDelayMs = 200;
// Command of the control program told when an empty region was taken off.
inline constexpr int kRegionRemovedCommand = 51;

class BlockVisibilityAction : public framework::MessageHandlerAction {
 public:
  void SetParam(std::wstring_view name, const framework::Variant& value) override;
  void STDMETHODCALLTYPE AttachWindow() noexcept override;
  void STDMETHODCALLTYPE DetachWindow() noexcept override;
  bool STDMETHODCALLTYPE BeforeMessage(framework::Message& message) noexcept override;

  std::wstring RuntimeClassName() const override { return L"TBlockVisibilityAction"; }
  const framework::ItemClass* ClassReference() const noexcept override;

  // Inspection (tests).
  bool NeedBlocking() const noexcept { return need_blocking_; }
  bool CompatibilityMode() const noexcept { return compatibility_mode_; }
  bool UnblockTimerRunning() const noexcept;

 protected:
  void InitOperations() override;
  bool ApplyOperation(std::wstring_view operation_name, framework::IAgent* context) override;

 private:
  void OnUnblockTimer() noexcept;
  void Unblock(HWND wnd) noexcept;
  void StopTimer() noexcept;

  bool need_blocking_ = false;
  bool compatibility_mode_ = false;
  bool set_window_rgn_called_ = false;
  framework::ExtenderTimer* unblock_timer_ = nullptr;  // owned by the extender
  HWND attached_wnd_ = nullptr;
};

// The window's block state (0 when it has none), and its replacement.
std::uint32_t BlockState(HWND wnd) noexcept;
void StoreBlockState(HWND wnd, std::uint32_t state) noexcept;
void RemoveBlockState(HWND wnd) noexcept;

// The dispatcher's visibility check: a window whose show was held back counts
// as visible, so that it is handled as the visible window it would be.
bool ShowWasSuppressed(HWND wnd) noexcept;

// The class entry of the library's action list.
const framework::ItemClass* BlockVisibilityActionClass() noexcept;

}  // namespace vm::actions
