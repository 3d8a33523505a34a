/*
 * Replaces the GetAncestor import of three Explorer modules with functions that, for given window
 * classes, turn GA_ROOT into GA_ROOTOWNER, or make the frame's parent the desktop.
 * AncestorPatchesForSystem picks the entries a system needs from its version. Apply patches each
 * enabled module loaded now and records the handle that was patched or that failed. Undo reverses
 * a patch only while the module under that name still has the patched handle, then forgets
 * failures.
 */
#include "hooklib/actions/ancestor_patches.h"

#include "common/system_info.h"
#include "common/window_text.h"
#include "hooklib/actions/action_system.h"
#include "hooklib/actions/import_patch.h"

namespace vm::actions {
namespace {

using GetAncestorFunction = HWND(WINAPI*)(HWND, UINT);

// Our own module imports GetAncestor unpatched, so calling it here reaches
// the real function.
HWND RealGetAncestor(HWND window, UINT flags) noexcept { return ::GetAncestor(window, flags); }

// Null when user32 is not loaded. Apply then does nothing, and Undo only forgets its handles.
void* RealAddress() noexcept {
  HMODULE user32 = GetModuleHandleA("user32.dll");
  return user32 ? reinterpret_cast<void*>(GetProcAddress(user32, "GetAncestor")) : nullptr;
}

void* Replacement(std::size_t index) noexcept {
  // The order must match AncestorModule, because Apply passes its loop index here.
  constexpr std::array<GetAncestorFunction, kAncestorModules> replacements = {
      ShellTabsGetAncestor, FileExplorerGetAncestor, UiInputGetAncestor};
  return reinterpret_cast<void*>(replacements[index]);
}

}  // namespace

const char* AncestorModuleName(AncestorModule module) noexcept {
  switch (module) {
    case AncestorModule::kShellTabs:
      return "ntshrui.dll";
    case AncestorModule::kFileExplorer:
      return "Windows.UI.FileExplorer.dll";
    case AncestorModule::kUiInput:
      return "Microsoft.UI.Input.dll";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

HWND WINAPI ShellTabsGetAncestor(HWND window, UINT flags) noexcept {
  // A ShellTabWindowClass window asking for GA_ROOT gets its root owner; other classes and flags
  // pass through unchanged.
  if (flags == GA_ROOT && HasWindowClass(window, L"ShellTabWindowClass")) flags = GA_ROOTOWNER;
  return RealGetAncestor(window, flags);
}

HWND WINAPI FileExplorerGetAncestor(HWND window, UINT flags) noexcept {
  if (flags == GA_ROOT && (HasWindowClass(window, L"ModernSearchBox") ||
                           HasWindowClass(window, L"UniversalSearchBand")))
    flags = GA_ROOTOWNER;
  return RealGetAncestor(window, flags);
}

HWND WINAPI UiInputGetAncestor(HWND window, UINT flags) noexcept {
  // Asked for the parent of an Explorer frame, this answers with the desktop, so the frame looks
  // top-level.
  if (flags == GA_PARENT &&
      (HasWindowClass(window, L"CabinetWClass") || HasWindowClass(window, L"ExploreWClass")))
    return GetDesktopWindow();
  if (flags == GA_ROOT) flags = GA_ROOTOWNER;
  return RealGetAncestor(window, flags);
}

AncestorEnabled AncestorPatchesForSystem() noexcept {
  const auto& os = ActionOs();
  const bool ten = os.flags.windows10_or_later;
  // Shell tabs need Windows 10 above build 15062 and the file-explorer module above 18362; the
  // input module follows its own version flag.
  return {ten && os.record.build > 15062, ten && os.record.build > 18362,
          os.flags.windows11_22621_2861};
}

void AncestorPatches::Apply(const AncestorEnabled& enabled) noexcept {
  void* real = RealAddress();
  if (real == nullptr) return;
  for (std::size_t i = 0; i < kAncestorModules; ++i) {
    if (!enabled[i]) continue;
    HMODULE module = GetModuleHandleA(AncestorModuleName(static_cast<AncestorModule>(i)));
    // A module unloaded and loaded again (a new handle) has its own slots back.
    if (module == nullptr || module == patched_[i] || module == failed_[i]) continue;
    // Cleared before the try, so a failed patch leaves no stale handle behind.
    patched_[i] = nullptr;
    ++tries_;
    // Each try is counted, and a failure records the handle so later calls on every message skip
    // it.
    if (PatchImport(module, real, Replacement(i))) {
      patched_[i] = module;
      failed_[i] = nullptr;
    } else {
      failed_[i] = module;
    }
  }
}

void AncestorPatches::Undo() noexcept {
  void* real = RealAddress();
  for (std::size_t i = 0; i < kAncestorModules; ++i) {
    if (patched_[i] == nullptr) continue;
    // A module unloaded (or another loaded under its name) has no slot of ours left.
    if (real != nullptr &&
        GetModuleHandleA(AncestorModuleName(static_cast<AncestorModule>(i))) == patched_[i])
      UnpatchImport(patched_[i], real, Replacement(i));
    patched_[i] = nullptr;
  }
  // Failures are forgotten, so the next Apply tries those modules again.
  failed_ = {};
}

}  // namespace vm::actions
