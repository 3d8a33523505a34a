/*
 * Pure functions behind the container's WM_NCHITTEST and WM_NCCALCSIZE answers;
 * ComputeFrameHitWidths supplies the corner and icon widths that RefineClientHit reads from
 * FrameHitInput.
 */
#include "container/frame_hit_test.h"

namespace vm::container {

FrameHitWidths ComputeFrameHitWidths(bool windows8_or_later, bool windows10_or_later,
                                     int caption_button_width, int icon_width, int left_frame) {
  FrameHitWidths w;
  w.corner_width = windows8_or_later ? caption_button_width / 2 : left_frame;
  w.icon_area_width = windows10_or_later ? 2 * icon_width : icon_width + left_frame;
  return w;
}

LRESULT RefineClientHit(const FrameHitInput& in) {
  const int x = in.pt.x, y = in.pt.y;
  // The top band is tested first, so a point within the frame near the left corner gives
  // HTTOPLEFT, never HTSYSMENU.
  if (y < in.window.top + in.frame) {
    return x <= in.window.left + in.corner_width ? HTTOPLEFT : HTTOP;
  }
  if (x <= in.window.left + in.icon_area_width &&
      y < in.window.top + in.frame + in.caption_height - 1) {
    return HTSYSMENU;
  }
  if (y >= in.strip_display_top) return HTCLIENT;
  return HTCAPTION;
}

LRESULT GlassDefaultHit(LRESULT default_hit) {
  switch (default_hit) {
    case HTMINBUTTON:
    case HTMAXBUTTON:
    case HTCLOSE:
      return HTCLIENT;
    default:
      return default_hit;
  }
}

int MaximisedClientBottom(int client_bottom, int monitor_bottom) {
  // A client bottom of 1080 on a monitor ending at 1080 becomes 1079; any other bottom stays.
  return client_bottom == monitor_bottom ? client_bottom - 1 : client_bottom;
}

}  // namespace vm::container
