// System-wide notices the container passes on to the windows docked in it:
// as children of our sheets they no longer hear what the system tells
// top-level windows (settings and colour-set changes, the shell's intent
// notices, log-off).
#include "container/container_window_parts.h"
#include "container/docked_notices.h"

namespace vm::container {

using namespace window_parts;

LRESULT ContainerWindow::OnSettingChange(WPARAM wparam, LPARAM lparam) {
  const LRESULT result = DefaultHandling(WM_SETTINGCHANGE, wparam, lparam);
  RefreshAndRelayout();
  // Explorer re-colours itself on each colour-set notice it gets: a burst
  // reaches it once, a second after the last.
  if (IsColorSetChange(reinterpret_cast<const wchar_t*>(lparam))) {
    SetTimer(hwnd(), kColorSetTimer, kColorSetDelayMs, nullptr);
  } else {
    PassNoticeOn(DockedWindows(), SettingChangeNotice(wparam, lparam));
  }
  return result;
}

void ContainerWindow::OnColorSetTimer() {
  KillTimer(hwnd(), kColorSetTimer);
  PassNoticeOn(DockedWindows(), SettingChangeNotice(0, reinterpret_cast<LPARAM>(kColorSetChange)));
  if (strip_ != nullptr && Os().flags.windows10_or_later) strip_->UpdateAddButtonImage();
  // Erased from the queues, not at once: erasing now would wait for the
  // thread of the docked window inside.
  RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}

LRESULT ContainerWindow::OnIntentApiUpdate(UINT message, WPARAM wparam, LPARAM lparam) {
  const LRESULT result = DefaultHandling(message, wparam, lparam);
  // A notify never waits for the window's thread.
  for (HWND window : DockedWindows()) {
    if (IsWindow(window)) SendNotifyMessageW(window, message, wparam, lparam);
  }
  return result;
}

LRESULT ContainerWindow::OnQueryEndSession(WPARAM wparam, LPARAM lparam) {
  if (!Os().flags.vista_or_later) return DefaultHandling(WM_QUERYENDSESSION, wparam, lparam);
  // Before Windows 8 every sheet joins the strip first, so that each window
  // saves the container's place as its own.
  if (!Windows8()) PutEverySheetInTheStrip();
  // Each window's hook copies the container's placement on it.
  PassNoticeOn(DockedWindows(), {WM_QUERYENDSESSION, wparam, lparam, std::nullopt});
  return 1;
}

LRESULT ContainerWindow::OnEndSession(WPARAM wparam, LPARAM lparam) {
  if (Os().flags.windows_xp) {
    PutEverySheetInTheStrip();
    PassNoticeOn(DockedWindows(), {WM_ENDSESSION, wparam, lparam, std::nullopt});
  }
  return 0;
}

void ContainerWindow::PutEverySheetInTheStrip() {
  if (strip_ == nullptr) return;
  for (int i = 0; i < strip_->Count(); ++i) {
    WndInfo* record = Record(i);
    if (record != nullptr && record->sheet != nullptr && !record->docking()) {
      ShowActiveSheet(*record);
    }
  }
  ShowTabs();
}

}  // namespace vm::container
