#include "common/product_version.h"

#include <vector>

#include "build_version.h"

namespace vm {
namespace {

HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

}  // namespace

std::wstring ModuleVersionText(HMODULE module) noexcept {
  try {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
    if (!found) return {};
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes || size == 0) return {};
    // VerQueryValueW may write into the block it reads, so it gets a copy
    // rather than the module's read-only image.
    std::vector<BYTE> block(static_cast<const BYTE*>(bytes),
                            static_cast<const BYTE*>(bytes) + size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) ||
        !fixed || fixed_size < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != VS_FFI_SIGNATURE) {
      return {};
    }
    // Windows Installer and our upgrades compare three fields; the fourth
    // stays 0 and is not shown.
    return std::to_wstring(HIWORD(fixed->dwProductVersionMS)) + L"." +
           std::to_wstring(LOWORD(fixed->dwProductVersionMS)) + L"." +
           std::to_wstring(HIWORD(fixed->dwProductVersionLS));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

const std::wstring& ProductVersionText() noexcept {
  static const std::wstring text = [] {
    std::wstring own = ModuleVersionText(ThisModule());
    return own.empty() ? std::wstring(VM_BUILD_VERSION_TEXT) : own;
  }();
  return text;
}

}  // namespace vm
