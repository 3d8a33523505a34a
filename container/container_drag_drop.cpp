// Tabs dragged within and between containers and torn off into new ones,
// and folders dragged in from the shell.
#include <cstdlib>
#include <optional>
#include <vector>

#include "container/container_window_parts.h"
#include "container/drag_decisions.h"
#include "container/drag_drop.h"
#include "container/drag_helper_window.h"
#include "container/drag_picture.h"

namespace vm::container {

using namespace window_parts;

TabDrag& CurrentTabDrag() {
  static TabDrag drag;
  return drag;
}

void ContainerWindow::RegisterDropTarget() { drop_target_ = DropTarget::Register(hwnd(), this); }

void ContainerWindow::RevokeDropTarget() {
  if (drop_target_) drop_target_->Revoke();
  drop_target_.Reset();
  KillTimer(hwnd(), kOleDragDropTimer);
  TabDrag& drag = CurrentTabDrag();
  if (drag.last_under == this) drag.last_under = nullptr;
}

// ---------------------------------------------------------------------------
// The drag of a tab

void ContainerWindow::OnMouseMove(POINT pt, WPARAM keys) {
  if (!mouse_is_down_) return;
  // The press lasts while the button is held, whatever the pointer met
  // meanwhile: a leave notice does not end it (the strip hears one whenever
  // another window of this thread takes the mouse tracking, and under Wine
  // whenever the X server reports its own pointer elsewhere). A move
  // without the button means it was let go somewhere else.
  if ((keys & MK_LBUTTON) == 0) {
    mouse_is_down_ = false;
    return;
  }
  if (std::abs(pt.x - mouse_down_pt_.x) + std::abs(pt.y - mouse_down_pt_.y) <= kDragThreshold) {
    return;
  }
  StartTabDrag();
}

void ContainerWindow::StartTabDrag() {
  mouse_is_down_ = false;
  TabDrag& drag = CurrentTabDrag();
  WndInfo* record = Record(ActiveIndex());
  // A tab whose window is not inside yet cannot be dragged anywhere.
  if (drag.active || closing_ || record == nullptr || record->docking()) return;
  const HWND window = record->window;
  record->locks.Add(DockLock::DragAndDrop);
  std::unique_ptr<DragHelperWindow> helper = DragHelperWindow::Create();
  drag = TabDrag{};
  drag.active = true;
  drag.dragged = record;
  drag.helper = helper.get();
  DWORD effect = DROPEFFECT_NONE;
  HRESULT result = E_FAIL;
  {
    ComPtr<DataObject> data = DataObject::Create(this, window, TakeDragPicture(window));
    result = DoDragDrop(data.Get(), data.Get(), DROPEFFECT_MOVE, &effect);
  }
  // Dropped outside every container (on the drag helper): the tab leaves
  // for a new container at the pointer.
  if (result == DRAGDROP_S_DROP && drag.dragged != nullptr &&
      (effect == DROPEFFECT_LINK || drag.dropped_outside)) {
    TearOff(window, drag.dropped_outside ? std::optional<POINT>(drag.drop_point) : std::nullopt);
  }
  // A record that went meanwhile (the tab was moved, or its window closed)
  // holds no lock any more.
  if (drag.dragged != nullptr && HoldsWindow(window)) UndockWindow(window, DockLock::DragAndDrop);
  drag = TabDrag{};
  helper.reset();
  host_.TabDragEnded();
}

void ContainerWindow::TearOff(HWND window, std::optional<POINT> drop_point) {
  // Where the drop landed, as the drag loop told the helper: the pointer's
  // position read now can lag behind the drop under Wine.
  POINT at{};
  RECT own{};
  if (drop_point) {
    at = *drop_point;
  } else if (!GetCursorPos(&at)) {
    return;
  }
  if (!GetWindowRect(hwnd(), &own)) return;
  ContainerWindow* target =
      host_.CreateNewContainer(at.x, at.y, own.right - own.left, own.bottom - own.top);
  if (target == nullptr) return;
  MoveWindowToOtherContainer(window, *target);
  // A window that did not answer stays here; the new container goes unseen.
  if (!target->HoldsWindow(window)) target->CloseIfNothingCame();
}

// ---------------------------------------------------------------------------
// The container as a drop target

HWND ContainerWindow::DropWindow() const { return hwnd(); }

void ContainerWindow::OnDragEnter() { host_.SetDragOverContainer(true); }

DWORD ContainerWindow::OnDragOver(IDragWindowObject* tab, PCIDLIST_ABSOLUTE folder, POINT pt,
                                  int& image) {
  TabDrag& drag = CurrentTabDrag();
  if (drag.last_under != nullptr && drag.last_under != this) drag.last_under->SetDropMarkIndex(-1);
  drag.last_under = this;
  if (strip_ == nullptr) {
    image = kImageInvalid;
    return DROPEFFECT_NONE;
  }
  return tab != nullptr ? TabOverStrip(*tab, pt, image) : DataOverStrip(folder, pt, image);
}

void ContainerWindow::OnDragLeave() {
  last_drag_over_index_ = -1;
  if (hwnd() != nullptr) KillTimer(hwnd(), kOleDragDropTimer);
  host_.SetDragOverContainer(false);
  TabDrag& drag = CurrentTabDrag();
  if (drag.last_under != nullptr) {
    drag.last_under->SetDropMarkIndex(-1);
    drag.last_under = nullptr;
  }
}

void ContainerWindow::OnDrop(IDragWindowObject* tab, PCIDLIST_ABSOLUTE folder, POINT pt) {
  if (strip_ == nullptr || closing_) return;
  if (tab != nullptr) {
    TabDropped(*tab, pt);
  } else {
    DataDropped(folder, pt);
  }
}

void ContainerWindow::SetDropMarkIndex(int index) {
  if (strip_ != nullptr) strip_->SetDropMarkIndex(index);
}

std::vector<Rect> ContainerWindow::TabRects() const {
  std::vector<Rect> rects;
  for (int i = 0; strip_ != nullptr && i < strip_->Count(); ++i) {
    const RECT r = strip_->TabRect(i).value_or(RECT{});
    rects.push_back({r.left, r.top, r.right, r.bottom});
  }
  return rects;
}

Point ContainerWindow::StripPoint(POINT screen) const {
  MapWindowPoints(HWND_DESKTOP, strip_->hwnd(), &screen, 1);
  return {screen.x, screen.y};
}

DWORD ContainerWindow::TabOverStrip(IDragWindowObject& tab, POINT pt, int& image) {
  image = kImageNoImage;
  if (GetForegroundWindow() != hwnd()) {
    if (MoveForeground(hwnd()).value_or(false)) host_.ExpectForegroundNotice(hwnd());
    if (DragHelperWindow* helper = CurrentTabDrag().helper) helper->UpdateRegion();
  }
  const bool own_strip = tab.GetSourceContainer() == this;
  SetDropMarkIndex(TabDragMarkIndex(StripPoint(pt), TabRects(), own_strip, ActiveIndex()));
  return DROPEFFECT_MOVE;
}

void ContainerWindow::TabDropped(IDragWindowObject& tab, POINT pt) {
  ContainerWindow* source = tab.GetSourceContainer();
  const HWND window = tab.GetDraggedWindow();
  const bool own_strip = source == this;
  const int to = TabDropIndex(StripPoint(pt), TabRects(), own_strip);
  if (!own_strip && source != nullptr) source->MoveWindowToOtherContainer(window, *this);
  const int from = Find(window);
  if (from >= 0 && to >= 0 && to != from) MoveTab(from, to);
  PostTaskbarTabOrder();
}

DWORD ContainerWindow::DataOverStrip(PCIDLIST_ABSOLUTE folder, POINT pt, int& image) {
  const int tab = TabAtPoint(StripPoint(pt), TabRects());
  if (tab != last_drag_over_index_) {
    last_drag_over_index_ = tab;
    KillTimer(hwnd(), kOleDragDropTimer);
    // Resting on a tab for a moment brings it forward.
    if (tab >= 0) SetTimer(hwnd(), kOleDragDropTimer, kOleDragDropDelayMs, nullptr);
  }
  const ForeignDragAnswer answer = AnswerForeignDrag(tab >= 0, folder != nullptr);
  image = answer.image;
  SetDropMarkIndex(answer.mark_after_last ? strip_->Count() : -1);
  return answer.effect;
}

void ContainerWindow::DataDropped(PCIDLIST_ABSOLUTE folder, POINT pt) {
  if (folder == nullptr) return;
  const int tab = TabAtPoint(StripPoint(pt), TabRects());
  const HWND target = tab >= 0 ? WindowAt(tab) : nullptr;
  SetDroppedFolder(ILCloneFull(folder));
  PostMessageW(hwnd(), names::WM_TC_OPENDROPPEDFOLDER, reinterpret_cast<WPARAM>(target), 0);
}

void ContainerWindow::OleDragDropTimerTimer() {
  KillTimer(hwnd(), kOleDragDropTimer);
  WndInfo* record = Record(last_drag_over_index_);
  if (record == nullptr) return;
  if (last_drag_over_index_ != ActiveIndex()) {
    if (record->sheet != nullptr && !record->docking()) ShowActiveSheet(*record);
    strip_->SetActiveIndex(last_drag_over_index_);
    InvalidateRect(strip_->hwnd(), nullptr, FALSE);
    TabsChanged();
  }
  RedrawWindow(hwnd(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_ERASENOW | RDW_FRAME);
}

}  // namespace vm::container
