#pragma once
// The picture of a docked window that a tab drag shows. Painting it
// (PrintWindow) waits for the window's thread, which may hang: it is taken on
// the window's worker (docked_window.h), and the UI thread waits for it no
// longer than the container's bound for any call into a docked window.
#include <windows.h>

#include "common/unique_handle.h"
#include "container/docked_window_calls.h"

namespace vm::container {

// The longer side of a drag picture.
inline constexpr int kDragPictureSize = 200;

// The size of the picture for a window of w x h: the longer side 200 pixels,
// the other in proportion. Zero for an empty window.
SIZE DragPictureSize(int width, int height);

// The window's picture at DragPictureSize, or null when the window's worker
// had not painted it within `bound_ms` (a hung or busy window: the drag goes
// on without a picture) or painting failed. Messages sent to this thread are
// served meanwhile.
UniqueBitmap TakeDragPicture(HWND window, DWORD bound_ms = kDockedSendTimeoutMs);

}  // namespace vm::container
