/*
 * Builds the description of a window that rules are matched against: the owning process's file
 * name, a class name extended for WPF wrappers and frame-hosted apps, and the caption.
 * FillWindowInfo drives it, calling OwnerProcess to see past conhost.exe, MatchClassName, which
 * may ask the window's property store for its app model id, and ReadWindowCaption, whose sends are
 * bounded by a timeout. The property-store entry point is resolved from shell32 on first use
 * unless a test function has been set.
 */
#include "hooklib/app/window_info.h"

#include <propsys.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <atomic>

#include "common/boundary.h"
#include "common/system_info.h"
#include "common/text_conversion.h"
#include "common/window_text.h"
#include "hooklib/app/pattern_library.h"
#include "hooklib/app/process_lists.h"
#include "hooklib/core/library.h"

namespace vm::hooklib {

namespace {

constexpr PROPERTYKEY kAppUserModelId = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};
constexpr std::size_t kMaxCaptionChars = 32767;

std::atomic<PropertyStoreForWindowFn> g_store_for_testing{nullptr};

bool IsWpf(std::wstring_view name) {
  // A wrapper class qualifies only when it is longer than 50 characters and bracketed, so short
  // names that merely start with the prefix stay untouched.
  return name.size() > 50 && name.starts_with(L"HwndWrapper[") && name.ends_with(L"]");
}

std::wstring TrimWpf(std::wstring name) {
  // Removes the 36 characters just before the closing bracket, keeping the prefix and the bracket
  // itself.
  if (IsWpf(name)) name.erase(name.size() - 1 - 36, 36);
  return name;
}

PropertyStoreForWindowFn SystemPropertyStoreForWindow() {
  static std::atomic<PropertyStoreForWindowFn> fn{nullptr};
  static std::atomic<bool> looked{false};
  // The lookup is kept after the first call, a null result included, so a missing export is not
  // looked up again.
  if (!looked.load()) {
    HMODULE shell32 = GetModuleHandleW(L"shell32.dll");
    if (shell32 == nullptr) shell32 = LoadLibraryW(L"shell32.dll");
    if (shell32 != nullptr) {
      fn = reinterpret_cast<PropertyStoreForWindowFn>(
          reinterpret_cast<void*>(GetProcAddress(shell32, "SHGetPropertyStoreForWindow")));
    }
    looked = true;
  }
  return fn.load();
}

// The process that owns a window for the match: on Windows 7 and later a
// console window belongs to conhost.exe, which keeps the console client's
// process id in the window's first extra pointer.
DWORD OwnerProcess(HWND wnd, std::wstring_view raw_class) {
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (raw_class == L"ConsoleWindowClass" && Os().flags.windows7_or_later &&
      ProcessNameFromPath(ProcessImagePath(pid, true)) == L"conhost.exe") {
    const LONG_PTR client = GetWindowLongPtrW(wnd, 0);
    // Only a positive value that fits a DWORD is taken as the client's id; otherwise the id of
    // conhost.exe stays.
    if (client > 0 && client <= 0xFFFFFFFF) pid = static_cast<DWORD>(client);
  }
  return pid;
}

}  // namespace

void SetPropertyStoreForWindowForTesting(PropertyStoreForWindowFn fn) noexcept {
  g_store_for_testing = fn;
}

std::wstring WindowAppUserModelId(HWND wnd) {
  PropertyStoreForWindowFn fn = g_store_for_testing.load();
  if (fn == nullptr) fn = SystemPropertyStoreForWindow();
  if (fn == nullptr) return {};
  Microsoft::WRL::ComPtr<IPropertyStore> store;
  if (FAILED(fn(wnd, IID_PPV_ARGS(&store))) || !store) return {};
  PROPVARIANT value;
  PropVariantInit(&value);
  std::wstring out;
  // Only a non-null wide-string value is copied; any other type yields an empty id.
  if (SUCCEEDED(store->GetValue(kAppUserModelId, &value)) && value.vt == VT_LPWSTR &&
      value.pwszVal != nullptr) {
    out = value.pwszVal;
  }
  PropVariantClear(&value);
  return out;
}

std::wstring MatchClassName(HWND wnd) {
  std::wstring name = WindowClassName(wnd);
  if (IsWpf(name)) {
    name = TrimWpf(std::move(name));
    // The result is the trimmed class, " - ", and the trimmed class of the first child, when there
    // is one.
    if (HWND child = GetWindow(wnd, GW_CHILD)) name += L" - " + TrimWpf(WindowClassName(child));
  }
  // The frame class is compared case-insensitively and only from Windows 10 on; its app model id,
  // when present, is appended after " - ".
  if (Os().flags.windows10_or_later &&
      CompareStringOrdinal(name.c_str(), -1, L"ApplicationFrameWindow", -1, TRUE) == CSTR_EQUAL) {
    const std::wstring id = WindowAppUserModelId(wnd);
    if (!id.empty()) name += L" - " + id;
  }
  return name;
}

std::string ReadWindowCaption(HWND wnd) noexcept {
  try {
    DWORD_PTR length = 0;
    // Both sends give up on a hung window or after kCaptionTimeoutMs; a zero length means no
    // caption.
    if (!SendMessageTimeoutW(wnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kCaptionTimeoutMs,
                             &length) ||
        length == 0) {
      return {};
    }
    if (length > kMaxCaptionChars) length = kMaxCaptionChars;
    std::wstring buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(wnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(buffer.data()),
                             SMTO_ABORTIFHUNG, kCaptionTimeoutMs, &copied)) {
      return {};
    }
    // The copied count can be smaller than the announced length; the text is also cut at any
    // embedded null.
    buffer.resize(copied < length ? copied : length);
    const std::size_t end = buffer.find(L'\0');
    if (end != std::wstring::npos) buffer.resize(end);
    return ToAnsi(buffer);
  } catch (...) {
    LogCaught("ReadWindowCaption");
    return {};
  }
}

MatchContext ProcessMatchContext() noexcept {
  MatchContext context;
  context.in_explorer = CurrentProcessFlags().explorer;
  context.regex = &ProcessPatternLibrary();
  return context;
}

WindowInfo FillWindowInfo(HWND wnd, bool upper_case_file_name) noexcept {
  WindowInfo info;
  info.wnd = reinterpret_cast<std::uintptr_t>(wnd);
  try {
    const std::wstring raw_class = WindowClassName(wnd);
    const DWORD pid = OwnerProcess(wnd, raw_class);
    const std::string path = pid != 0 ? ToAnsi(ProcessImagePath(pid, true)) : std::string();
    if (!path.empty()) {
      info.file_name = WindowFileName(path);
      if (upper_case_file_name) DefaultUpperCaser()(info.file_name);
    }
    info.window_class = ToAnsi(MatchClassName(wnd));
  } catch (...) {
    LogCaught("FillWindowInfo");
  }
  info.window_caption = ReadWindowCaption(wnd);
  return info;
}

}  // namespace vm::hooklib
