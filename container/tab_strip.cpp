// The strip itself: creation and destruction, the tabs and their data, the
// geometry (tab rectangles, hit-testing, the page area, the arrangement of
// the tabs, the "+" button and the window region), metrics and looks.
#include "container/tab_strip.h"

#include <dwmapi.h>
#include <shellscalingapi.h>
#include <uxtheme.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "common/system_info.h"
#include "container/tab_strip_gdi.h"

namespace vm::container {

TabStrip::TabStrip(HWND container, TabStripEvents* events, const TabStripOptions& options)
    : container_(container), events_(events), options_(options) {}

std::unique_ptr<TabStrip> TabStrip::Create(HWND container, TabStripEvents* events,
                                           const TabStripOptions& options, int dpi) {
  if (container == nullptr || !IsWindow(container) || !RegisterStripClass()) return nullptr;
  std::unique_ptr<TabStrip> strip(new TabStrip(container, events, options));
  if (!strip->CreateWindows(dpi)) return nullptr;
  return strip;
}

bool TabStrip::CreateWindows(int dpi) {
  static TabStripEvents no_events;
  if (events_ == nullptr) events_ = &no_events;
  if (options_.reference_dpi <= 0) options_.reference_dpi = SystemDpi();
  buffered_paint_ = SUCCEEDED(BufferedPaintInit());

  RECT client;
  GetClientRect(container_, &client);
  const DWORD ex_style = options_.right_to_left ? WS_EX_LAYOUTRTL : 0;
  // Fixed-width single-line tabs; the active sheet is a child of the strip
  // and must not be painted over.
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TCS_TOOLTIPS |
                      TCS_FORCELABELLEFT | TCS_FIXEDWIDTH | TCS_SINGLELINE;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (CreateBound(ex_style, kClassName, L"", style, 0, 0, client.right, client.bottom, container_,
                  instance) == nullptr) {
    return false;
  }

  // The tooltip shows whether or not the container is active, belongs to no
  // window (so it is not hidden with one) and is made topmost when it shows.
  if (HWND tooltip = reinterpret_cast<HWND>(SendMessageW(hwnd(), TCM_GETTOOLTIPS, 0, 0))) {
    SetWindowLongPtrW(tooltip, GWL_STYLE, GetWindowLongPtrW(tooltip, GWL_STYLE) | TTS_ALWAYSTIP);
    SetWindowLongPtrW(tooltip, GWLP_HWNDPARENT, 0);
  }

  add_button_ = CreateWindowExW(0, WC_BUTTONW, L"+", WS_CHILD | WS_CLIPSIBLINGS | BS_PUSHBUTTON, 0,
                                0, 25, 25, container_, nullptr, instance, nullptr);
  if (add_button_ == nullptr) return false;

  subclassed_ =
      SetWindowSubclass(container_, ContainerSubclassProc, reinterpret_cast<UINT_PTR>(this),
                        reinterpret_cast<DWORD_PTR>(this));
  if (!subclassed_) return false;

  UpdateMetrics(dpi);
  UpdateAddButtonImage();
  return true;
}

TabStrip::~TabStrip() {
  if (subclassed_ && IsWindow(container_)) {
    RemoveWindowSubclass(container_, ContainerSubclassProc, reinterpret_cast<UINT_PTR>(this));
  }
  // Unbound first: the strip's last messages must not reach a dying object.
  DestroyBoundWindow();
  if (add_button_ != nullptr && IsWindow(add_button_)) DestroyWindow(add_button_);
  if (buffered_paint_) BufferedPaintUnInit();
  // The fonts, images and contexts go with their owners.
}

int TabStrip::SystemDpi() { return vm::SystemDpi(); }

int TabStrip::MonitorDpi(HWND window) {
  // Per-monitor DPI exists from Windows 8.1 on (the system information
  // routines look it up at run time).
  if (window == nullptr) return SystemDpi();
  return vm::MonitorDpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

// ---------------------------------------------------------------------------
// Tabs

int TabStrip::Count() const { return static_cast<int>(tabs_.size()); }

int TabStrip::Insert(int index, std::wstring caption, HICON icon, void* data, bool activate) {
  Tab tab{std::move(caption), UniqueIcon(icon), data, {}};
  if (hwnd() == nullptr) return -1;
  index = std::clamp(index, 0, Count());
  // The system item carries no text: the strip draws the caption itself.
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<wchar_t*>(L"");
  const int at = static_cast<int>(
      SendMessageW(hwnd(), TCM_INSERTITEMW, index, reinterpret_cast<LPARAM>(&item)));
  if (at < 0) return -1;
  tabs_.insert(tabs_.begin() + at, std::move(tab));
  if (hovered_tab_ >= at) hovered_tab_ = -1;
  if (Count() == 1 && ActiveIndex() < 0) SendMessageW(hwnd(), TCM_SETCURSEL, 0, 0);
  // Selected before arranging: selecting may scroll the row, which moves the
  // last tab and with it the "+" button and the window region.
  if (activate) SetActiveIndex(at);
  Arrange();
  InvalidateRect(hwnd(), nullptr, FALSE);
  return at;
}

bool TabStrip::Remove(int index) {
  if (hwnd() == nullptr || index < 0 || index >= Count()) return false;
  const int active = ActiveIndex();
  if (!SendMessageW(hwnd(), TCM_DELETEITEM, index, 0)) return false;
  tabs_.erase(tabs_.begin() + index);
  hovered_tab_ = -1;
  hovered_state_ = CloseButtonState::Normal;
  // The page control's own choice when the active page goes: the page that
  // followed it, wrapping to the first. Whatever the system did, apply it.
  int next = active;
  if (active == index) {
    next = Count() == 0 ? -1 : (index < Count() ? index : 0);
  } else if (active > index) {
    next = active - 1;
  }
  SendMessageW(hwnd(), TCM_SETCURSEL, next, 0);
  Arrange();
  InvalidateRect(hwnd(), nullptr, FALSE);
  return true;
}

bool TabStrip::Move(int from, int to) {
  if (hwnd() == nullptr || from < 0 || from >= Count() || to < 0 || to >= Count()) return false;
  if (from == to) return true;
  const int active = ActiveIndex();
  // The system items are all alike (no text), so only ours need moving; the
  // selection follows the moved tab.
  Tab moving = std::move(tabs_[from]);
  tabs_.erase(tabs_.begin() + from);
  tabs_.insert(tabs_.begin() + to, std::move(moving));
  int next = active;
  if (active == from) {
    next = to;
  } else if (from < active && to >= active) {
    next = active - 1;
  } else if (from > active && to <= active) {
    next = active + 1;
  }
  SendMessageW(hwnd(), TCM_SETCURSEL, next, 0);
  hovered_tab_ = -1;
  InvalidateRect(hwnd(), nullptr, FALSE);
  return true;
}

bool TabStrip::SetCaption(int index, std::wstring caption) {
  if (index < 0 || index >= Count()) return false;
  tabs_[index].caption = std::move(caption);
  if (auto r = TabRect(index)) InvalidateRect(hwnd(), &*r, FALSE);
  return true;
}

bool TabStrip::SetIcon(int index, HICON icon) {
  if (index < 0 || index >= Count()) {
    if (icon != nullptr) DestroyIcon(icon);
    return false;
  }
  tabs_[index].icon.reset(icon);
  tabs_[index].icon_image.reset();
  if (auto r = TabRect(index)) InvalidateRect(hwnd(), &*r, FALSE);
  return true;
}

const std::wstring& TabStrip::Caption(int index) const {
  static const std::wstring empty;
  return index >= 0 && index < Count() ? tabs_[index].caption : empty;
}

HICON TabStrip::Icon(int index) const {
  return index >= 0 && index < Count() ? tabs_[index].icon.get() : nullptr;
}

void* TabStrip::Data(int index) const {
  return index >= 0 && index < Count() ? tabs_[index].data : nullptr;
}

int TabStrip::IndexOfData(const void* data) const {
  for (int i = 0; i < Count(); ++i) {
    if (tabs_[i].data == data) return i;
  }
  return -1;
}

int TabStrip::ActiveIndex() const {
  return hwnd() ? static_cast<int>(SendMessageW(hwnd(), TCM_GETCURSEL, 0, 0)) : -1;
}

bool TabStrip::SetActiveIndex(int index) {
  if (hwnd() == nullptr || index < 0 || index >= Count()) return false;
  const int old = ActiveIndex();
  if (old == index) return true;
  SendMessageW(hwnd(), TCM_SETCURSEL, index, 0);
  // The active tab's close button and caption font differ: repaint both tabs.
  for (int i : {old, index}) {
    if (auto r = TabRect(i)) {
      InflateRect(&*r, 2, 2);
      InvalidateRect(hwnd(), &*r, FALSE);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Geometry

std::optional<RECT> TabStrip::TabRect(int index) const {
  if (hwnd() == nullptr || index < 0 || index >= Count()) return std::nullopt;
  RECT r{};
  if (!SendMessageW(hwnd(), TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r)))
    return std::nullopt;
  return r;
}

std::optional<RECT> TabStrip::CloseButtonRect(int index) const {
  auto tab = TabRect(index);
  if (!tab) return std::nullopt;
  return ToRECT(vm::container::CloseButtonRect(ToRect(*tab), metrics_.close_button_size));
}

std::optional<RECT> TabStrip::AddButtonRect() const {
  if (add_button_ == nullptr || !IsWindowVisible(add_button_)) return std::nullopt;
  RECT r;
  GetWindowRect(add_button_, &r);
  return MapRect(HWND_DESKTOP, hwnd(), r);
}

void TabStrip::CollectTabRects() const {
  // Asked for at every paint and hit test: the system is asked for every tab
  // only when the row changed.
  RectsKey key;
  key.count = Count();
  key.active = ActiveIndex();
  if (key.count > 0) {
    SendMessageW(hwnd(), TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&key.first));
    SendMessageW(hwnd(), TCM_GETITEMRECT, key.count - 1, reinterpret_cast<LPARAM>(&key.last));
  }
  if (key.count == rects_key_.count && key.active == rects_key_.active &&
      EqualRect(&key.first, &rects_key_.first) && EqualRect(&key.last, &rects_key_.last) &&
      rects_.size() == tabs_.size()) {
    return;
  }
  rects_key_ = key;
  rects_.resize(tabs_.size());
  for (int i = 0; i < Count(); ++i) {
    RECT r{};
    SendMessageW(hwnd(), TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r));
    rects_[i] = ToRect(r);
  }
}

StripHit TabStrip::HitTest(POINT pt) const {
  if (hwnd() == nullptr) return {};
  CollectTabRects();
  const Rect add = AddButtonRect() ? ToRect(*AddButtonRect()) : Rect{};
  return HitTestStrip({pt.x, pt.y}, rects_, metrics_.close_button_size, add);
}

RECT TabStrip::DisplayRect() const {
  RECT r{};
  if (hwnd() == nullptr) return r;
  GetClientRect(hwnd(), &r);
  SendMessageW(hwnd(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  if (options_.windows10_or_later) InflateRect(&r, 4, 4);
  return r;
}

void TabStrip::ApplyItemSize(int width) {
  // The system lays out every tab again for TCM_SETITEMSIZE, and the
  // container arranges on every relayout: only a new size is sent.
  const SIZE size{width, metrics_.caption_height};
  if (size.cx == item_size_.cx && size.cy == item_size_.cy) return;
  item_size_ = size;
  // The system repaints the strip inside TCM_SETITEMSIZE (RDW_UPDATENOW).
  WithoutRedraw([&] {
    putting_off_paint_ = true;
    SendMessageW(hwnd(), TCM_SETITEMSIZE, 0,
                 MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(metrics_.caption_height)));
    putting_off_paint_ = false;
    paint_put_off_ = false;
  });
}

void TabStrip::WithoutRedraw(const std::function<void()>& change) {
  // Changes of the strip's layout or region make the system erase or paint
  // the strip's children before it returns, and one child is the active
  // docked window, of another thread: that waits for the thread, for ever
  // for a hung Explorer window. Meanwhile the strip's redraw is off (the
  // system's WM_SETREDRAW: the tab control's own only stops its painting),
  // so the system passes the strip and its children by; after, they are
  // invalidated and paint from their queues.
  SetRedraw(false);
  change();
  SetRedraw(true);
}

void TabStrip::SetRedraw(bool on) {
  if (hwnd() == nullptr) return;
  if (!on) {
    if (redraw_off_++ == 0) DefWindowProcW(hwnd(), WM_SETREDRAW, FALSE, 0);
    return;
  }
  if (redraw_off_ == 0 || --redraw_off_ > 0) return;
  DefWindowProcW(hwnd(), WM_SETREDRAW, TRUE, 0);
  RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

void TabStrip::SetRegionCut(const RECT& cut, const RECT& extent) {
  // The region covers `extent`: it is made again when that changes.
  if (region_set_ && EqualRect(&cut, &region_cut_) &&
      (IsRectEmpty(&cut) || EqualRect(&extent, &region_extent_))) {
    return;
  }
  UniqueRegion region;
  if (!IsRectEmpty(&cut)) {
    region.reset(CreateRectRgn(extent.left, extent.top, extent.right, extent.bottom));
    UniqueRegion hole(CreateRectRgn(cut.left, cut.top, cut.right, cut.bottom));
    if (region && hole) CombineRgn(region.get(), region.get(), hole.get(), RGN_DIFF);
    if (!region) return;
  }
  // Not redrawn by SetWindowRgn, and its frame change (which erases the
  // container and the strip's children at once) made without redraw: the
  // strip and the container where the band changed are invalidated instead
  // and paint from their queues.
  bool set = false;
  WithoutRedraw([&] { set = SetWindowRgn(hwnd(), region.get(), FALSE) != FALSE; });
  if (!set) return;
  region.release();  // the system's now
  RECT changed{};
  UnionRect(&changed, &cut, &region_cut_);
  region_cut_ = cut;
  region_extent_ = extent;
  region_set_ = true;
  if (!IsRectEmpty(&changed)) {
    const RECT in_container = MapRect(hwnd(), container_, changed);
    RedrawWindow(container_, &in_container, nullptr, RDW_INVALIDATE | RDW_ERASE);
  }
}

void TabStrip::Arrange() {
  if (hwnd() == nullptr) return;
  if (Count() == 0) {
    ShowWindow(add_button_, SW_HIDE);
    SetRegionCut(RECT{}, RECT{});
    return;
  }
  RECT container_client;
  GetClientRect(container_, &container_client);
  if (IsRectEmpty(&container_client)) return;

  const auto first = TabRect(0);
  const int h = first ? first->bottom - first->top : metrics_.caption_height;
  int available = container_client.right - container_client.left;
  // A maximised container on glass has the caption buttons over the tab row.
  RECT buttons{};
  if (glass_ && IsZoomed(container_) &&
      SUCCEEDED(Api().DwmGetWindowAttribute(container_, DWMWA_CAPTION_BUTTON_BOUNDS, &buttons,
                                            sizeof(buttons)))) {
    available -= (buttons.right - buttons.left) + metrics_.icon_width - 7;
  }
  ApplyItemSize(TabWidth(available, h, Count(), metrics_.minimized_width));

  auto last = TabRect(Count() - 1);
  if (!last) return;
  RECT last_in_container = MapRect(hwnd(), container_, *last);
  if (glass_) OffsetRect(&last_in_container, 0, -1);
  const Rect add = vm::container::AddButtonRect(ToRect(last_in_container), h);
  RECT add_now{};
  GetWindowRect(add_button_, &add_now);
  add_now = MapRect(HWND_DESKTOP, container_, add_now);
  const bool shown = IsWindowVisible(add_button_) != FALSE;
  if (!shown || add_now.left != add.left || add_now.top != add.top ||
      add_now.right - add_now.left != add.width() || add_now.bottom - add_now.top != add.height()) {
    // It moves with the last tab at every dock. Raised above the strip once,
    // when shown; the uncovered container area is erased when the container
    // paints (an immediate erase reaches the docked windows too, and waits
    // for their threads).
    SetWindowPos(add_button_, HWND_TOP, add.left, add.top, add.width(), add.height(),
                 SWP_NOACTIVATE | SWP_DEFERERASE | (shown ? SWP_NOZORDER : SWP_SHOWWINDOW));
  }

  // Leave the band beside the tabs to the container (its caption area) and
  // the "+" button.
  // Setting a window region costs the system tens of milliseconds with a
  // docked window inside. Left to right, the band and the region reach far
  // beyond the client area (the system clips a region to the window), so
  // they change only when the last tab moves, not with every width of the
  // container. A mirrored window's region is mirrored about the width it has
  // when the region is set: there the region follows the width.
  constexpr int kFar = 0x4000;
  RECT extent{0, 0, kFar, kFar};
  if (options_.right_to_left) GetClientRect(hwnd(), &extent);
  const Rect band = FreeBandBesideTabs(ToRect(extent), ToRect(*last));
  SetRegionCut(RECT{band.left, band.top, band.right, band.bottom}, extent);
}

// ---------------------------------------------------------------------------
// Looks

void TabStrip::UpdateMetrics(int dpi) {
  if (hwnd() == nullptr) return;
  ++layer_generation_;
  const int target = dpi > 0 ? dpi : MonitorDpi(container_);
  RawMetrics raw;
  raw.minimized_width = GetSystemMetrics(SM_CXMINIMIZED);
  raw.caption_height = GetSystemMetrics(SM_CYCAPTION);
  raw.small_icon_width = GetSystemMetrics(SM_CXSMICON);
  raw.small_icon_height = GetSystemMetrics(SM_CYSMICON);
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof(ncm);
  const bool have_ncm = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0);
  if (have_ncm) {
    raw.caption_button_width = ncm.iCaptionWidth;
    raw.message_font_height = ncm.lfMessageFont.lfHeight;
  }
  metrics_ = ComputeStripMetrics(raw, target, options_.reference_dpi);

  if (have_ncm) {
    LOGFONTW lf = ncm.lfMessageFont;
    lf.lfHeight = metrics_.font_height;
    lf.lfWeight = FW_BOLD;
    UniqueFont bold(CreateFontIndirectW(&lf));
    lf.lfWeight = FW_NORMAL;
    UniqueFont normal(CreateFontIndirectW(&lf));
    if (bold && normal) {
      bold_font_ = std::move(bold);
      normal_font_ = std::move(normal);
    }
  }
  CreateCloseButtonImages();
  ApplyItemSize(metrics_.minimized_width);
  Arrange();
  InvalidateRect(hwnd(), nullptr, FALSE);
}

void TabStrip::UpdateAddButtonImage() {
  if (add_button_ == nullptr) return;
  BUTTON_IMAGELIST images{AddButtonImages(dark_), {0, 0, 0, 0}, BUTTON_IMAGELIST_ALIGN_CENTER};
  // Where the button cannot show an image list (an old button class) it
  // keeps its "+" text rather than turning blank.
  if (images.himl != nullptr &&
      SendMessageW(add_button_, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&images))) {
    SetWindowLongPtrW(add_button_, GWL_STYLE, GetWindowLongPtrW(add_button_, GWL_STYLE) | BS_ICON);
  }
  InvalidateRect(add_button_, nullptr, TRUE);
}

void TabStrip::SetDarkTheme(bool dark) {
  if (dark_ == dark) return;
  dark_ = dark;
  UpdateAddButtonImage();
  if (hwnd() != nullptr) InvalidateRect(hwnd(), nullptr, FALSE);
}

void TabStrip::SetContainerActive(bool active) {
  if (container_active_ == active) return;
  container_active_ = active;
  if (dark_ && hwnd() != nullptr) {
    if (auto r = TabRect(ActiveIndex())) {
      InflateRect(&*r, 2, 2);
      InvalidateRect(hwnd(), &*r, FALSE);
    }
  }
}

void TabStrip::SetUseGlassBorder(bool glass) {
  if (glass_ == glass) return;
  glass_ = glass;
  Arrange();
  if (hwnd() != nullptr) InvalidateRect(hwnd(), nullptr, FALSE);
}

void TabStrip::SetDropMarkIndex(int index) {
  if (hwnd() == nullptr || index == drop_mark_) return;
  // The strip alone: painted now, a docked window with something to paint
  // would be waited for, and its thread may hang (the drag loop would stop
  // with it). The mark lies in the tab row, where no sheet is.
  constexpr UINT kFlags =
      RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_ERASENOW | RDW_FRAME | RDW_NOCHILDREN;
  CollectTabRects();
  const RECT old_mark = ToRECT(DropMarkRect(rects_, drop_mark_));
  if (!IsRectEmpty(&old_mark)) RedrawWindow(hwnd(), &old_mark, nullptr, kFlags);
  drop_mark_ = index < 0 ? -1 : index;
  const RECT new_mark = ToRECT(DropMarkRect(rects_, drop_mark_));
  if (!IsRectEmpty(&new_mark)) RedrawWindow(hwnd(), &new_mark, nullptr, kFlags | RDW_UPDATENOW);
}

}  // namespace vm::container
