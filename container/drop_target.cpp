// A window's drop target: what foreign data names, the drop descriptions,
// and the calls into the container it serves.
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>

#include "common/event_log.h"
#include "container/drag_decisions.h"
#include "container/drag_drop.h"

namespace vm::container {
namespace {

constexpr wchar_t kLogSource[] = L"VellmarkToolsTabbedContainer64";
constexpr wchar_t kLogClass[] = L"TDropTarget";

// Records an exception caught by one of the IDropTarget methods below. Each of them ends in a
// catch-all that calls this and returns an error code, so no exception leaves a COM call.
void LogCaught(std::wstring_view operation) noexcept {
  eventlog::LogEvent(kLogSource, kLogClass, operation, L"unexpected exception", false, 0);
}

// Releases whatever GetData put into the medium on every return path of FolderOf, including the
// early ones after a failed or unexpected GetData.
struct MediumOwner {
  STGMEDIUM medium{};
  ~MediumOwner() { ReleaseStgMedium(&medium); }
};

// Keeps the global block locked for reading while the view lives. A null `bytes` means the lock
// failed, and then there is nothing to unlock.
struct GlobalView {
  HGLOBAL block;
  const void* bytes;
  explicit GlobalView(HGLOBAL b) : block(b), bytes(GlobalLock(b)) {}
  ~GlobalView() {
    if (bytes != nullptr) GlobalUnlock(block);
  }
};

// The data offers a "Shell IDList Array" in a global block.
bool OffersIdArray(IDataObject* data, CLIPFORMAT format) {
  // Checked before GetData so that data without the format is turned away without asking for it.
  ComPtr<IEnumFORMATETC> formats;
  if (FAILED(data->EnumFormatEtc(DATADIR_GET, &formats)) || !formats) return false;
  for (;;) {
    FORMATETC entry{};
    ULONG fetched = 0;
    // The end of the list, or a failing enumerator, means the format is not offered.
    if (formats->Next(1, &entry, &fetched) != S_OK || fetched != 1) return false;
    // The enumerator hands the target device out to the caller, who must free it.
    if (entry.ptd != nullptr) CoTaskMemFree(entry.ptd);
    if (entry.cfFormat == format && (entry.tymed & TYMED_HGLOBAL) != 0) return true;
  }
}

// Judged by the extension alone, case-insensitively: "C:\a\b.LNK" counts. A path with no dot does
// not count, and neither does "C:\x.lnk\y", whose last dot starts ".lnk\y". An item with no
// file-system path does not count either.
bool NamesShortcutFile(PCIDLIST_ABSOLUTE item) {
  wchar_t path[MAX_PATH] = {};
  if (!SHGetPathFromIDListW(item, path)) return false;
  const wchar_t* dot = wcsrchr(path, L'.');
  return dot != nullptr && lstrcmpiW(dot, L".lnk") == 0;
}

// Any failing step gives null: no path, no shell link object, or a file that does not load.
ComPtr<IShellLinkW> LoadShortcutFile(PCIDLIST_ABSOLUTE item) {
  wchar_t path[MAX_PATH] = {};
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  if (!SHGetPathFromIDListW(item, path) ||
      FAILED(
          CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))) ||
      FAILED(link.As(&file)) || FAILED(file->Load(path, STGM_READ))) {
    return nullptr;
  }
  return link;
}

// A shortcut gives way to what it points at. The item's folder says whether
// it is one and gives its link object; a shortcut file its folder does not
// report as one (Wine's shell folders do not) is read as a file.
protocol::UniqueIdList ResolveLink(protocol::UniqueIdList item) {
  ComPtr<IShellFolder> parent;
  PCUITEMID_CHILD child = nullptr;
  ComPtr<IShellLinkW> link;
  // If binding to the parent fails, only the file-name test below can still find a shortcut.
  if (SUCCEEDED(SHBindToParent(item.get(), IID_PPV_ARGS(&parent), &child))) {
    SFGAOF attributes = SFGAO_LINK;
    if (SUCCEEDED(parent->GetAttributesOf(1, &child, &attributes)) &&
        (attributes & SFGAO_LINK) != 0 &&
        FAILED(parent->GetUIObjectOf(nullptr, 1, &child, IID_IShellLinkW, nullptr,
                                     reinterpret_cast<void**>(link.GetAddressOf())))) {
      // The folder called it a link but gave no link object, so the file-name test below decides
      // instead.
      link.Reset();
    }
  }
  if (!link && NamesShortcutFile(item.get())) link = LoadShortcutFile(item.get());
  if (!link) return item;
  PIDLIST_ABSOLUTE target = nullptr;
  // A link with no target keeps the original item.
  if (FAILED(link->GetIDList(&target)) || target == nullptr) return item;
  protocol::UniqueIdList resolved(target);
  // An empty target list would name the desktop itself, so the shortcut is kept instead.
  if (ILIsEmpty(resolved.get())) return item;
  return resolved;
}

