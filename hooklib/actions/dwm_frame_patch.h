#pragma once
// On Windows Vista and 7 Explorer's frame module extends its glass frame
// into the client area of whatever it takes for its top-level window; while
// a folder window is docked that is the container's window, whose frame the
// container draws itself. The frame module's delay-loaded import of
// DwmExtendFrameIntoClientArea is redirected so that calls for a container
// window do nothing.
#include <windows.h>
#include <uxtheme.h>

namespace vm::actions {

// The replacement: S_OK without effect for a container window, otherwise
// the real function (E_FAIL while it is unknown).
HRESULT WINAPI ContainerAwareExtendFrame(HWND window, const MARGINS* margins) noexcept;

// The frame module of the system: "browseui.dll" on Vista, "explorerframe.dll"
// on Windows 7, null elsewhere.
const char* FrameModuleName() noexcept;

// Not thread-safe: the Explorer action serialises Apply and Undo with its
// module lock.
class DwmFramePatch {
 public:
  // Resolves the delayed import (one call with a null window) when it still
  // points into the module, then redirects it once it points into dwmapi.dll.
  bool Apply(HMODULE module) noexcept;
  // Puts the real function back when the slot still holds the replacement
  // and the module is still the one patched.
  void Undo() noexcept;
  bool Applied() const noexcept { return slot_ != nullptr; }

 private:
  HMODULE module_ = nullptr;
  void** slot_ = nullptr;
};

}  // namespace vm::actions
