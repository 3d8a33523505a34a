#include "container/docked_notices.h"

#include <cwchar>

#include "container/docked_window.h"

namespace vm::container {

namespace {

// Longer area names than this are not the system's.
constexpr std::size_t kAreaLimit = 32767;

}  // namespace

DockedNotice SettingChangeNotice(WPARAM wparam, LPARAM lparam) {
  DockedNotice notice;
  notice.message = WM_SETTINGCHANGE;
  notice.wparam = wparam;
  if (const auto* area = reinterpret_cast<const wchar_t*>(lparam)) {
    notice.text.emplace(area, wcsnlen(area, kAreaLimit));
  }
  return notice;
}

void PassNoticeOn(const std::vector<HWND>& windows, const DockedNotice& notice) {
  for (HWND window : windows) {
    if (window == nullptr || !IsWindow(window)) continue;
    RunForDockedWindow(
        window,
        [window, notice] {
          if (!IsWindow(window)) return;
          const LPARAM lparam =
              notice.text ? reinterpret_cast<LPARAM>(notice.text->c_str()) : notice.lparam;
          // The worker may wait: that is what it is for.
          SendMessageW(window, notice.message, notice.wparam, lparam);
        },
        nullptr);
  }
}

}  // namespace vm::container