// The same item as its file-system path names it, or null. A link's item
// list can be one the desktop cannot bind (under Wine, that of a shortcut
// to a folder), while the list parsed from its path can.
protocol::UniqueIdList Reparsed(PCIDLIST_ABSOLUTE item) {
  // Goes from item list to path and back. An item with no file-system path, or a path that no
  // longer parses, gives null.
  wchar_t path[MAX_PATH] = {};
  PIDLIST_ABSOLUTE parsed = nullptr;
  if (!SHGetPathFromIDListW(item, path) ||
      FAILED(SHParseDisplayName(path, nullptr, &parsed, 0, nullptr))) {
    return {};
  }
  return protocol::UniqueIdList(parsed);
}

// A folder is any item that the desktop can bind to as an IShellFolder. Files and unbindable lists
// give false.
bool IsFolder(PCIDLIST_ABSOLUTE item) {
  ComPtr<IShellFolder> desktop;
  if (FAILED(SHGetDesktopFolder(&desktop))) return false;
  ComPtr<IShellFolder> folder;
  return SUCCEEDED(desktop->BindToObject(item, nullptr, IID_PPV_ARGS(&folder))) && folder;
}

}  // namespace

protocol::UniqueIdList DropTarget::FolderOf(IDataObject* data) {
  // Registered once per process. Zero means the registration failed, and no data is read then.
  static const CLIPFORMAT id_array =
      static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_SHELLIDLIST));
  if (data == nullptr || id_array == 0 || !OffersIdArray(data, id_array)) return {};
  FORMATETC format{id_array, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  MediumOwner owner;
  if (FAILED(data->GetData(&format, &owner.medium)) || owner.medium.tymed != TYMED_HGLOBAL ||
      owner.medium.hGlobal == nullptr) {
    return {};
  }
  const GlobalView view(owner.medium.hGlobal);
  if (view.bytes == nullptr) return {};
  // GlobalSize can exceed the bytes the source wrote, so the offsets must be checked against this
  // span rather than trusted.
  const std::span<const std::uint8_t> block(static_cast<const std::uint8_t*>(view.bytes),
                                            GlobalSize(owner.medium.hGlobal));
  const auto offsets = SingleItemOfIdArray(block);
  if (!offsets) return {};
  protocol::UniqueIdList item(
      ILCombine(reinterpret_cast<PCIDLIST_ABSOLUTE>(block.data() + offsets->parent),
                reinterpret_cast<PCUIDLIST_RELATIVE>(block.data() + offsets->item)));
  if (!item) return {};
  item = ResolveLink(std::move(item));
  if (IsFolder(item.get())) return item;
  // Example: for a shortcut to a folder, ResolveLink gives the target's list. If the desktop
  // cannot bind that list, the list parsed from its path is tried once.
  protocol::UniqueIdList again = Reparsed(item.get());
  if (again && IsFolder(again.get())) return again;
  return {};
}

ComPtr<DropTarget> DropTarget::Register(HWND window, DropTargetOwner* owner) {
  ComPtr<DropTarget> target;
  // Attach adopts the new object's reference without adding one.
  target.Attach(new DropTarget(owner));
  if (FAILED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&target->drop_target_helper_)))) {
    // Without the drag-drop helper the drag still works, but no drag image is drawn over this
    // window. The later calls skip the helper when it is null.
    target->drop_target_helper_.Reset();
  }
  if (FAILED(RegisterDragDrop(window, target.Get()))) return nullptr;
  // Set only after a successful registration, so Revoke never revokes a window this object did not
  // register.
  target->window_ = window;
  return target;
}

void DropTarget::Revoke() {
  // Revoke can be reached twice, from the helper window's WM_DESTROY and from its destructor; only
  // the first call acts.
  if (revoked_) return;
  revoked_ = true;
  // From here on no callback reaches the container, and DragOver answers no effect.
  owner_ = nullptr;
  if (window_ != nullptr) RevokeDragDrop(window_);
}

// ---- IUnknown ----

HRESULT DropTarget::QueryInterface(REFIID iid, void** out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_IDropTarget) return E_NOINTERFACE;
  *out = static_cast<IDropTarget*>(this);
  AddRef();
  return S_OK;
}

