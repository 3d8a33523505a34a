/*
 * Implements the strip's GDI helpers, which keep no strip state: solid fills through the context's
 * DC brush, rectangle mapping that puts mirrored edges back in order, the two "+" image lists
 * cached in a function-local static, top-down 32-bit DIB sections, and an icon turned into a
 * premultiplied BGRA bitmap by drawing it twice. Only the cached image lists outlive a call.
 */
#include "container/tab_strip_gdi.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/unique_handle.h"

namespace vm::container {

void FillSolid(HDC dc, const RECT& r, COLORREF color) {
  // The stock DC_BRUSH paints in the colour set here, so no brush is created or freed per fill.
  SetDCBrushColor(dc, color);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

RECT MapRect(HWND from, HWND to, RECT r) {
  MapWindowPoints(from, to, reinterpret_cast<POINT*>(&r), 2);
  // After mapping into or out of a mirrored window, left can exceed right; the swaps restore a
  // well-ordered rectangle.
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

HIMAGELIST AddButtonImages(bool inverted) {
  // One list per look, built on first request and never destroyed; if a build fails the slot stays
  // null and the next call tries again.
  static HIMAGELIST lists[2] = {nullptr, nullptr};
  HIMAGELIST& list = lists[inverted ? 1 : 0];
  if (list != nullptr) return list;
  const COLORREF background = inverted ? RGB(0, 0, 0) : RGB(255, 255, 255);
  const COLORREF glyph = inverted ? RGB(215, 215, 215) : RGB(40, 40, 40);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 12;
  bi.bmiHeader.biHeight = -12;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  UniqueBitmap bitmap;
  {
    UniqueScreenDc screen(GetDC(nullptr));
    bitmap.reset(CreateDIBSection(screen.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap) return nullptr;
    UniqueMemoryDc dc(CreateCompatibleDC(screen.get()));
    if (!dc) return nullptr;
    HGDIOBJ old = SelectObject(dc.get(), bitmap.get());
    RECT all{0, 0, 12, 12};
    FillSolid(dc.get(), all, background);
    RECT across{1, 5, 11, 7};
    RECT down{5, 1, 7, 11};
    FillSolid(dc.get(), across, glyph);
    FillSolid(dc.get(), down, glyph);
    SelectObject(dc.get(), old);
  }
  // The background colour becomes the mask, so only the plus glyph shows when drawn.
  list = ImageList_Create(12, 12, ILC_COLOR24 | ILC_MASK, 1, 0);
  if (list != nullptr) ImageList_AddMasked(list, bitmap.get(), background);
  return list;
}

HBITMAP CreateBgra(HDC dc, int width, int height, void** bits) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(dc, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
}

// Drawn once on black and once on white: the difference is the transparency.
HBITMAP PremultipliedIcon(HDC scratch, HICON icon, int width, int height) {
  if (icon == nullptr || width <= 0 || height <= 0) return nullptr;
  void* black_bits = nullptr;
  void* white_bits = nullptr;
  UniqueBitmap black(CreateBgra(scratch, width, height, &black_bits));
  UniqueBitmap white(CreateBgra(scratch, width, height, &white_bits));
  if (!black || !white) return nullptr;
  const RECT all{0, 0, width, height};
  HGDIOBJ old = SelectObject(scratch, black.get());
  FillRect(scratch, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  DrawIconEx(scratch, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  SelectObject(scratch, white.get());
  FillRect(scratch, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  DrawIconEx(scratch, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  SelectObject(scratch, old);
  // Flushes batched GDI drawing so both DIBs hold their final pixels before the loop reads them.
  GdiFlush();
  auto* on_black = static_cast<std::uint8_t*>(black_bits);
  const auto* on_white = static_cast<const std::uint8_t*>(white_bits);
  for (int i = 0; i < width * height * 4; i += 4) {
    // On white minus on black is what shows through; the green channel
    // stands for all three.
    const int through = on_white[i + 1] - on_black[i + 1];
    // An opaque pixel looks the same on both (through 0, alpha 255); a clear one gives 255 minus
    // 0, alpha 0. The colours drawn on black are already multiplied by alpha.
    on_black[i + 3] = static_cast<std::uint8_t>(255 - std::clamp(through, 0, 255));
  }
  // The white bitmap is freed here; the caller owns the returned one.
  return black.release();
}

}  // namespace vm::container
