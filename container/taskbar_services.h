#pragma once
// What the taskbar tabs need from the system, behind one small interface
// each: the taskbar's tab list (ITaskbarList3) and the desktop window
// manager's thumbnails. The container reaches both through TaskbarServices(),
// which tests replace with recording doubles (Wine answers E_NOTIMPL for most
// of ITaskbarList3 and for the thumbnails).
#include <windows.h>
#include <dwmapi.h>

namespace vm::container {

// The taskbar's list of tabs of one program window.
class TaskbarTabList {
 public:
  virtual ~TaskbarTabList() = default;
  virtual HRESULT RegisterTab(HWND tab, HWND container) = 0;
  // Puts `tab` before `insert_before` in the taskbar (null: at the end).
  virtual HRESULT SetTabOrder(HWND tab, HWND insert_before) = 0;
  virtual HRESULT SetTabActive(HWND tab, HWND container) = 0;
};

// DWM thumbnails: one window's picture drawn into another.
class ThumbnailCalls {
 public:
  virtual ~ThumbnailCalls() = default;
  virtual HRESULT Register(HWND destination, HWND source, HTHUMBNAIL* thumbnail) = 0;
  virtual HRESULT UpdateProperties(HTHUMBNAIL thumbnail,
                                   const DWM_THUMBNAIL_PROPERTIES& properties) = 0;
  virtual HRESULT Unregister(HTHUMBNAIL thumbnail) = 0;
};

class TaskbarTabServices {
 public:
  virtual ~TaskbarTabServices() = default;
  // Taskbar tabs exist from Windows 8 on.
  virtual bool Enabled() const = 0;
  // The process's tab list, created (and initialised) on first use; null
  // while it cannot be had (the next call tries again).
  virtual TaskbarTabList* TabList() = 0;
  virtual ThumbnailCalls& Thumbnails() = 0;
};

// The process-wide services: the system's unless a test installed its own.
TaskbarTabServices& TaskbarServices();
// Null: the system's again. The services must outlive their installation.
void InstallTaskbarServicesForTesting(TaskbarTabServices* services);
// Drops the process's tab list; before COM goes at the end of the program.
void ReleaseTaskbarTabList();

}  // namespace vm::container
