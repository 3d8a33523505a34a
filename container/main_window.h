#pragma once
// The container program's hidden main window: its address for everything
// other processes send (dock and undock requests, WinEvent notices, the
// Alt+Tab hot-key notice). It owns the container windows, chooses the
// container for each docked window, follows the foreground for all of them
// and ends the program when the last container is gone.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/unique_handle.h"
#include "container/alt_tab_state.h"
#include "container/base_window.h"
#include "container/container_host.h"
#include "container/foreground_retry.h"
#include "container/folder_opener.h"
#include "container/foreground_tracking.h"
#include "container/restore_plan.h"
#include "container/tab_file_store.h"

namespace vm::container {

class ContainerWindow;

class MainWindow final : public BaseWindow<MainWindow>, public ContainerHost {
 public:
  struct Options {
    // The program's main window ends the message loop when it is destroyed;
    // a test that hosts one in its own process keeps its loop.
    bool quit_when_destroyed = true;
    // The tab file the program keeps (tab_file_store.h); empty keeps none.
    std::wstring tab_file_path;
    // How long a remembered folder's window may take to come back.
    UINT restore_wait_ms = kRestoreWaitMs;
  };

  explicit MainWindow(Options options);
  MainWindow() : MainWindow(Options{}) {}
  ~MainWindow();

  // Registers the class atoms and the window class, creates the hidden
  // window, admits the cross-process messages and installs the hooks. One
  // main window per process at a time. False when the window failed.
  bool Create();

  // ---- Operations containers call ----
  // A new, hidden container appended to the list; null when it failed.
  // Left and top both -32000 let the system choose the rectangle.
  ContainerWindow* CreateNewContainer(int left, int top, int width, int height) override;
  // The container's window is being destroyed: it leaves the list, and with
  // the last one the main window closes, which ends the program.
  void OnContainerDestroyed(ContainerWindow* container) override;
  // The container for the next dock request only.
  void SetContainerForNextDockWindow(ContainerWindow* container) override;
  // Activates `window` 100 ms from now (null cancels).
  void ActivateWindowByTimer(HWND window) override;
  void AltTabSwitcherStart();
  void AltTabSwitcherEnd();
  bool GetAltTabState(HWND& previous_foreground, bool& via_hotkey, int& direction) const override;
  // Opens a new Explorer folder window, which the hook library then asks to
  // dock (see open_folder_window).
  void OpenNewFolderWindow() override;
  // The program itself made `window` foreground: foreground notices of other
  // windows are stale until its own notice arrives, or for at most
  // kForegroundNoticeWaitMs (a notice the system never raised must not stop
  // the tracking for good).
  void ExpectForegroundNotice(HWND window) override;
  static constexpr ULONGLONG kForegroundNoticeWaitMs = 1000;
  // The live containers in creation order.
  std::vector<ContainerWindow*> Containers() const;

  // ---- The state containers share (ContainerHost) ----
  HWND HostWindow() const override { return hwnd(); }
  void ClaimNextWindowRect(bool claim) override { take_next_window_rect_ = claim; }
  bool TakeNextWindowRect() override { return std::exchange(take_next_window_rect_, false); }
  void KeepContainerActive(HWND container) override { container_to_keep_active_ = container; }
  HWND ContainerKeptActive() const { return container_to_keep_active_; }
  HWND DockedWindowWithInput() const override;
  void SetActivatingWindow(bool activating) override { activating_window_ = activating; }
  bool ActivatingWindow() const override { return activating_window_; }
  void SetWindowBeingDocked(HWND window) override { window_being_docked_ = window; }
  HWND WindowBeingDocked() const override { return window_being_docked_; }
  HWND WindowBeingUndocked() const override { return window_being_undocked_; }
  bool DragOverContainer() const override { return drag_over_container_; }
  void SetDragOverContainer(bool over) override { drag_over_container_ = over; }
  void TabDragEnded() override;
  HWND LastForegroundWindow() const override { return foreground_.last_foreground_window; }
  void TabStateChanged() override;
  void TabClosed() override;

  // ---- Tabs remembered by a program that ended without being asked ----
  // Brings every remembered tab back, each container at its placement with
  // its tabs in their order and its active tab. A folder window still open
  // (given back when its container crashed) is docked again; every other
  // folder is opened the shell's way, one after the other, and placed when
  // its window asks to be docked. No folder is shown twice; a folder whose
  // window has not come within kRestoreWaitMs stays away (logged), and so
  // do the rest when the shell brought none of the folders opened so far:
  // its windows are not ones we dock, and more would only pile up. A
  // restore that ends with no tab open ends the program, as the last tab's
  // close does; the remembered tabs stay in the tab file.
  void RestoreTabs(TabFileContent content);
  bool Restoring() const { return restore_ != nullptr; }
  static constexpr UINT kRestoreWaitMs = 15000;
  // How the folders to bring back are opened; by default the shell's way
  // (folder_opener.h). A seam for tests that open them themselves.
  std::function<void(std::vector<std::vector<std::uint8_t>>)> open_folders;

  // Tabs of the program before this one that are not open now: written to
  // the tab file after this program's own containers until they are
  // brought back, which the container-restore message asks for
  // (common/container_messages.h). Containers without tabs are dropped.
  void KeepUnrestoredTabs(TabFileContent content);
  bool HasUnrestoredTabs() const { return !unrestored_.containers.empty(); }

