// Closed tabs opened again (Ctrl+Shift+T): the folder goes the shell's way,
// like the folders of a restore, and the window that comes for it is docked
// into the container the tab was closed in, where it stood.
#include <algorithm>
#include <ranges>

#include "common/event_log.h"
#include "container/container_window.h"
#include "container/folder_handoff.h"
#include "container/main_window.h"

namespace vm::container {
namespace {

constexpr wchar_t kLogSource[] = L"TabbedContainer64";
constexpr wchar_t kLogClass[] = L"TMainWindow";
// A folder window asking to be docked says which folder it shows; a new
// window of a busy shell may take a while to answer.
constexpr UINT kReopenReadTimeoutMs = 1000;

}  // namespace

void MainWindow::OpenFolders(std::vector<std::vector<std::uint8_t>> folders,
                             FolderOpenedNotice notice) {
  if (open_folders) {
    open_folders(std::move(folders));
  } else {
    folder_opener_.Open(std::move(folders), notice);
  }
}

void MainWindow::ReopenClosedTab(ContainerWindow& container, ClosedTab tab) {
  reopens_.push_back({&container, std::move(tab)});
  // Presses come faster than windows: each folder waits for the one before,
  // so every window lands where its own tab stood.
  if (!reopen_opened_) OpenNextReopen();
}

void MainWindow::OpenNextReopen() {
  if (hwnd() != nullptr) KillTimer(hwnd(), kReopenTimer);
  reopen_opened_ = false;
  // Requests of containers that went meanwhile have nowhere to go.
  while (!reopens_.empty() && reopens_.front().container == nullptr) reopens_.pop_front();
  if (reopens_.empty() || hwnd() == nullptr) return;
  const ClosedTab& tab = reopens_.front().tab;
  eventlog::LogEvent(kLogSource, kLogClass, L"ReopenClosedTab",
                     tab.folder.name + L" at " + std::to_wstring(tab.position), true, 0);
  reopen_opened_ = true;
  OpenFolders({tab.folder.id_list});
  SetTimer(hwnd(), kReopenTimer, kRestoreWaitMs, nullptr);
}

void MainWindow::OnReopenTimer() {
  if (!reopen_opened_ || reopens_.empty()) return;
  // The window never came: the tab stays closed, offered again first.
  Reopen reopen = std::move(reopens_.front());
  reopens_.pop_front();
  eventlog::LogEvent(kLogSource, kLogClass, L"ReopenClosedTab",
                     reopen.tab.folder.name + L": no window came within " +
                         std::to_wstring(kRestoreWaitMs / 1000) + L" s",
                     false, ERROR_TIMEOUT);
  if (reopen.container != nullptr && IsLive(reopen.container)) {
    reopen.container->TakeBackClosedTab(std::move(reopen.tab));
  }
  OpenNextReopen();
}

bool MainWindow::TryReopenDock(HWND window, LPARAM lock) {
  if (reopens_.empty()) return false;
  // A window docked already asks again for itself, not for the folder.
  for (const auto& container : containers_) {
    if (container->HoldsWindow(window)) return false;
  }
  bool answered = false;
  const auto folder = ReadFolderOfWindow(window, kReopenReadTimeoutMs, answered);
  const Reopen& head = reopens_.front();
  // Another folder is another window the user opened meanwhile. One that
  // cannot say its folder yet is taken for the folder opened last.
  if (folder && !std::ranges::equal(folder->id_list, head.tab.folder.id_list)) return false;
  Reopen reopen = std::move(reopens_.front());
  reopens_.pop_front();
  ContainerWindow* container = reopen.container;
  if (container == nullptr || !IsLive(container)) {
    OpenNextReopen();
    return false;
  }
  window_being_docked_ = window;
  container->DockWindow(window, static_cast<names::DockLock>(lock));
  window_being_docked_ = nullptr;
  if (const int index = container->TabIndexOf(window); index >= 0) {
    container->KnowFolder(window, reopen.tab.folder);
    const int last = static_cast<int>(container->WindowCount()) - 1;
    const int position = std::clamp(reopen.tab.position, 0, std::max(last, 0));
    if (position != index) container->MoveTab(index, position);
  }
  OpenNextReopen();
  return true;
}

}  // namespace vm::container
