#include "container/drag_picture.h"

#include <memory>

#include "common/srw_lock.h"
#include "container/docked_window.h"

namespace vm::container {
namespace {

// Shared by the UI thread and the worker: whichever comes last frees the
// picture of a wait that was given up.
struct PictureJob {
  SRWLOCK lock = SRWLOCK_INIT;
  UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  UniqueBitmap picture;
};

UniqueBitmap PaintPicture(HWND window) {
  RECT rect{};
  if (!GetWindowRect(window, &rect)) return {};
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  const SIZE size = DragPictureSize(width, height);
  if (size.cx <= 0 || size.cy <= 0) return {};
  UniqueScreenDc screen(GetDC(nullptr));
  if (!screen) return {};
  UniqueMemoryDc full_dc(CreateCompatibleDC(screen.get()));
  UniqueMemoryDc small_dc(CreateCompatibleDC(screen.get()));
  UniqueBitmap full(CreateCompatibleBitmap(screen.get(), width, height));
  UniqueBitmap small(CreateCompatibleBitmap(screen.get(), size.cx, size.cy));
  if (!full_dc || !small_dc || !full || !small) return {};
  const HGDIOBJ old_full = SelectObject(full_dc.get(), full.get());
  const HGDIOBJ old_small = SelectObject(small_dc.get(), small.get());
  // Waits for the window's thread: this runs on the window's worker.
  const bool painted = PrintWindow(window, full_dc.get(), 0) != FALSE;
  if (painted) {
    SetStretchBltMode(small_dc.get(), HALFTONE);
    SetBrushOrgEx(small_dc.get(), 0, 0, nullptr);
    StretchBlt(small_dc.get(), 0, 0, size.cx, size.cy, full_dc.get(), 0, 0, width, height, SRCCOPY);
  }
  SelectObject(full_dc.get(), old_full);
  SelectObject(small_dc.get(), old_small);
  if (!painted) return {};
  return small;
}

}  // namespace

SIZE DragPictureSize(int width, int height) {
  if (width <= 0 || height <= 0) return {0, 0};
  const int longer = width > height ? width : height;
  return {MulDiv(width, kDragPictureSize, longer), MulDiv(height, kDragPictureSize, longer)};
}

UniqueBitmap TakeDragPicture(HWND window, DWORD bound_ms) {
  auto job = std::make_shared<PictureJob>();
  if (!job->done || window == nullptr || !IsWindow(window)) return {};
  const DockedBatchTicket ticket = RunForDockedWindow(
      window,
      [job, window] {
        UniqueBitmap picture = PaintPicture(window);
        ExclusiveLock hold(job->lock);
        job->picture = std::move(picture);
        SetEvent(job->done.get());
      },
      nullptr, WithoutWorker::Drop);
  if (ticket == 0) return {};
  // The window's thread may send to ours while it paints (to its sheet, our
  // window): those messages are served, nothing else is taken from the queue.
  const ULONGLONG deadline = GetTickCount64() + bound_ms;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    const HANDLE done = job->done.get();
    const DWORD woke = MsgWaitForMultipleObjectsEx(1, &done, left, QS_SENDMESSAGE, 0);
    if (woke == WAIT_OBJECT_0 + 1) {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      continue;
    }
    break;
  }
  // A picture finished after this point stays with the job and goes with it.
  ExclusiveLock hold(job->lock);
  return std::move(job->picture);
}

}  // namespace vm::container
