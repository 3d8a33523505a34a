#pragma once
// A container window (class "VellmarkTools_FoliantContainerWindow"): a
// top-level window whose tabs hold foreign top-level windows, normally
// Explorer folder windows of another process.
//
// Window tree: the container; its tab strip (a child filling the client
// area); the active tab's sheet, a child of the strip sized to its page area;
// the docked window, a child of its sheet. Inactive sheets are parked as
// top-level windows with their docked window inside, so that switching tabs
// moves only our own sheets and never waits for the other process.
//
// A docked window stays as long as its lock set is not empty. When the last
// lock goes the window is given back 500 ms later (a timer whose id is the
// window's handle), unless a dock request arrives meanwhile; the released
// windows cascade one caption height from the container.
//
// No call into a docked window waits for its thread beyond a short bound
// (docked_window.h): a hung Explorer thread must never freeze the container.
// Docking and giving back run on the window's own worker, so a tab is
// finished (caption, foreground) once its window is inside, and a sheet a
// window leaves goes once the window is out of it.
#include <windows.h>
#include <shtypes.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/names.h"
#include "common/unique_handle.h"
#include "container/base_window.h"
#include "container/container_theme.h"
#include "container/dock_locks.h"
#include "container/drag_drop.h"
#include "container/docked_window.h"
#include "container/foreground_retry.h"
#include "container/tab_file.h"
#include "container/tab_strip.h"
#include "container/taskbar_tab.h"

namespace vm::container {

class ContainerHost;
class TabSheet;
class ContainerWindow;

// How long a window without locks stays docked before it is given back.
inline constexpr UINT kUndockDelayMs = 500;
// A window that does not answer when its dock request arrives is asked again
// this often, for this long; then it is left as it is, a window of its own.
inline constexpr UINT kDockRetryMs = 250;
inline constexpr int kDockRetries = 40;
// A pressed tab moved further than this (horizontal plus vertical
// distance, in pixels) is dragged.
inline constexpr int kDragThreshold = 4;
// Data dragged in from outside that rests on a tab this long brings it forward.
inline constexpr UINT kOleDragDropDelayMs = 250;
// A container opened for a new folder window that never comes closes after
// this long, unseen as it is.
inline constexpr UINT kFirstWindowWaitMs = 10000;

// One docked window, owned by its tab.
struct WndInfo {
  HWND window = nullptr;
  DockLocks locks;
  ContainerWindow* container = nullptr;
  std::unique_ptr<TabSheet> sheet;
  // The tab's entry in the taskbar (Windows 8 and later); goes with the tab.
  std::unique_ptr<TaskbarTab> taskbar_tab;
  // WM_CLOSE was posted: look-ups by the handle no longer find it, only the
  // destroy notice does.
  bool closing = false;
  // The window did not answer when its sheet had to leave the strip, or
  // when it was to come forward: the sheet stays in the strip, below the
  // active one, until the window's thread answers the WM_NULL sent with
  // SendMessageCallbackW; then it is parked, or brought forward when its
  // tab is still active (forward_on_answer).
  bool awaiting_answer = false;
  bool forward_on_answer = false;
  // Asks made in a row on the window's answers (kForwardAsksOnAnswer); an
  // ask answered in time, the window found in front, or a new reason to
  // bring it forward starts the count again.
  int forward_asks_on_answer = 0;
  // The window's worker is moving it into the sheet: the tab is there, the
  // window not yet (dock_ticket names the batch, dock_outcome its result).
  DockedBatchTicket dock_ticket = 0;
  std::shared_ptr<DockOutcome> dock_outcome;
  // The window gives its container its own rectangle once it is inside.
  bool takes_rect = false;
  // The folder the window shows, as the tab file keeps it (folder_known),
  // read again from the window when its caption changed (folder_stale).
  RememberedFolder folder;
  bool folder_known = false;
  bool folder_stale = true;
  // A window that answers without a folder (its shell view not there yet,
  // or nothing answers for it) is asked again this many times.
  static constexpr int kFolderAsks = 5;
  int folder_asks_left = kFolderAsks;
  bool docking() const { return dock_ticket != 0; }

