#pragma once
// Dragging tabs, and dropping folders dragged in from the shell, with OLE
// drag and drop.
//
// A tab drag starts in the container whose tab is pressed and moved
// (ContainerWindow::StartTabDrag): DoDragDrop runs its modal loop on the
// program's UI thread with a DataObject as data and drop source, and every
// container's DropTarget (registered with its window for as long as the
// window exists) is called back on that same thread. A tab drag never leaves
// the program: a target recognises one by asking the data for the
// process-local IDragWindowObject. While a tab is dragged, a nearly
// transparent DragHelperWindow covers the screen except the containers'
// frames and strips and the taskbars: a drop anywhere else lands on it and
// tears the tab off into a new container.
//
// Data from other programs (a folder dragged from the shell) reaches the
// same targets; only a single folder, or a shortcut to one, is taken.
//
// Every call of these COM objects is an entry from the system: none lets an
// exception out, each logs what it caught and answers a neutral result.
#include <windows.h>
#include <oleidl.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <string_view>
#include <vector>

#include "common/container_protocol.h"
#include "common/unique_handle.h"

namespace vm::container {

class ContainerWindow;
class DragHelperWindow;
struct WndInfo;

using Microsoft::WRL::ComPtr;

// What a tab drag's data tells a drop target of this program, in slot order
// after the three IUnknown operations.
struct IDragWindowObject : public IUnknown {
  // The container the tab comes from.
  virtual ContainerWindow* STDMETHODCALLTYPE GetSourceContainer() noexcept = 0;
  // The docked window of the dragged tab.
  virtual HWND STDMETHODCALLTYPE GetDraggedWindow() noexcept = 0;
};

}  // namespace vm::container

__CRT_UUID_DECL(vm::container::IDragWindowObject, 0xEB082A97, 0x595A, 0x4F0F, 0xAF, 0x21, 0x3B,
                0x00, 0x67, 0x9A, 0x3D, 0x4E)

namespace vm::container {

// The drag's data and drop source (TDataObject). It keeps what others store
// into it with SetData (the shell's drag-image helper stores its picture and
// descriptions there) and shows a picture of the dragged window.
class DataObject final : public IDataObject, public IDropSource, public IDragWindowObject {
 public:
  // `picture` (may be null): the dragged window's picture, at most 200
  // pixels on its longer side. Without it, or when the shell's drag-image
  // helper cannot be made or refuses it, the drag shows the system's cursors.
  static ComPtr<DataObject> Create(ContainerWindow* source, HWND window, UniqueBitmap picture);

  // The drag-image helper took the picture.
  bool picture_shown() const { return picture_shown_; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  ULONG STDMETHODCALLTYPE Release() noexcept override;
  // IDataObject
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) noexcept override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* format, STGMEDIUM* medium) noexcept override;
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) noexcept override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) noexcept override;
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium,
                                    BOOL release) noexcept override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) noexcept override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink,
                                    DWORD* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD connection) noexcept override;
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** out) noexcept override;
  // IDropSource
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape_pressed, DWORD keys) noexcept override;
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) noexcept override;
  // IDragWindowObject
  ContainerWindow* STDMETHODCALLTYPE GetSourceContainer() noexcept override { return source_; }
  HWND STDMETHODCALLTYPE GetDraggedWindow() noexcept override { return window_; }

 private:
  // One stored medium (TDataItem): bytes of a global block, or a stream.
  struct Item {
    CLIPFORMAT format = 0;
    DWORD medium_type = TYMED_NULL;
    std::vector<BYTE> bytes;  // TYMED_HGLOBAL
    ComPtr<IStream> stream;   // TYMED_ISTREAM
  };

  DataObject(ContainerWindow* source, HWND window) : source_(source), window_(window) {}
  ~DataObject() = default;
  void ShowPicture(UniqueBitmap picture);

  LONG references_ = 1;
  ContainerWindow* source_;
  HWND window_;
  std::vector<Item> items_;
  ComPtr<IDragSourceHelper> drag_source_helper_;
  bool picture_shown_ = false;
};

// What a drop target asks of the container it serves.
class DropTargetOwner {
 public:
  virtual HWND DropWindow() const = 0;
  virtual void OnDragEnter() = 0;
  // `tab`: the data is a tab drag; otherwise `folder` is the one folder the
  // data names, or null. `pt` on the screen. Answers the effect and sets the
  // drop description's image.
  virtual DWORD OnDragOver(IDragWindowObject* tab, PCIDLIST_ABSOLUTE folder, POINT pt,
                           int& image) = 0;
  virtual void OnDragLeave() = 0;
  virtual void OnDrop(IDragWindowObject* tab, PCIDLIST_ABSOLUTE folder, POINT pt) = 0;

 protected:
  ~DropTargetOwner() = default;
};

// A window's drop target (TDropTarget): one per container, and one without
// owner for the drag helper window, where a dropped tab is torn off.
class DropTarget final : public IDropTarget {
 public:
  // Registers a new target with `window` (RegisterDragDrop); null when that
  // failed. `owner` null: the drag helper's target.
  static ComPtr<DropTarget> Register(HWND window, DropTargetOwner* owner);
  // Revokes the registration and forgets the owner: the system or a drag
  // loop may still hold the object, which then refuses everything.
  void Revoke();

  // The one folder (or shortcut to a folder) that foreign data names, as an
  // absolute item list; null for anything else (several items, a file,
  // unreadable data). Exposed for tests.
  static protocol::UniqueIdList FolderOf(IDataObject* data);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  ULONG STDMETHODCALLTYPE Release() noexcept override;
  // IDropTarget
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL pt,
                                      DWORD* effect) noexcept override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL pt, DWORD* effect) noexcept override;
  HRESULT STDMETHODCALLTYPE DragLeave() noexcept override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL pt,
                                 DWORD* effect) noexcept override;

 private:
  explicit DropTarget(DropTargetOwner* owner) : owner_(owner), helper_target_(owner == nullptr) {}
  ~DropTarget() = default;
  void GetTargetItemFromDataObject();
  void SetFeedbackImage(int image);
  void Leave();

  LONG references_ = 1;
  HWND window_ = nullptr;
  DropTargetOwner* owner_;
  const bool helper_target_;
  bool revoked_ = false;
  ComPtr<IDataObject> data_;
  ComPtr<IDragWindowObject> tab_;
  protocol::UniqueIdList folder_;
  // The drop description's image last set; none yet.
  static constexpr int kImageUnset = -2;
  int drop_image_ = kImageUnset;
  ComPtr<IDropTargetHelper> drop_target_helper_;
};

// Sets the drop description the shell's drag image shows (Windows Vista and
// later; nothing without data) and tells the drag image to redraw.
void SetDropDescription(IDataObject* data, std::wstring_view message, std::wstring_view insert,
                        int image);

// The tab drag in progress, kept for the program's UI thread.
struct TabDrag {
  // DoDragDrop runs for a tab: containers stay in memory until it returns.
  bool active = false;
  // The dragged tab's record; forgotten when the record goes during the
  // drag (its window closed, or the drop moved it to another container).
  WndInfo* dragged = nullptr;
  // The container last under a drag, whose drop mark goes when the drag
  // moves on; forgotten when its window goes.
  ContainerWindow* last_under = nullptr;
  // The drop landed on the drag helper window: outside every container, at
  // this point of the screen.
  bool dropped_outside = false;
  POINT drop_point{};
  DragHelperWindow* helper = nullptr;
};
TabDrag& CurrentTabDrag();

}  // namespace vm::container
