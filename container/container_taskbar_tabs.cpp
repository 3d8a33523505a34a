// The taskbar's tabs (Windows 8 and later): one proxy window per tab,
// registered with the taskbar in the strip's order, and their pictures kept
// on the page area.
#include <vector>

#include "container/container_window_parts.h"

namespace vm::container {

using namespace window_parts;

TaskbarTab* ContainerWindow::TaskbarTabAt(int index) const {
  const WndInfo* record = Record(index);
  return record != nullptr ? record->taskbar_tab.get() : nullptr;
}

int ContainerWindow::FindSheet(HWND sheet) const {
  if (sheet == nullptr || strip_ == nullptr) return -1;
  for (int i = 0; i < strip_->Count(); ++i) {
    const WndInfo* r = Record(i);
    if (r != nullptr && r->sheet != nullptr && r->sheet->hwnd() == sheet) return i;
  }
  return -1;
}

void ContainerWindow::OnTaskbarTabActivate(HWND sheet) {
  const int index = FindSheet(sheet);
  if (index >= 0) SelectTab(index);
}

void ContainerWindow::OnTaskbarTabClose(HWND sheet) {
  const int index = FindSheet(sheet);
  if (index >= 0) CloseTab(index);
}

void ContainerWindow::PostTaskbarTabOrder() {
  // Several changes in one go (a dock shows the tabs and finishes) are told
  // to the taskbar once.
  if (taskbar_order_posted_ || hwnd() == nullptr || !TaskbarServices().Enabled()) return;
  taskbar_order_posted_ = PostMessageW(hwnd(), names::WM_TC_UPDATETASKBARTABORDER, 0, 0) != FALSE;
}

void ContainerWindow::OnUpdateTaskbarTabOrder() {
  taskbar_order_posted_ = false;
  TaskbarTabServices& services = TaskbarServices();
  if (!services.Enabled() || strip_ == nullptr || closing_) return;
  std::vector<HWND> proxies;
  for (int i = 0; i < strip_->Count(); ++i) {
    if (const TaskbarTab* tab = TaskbarTabAt(i); tab != nullptr && tab->hwnd() != nullptr) {
      proxies.push_back(tab->hwnd());
    }
  }
  if (proxies.empty()) return;
  // Without the list (it could not be created) the tabs stay unregistered;
  // the next change tries again.
  TaskbarTabList* list = services.TabList();
  if (list == nullptr) return;
  for (HWND proxy : proxies) list->RegisterTab(proxy, hwnd());
  // Last to first, each before the one after it: the taskbar's order is
  // the strip's whatever it was.
  for (std::size_t i = proxies.size(); i-- > 0;) {
    list->SetTabOrder(proxies[i], i + 1 < proxies.size() ? proxies[i + 1] : nullptr);
  }
  if (const TaskbarTab* active = TaskbarTabAt(strip_->ActiveIndex());
      active != nullptr && active->hwnd() != nullptr) {
    list->SetTabActive(active->hwnd(), hwnd());
  }
}

void ContainerWindow::RestartTaskbarTabsTimer() {
  // A burst of moves and layouts costs one pass over the tabs.
  if (hwnd() != nullptr && TaskbarServices().Enabled()) {
    SetTimer(hwnd(), kUpdateTaskbarTabsTimer, kUpdateTaskbarTabsDelayMs, nullptr);
  }
}

void ContainerWindow::OnUpdateTaskbarTabsTimer() {
  KillTimer(hwnd(), kUpdateTaskbarTabsTimer);
  if (strip_ == nullptr || IsIconic(hwnd()) || !TaskbarServices().Enabled()) return;
  BusyScope busy(busy_depth_);
  RECT page = strip_->DisplayRect();
  MapWindowPoints(strip_->hwnd(), HWND_DESKTOP, reinterpret_cast<POINT*>(&page), 2);
  const int active = strip_->ActiveIndex();
  for (int i = 0; i < strip_->Count(); ++i) {
    WndInfo* record = Record(i);
    if (record == nullptr) continue;
    // An inactive tab's picture is its parked sheet: its window takes the
    // sheet's size first. The move is queued to the window's thread (a
    // window that does not answer is not even asked to answer), so a hung
    // window holds up neither the container nor the other tabs, and takes
    // its size when it answers.
    if (i != active && record->sheet != nullptr && !record->docking()) {
      RECT client{};
      GetClientRect(record->sheet->hwnd(), &client);
      SizeDockedWindow(record->window, client, false, !record->awaiting_answer);
    }
    if (record->taskbar_tab != nullptr) record->taskbar_tab->Update(page, i == active);
  }
}

}  // namespace vm::container
