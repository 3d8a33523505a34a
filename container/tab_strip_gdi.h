#pragma once
// The tab strip's GDI helpers: conversions between the strip's plain
// geometry and GDI rectangles, solid fills, 32-bit bitmaps, tab icons as
// premultiplied bitmaps, and the process-wide "+" button images. No state
// of a strip lives here.
#include <windows.h>
#include <commctrl.h>

#include "container/tab_strip_metrics.h"

namespace vm::container {

inline RECT ToRECT(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }
inline Rect ToRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// Maps a rectangle between windows; mirrored windows may swap its edges.
RECT MapRect(HWND from, HWND to, RECT r);

void FillSolid(HDC dc, const RECT& r, COLORREF color);

// A top-down 32-bit DIB section of the given size; its bits in `bits`.
HBITMAP CreateBgra(HDC dc, int width, int height, void** bits);

// `icon` drawn by DrawIconEx at width x height, as premultiplied BGRA, drawn
// with `scratch` (a memory context, left as it was). Null when the system
// cannot make the bitmaps.
HBITMAP PremultipliedIcon(HDC scratch, HICON icon, int width, int height);

// The two "+" images (12 x 12, a plus two pixels thick on rows and columns 5
// and 6 from 1 to 10): dark glyph on white for light mode, light glyph on
// black for dark mode; the background is transparent. Built once per
// process and kept for its life.
HIMAGELIST AddButtonImages(bool inverted);

}  // namespace vm::container
