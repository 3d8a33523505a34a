/*
 * Decides where an Alt+Tab activation goes once it has landed on a container, and makes that
 * switch. ReadAltTabWindowFacts gathers the style, visibility, band and immersive state of one
 * window, and ShowsInAltTab judges those facts. AltTabEntries runs both over the top-level windows
 * in EnumWindows order and, on Vista up to 8.1, appends a null desktop entry. AltTabPassOnTarget
 * picks the container's neighbour in that list, and SwitchToAltTabEntry activates it or shows the
 * desktop for the null entry.
 */
#include "container/alt_tab_pass_on.h"

#include <shldisp.h>
#include <wrl/client.h>

#include <algorithm>
#include <string>

#include "common/names.h"
#include "common/system_info.h"
#include "common/window_text.h"

namespace vm::container {

namespace {

// The bands of ordinary desktop windows: desktop, UI access and the
// immersive band of desktop applications.
constexpr DWORD kDesktopBand = 1;
constexpr DWORD kUiAccessBand = 2;
constexpr DWORD kImmersiveDesktopBand = 16;

// {13709620-C279-11CE-A49E-444553540000}
constexpr CLSID kShellApplication = {
    0x13709620, 0xC279, 0x11CE, {0xA4, 0x9E, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// {EFD84B2D-4BCF-4298-BE25-EB542A59FBDA}
constexpr IID kShellDispatch4 = {
    0xEFD84B2D, 0x4BCF, 0x4298, {0xBE, 0x25, 0xEB, 0x54, 0x2A, 0x59, 0xFB, 0xDA}};

// Asks for the ID's length with no buffer. ERROR_INSUFFICIENT_BUFFER means the process has an ID;
// any other result, including a process that cannot be opened, reads as none.
bool HasAppUserModelId(HWND window) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return false;
  UINT32 length = 0;
  const LONG result = Api().GetApplicationUserModelId(process, &length, nullptr);
  CloseHandle(process);
  return result == ERROR_INSUFFICIENT_BUFFER;
}

bool IsImmersive(HWND window) {
  const std::wstring cls = WindowClassName(window);
  // These two classes count as immersive on every version; frame windows and processes with an ID
  // count only from Windows 10 on.
  if (cls == L"Windows.UI.Core.CoreWindow" || cls == L"Modern_Sticky_Top_Window") return true;
  if (!Os().flags.windows10_or_later) return false;
  return cls == L"ApplicationFrameWindow" || HasAppUserModelId(window);
}

}  // namespace

// Example: a visible top-level window in band 1 with WS_EX_TOOLWINDOW is rejected, and the same
// window with WS_EX_APPWINDOW is shown.
bool ShowsInAltTab(const AltTabWindowFacts& f) {
  if (!f.valid || !f.visible || f.cloaked || f.disabled || f.child || f.sibling_app_frame ||
      !f.parent_is_desktop) {
    return false;
  }
  // A band that could not be read fails this test, so such a window passes only when it is
  // immersive.
  const bool desktop_band = f.band && (*f.band == kDesktopBand || *f.band == kUiAccessBand ||
                                       *f.band == kImmersiveDesktopBand);
  if (!desktop_band && !f.immersive) return false;
  return f.app_window || (!f.no_activate && !f.tool_window && !f.owned);
}

std::optional<HWND> AltTabPassOnTarget(std::span<const HWND> entries, HWND container,
                                       int direction) {
  const int count = static_cast<int>(entries.size());
  if (count < 2) return std::nullopt;
  const auto it = std::find(entries.begin(), entries.end(), container);
  if (it == entries.end()) return std::nullopt;
  const int at = static_cast<int>(it - entries.begin());
  // Adding count before subtracting keeps the value non-negative. With 4 entries and the container
  // at 0, backward gives (0+4-1)%4 = 3 and forward gives 1. With the container at 3, forward wraps
  // to 0.
  const int next = direction == 0 ? (at + 1) % count : (at + count - 1) % count;
  return entries[next];
}

AltTabWindowFacts ReadAltTabWindowFacts(HWND window) {
  AltTabWindowFacts f;
  f.valid = IsWindow(window) != FALSE;
  // The other fields keep their defaults; valid false alone makes ShowsInAltTab reject the window.
  if (!f.valid) return f;
  f.visible = IsWindowVisible(window) != FALSE;
  f.cloaked = IsWindowCloaked(window);
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  const LONG_PTR ex_style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  f.disabled = (style & WS_DISABLED) != 0;
  f.child = (style & WS_CHILD) != 0;
  f.sibling_app_frame = WindowClassName(window) == names::kSiblingAppFrameClass;
  f.parent_is_desktop = GetAncestor(window, GA_PARENT) == GetDesktopWindow();
  if (Os().flags.windows8_or_later) {
    DWORD band = 0;
    // If the call fails, band stays empty.
    if (Api().GetWindowBand(window, &band)) f.band = band;
  } else {
    f.band = kDesktopBand;
  }
  f.immersive = IsImmersive(window);
  f.app_window = (ex_style & WS_EX_APPWINDOW) != 0;
  f.no_activate = (ex_style & WS_EX_NOACTIVATE) != 0;
  f.tool_window = (ex_style & WS_EX_TOOLWINDOW) != 0;
  f.owned = GetWindow(window, GW_OWNER) != nullptr;
  return f;
}

std::vector<HWND> AltTabEntries() {
  std::vector<HWND> entries;
  EnumWindows(
      [](HWND window, LPARAM list) -> BOOL {
        // The captureless lambda converts to WNDENUMPROC, and the list arrives through the LPARAM.
        if (ShowsInAltTab(ReadAltTabWindowFacts(window))) {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        }
        // Returning TRUE continues the enumeration over every top-level window.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&entries));
  const auto& flags = Os().flags;
  if (flags.vista_or_later && !flags.windows10_or_later) entries.push_back(nullptr);
  return entries;
}

void SwitchToAltTabEntry(HWND entry) {
  if (entry != nullptr) {
    SwitchToThisWindow(entry, TRUE);
    return;
  }
  Microsoft::WRL::ComPtr<IShellDispatch4> shell;
  // If creating the shell object or ToggleDesktop fails, control falls through to a synthesized
  // Win+D.
  if (SUCCEEDED(CoCreateInstance(kShellApplication, nullptr,
                                 CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, kShellDispatch4,
                                 reinterpret_cast<void**>(shell.GetAddressOf()))) &&
      shell != nullptr && SUCCEEDED(shell->ToggleDesktop())) {
    return;
  }
  // Win down, D down, D up, Win up: the order forms the Win+D chord, and Win is released last so
  // it does not stay held.
  keybd_event(VK_LWIN, 0, 0, 0);
  keybd_event('D', 0, 0, 0);
  keybd_event('D', 0, KEYEVENTF_KEYUP, 0);
  keybd_event(VK_LWIN, 0, KEYEVENTF_KEYUP, 0);
}

}  // namespace vm::container