  WndInfo();
  ~WndInfo();
};

class ContainerWindow final : public BaseWindow<ContainerWindow>,
                              private TabStripEvents,
                              private TaskbarTabOwner,
                              private DropTargetOwner {
 public:
  explicit ContainerWindow(ContainerHost& host);
  ~ContainerWindow() override;

  // Creates the window hidden, with its tab strip. With left and top both
  // other than -32000 it is placed at exactly that rectangle; otherwise the
  // system chooses.
  bool Create(int left, int top, int width, int height);

  // ---- Docking (operations of the main window and of other containers) ----
  // Docks the window, or adds the lock when it is already here. A pending
  // deferred undock of the window is cancelled.
  void DockWindow(HWND window, names::DockLock lock);
  // Removes the lock; when none is left the window is given back 500 ms later
  // (at once for the undocking-timer lock). Nothing for a window not here.
  void UndockWindow(HWND window, names::DockLock lock);
  // Gives every window back now, last tab first.
  void UndockAllWindows();
  // A container made for windows still to come closes after
  // kFirstWindowWaitMs unseen when none came.
  void AwaitFirstWindow();
  // Closes now, unseen, when no window is in it or on its way into it.
  void CloseIfNothingCame();
  // Moves a docked window with its locks into `target`.
  void MoveWindowToOtherContainer(HWND window, ContainerWindow& target);

  // ---- Tab behaviour ----
  // The window was destroyed (WinEvent notice): its tab goes.
  void WindowClosed(HWND window);
  // Every tab whose window no longer exists goes, as WindowClosed would take
  // it; the notices that would have said so can be lost (a burst of closes,
  // a process that died). Returns how many went.
  int DropDeadTabs();
  // The window's caption (or icon) changed.
  void WindowCaptionChanged(HWND window);
  // A docked window of this container became foreground.
  void WindowActivated(HWND window);
  // The container's own active look, driven by the main window.
  void ActivateContainer();
  void DeactivateContainer();
  // Makes tab `index` active and brings its window forward.
  void SelectTab(int index);
  // Closes the tab's window (posts WM_CLOSE); its tab goes when the window
  // is destroyed. Nothing while the window shows a popup of its own.
  void CloseTab(int index);
  // Moves tab `from` to position `to` in the strip (the taskbar follows).
  void MoveTab(int from, int to);
  // A CMD_TAB_* command.
  void ExecuteTabCommand(std::uint16_t command);

  // ---- Queries ----
  bool IsActive() const { return active_look_; }
  bool HoldsWindow(HWND window) const { return Find(window) >= 0; }
  // The window's tab; -1 when it has none here.
  int TabIndexOf(HWND window) const { return Find(window); }
  // The window is inside its tab: its dock has finished.
  bool HoldsDockedWindow(HWND window) const;
  // The active tab's window; null without tabs (the WM_TC_GETACTIVEWINDOW answer).
  HWND ActiveWindow() const;
  std::size_t WindowCount() const;
  int ActiveIndex() const;
  HWND WindowAt(int index) const;
  // Tab `index`'s taskbar entry; null before Windows 8 or for a bad index.
  TaskbarTab* TaskbarTabAt(int index) const;
  const DockLocks* LocksOf(HWND window) const;
  TabStrip* tab_strip() const { return strip_.get(); }
  int caption_height() const { return caption_height_; }
  // The tab row lies on the glass of an extended frame (desktop composition).
  bool use_glass_border() const { return glass_; }

  // What the tab file keeps of this container: its placement, its tabs in
  // order with the active one, and its closed tabs. The folders of tabs
  // whose caption changed are read from their windows first, each within
  // `read_timeout_ms`; `incomplete` tells that a window did not answer (it
  // keeps the folder it had, or is left out). No value for a container
  // without a tab whose folder is known.
  std::optional<RememberedContainer> Remember(UINT read_timeout_ms, bool& incomplete);
  // Closed tabs, oldest first (at most kMaxClosedTabs).
  const std::vector<ClosedTab>& ClosedTabs() const { return closed_tabs_; }

  // A folder dropped on the strip, kept until WM_TC_OPENDROPPEDFOLDER opens
  // it (in the tab it was dropped on, or as a new tab). Takes ownership.
  void SetDroppedFolder(PIDLIST_ABSOLUTE folder);

  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

 private:
  // TabStripEvents
  bool OnTabChanging(int current) override;
  void OnMouseMove(POINT pt, WPARAM keys) override;
  void OnTabChanged(int active, int previous) override;
  void OnTabMouseDown(int tab, POINT pt) override;
  void OnCloseClicked(int tab) override;
  void OnMiddleClicked(int tab) override;
  void OnAddClicked() override;
  void OnLeftButtonUp(POINT pt) override;
  void OnMouseLeave() override;
  void OnResized() override;
  std::wstring TooltipText(int tab) override;

  // DropTargetOwner (container_drag_drop.cpp)
  HWND DropWindow() const override;
  void OnDragEnter() override;
  DWORD OnDragOver(IDragWindowObject* tab, PCIDLIST_ABSOLUTE folder, POINT pt, int& image) override;
  void OnDragLeave() override;
  void OnDrop(IDragWindowObject* tab, PCIDLIST_ABSOLUTE folder, POINT pt) override;
  // Tab drags and foreign data (container_drag_drop.cpp).
  void RegisterDropTarget();
  void RevokeDropTarget();
  // The active tab is dragged with the mouse; returns when the drag is over.
  void StartTabDrag();
  // Moves the window into a new container of this one's size at the drop
  // point (the pointer's position when none is known).
  void TearOff(HWND window, std::optional<POINT> drop_point);
  DWORD TabOverStrip(IDragWindowObject& tab, POINT pt, int& image);
  void TabDropped(IDragWindowObject& tab, POINT pt);
  DWORD DataOverStrip(PCIDLIST_ABSOLUTE folder, POINT pt, int& image);
  void DataDropped(PCIDLIST_ABSOLUTE folder, POINT pt);
  void SetDropMarkIndex(int index);
  void OleDragDropTimerTimer();
  std::vector<Rect> TabRects() const;
  Point StripPoint(POINT screen) const;

  // TaskbarTabOwner
  void OnTaskbarTabActivate(HWND sheet) override;
  void OnTaskbarTabClose(HWND sheet) override;
  int FindSheet(HWND sheet) const;  // -1 when none
  // The taskbar's tabs (container_taskbar_tabs.cpp).
  void PostTaskbarTabOrder();
  void OnUpdateTaskbarTabOrder();
  void RestartTaskbarTabsTimer();

  WndInfo* Record(int index) const;
  int Find(HWND window) const;  // live tabs only; -1 when none
  int FindClosing(HWND window) const;

  void Release(int index);  // gives the window back, then RemoveTab
  void RemoveTab(int index);
  // The rest of docking, once the window's worker moved it into its sheet.
  void FinishDock(WndInfo& record);
  // A batch of the window's worker ran (kDockedBatchDoneMessage).
  void OnBatchDone(HWND window, DockedBatchTicket ticket);
  // The sheet goes once the window is surely out of it.
  void RetireSheet(HWND window, std::unique_ptr<TabSheet> sheet);
  // The window and the sheets still around at an unplanned destruction.
  void TearDownNow();
  void ShowTabs();
  void ShowActiveSheet(WndInfo& record);
  void ShowInactiveSheet(WndInfo& record);
  void AwaitAnswer(WndInfo& record);
  void OnWindowAnswered(HWND window);
  void RequestRelayout();
  void Relayout();
  void ArrangeParkedSheets();
  // False when the window already lies there (nothing was asked of it).
  bool SizeDockedWindow(HWND window, RECT area, bool show, bool answers = true);
  void UpdateContainerCaption();
  void TabsChanged();  // show the tabs, relayout, caption
  void BringForward(HWND window);
  // BringForward without starting the count of asks on answers again: the
  // ask made because the window answered (forward_asks_on_answer).
  void StartBringingForward(HWND window);
  // One try of BringForward; true when there is nothing more to try.
  bool TryBringForward(HWND window);
  bool ForegroundAllowed(HWND window);
  // Moves the foreground to `target` (a window of ours or the desktop); none
  // when the docked window that had to make the move did not answer.
  std::optional<bool> MoveForeground(HWND target);
  void NewTab(bool new_container);
  void CloseContainer();
  void OnForwardKey(HWND window, LPARAM lparam);
  void RefreshLook();  // light or dark, as the user chose for apps

  // ---- Messages and timers (each case of HandleMessage is one of these) ----
  // container_window.cpp
  LRESULT OnCommand(WPARAM wparam, LPARAM lparam);
  LRESULT OnWindowPosChanging(WPARAM wparam, LPARAM lparam);
  LRESULT OnWindowPosChanged(WPARAM wparam, LPARAM lparam);
  void StripRedrawOn();
  LRESULT OnTimer(WPARAM id);
  void OnFirstWindowTimer();
  void OnFirstNCRedrawTimer();
  void OnUndockTimer(HWND window);
  LRESULT OnDestroy();
  // container_layout.cpp
  void OnRelayoutRequest();
  // container_activation.cpp
  LRESULT OnActivate(WPARAM wparam, LPARAM lparam);
  LRESULT OnMouseActivate(WPARAM wparam, LPARAM lparam);
  LRESULT OnSysCommand(WPARAM wparam, LPARAM lparam);
  LRESULT OnQueryOpen(WPARAM wparam, LPARAM lparam);
  LRESULT OnSystemMenuRequest(WPARAM wparam, LPARAM lparam);
  void OnCancelActivateWindow();
  void OnActivateAfterAeroSnapTimer();
  // Alt+Tab from the active tab's window landed on this container: passes
  // the activation on to the entry the user meant. True when it did.
  bool PassAltTabOn(HWND active);
  // container_dropped_folder.cpp
  void OnOpenDroppedFolder(HWND target);
  // container_frame.cpp
  bool DetectGlass();  // true when the glass state changed
  void ExtendFrame();
  void ResizeStrip();
  void RefreshAndRelayout();
  LRESULT OnCompositionChanged();
  LRESULT OnShowWindow(WPARAM wparam, LPARAM lparam);
  LRESULT OnSize(WPARAM wparam, LPARAM lparam);
  LRESULT OnMove(WPARAM wparam, LPARAM lparam);
  void OnUpdateTaskbarTabsTimer();
  LRESULT OnEnterSizeMove(WPARAM wparam, LPARAM lparam);
  LRESULT OnExitSizeMove(WPARAM wparam, LPARAM lparam);
  LRESULT OnDpiChanged(WPARAM wparam, LPARAM lparam);
  LRESULT OnNcCalcSize(WPARAM wparam, LPARAM lparam);
  LRESULT OnNcHitTest(WPARAM wparam, LPARAM lparam);
  LRESULT OnNcMouseLeave(WPARAM wparam, LPARAM lparam);
  LRESULT OnNcRButtonUp(WPARAM wparam, LPARAM lparam);
  LRESULT OnNcActivate(WPARAM wparam, LPARAM lparam);
  LRESULT OnEraseBackground(WPARAM wparam, LPARAM lparam);
  // container_notices.cpp
  LRESULT OnSettingChange(WPARAM wparam, LPARAM lparam);
  void OnColorSetTimer();
  LRESULT OnIntentApiUpdate(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnQueryEndSession(WPARAM wparam, LPARAM lparam);
  LRESULT OnEndSession(WPARAM wparam, LPARAM lparam);
  void PutEverySheetInTheStrip();
  std::vector<HWND> DockedWindows() const;
  RECT ParkedOffset(RECT area) const;

  // Dock requests of windows that did not answer yet.
  struct PendingDock {
    HWND window;
    names::DockLock lock;
    int attempts;
  };
  void DeferDock(HWND window, names::DockLock lock);
  void DropPendingDock(HWND window);
  void RetryPendingDocks();
  bool RetryPendingDockOf(HWND window);

  // Sheets of removed tabs whose window may still be inside, until the
  // window's worker reports it out.
  struct RetiringSheet {
    HWND window;
    DockedBatchTicket ticket;
    std::unique_ptr<TabSheet> sheet;
  };

  ContainerHost& host_;
  std::vector<PendingDock> pending_docks_;
  std::vector<RetiringSheet> retiring_;
  // Closed, but a sheet still waits for its window: destroyed after it.
  bool close_when_retired_ = false;
  ForegroundRetry bring_forward_;
  ForegroundRetry own_foreground_;
  std::unique_ptr<TabStrip> strip_;
  ContainerTheme theme_;
  std::vector<std::unique_ptr<WndInfo>> records_;
  RECT undock_rc_{};
  int caption_height_ = 0;
  UniqueIcon big_icon_;
  HICON big_icon_source_ = nullptr;    // the handle big_icon_ was copied from
  std::wstring caption_;               // the caption last given to the container
  bool relayout_posted_ = false;       // a WM_TC_RELAYOUT is on its way
  bool taskbar_order_posted_ = false;  // a WM_TC_UPDATETASKBARTABORDER is
  bool strip_redraw_off_ = false;      // during a size change of the container
  bool active_look_ = false;
  bool mouse_is_down_ = false;
  POINT mouse_down_pt_{};
  // Registered with the window while it exists.
  ComPtr<DropTarget> drop_target_;
  // The tab under data dragged in from outside, -1 when none.
  int last_drag_over_index_ = -1;
  int previous_active_index_ = -1;
  bool activated_by_mouse_ = false;
  bool glass_ = false;         // the tab row lies on glass
  bool in_size_move_ = false;  // between WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE
  struct IdListFree {
    void operator()(ITEMIDLIST_ABSOLUTE* list) const { CoTaskMemFree(list); }
  };
  std::unique_ptr<ITEMIDLIST_ABSOLUTE, IdListFree> dropped_folder_;
  std::vector<ClosedTab> closed_tabs_;
  bool closing_ = false;
  int busy_depth_ = 0;  // docking, relayout or a tab command in progress
};

}  // namespace vm::container
