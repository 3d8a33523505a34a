#pragma once
// Where a point of the container's own area lies, as the frame answers
// WM_NCHITTEST: the container's client area reaches up into its frame when
// the tab row lies on glass, and the parts no child covers (the band above
// the strip, the row beside the last tab) stand for the caption, its system
// menu icon and the top resize edge. Plain code, no window.
#include <windows.h>

namespace vm::container {

// What the answer depends on; every coordinate on the screen.
struct FrameHitInput {
  POINT pt{};
  RECT window{};              // the container's window rectangle
  int frame = 0;              // F: window bottom minus client bottom
  int corner_width = 0;       // a: how far from the left the top-left corner reaches
  int icon_area_width = 0;    // b: how far from the left the system-menu icon reaches
  int caption_height = 0;     // the tab height
  int strip_display_top = 0;  // top of the strip's page area
};

// The corner and icon widths for this system: a is half a caption button
// on Windows 8 and later (the left frame before), b two small icons on
// Windows 10 and later (one icon and the left frame before).
struct FrameHitWidths {
  int corner_width = 0;
  int icon_area_width = 0;
};
FrameHitWidths ComputeFrameHitWidths(bool windows8_or_later, bool windows10_or_later,
                                     int caption_button_width, int icon_width, int left_frame);

// The answer for a point the default hit testing gave HTCLIENT: HTTOP or
// HTTOPLEFT along the top edge, HTSYSMENU over the icon, HTCLIENT from the
// page area down, HTCAPTION for the rest of the row.
LRESULT RefineClientHit(const FrameHitInput& in);

// With glass the DWM draws the caption buttons itself and answers for them
// first; the default answers for them then mean a point its buttons do not
// claim, which belongs to the client area.
LRESULT GlassDefaultHit(LRESULT default_hit);

// WM_NCCALCSIZE maximised: a client area reaching the monitor's bottom edge
// gives up its last row, so that an auto-hide taskbar there can still be
// revealed by the pointer.
int MaximisedClientBottom(int client_bottom, int monitor_bottom);

}  // namespace vm::container
