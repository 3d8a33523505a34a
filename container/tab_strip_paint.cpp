// The strip's painting: the double-buffered WM_PAINT, painting into a
// context someone else gave, the cache of the system's own layer (its
// background and tabs, redrawn only when something they show changed), the
// strip's drawing over it (icons, captions, close buttons, dark fills, the
// drop mark), opacity on glass, the "+" button's look on glass, and the
// close-button images that painting draws from.
#include "container/tab_strip.h"

#include <uxtheme.h>

#include <cstdint>
#include <utility>

#include "container/tab_strip_gdi.h"

namespace vm::container {
namespace {

// Colours of the strip's own drawing.
constexpr COLORREF kDarkTabFill = RGB(13, 13, 13);
constexpr COLORREF kDarkActiveFill = RGB(32, 32, 32);
constexpr COLORREF kDarkActiveFillInactiveContainer = RGB(24, 24, 24);
constexpr COLORREF kDarkActiveEdge = RGB(48, 48, 48);
constexpr COLORREF kDarkActiveEdgeInactiveContainer = RGB(32, 32, 32);
constexpr COLORREF kDarkBackground = RGB(32, 32, 32);
constexpr COLORREF kDarkActiveText = RGB(255, 255, 255);
constexpr COLORREF kDarkText = RGB(128, 128, 128);
// Close-button pens by CloseButtonState: normal, hot, active tab.
constexpr COLORREF kClosePens[] = {RGB(128, 128, 128), RGB(255, 116, 100), RGB(140, 44, 20)};
constexpr COLORREF kImageMask = RGB(255, 0, 255);
// "+" button face on glass in dark mode: pressed, hot, normal.
constexpr COLORREF kAddPressed = RGB(102, 102, 102);
constexpr COLORREF kAddHot = RGB(69, 69, 69);
constexpr COLORREF kAddNormal = RGB(51, 51, 51);

}  // namespace

void TabStrip::CreateCloseButtonImages() {
  const int size = metrics_.close_button_size;
  close_images_.reset(ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 3, 0));
  if (!close_images_ || size <= 0) return;
  UniqueScreenDc screen(GetDC(nullptr));
  {
    UniqueMemoryDc dc(CreateCompatibleDC(screen.get()));
    const auto strokes = CloseGlyphStrokes(size, metrics_.close_glyph_width);
    for (COLORREF pen_color : kClosePens) {
      void* bits = nullptr;
      UniqueBitmap bitmap(CreateBgra(screen.get(), size, size, &bits));
      if (!bitmap) continue;
      HGDIOBJ old_bitmap = SelectObject(dc.get(), bitmap.get());
      RECT all{0, 0, size, size};
      FillSolid(dc.get(), all, kImageMask);
      UniquePen pen(CreatePen(PS_SOLID, 1, pen_color));
      HGDIOBJ old_pen = SelectObject(dc.get(), pen.get());
      for (const Stroke& s : strokes) {
        MoveToEx(dc.get(), s.from.x, s.from.y, nullptr);
        LineTo(dc.get(), s.to.x, s.to.y);
      }
      SelectObject(dc.get(), old_pen);
      SelectObject(dc.get(), old_bitmap);
      ImageList_AddMasked(close_images_.get(), bitmap.get(), kImageMask);
    }
  }
  // The same three images side by side, the mask colour made transparent
  // (premultiplied alpha), for one blend per tab.
  image_dc_.reset();
  close_strip_.reset();
  image_dc_.reset(CreateCompatibleDC(screen.get()));
  void* bits = nullptr;
  if (image_dc_) close_strip_.reset(CreateBgra(screen.get(), 3 * size, size, &bits));
  if (close_strip_) {
    SelectObject(image_dc_.get(), close_strip_.get());
    const RECT all{0, 0, 3 * size, size};
    FillSolid(image_dc_.get(), all, kImageMask);
    for (int i = 0; i < 3; ++i) {
      ImageList_Draw(close_images_.get(), i, image_dc_.get(), i * size, 0, ILD_NORMAL);
    }
    GdiFlush();
    auto* pixel = static_cast<std::uint32_t*>(bits);
    const std::uint32_t mask =
        (GetRValue(kImageMask) << 16) | (GetGValue(kImageMask) << 8) | GetBValue(kImageMask);
    for (int i = 0; i < 3 * size * size; ++i) {
      pixel[i] = (pixel[i] & 0xFFFFFF) == mask ? 0 : (pixel[i] | 0xFF000000u);
    }
  }
  // The tab icons' size may have changed too.
  for (Tab& tab : tabs_) tab.icon_image.reset();
}

