#pragma once
// What a container window asks of the program around it (the main window):
// new containers, the program-wide activation state it shares with the other
// containers, and the foreground bookkeeping. Containers see nothing else of
// the main window, and tests can put a container in front of a host of their
// own.
#include <windows.h>

namespace vm::container {

class ContainerWindow;

class ContainerHost {
 public:
  // The main window: docked windows carry it in a property.
  virtual HWND HostWindow() const = 0;

  // ---- Containers ----
  // A new, hidden container; null when it failed. Left and top both -32000
  // let the system choose the rectangle.
  virtual ContainerWindow* CreateNewContainer(int left, int top, int width, int height) = 0;
  // The container's window is being destroyed.
  virtual void OnContainerDestroyed(ContainerWindow* container) = 0;
  // The container for the next dock request only.
  virtual void SetContainerForNextDockWindow(ContainerWindow* container) = 0;
  // Opens a new Explorer folder window, which then asks to be docked.
  virtual void OpenNewFolderWindow() = 0;

  // ---- The next docked window's rectangle ----
  // The next docked window gives its container its own rectangle: claimed
  // at start and by the new-container command.
  virtual void ClaimNextWindowRect(bool claim) = 0;
  // True (once) when the window docked now takes that claim.
  virtual bool TakeNextWindowRect() = 0;

  // ---- Activation ----
  // Activates `window` 100 ms from now (null cancels).
  virtual void ActivateWindowByTimer(HWND window) = 0;
  // The program itself made `window` foreground: foreground notices of other
  // windows are stale until its own arrives.
  virtual void ExpectForegroundNotice(HWND window) = 0;
  // The container whose active look survives foreground changes (null: none).
  virtual void KeepContainerActive(HWND container) = 0;
  // The docked window (of any container, or its owner when a popup of it is
  // meant) that has the activation or the keyboard focus in the input state
  // our thread shares with every docked window; null when none has.
  virtual HWND DockedWindowWithInput() const = 0;
  // The program itself is moving the foreground (the frame stays active).
  virtual void SetActivatingWindow(bool activating) = 0;
  virtual bool ActivatingWindow() const = 0;
  // The window a dock or undock request is being handled for, if any.
  virtual void SetWindowBeingDocked(HWND window) = 0;
  virtual HWND WindowBeingDocked() const = 0;
  virtual HWND WindowBeingUndocked() const = 0;
  // An OLE drag is over a container.
  virtual bool DragOverContainer() const = 0;
  virtual void SetDragOverContainer(bool over) = 0;
  // A tab drag ended: containers whose window went during it may be freed.
  virtual void TabDragEnded() = 0;
  // The task switcher's state: false when it is not showing (or just
  // closed); else the foreground window it was opened from (null when that
  // tells nothing) and its direction (0 forward, else backward).
  virtual bool GetAltTabState(HWND& previous_foreground, bool& via_hotkey,
                              int& direction) const = 0;
  // The last foreground window outside our containers.
  virtual HWND LastForegroundWindow() const = 0;

  // ---- The tab file ----
  // Tabs, their order or folders, the active tab or the container's place
  // changed: the program writes the tab file again soon.
  virtual void TabStateChanged() = 0;
  // A tab closed: written at once, not after the delay that gathers other
  // changes, so that an end right after the close (a kill, a crash) never
  // brings the closed tab back.
  virtual void TabClosed() = 0;

 protected:
  ~ContainerHost() = default;
};

}  // namespace vm::container
