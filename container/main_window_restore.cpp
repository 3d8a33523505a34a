// Bringing back the tabs a program that ended without being asked left in
// the tab file.
#include <algorithm>
#include <utility>

#include "common/event_log.h"
#include "common/names.h"
#include "container/container_window.h"
#include "container/folder_handoff.h"
#include "container/main_window.h"

namespace vm::container {
namespace {

constexpr wchar_t kLogSource[] = L"TabbedContainer64";
constexpr wchar_t kLogClass[] = L"TMainWindow";
// A folder window asking to be docked while tabs come back says which folder
// it shows; a new window of a busy shell may take a while to answer.
constexpr UINT kRestoreReadTimeoutMs = 1000;

bool IsOwnProcess(HWND window) {
  DWORD process_id = 0;
  return GetWindowThreadProcessId(window, &process_id) != 0 && process_id == GetCurrentProcessId();
}

// Top-level windows that were docked in a container that is gone: they
// still carry its handle.
std::vector<HWND> WindowsOfGoneContainers() {
  std::vector<HWND> found;
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        const auto container = static_cast<HWND>(GetPropW(window, names::kPropContainerWnd));
        if (container != nullptr && !IsWindow(container) && !IsOwnProcess(window)) {
          reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

void MainWindow::RestoreTabs(TabFileContent content) {
  if (content.containers.empty() || hwnd() == nullptr || restore_ != nullptr) return;
  restore_ = std::make_unique<Restore>(std::move(content));
  // Each container gets its remembered rectangle, not its first window's.
  ClaimNextWindowRect(false);
  for (const RememberedContainer& c : restore_->plan.content().containers) {
    const TabPlacement& p = c.placement;
    ContainerWindow* container =
        CreateNewContainer(p.left, p.top, p.right - p.left, p.bottom - p.top);
    restore_->targets.push_back(container);
  }
  DockLivingWindows();
  if (restore_ == nullptr) return;  // every tab was still open
  for (std::size_t c = 0; c < restore_->plan.container_count(); ++c) {
    for (const RestorePlan::Slot slot : restore_->plan.Pending(c)) restore_->queue.push_back(slot);
  }
  eventlog::LogEvent(kLogSource, kLogClass, L"RestoreTabs",
                     std::to_wstring(restore_->plan.container_count()) + L" containers, " +
                         std::to_wstring(restore_->queue.size()) + L" folders to open",
                     true, 0);
  OpenNextRestoredFolder();
}

void MainWindow::KeepUnrestoredTabs(TabFileContent content) {
  std::erase_if(content.containers, [](const RememberedContainer& c) { return c.tabs.empty(); });
  unrestored_ = std::move(content);
}

void MainWindow::OnRestoreRequest() {
  // One restore at a time; what it does not bring back is its own to log.
  if (unrestored_.containers.empty() || restore_ != nullptr) return;
  RestoreTabs(std::exchange(unrestored_, {}));
}

void MainWindow::OpenNextRestoredFolder() {
  KillTimer(hwnd(), kRestoreTimer);
  restore_->opening.reset();
  // One at a time: a new folder window cannot say its folder before it is
  // shown, so the window that asks to be docked next is taken for the
  // folder opened last when it cannot say.
  while (restore_->next < restore_->queue.size()) {
    const RestorePlan::Slot slot = restore_->queue[restore_->next++];
    if (restore_->plan.Filled(slot)) continue;
    restore_->opening = slot;
    std::vector<std::vector<std::uint8_t>> folder = {
        restore_->plan.content().containers[slot.container].tabs[slot.tab].id_list};
    if (open_folders) {
      open_folders(std::move(folder));
    } else {
      folder_opener_.Open(std::move(folder), {hwnd(), kRestoreFolderOpenedMessage, restore_->next});
    }
    SetTimer(hwnd(), kRestoreTimer, options_.restore_wait_ms, nullptr);
    return;
  }
  EndRestore();
}

void MainWindow::OnRestoreTimer() {
  if (restore_ == nullptr) return;
  // The folder opened last never came. When no folder opened so far came
  // either, the shell answers with windows we do not dock (or with none):
  // each further folder would cost the user another wait and another
  // window of its own.
  if (!restore_->shell_answered) {
    eventlog::LogEvent(kLogSource, kLogClass, L"RestoreTabs",
                       L"the shell brought back none of the folders opened so far within " +
                           std::to_wstring(options_.restore_wait_ms) + L" ms: no more are opened",
                       false, ERROR_TIMEOUT);
    EndRestore();
    return;
  }
  OpenNextRestoredFolder();
}

void MainWindow::OnRestoreFolderOpened(WPARAM tag, LPARAM refused) {
  // A folder the shell refused (gone, or no handler) brings no window:
  // the next one at once. A notice of a folder already given up is stale.
  if (restore_ == nullptr || refused == 0 || tag != restore_->next || !restore_->opening) return;
  if (restore_->plan.Filled(*restore_->opening)) return;
  OpenNextRestoredFolder();
}

void MainWindow::DockLivingWindows() {
  for (HWND window : WindowsOfGoneContainers()) {
    if (restore_ == nullptr) return;
    TryRestoreDock(window, static_cast<LPARAM>(names::DockLock::Vfo));
  }
}

bool MainWindow::TryRestoreDock(HWND window, LPARAM lock) {
  bool answered = false;
  const auto folder = ReadFolderOfWindow(window, kRestoreReadTimeoutMs, answered);
  const auto key = reinterpret_cast<std::uintptr_t>(window);
  std::optional<RestorePlan::Slot> slot;
  if (folder) {
    slot = restore_->plan.Claim(folder->id_list, key);
  } else if (restore_->opening && restore_->plan.ClaimSlot(*restore_->opening, key)) {
    slot = restore_->opening;
  }
  if (!slot) return false;
  // Asked while folders are being opened: the shell brings our windows.
  if (restore_->opening) restore_->shell_answered = true;
  PlaceRestored(window, *slot, lock);
  if (restore_ != nullptr && restore_->opening && restore_->plan.Filled(*restore_->opening)) {
    OpenNextRestoredFolder();
  }
  return true;
}

void MainWindow::PlaceRestored(HWND window, RestorePlan::Slot slot, LPARAM lock) {
  ContainerWindow* container = restore_->targets[slot.container];
  if (container == nullptr || !IsLive(container)) {
    // Its container went: a container of its own.
    container = CreateNewContainer(-32000, -32000, 0, 0);
    if (container == nullptr) {
      restore_->plan.Release(reinterpret_cast<std::uintptr_t>(window));
      return;
    }
    restore_->targets[slot.container] = container;
  }
  window_being_docked_ = window;
  container->DockWindow(window, static_cast<names::DockLock>(lock));
  window_being_docked_ = nullptr;
  const int index = container->TabIndexOf(window);
  if (index < 0) {
    // Not docked now (it did not answer): it comes as a new tab later, or not.
    restore_->plan.Release(reinterpret_cast<std::uintptr_t>(window));
    return;
  }
  const auto position = static_cast<int>(restore_->plan.InsertPosition(slot));
  if (position != index) container->MoveTab(index, position);
  if (restore_->plan.ContainerComplete(slot.container)) FinishRestoredContainer(slot.container);
  if (restore_ != nullptr && restore_->plan.Complete()) EndRestore();
}

void MainWindow::FinishRestoredContainer(std::size_t index) {
  ContainerWindow* container = restore_->targets[index];
  if (container == nullptr || !IsLive(container)) return;
  const RememberedContainer& remembered = restore_->plan.content().containers[index];
  const auto active = reinterpret_cast<HWND>(
      restore_->plan.WindowOf({index, static_cast<std::size_t>(std::max(remembered.active, 0))}));
  if (const int tab = container->TabIndexOf(active); tab >= 0) container->SelectTab(tab);
  if (remembered.placement.show == kPlacementMaximized) {
    ShowWindow(container->hwnd(), SW_SHOWMAXIMIZED);
  } else if (remembered.placement.show == kPlacementMinimized) {
    ShowWindow(container->hwnd(), SW_SHOWMINNOACTIVE);
  }
}

void MainWindow::EndRestore() {
  if (restore_ == nullptr) return;
  KillTimer(hwnd(), kRestoreTimer);
  std::size_t missing = 0;
  for (std::size_t c = 0; c < restore_->plan.container_count(); ++c) {
    const std::size_t pending = restore_->plan.Pending(c).size();
    missing += pending;
    // What came back gets its active tab and show state even so.
    if (pending > 0 && pending < restore_->plan.content().containers[c].tabs.size()) {
      FinishRestoredContainer(c);
    }
  }
  if (missing > 0) {
    eventlog::LogEvent(kLogSource, kLogClass, L"RestoreTabs",
                       std::to_wstring(missing) + L" folders did not come back", false,
                       ERROR_TIMEOUT);
  } else {
    eventlog::LogEvent(kLogSource, kLogClass, L"RestoreTabs", L"every remembered folder is back",
                       true, 0);
  }
  const bool nothing_back =
      std::ranges::none_of(containers_, [](const auto& c) { return c->WindowCount() > 0; });
  if (nothing_back) {
    // The file still holds every remembered tab, as the program found it:
    // nothing the program did meanwhile is worth writing over them.
    CancelTabFileWrite();
    eventlog::LogEvent(kLogSource, kLogClass, L"RestoreTabs",
                       L"no tab came back: the program ends, the tabs stay remembered", false,
                       ERROR_NOT_FOUND);
  }
  // A container none of whose folders came goes, unseen; with the last one
  // the program ends, as it does when the user closes the last tab.
  const std::vector<ContainerWindow*> targets = restore_->targets;
  for (ContainerWindow* container : targets) {
    if (container != nullptr && IsLive(container) && container->WindowCount() == 0) {
      container->CloseIfNothingCame();
    }
  }
  restore_.reset();
  if (!nothing_back) TabStateChanged();
}

std::optional<RememberedContainer> MainWindow::WithPendingTabs(
    const ContainerWindow* container, std::optional<RememberedContainer> now) const {
  const auto it = std::ranges::find(restore_->targets, container);
  if (it == restore_->targets.end()) return now;
  const auto index = static_cast<std::size_t>(it - restore_->targets.begin());
  const RememberedContainer& planned = restore_->plan.content().containers[index];
  if (restore_->plan.ContainerComplete(index)) return now;
  if (!now) {
    // Nothing is back yet: the container is remembered as it was.
    RememberedContainer all = planned;
    return all;
  }
  // Each tab still away goes where it stood among those already back.
  std::size_t inserted = 0;
  for (const RestorePlan::Slot slot : restore_->plan.Pending(index)) {
    const std::size_t at =
        std::min(restore_->plan.InsertPosition(slot) + inserted, now->tabs.size());
    now->tabs.insert(now->tabs.begin() + static_cast<std::ptrdiff_t>(at), planned.tabs[slot.tab]);
    ++inserted;
  }
  // The active tab is the one the user had, which comes back last.
  now->active = std::min(planned.active, static_cast<int>(now->tabs.size()) - 1);
  return now;
}

}  // namespace vm::container