void TabStrip::FillBackground(HDC dc, const RECT& client) {
  FillSolid(dc, client, RowBackground());
}

// Paints into a context someone else gave (WM_PAINT with wParam, WM_PRINTCLIENT).
void TabStrip::Paint(HDC dc) {
  if (options_.right_to_left) SetLayout(dc, LAYOUT_RTL);
  RECT client;
  GetClientRect(hwnd(), &client);
  const int saved = SaveDC(dc);
  FillBackground(dc, client);
  CallSystem(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  PaintTabs(dc);
  RestoreDC(dc, saved);
  events_->OnAfterPaint(dc);
}

// WM_PAINT: system tabs and our drawing go into a back buffer first, so the
// strip never shows the system's tabs without their captions (no flicker).
void TabStrip::PaintBuffered() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd(), &ps);
  if (dc == nullptr) return;
  RECT client;
  GetClientRect(hwnd(), &client);
  const SIZE size{client.right, client.bottom};
  if (size.cx > 0 && size.cy > 0) {
    // The buffer matches the client area exactly: a mirrored memory context
    // mirrors around its bitmap's width.
    if (!buffer_dc_ || size.cx != buffer_size_.cx || size.cy != buffer_size_.cy) {
      if (!buffer_dc_) buffer_dc_.reset(CreateCompatibleDC(dc));
      UniqueBitmap bitmap(CreateCompatibleBitmap(dc, size.cx, size.cy));
      if (buffer_dc_ && bitmap) {
        // The new bitmap takes the old one's place in the context before
        // the old one goes.
        SelectObject(buffer_dc_.get(), bitmap.get());
        buffer_bitmap_ = std::move(bitmap);
        buffer_size_ = size;
      }
    }
    HDC mem = buffer_dc_.get();
    const bool layered = UpdateSystemLayer(dc, client);
    const int saved = SaveDC(mem);
    if (layered) {
      // Both unmirrored: the layer holds the pixels in screen order.
      SetLayout(mem, 0);
      BitBlt(mem, 0, 0, size.cx, size.cy, layer_dc_.get(), 0, 0, SRCCOPY);
    }
    SetLayout(mem, options_.right_to_left ? LAYOUT_RTL : 0);
    // Only what needs repainting (a hover change is one close button).
    IntersectClipRect(mem, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom);
    if (!layered) {
      FillBackground(mem, client);
      CallSystem(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
    }
    PaintTabs(mem);
    events_->OnAfterPaint(mem);
    RestoreDC(mem, saved);
    // Both contexts unmirrored for the copy: the buffer already holds the
    // pixels in screen order.
    SetLayout(mem, 0);
    const DWORD layout = SetLayout(dc, 0);
    BitBlt(dc, 0, 0, size.cx, size.cy, mem, 0, 0, SRCCOPY);
    SetLayout(dc, layout == GDI_ERROR ? 0 : layout);
  }
  EndPaint(hwnd(), &ps);
}

