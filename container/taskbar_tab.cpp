/*
 * Builds and drives the hidden proxy window that stands for one sheet in the taskbar. Create
 * registers the class, makes an unowned popup tool window, adds frame styles, cloaks it and turns
 * off non-client rendering. Each Update registers any thumbnail still missing and gets the layout
 * from TaskbarTabPictureFor. It then moves the proxy onto the page area and places both
 * thumbnails. HandleMessage sends activation and Close to the owner and every other system command
 * to the container.
 */
#include "container/taskbar_tab.h"

#include "common/names.h"
#include "common/system_info.h"
#include "container/taskbar_services.h"

namespace vm::container {
namespace {

constexpr wchar_t kTaskbarTabClass[] = L"VellmarkTools_FoliantTaskbarTab";
// The taskbar's request for a window's menu (sent to the proxy).
constexpr UINT kSystemMenuRequest = 0x0313;
constexpr DWORD kThumbnailFlags =
    DWM_TNP_RECTDESTINATION | DWM_TNP_OPACITY | DWM_TNP_VISIBLE | DWM_TNP_SOURCECLIENTAREAONLY;

RECT Moved(RECT r, int dx, int dy) {
  OffsetRect(&r, dx, dy);
  return r;
}

// The frame the user sees: without the invisible resize borders where the
// DWM tells them.
RECT ContainerBounds(HWND container) {
  RECT r{};
  // Without composition, or when the attribute call fails, the full window rectangle is used,
  // resize borders included.
  if (DwmCompositionEnabled() && SUCCEEDED(Api().DwmGetWindowAttribute(
                                     container, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof(r)))) {
    return r;
  }
  GetWindowRect(container, &r);
  return r;
}

void PlaceThumbnail(HTHUMBNAIL thumbnail, const RECT& destination, bool visible) {
  // A zero handle means registration failed, so there is nothing to place.
  if (thumbnail == 0) return;
  DWM_THUMBNAIL_PROPERTIES p{};
  p.dwFlags = kThumbnailFlags;
  p.rcDestination = destination;
  p.opacity = 255;
  p.fVisible = visible ? TRUE : FALSE;
  // FALSE draws the source's whole window, frame included, rather than only its client area.
  p.fSourceClientAreaOnly = FALSE;
  TaskbarServices().Thumbnails().UpdateProperties(thumbnail, p);
}

}  // namespace

// For container {100,50,900,650} and page {110,120,890,640}: proxy = page, main =
// {-10,-70,790,530}, which puts the container's point (110,120) at the proxy's origin, and child =
// {0,0,780,520}, which fills the proxy.
TaskbarTabPicture TaskbarTabPictureFor(const RECT& container, const RECT& page, bool active) {
  TaskbarTabPicture picture{};
  picture.proxy = page;
  picture.main_destination = Moved(container, -page.left, -page.top);
  picture.child_destination = Moved(page, -page.left, -page.top);
  picture.child_visible = !active;
  return picture;
}

std::unique_ptr<TaskbarTab> TaskbarTab::Create(HWND sheet, HWND container, TaskbarTabOwner& owner) {
  WNDCLASSEXW wc{};
  wc.lpszClassName = kTaskbarTabClass;
  if (!RegisterWindowClass(wc)) return nullptr;
  std::unique_ptr<TaskbarTab> tab(new TaskbarTab(sheet, container, owner));
  // No owner: the taskbar lists only unowned top-level windows.
  if (tab->CreateBound(WS_EX_TOOLWINDOW, kTaskbarTabClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                       nullptr) == nullptr) {
    return nullptr;
  }
  const HWND proxy = tab->hwnd();
  SetWindowLongPtrW(
      proxy, GWL_STYLE,
      GetWindowLongPtrW(proxy, GWL_STYLE) | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX);
  // WS_EX_NOACTIVATE keeps clicks on the proxy from making it the active window.
  SetWindowLongPtrW(proxy, GWL_EXSTYLE, GetWindowLongPtrW(proxy, GWL_EXSTYLE) | WS_EX_NOACTIVATE);
  const BOOL cloak = TRUE;
  Api().DwmSetWindowAttribute(proxy, DWMWA_CLOAK, &cloak, sizeof(cloak));
  const DWMNCRENDERINGPOLICY policy = DWMNCRP_DISABLED;
  Api().DwmSetWindowAttribute(proxy, DWMWA_NCRENDERING_POLICY, &policy, sizeof(policy));
  // This records whether cloaking took effect, and Update shows the window only if it did.
  tab->cloaked_ = IsWindowCloaked(proxy);
  return tab;
}

TaskbarTab::~TaskbarTab() {
  ThumbnailCalls& thumbnails = TaskbarServices().Thumbnails();
  // The thumbnails are unregistered while their destination, the proxy, still exists.
  if (main_preview_ != 0) thumbnails.Unregister(main_preview_);
  if (child_preview_ != 0) thumbnails.Unregister(child_preview_);
  DestroyBoundWindow();
  if (icon_ != nullptr) DestroyIcon(icon_);
}

void TaskbarTab::Update(const RECT& page, bool active) {
  const HWND proxy = hwnd();
  if (proxy == nullptr) return;
  ThumbnailCalls& thumbnails = TaskbarServices().Thumbnails();
  // A failed Register resets the handle to zero, so the next Update tries again.
  if (main_preview_ == 0 && FAILED(thumbnails.Register(proxy, container_, &main_preview_))) {
    main_preview_ = 0;
  }
  if (child_preview_ == 0 && FAILED(thumbnails.Register(proxy, sheet_, &child_preview_))) {
    child_preview_ = 0;
  }
  const TaskbarTabPicture picture = TaskbarTabPictureFor(ContainerBounds(container_), page, active);
  const RECT& p = picture.proxy;
  // Shown only while cloaked (see the header).
  SetWindowPos(proxy, nullptr, p.left, p.top, p.right - p.left, p.bottom - p.top,
               SWP_NOACTIVATE | SWP_NOZORDER | (cloaked_ ? SWP_SHOWWINDOW : 0));
  PlaceThumbnail(main_preview_, picture.main_destination, true);
  PlaceThumbnail(child_preview_, picture.child_destination, picture.child_visible);
}

void TaskbarTab::SetCaption(const std::wstring& caption) {
  if (hwnd() != nullptr) SetWindowTextW(hwnd(), caption.c_str());
}

void TaskbarTab::SetIcon(HICON icon) {
  if (hwnd() == nullptr) return;
  // The copy goes to the window before the old icon is destroyed, and a null icon clears it.
  HICON copy = icon != nullptr ? CopyIcon(icon) : nullptr;
  SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(copy));
  if (icon_ != nullptr) DestroyIcon(icon_);  // the window no longer uses it
  icon_ = copy;
}

LRESULT TaskbarTab::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ACTIVATE: {
      const HWND proxy = hwnd();
      // Only activation is reported to the owner; deactivation is left to default handling.
      if (LOWORD(wparam) != WA_INACTIVE) owner_.OnTaskbarTabActivate(sheet_);
      return DefWindowProcW(proxy, message, wparam, lparam);
    }
    case WM_SYSCOMMAND:
      // The low four bits of the command are used by the system, so they are masked off before
      // comparing.
      if ((wparam & 0xFFF0) == SC_CLOSE) {
        owner_.OnTaskbarTabClose(sheet_);
      } else {
        // Minimise, maximise, restore... from a thumbnail act on the
        // container (our own window, on this thread).
        SendMessageW(container_, WM_SYSCOMMAND, wparam, lparam);
      }
      return 0;
    case kSystemMenuRequest:
      // The container is told first, and then the message goes on to default handling.
      SendMessageW(container_, names::WM_TC_CANCELACTIVATEWINDOW, 0, 0);
      break;
    default:
      break;
  }
  return DefaultHandling(message, wparam, lparam);
}

}  // namespace vm::container