ULONG DropTarget::AddRef() noexcept {
  return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG DropTarget::Release() noexcept {
  const LONG left = InterlockedDecrement(&references_);
  // `left` is a local, so returning it after the delete is fine.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// ---- IDropTarget ----

HRESULT DropTarget::DragEnter(IDataObject* data, DWORD, POINTL pt, DWORD* effect) noexcept {
  // Holds a reference for the whole call, so a callback into the owner that revokes or releases
  // this target cannot delete it midway.
  ComPtr<DropTarget> keep(this);
  try {
    if (effect == nullptr) return E_INVALIDARG;
    data_ = data;
    // Forces the first SetFeedbackImage of this drag to write a description.
    drop_image_ = kImageUnset;
    *effect = DROPEFFECT_NONE;
    if (owner_ != nullptr) {
      owner_->OnDragEnter();
      // The tab or folder is read once per entry. DragOver and Drop reuse it.
      GetTargetItemFromDataObject();
    }
    if (drop_target_helper_) {
      POINT point{pt.x, pt.y};
      drop_target_helper_->DragEnter(owner_ != nullptr ? owner_->DropWindow() : nullptr, data,
                                     &point, *effect);
    }
    return S_OK;
  } catch (...) {
    LogCaught(L"DragEnter");
    return E_UNEXPECTED;
  }
}

HRESULT DropTarget::DragOver(DWORD, POINTL pt, DWORD* effect) noexcept {
  ComPtr<DropTarget> keep(this);
  try {
    if (effect == nullptr) return E_INVALIDARG;
    // With no owner and not revoked, this is the drag helper window's target: it accepts a move.
    int image = kImageMove;
    DWORD answer = DROPEFFECT_MOVE;
    if (owner_ != nullptr) {
      // The owner picks both the effect and the image, through `image`.
      answer = owner_->OnDragOver(tab_.Get(), folder_.get(), {pt.x, pt.y}, image);
    } else if (revoked_) {
      answer = DROPEFFECT_NONE;
      image = kImageInvalid;
    }
    SetFeedbackImage(image);
    if (drop_target_helper_) {
      POINT point{pt.x, pt.y};
      drop_target_helper_->DragOver(&point, answer);
    }
    *effect = answer;
    return S_OK;
  } catch (...) {
    LogCaught(L"DragOver");
    *effect = DROPEFFECT_NONE;
    return E_UNEXPECTED;
  }
}

HRESULT DropTarget::DragLeave() noexcept {
  ComPtr<DropTarget> keep(this);
  try {
    Leave();
    return S_OK;
  } catch (...) {
    LogCaught(L"DragLeave");
    return E_UNEXPECTED;
  }
}

HRESULT DropTarget::Drop(IDataObject* data, DWORD, POINTL pt, DWORD* effect) noexcept {
  ComPtr<DropTarget> keep(this);
  // Drop ends the drag without a DragLeave call, so Leave runs at the end here.
  try {
    if (effect == nullptr) return E_INVALIDARG;
    if (owner_ != nullptr) {
      // The effect stays as the drag loop gave it.
      owner_->OnDrop(tab_.Get(), folder_.get(), {pt.x, pt.y});
    } else if (helper_target_ && !revoked_) {
      // Outside every container: the tab is torn off. The drag loop may mask
      // the effect with the ones the source allowed (Wine does), so the drag
      // also learns it here.
      *effect = DROPEFFECT_LINK;
      CurrentTabDrag().dropped_outside = true;
      CurrentTabDrag().drop_point = {pt.x, pt.y};
    } else {
      *effect = DROPEFFECT_NONE;
    }
    if (drop_target_helper_) {
      POINT point{pt.x, pt.y};
      drop_target_helper_->Drop(data, &point, *effect);
    }
    // Clears the drop state after the drop.
    Leave();
    return S_OK;
  } catch (...) {
    LogCaught(L"Drop");
    return E_UNEXPECTED;
  }
}

void DropTarget::Leave() {
  if (owner_ != nullptr) owner_->OnDragLeave();
  // Run while `data_` is still held, so the description is written into the same data object
  // before it is released.
  SetFeedbackImage(kImageInvalid);
  data_.Reset();
  tab_.Reset();
  folder_.reset();
  if (drop_target_helper_) drop_target_helper_->DragLeave();
}

void DropTarget::SetFeedbackImage(int image) {
  // Writes the description only when the image changes, not on every DragOver.
  if (image == drop_image_) return;
  drop_image_ = image;
  SetDropDescription(data_.Get(), L"", L"", image);
}

void DropTarget::GetTargetItemFromDataObject() {
  folder_.reset();
  tab_.Reset();
  if (!data_) return;
  // A tab of this program: nothing more to read.
  if (SUCCEEDED(data_.As(&tab_)) && tab_) return;
  // Clears anything a failed query may have left, so at most one of `tab_` and `folder_` is set
  // afterwards.
  tab_.Reset();
  folder_ = FolderOf(data_.Get());
}

}  // namespace vm::container