  // The tab file as it would be written now.
  TabFileContent RememberTabs(bool& incomplete);
  // Writes the tab file now when a change is still waiting for the timer.
  void FlushTabFile();

  // How a new folder window is opened: by default a synthesised Win+E, which
  // Explorer answers with a new window. A seam for hosts where nothing
  // answers Win+E (tests under Wine).
  std::function<void()> open_folder_window;

  // ---- For tests ----
  bool WinEventHooksInstalled() const;
  bool KeyboardHookInstalled() const { return static_cast<bool>(keyboard_hook_); }

  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

 private:
  static void CALLBACK WinEventProc(HWINEVENTHOOK hook, DWORD event, HWND window, LONG object,
                                    LONG child, DWORD thread, DWORD time) noexcept;
  static LRESULT CALLBACK KeyboardProc(int code, WPARAM wparam, LPARAM lparam) noexcept;

  void AdmitMessages();
  void InstallHooks();
  void RemoveHooks();

  void OnDockRequest(HWND window, LPARAM lock);
  void OnUndockRequest(HWND window, LPARAM lock);
  void OnWinEventNotice(WPARAM event, HWND window);
  void OnForegroundChanged(DWORD thread, HWND window);
  void OnUndockAll();
  void OnActivateWindowTimer();
  void OnTabFileTimer();
  void WriteTabFile();
  // A change waiting for the timer is dropped, not written.
  void CancelTabFileWrite();
  // What a crash gives back (crash_give_back.h) follows every tab change.
  void UpdateWindowsToGiveBack();
  // Restoring (main_window_restore.cpp); the timer ends it after kRestoreWaitMs.
  static constexpr UINT_PTR kRestoreTimer = 5;
  // Posted by the folder opener's thread (FolderOpener::Notice).
  static constexpr UINT kRestoreFolderOpenedMessage = WM_USER + 0x101;
  bool TryRestoreDock(HWND window, LPARAM lock);
  void PlaceRestored(HWND window, RestorePlan::Slot slot, LPARAM lock);
  void FinishRestoredContainer(std::size_t index);
  void DockLivingWindows();
  // Opens the next folder still away; ends the restore when none is left.
  void OpenNextRestoredFolder();
  void OnRestoreTimer();
  // Another copy of the program was started to bring tabs back.
  void OnRestoreRequest();
  // The shell is through with the folder opened last; `tag` tells which.
  void OnRestoreFolderOpened(WPARAM tag, LPARAM refused);
  void EndRestore();
  // The remembered tabs of a container still on their way back, merged
  // into what it holds now.
  std::optional<RememberedContainer> WithPendingTabs(const ContainerWindow* container,
                                                     std::optional<RememberedContainer> now) const;
  // The docked window that `window` is or that owns it; null for any other.
  HWND DockedWindowOf(HWND window) const;
  void CloseProgram();

  bool IsLive(const ContainerWindow* container) const;
  HWND TopmostOwnContainer() const;
  std::vector<HWND> ContainerHandles() const;
  template <typename F>
  void ForEachContainer(F&& f);  // list order; skips containers gone meanwhile
  template <typename F>
  void ForEachContainerReversed(F&& f);

  Options options_;
  std::vector<std::unique_ptr<ContainerWindow>> containers_;
  // Containers whose window is gone; freed once their window procedure has
  // returned (never from inside it).
  std::vector<std::unique_ptr<ContainerWindow>> retired_;
  ContainerWindow* next_dock_container_ = nullptr;
  // WinEvents the main window follows, one hook each.
  static constexpr DWORD kHookedEvents[] = {EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_SWITCHSTART,
                                            EVENT_SYSTEM_SWITCHEND};
  UniqueWinEventHook win_event_hooks_[std::size(kHookedEvents)];
  UniqueHook keyboard_hook_;
  AltTabState alt_tab_;
  TrackingAtoms atoms_;
  HWND activate_target_ = nullptr;
  ULONGLONG foreground_expected_at_ = 0;
  bool activate_timer_running_ = false;
  ForegroundRetry foreground_retry_;
  TabFileStore tab_file_;
  bool tab_file_due_ = false;  // a change waits for the tab file timer
  struct Restore {
    explicit Restore(TabFileContent content) : plan(std::move(content)) {}
    RestorePlan plan;
    // Per remembered container; null once it is gone (or was never made).
    std::vector<ContainerWindow*> targets;
    // The folders to open, in order, and the one opened last.
    std::vector<RestorePlan::Slot> queue;
    std::size_t next = 0;
    std::optional<RestorePlan::Slot> opening;
    // A folder the shell opened came back as a window we dock.
    bool shell_answered = false;
  };
  std::unique_ptr<Restore> restore_;
  TabFileContent unrestored_;
  UINT restore_request_message_ = 0;
  FolderOpener folder_opener_;

  HWND window_being_docked_ = nullptr;
  HWND window_being_undocked_ = nullptr;
  HWND container_to_keep_active_ = nullptr;  // its active look survives foreground changes
  ForegroundMemory foreground_;              // incl. LastForegroundWindow
  bool drag_over_container_ = false;         // an OLE drag is over a container
  bool activating_window_ = false;           // the program itself is moving the foreground
  // Set at start: the program's first window gives its container its rectangle.
  bool take_next_window_rect_ = true;
};

}  // namespace vm::container
