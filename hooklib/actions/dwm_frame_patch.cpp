/*
 * Redirects the frame module's delayed-import slot for DwmExtendFrameIntoClientArea to
 * ContainerAwareExtendFrame, which does nothing for container windows and forwards every other
 * call to the real function kept in g_real. Apply finds the slot, forces the delay-load to bind
 * when the slot still points into the module itself, accepts only a target inside dwmapi.dll, and
 * writes the replacement. Undo writes the saved pointer back only when both the slot and its
 * module are unchanged.
 */
#include "hooklib/actions/dwm_frame_patch.h"

#include <atomic>

#include "common/names.h"
#include "common/window_text.h"
#include "hooklib/actions/action_system.h"
#include "hooklib/actions/import_patch.h"

namespace vm::actions {
namespace {

using ExtendFrameFn = HRESULT(WINAPI*)(HWND, const MARGINS*);
// Stored before the slot is written, so the replacement never finds it null once calls can reach
// it through the slot.
std::atomic<ExtendFrameFn> g_real{nullptr};

HMODULE ModuleOfAddress(const void* address) noexcept {
  HMODULE module = nullptr;
  // UNCHANGED_REFCOUNT: only the module's identity is wanted, so no reference is taken that would
  // then have to be freed.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module))
    return nullptr;
  return module;
}

void** DelayedSlot(HMODULE module) noexcept {
  const auto image = ViewOfModule(module);
  if (!image) return nullptr;
  const auto rva = FindDelayedSlotByName(*image, "dwmapi.dll", "DwmExtendFrameIntoClientArea");
  // The slot must be pointer-aligned and lie wholly inside the image; e.g. an RVA of 0x1004 on a
  // 64-bit build fails the alignment check.
  if (!rva || *rva % sizeof(void*) != 0 || *rva + sizeof(void*) > image->size) return nullptr;
  return reinterpret_cast<void**>(reinterpret_cast<std::uintptr_t>(module) + *rva);
}

}  // namespace

HRESULT WINAPI ContainerAwareExtendFrame(HWND window, const MARGINS* margins) noexcept {
  if (HasWindowClass(window, names::kContainerWindowClass)) return S_OK;
  ExtendFrameFn real = g_real.load();
  return real != nullptr ? real(window, margins) : E_FAIL;
}

const char* FrameModuleName() noexcept {
  const auto& flags = ActionOs().flags;
  if (flags.vista) return "browseui.dll";
  if (flags.windows7) return "explorerframe.dll";
  return nullptr;
}

bool DwmFramePatch::Apply(HMODULE module) noexcept {
  if (module == nullptr || slot_ != nullptr) return slot_ != nullptr;
  void** slot = DelayedSlot(module);
  if (slot == nullptr) return false;
  void* target = *slot;
  if (ModuleOfAddress(target) == module) {
    // Still the delay-load thunk: one harmless call resolves the import.
    const MARGINS none{};
    reinterpret_cast<ExtendFrameFn>(target)(nullptr, &none);
    target = *slot;
  }
  const HMODULE dwmapi = GetModuleHandleA("dwmapi.dll");
  // Only a slot bound into dwmapi.dll is patched; any other target is left alone and Apply fails.
  if (dwmapi == nullptr || ModuleOfAddress(target) != dwmapi) return false;
  g_real.store(reinterpret_cast<ExtendFrameFn>(target));
  if (!WriteSlot(slot, reinterpret_cast<void*>(&ContainerAwareExtendFrame))) return false;
  module_ = module;
  slot_ = slot;
  return true;
}

void DwmFramePatch::Undo() noexcept {
  if (slot_ == nullptr) return;
  ExtendFrameFn real = g_real.load();
  // Writes back only if the slot's address still belongs to the patched module and the slot still
  // holds the replacement, so a later rewrite of the slot is not overwritten.
  if (real != nullptr && ModuleOfAddress(slot_) == module_ &&
      *slot_ == reinterpret_cast<void*>(&ContainerAwareExtendFrame))
    WriteSlot(slot_, reinterpret_cast<void*>(real));
  // Forgotten even when nothing was written back, so a later Apply can try again.
  module_ = nullptr;
  slot_ = nullptr;
}

}  // namespace vm::actions