TabStrip::LayerKey TabStrip::CurrentLayerKey(const RECT& client) const {
  LayerKey key;
  key.size = {client.right, client.bottom};
  CollectTabRects();
  key.rects = rects_key_.count;
  key.first = rects_key_.first;
  key.last = rects_key_.last;
  key.active = rects_key_.active;
  key.focused = GetFocus() == hwnd();
  key.focus_item = static_cast<int>(SendMessageW(hwnd(), TCM_GETCURFOCUS, 0, 0));
  // A themed tab control shows the tab under the pointer hot.
  if (GetWindowTheme(hwnd()) != nullptr) {
    POINT pt{};
    GetCursorPos(&pt);
    ScreenToClient(hwnd(), &pt);
    if (PtInRect(&client, pt)) {
      TCHITTESTINFO hit{};
      hit.pt = pt;
      key.hot =
          static_cast<int>(SendMessageW(hwnd(), TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    }
  }
  key.enabled = IsWindowEnabled(hwnd()) != FALSE;
  key.dark = dark_;
  key.glass = glass_;
  key.generation = layer_generation_;
  return key;
}

bool TabStrip::UpdateSystemLayer(HDC dc, const RECT& client) {
  // The system's tabs cost the same to paint whatever the clip, tens of
  // milliseconds with a hundred tabs under Wine: they are painted into the
  // layer only when something they show changed, and every paint copies
  // them from there.
  const LayerKey key = CurrentLayerKey(client);
  if (layer_dc_ && key == layer_key_) return true;
  if (!layer_dc_) layer_dc_.reset(CreateCompatibleDC(dc));
  if (!layer_dc_) return false;
  if (!layer_bitmap_ || layer_key_.size.cx != key.size.cx || layer_key_.size.cy != key.size.cy) {
    UniqueBitmap bitmap(CreateCompatibleBitmap(dc, key.size.cx, key.size.cy));
    if (!bitmap) {
      layer_key_ = LayerKey{};
      return false;
    }
    // The new bitmap takes the old one's place in the context before the
    // old one goes.
    SelectObject(layer_dc_.get(), bitmap.get());
    layer_bitmap_ = std::move(bitmap);
  }
  HDC layer = layer_dc_.get();
  const int saved = SaveDC(layer);
  SetLayout(layer, options_.right_to_left ? LAYOUT_RTL : 0);
  FillBackground(layer, client);
  CallSystem(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(layer), PRF_CLIENT);
  RestoreDC(layer, saved);
  SetLayout(layer, 0);
  layer_key_ = key;
  return true;
}

void TabStrip::MakeOpaque(HDC dc, const RECT& area) {
  if (!buffered_paint_ || IsRectEmpty(&area)) return;
  HDC buffer_dc = nullptr;
  HPAINTBUFFER buffer = BeginBufferedPaint(dc, &area, BPBF_TOPDOWNDIB, nullptr, &buffer_dc);
  if (buffer == nullptr) return;
  BitBlt(buffer_dc, area.left, area.top, area.right - area.left, area.bottom - area.top, dc,
         area.left, area.top, SRCCOPY);
  BufferedPaintSetAlpha(buffer, nullptr, 255);
  EndBufferedPaint(buffer, TRUE);
}

bool TabStrip::DrawIconImage(HDC dc, Tab& tab, Point at) {
  // DI_NOMIRROR has no counterpart for a blend into a mirrored context.
  if (options_.right_to_left || !image_dc_) return false;
  if (!tab.icon_image) {
    tab.icon_image.reset(PremultipliedIcon(image_dc_.get(), tab.icon.get(), metrics_.icon_width,
                                           metrics_.icon_height));
    if (!tab.icon_image) return false;
    SelectObject(image_dc_.get(), close_strip_.get());
  }
  SelectObject(image_dc_.get(), tab.icon_image.get());
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const bool drawn =
      GdiAlphaBlend(dc, at.x, at.y, metrics_.icon_width, metrics_.icon_height, image_dc_.get(), 0,
                    0, metrics_.icon_width, metrics_.icon_height, blend) != FALSE;
  SelectObject(image_dc_.get(), close_strip_.get());
  return drawn;
}

void TabStrip::PaintTabs(HDC dc) {
  const int sel = ActiveIndex();
  CollectTabRects();
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  HGDIOBJ old_font = GetCurrentObject(dc, OBJ_FONT);

  if (dark_) {
    for (int i = 0; i < Count(); ++i) {
      if (i != sel) FillSolid(dc, ToRECT(rects_[i]), kDarkTabFill);
    }
    if (sel >= 0 && sel < Count()) {
      RECT r = ToRECT(rects_[sel]);
      r.left -= 2;
      r.right += 2;
      FillSolid(dc, r, container_active_ ? kDarkActiveFill : kDarkActiveFillInactiveContainer);
      SetDCPenColor(dc, container_active_ ? kDarkActiveEdge : kDarkActiveEdgeInactiveContainer);
      const POINT edge[] = {
          {r.left, r.bottom}, {r.left, r.top}, {r.right - 1, r.top}, {r.right - 1, r.bottom}};
      Polyline(dc, edge, 4);
    }
  }

  if (drop_mark_ >= 0) {
    if (auto strokes = DropMarkStrokes(rects_, drop_mark_, options_.windows10_or_later)) {
      SetDCPenColor(dc, dark_ ? RGB(255, 255, 255) : RGB(0, 0, 0));
      for (const Stroke& s : *strokes) {
        MoveToEx(dc, s.from.x, s.from.y, nullptr);
        LineTo(dc, s.to.x, s.to.y);
      }
      if (glass_) MakeOpaque(dc, ToRECT(DropMarkRect(rects_, drop_mark_)));
    }
  }

  SetBkMode(dc, TRANSPARENT);
  RECT clip{};
  const int clip_kind = GetClipBox(dc, &clip);
  const bool clipped = clip_kind == SIMPLEREGION || clip_kind == COMPLEXREGION;
  for (int i = 0; i < Count(); ++i) {
    const Rect& tab = rects_[i];
    const Tab& item = tabs_[i];
    if (clipped) {
      // Icons and close buttons may reach a little beyond narrow tabs.
      RECT reach = ToRECT(tab);
      InflateRect(&reach, metrics_.icon_width, 2);
      RECT overlap;
      if (!IntersectRect(&overlap, &reach, &clip)) continue;
    }
    if (item.icon) {
      const Point at = TabIconOrigin(tab, metrics_.icon_height);
      if (!DrawIconImage(dc, tabs_[i], at)) {
        DrawIconEx(dc, at.x, at.y, item.icon.get(), metrics_.icon_width, metrics_.icon_height, 0,
                   nullptr, DI_NORMAL | DI_NOMIRROR);
      }
    }
    RECT text = ToRECT(TabTextRect(tab, metrics_.icon_width, metrics_.close_button_size));
    HFONT font = (i == sel ? bold_font_ : normal_font_).get();
    SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    if (dark_) SetTextColor(dc, i == sel ? kDarkActiveText : kDarkText);
    // A tab narrower than its icon and close button has no room for text.
    if (text.right > text.left) {
      DrawTextW(dc, item.caption.c_str(), static_cast<int>(item.caption.size()), &text,
                DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    }

    int image = static_cast<int>(i == sel ? CloseButtonState::Selected : CloseButtonState::Normal);
    if (i == hovered_tab_) image = static_cast<int>(hovered_state_);
    const Rect close = vm::container::CloseButtonRect(tab, metrics_.close_button_size);
    const int size = metrics_.close_button_size;
    // The image list draws each image through temporary contexts; the same
    // pixels come from one blend out of the prepared strip. A mirrored
    // context would mirror the blend: there the image list draws.
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    if (!close_strip_ || options_.right_to_left ||
        !GdiAlphaBlend(dc, close.left, close.top, size, size, image_dc_.get(), image * size, 0,
                       size, size, blend)) {
      if (close_images_)
        ImageList_Draw(close_images_.get(), image, dc, close.left, close.top, ILD_NORMAL);
    }

    if (glass_) {
      RECT opaque = ToRECT(tab);
      if (!dark_) InflateRect(&opaque, -4, -4);
      MakeOpaque(dc, opaque);
    }
  }
  SelectObject(dc, old_font);
  SelectObject(dc, old_pen);
}

COLORREF TabStrip::RowBackground() const {
  if (glass_) return RGB(0, 0, 0);  // black lets the glass show through
  return dark_ ? kDarkBackground : GetSysColor(COLOR_BTNFACE);
}

LRESULT TabStrip::OnAddButtonCustomDraw(NMCUSTOMDRAW& cd) {
  if (cd.dwDrawStage == CDDS_PREPAINT) {
    if (!dark_) return CDRF_NOTIFYPOSTPAINT;  // light on glass: the system's face
    // Dark: the whole button is ours, the system would draw a light face.
    FillSolid(cd.hdc, cd.rc, RowBackground());
    RECT face = cd.rc;
    InflateRect(&face, -1, -1);
    const COLORREF color = (cd.uItemState & CDIS_SELECTED) ? kAddPressed
                           : (cd.uItemState & CDIS_HOT)    ? kAddHot
                                                           : kAddNormal;
    FillSolid(cd.hdc, face, color);
    if (HIMAGELIST images = AddButtonImages(true)) {
      int width = 0, height = 0;
      ImageList_GetIconSize(images, &width, &height);
      ImageList_Draw(images, 0, cd.hdc, (cd.rc.left + cd.rc.right - width) / 2,
                     (cd.rc.top + cd.rc.bottom - height) / 2, ILD_TRANSPARENT);
    }
    if (glass_) {
      RECT opaque = cd.rc;
      InflateRect(&opaque, -2, -2);
      MakeOpaque(cd.hdc, opaque);
    }
    return CDRF_SKIPDEFAULT;
  }
  if (cd.dwDrawStage == CDDS_POSTPAINT) {
    RECT opaque = cd.rc;
    InflateRect(&opaque, -2, -2);
    MakeOpaque(cd.hdc, opaque);
  }
  return CDRF_DODEFAULT;
}

}  // namespace vm::container
