#pragma once
// A tab's entry in the taskbar (Windows 8 and later): the taskbar shows one
// thumbnail per top-level window it is told about, so each tab sheet owns a
// proxy window, a cloaked top-level utility window without non-client
// rendering. Its picture is composed by the DWM from two thumbnails: the
// container (so the thumbnail looks like the container) and, for an inactive
// tab, the tab's own sheet laid over the page area.
//
// Where cloaking has no effect the proxy is never shown: moved onto the page
// it would lie over the docked window and take its clicks, and a shown
// window of our own over another process's window is what the user would
// click. A hidden window takes no clicks and the taskbar has no picture for
// it either way there.
//
// All on the container's GUI thread. The proxy never calls into a docked
// window.
#include <windows.h>
#include <dwmapi.h>

#include <memory>
#include <string>

#include "container/base_window.h"

namespace vm::container {

// What a proxy tells its container (from inside the proxy's window
// procedure: implementations must not throw).
class TaskbarTabOwner {
 public:
  virtual ~TaskbarTabOwner() = default;
  // The user picked the tab's thumbnail: its tab comes forward.
  virtual void OnTaskbarTabActivate(HWND sheet) = 0;
  // The thumbnail's close button or Close: that tab closes.
  virtual void OnTaskbarTabClose(HWND sheet) = 0;
};

// Where the proxy goes and where the two thumbnails are drawn into it, for
// the container's rectangle `container` and the page area `page` (both on
// the screen). The main thumbnail is the whole container placed so that its
// page area falls on the proxy; the child thumbnail fills the proxy and is
// shown only for an inactive tab.
struct TaskbarTabPicture {
  RECT proxy;
  RECT main_destination;
  RECT child_destination;
  bool child_visible;
};
TaskbarTabPicture TaskbarTabPictureFor(const RECT& container, const RECT& page, bool active);

class TaskbarTab final : public BaseWindow<TaskbarTab> {
 public:
  // The proxy for `sheet` of `container`; null when the window cannot be
  // created. `owner` must outlive the proxy.
  static std::unique_ptr<TaskbarTab> Create(HWND sheet, HWND container, TaskbarTabOwner& owner);
  // Unregisters the thumbnails and destroys the proxy: the taskbar drops
  // the entry with the window.
  ~TaskbarTab();

  HWND sheet() const { return sheet_; }
  HTHUMBNAIL main_preview() const { return main_preview_; }
  HTHUMBNAIL child_preview() const { return child_preview_; }

  // Registers the missing thumbnails, moves the proxy onto the page area
  // (`page`, on the screen) and places the thumbnails.
  void Update(const RECT& page, bool active);
  // The tab's caption and small icon (the icon is copied; the caller keeps
  // its own).
  void SetCaption(const std::wstring& caption);
  void SetIcon(HICON icon);

 private:
  friend class BaseWindow<TaskbarTab>;
  TaskbarTab(HWND sheet, HWND container, TaskbarTabOwner& owner)
      : sheet_(sheet), container_(container), owner_(owner) {}
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

  HWND sheet_;
  HWND container_;
  TaskbarTabOwner& owner_;
  HTHUMBNAIL main_preview_ = 0;
  HTHUMBNAIL child_preview_ = 0;
  bool cloaked_ = false;
  HICON icon_ = nullptr;  // owned
};

}  // namespace vm::container
