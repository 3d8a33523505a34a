// The data and drop source of a tab drag, and the drop descriptions shared
// with the drop targets.
#include <shlobj.h>

#include <cstring>

#include "common/event_log.h"
#include "common/system_info.h"
#include "container/drag_drop.h"

namespace vm::container {
namespace {

// The event-log source under which every exception caught in this file is recorded.
constexpr wchar_t kLogSource[] = L"VellmarkToolsTabbedContainer64";

// Called only from catch blocks, with the class and method name of the COM entry that caught.
void LogCaught(std::wstring_view class_name, std::wstring_view operation) noexcept {
  eventlog::LogEvent(kLogSource, class_name, operation, L"unexpected exception", false, 0);
}

// The system's drop-description record: image type, then the message and
// the insert text, 260 UTF-16 characters each (1044 bytes).
struct DropDescriptionRecord {
  std::int32_t image;
  wchar_t message[260];
  wchar_t insert[260];
};
// 4 bytes of image plus 260 × 2 bytes per text gives 1044. Padding, or a wchar_t other than 2
// bytes, stops compilation instead of producing a record the shell would misread.
static_assert(sizeof(DropDescriptionRecord) == 1044);

void CopyText(wchar_t (&to)[260], std::wstring_view text) {
  // Keeps index n inside the array for the terminator. Example: 300 characters copy 259 and set
  // to[259] to zero; empty text sets to[0] to zero.
  const std::size_t n = text.size() < 259 ? text.size() : 259;
  std::memcpy(to, text.data(), n * sizeof(wchar_t));
  to[n] = L'\0';
}

HGLOBAL GlobalCopy(const void* bytes, std::size_t size) {
  // Empty data still gets a 1-byte zeroed block, so a non-null handle means success. The caller
  // owns the block.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size > 0 ? size : 1);
  if (block == nullptr) return nullptr;
  if (size > 0) {
    void* to = GlobalLock(block);
    if (to == nullptr) {
      // Frees the block when locking fails, so no handle is leaked.
      GlobalFree(block);
      return nullptr;
    }
    std::memcpy(to, bytes, size);
    GlobalUnlock(block);
  }
  return block;
}

}  // namespace

void SetDropDescription(IDataObject* data, std::wstring_view message, std::wstring_view insert,
                        int image) {
  if (data == nullptr || !Os().flags.vista_or_later) return;
  // Registered once per process. If registration returned 0, it stays 0 and every later call
  // returns early.
  static const CLIPFORMAT description_format =
      static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"DropDescription"));
  static const CLIPFORMAT drag_window_format =
      static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"DragWindow"));
  if (description_format == 0) return;
  DropDescriptionRecord record{};
  record.image = image;
  CopyText(record.message, message);
  CopyText(record.insert, insert);
  FORMATETC format{description_format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = GlobalCopy(&record, sizeof(record));
  if (medium.hGlobal == nullptr) return;
  // The data object takes the block.
  if (FAILED(data->SetData(&format, &medium, TRUE))) {
    GlobalFree(medium.hGlobal);
    return;
  }
  // The drag image's window redraws with the new description when told.
  FORMATETC window_format{drag_window_format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM window_medium{};
  if (drag_window_format == 0 || FAILED(data->GetData(&window_format, &window_medium))) return;
  if (window_medium.tymed == TYMED_HGLOBAL && window_medium.hGlobal != nullptr &&
      GlobalSize(window_medium.hGlobal) >= sizeof(std::uint32_t)) {
    if (const auto* bytes = static_cast<const std::uint32_t*>(GlobalLock(window_medium.hGlobal))) {
      // The first 32 bits hold the drag window's handle, widened to a pointer.
      const HWND drag_window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(*bytes));
      GlobalUnlock(window_medium.hGlobal);
      // The handle is checked because that window may already be gone.
      if (drag_window != nullptr && IsWindow(drag_window)) {
        PostMessageW(drag_window, WM_USER + 3, 0, 0);
      }
    }
  }
  // Frees whatever medium GetData returned, whatever its type.
  ReleaseStgMedium(&window_medium);
}

// ---------------------------------------------------------------------------

ComPtr<DataObject> DataObject::Create(ContainerWindow* source, HWND window, UniqueBitmap picture) {
  ComPtr<DataObject> object;
  // Attach takes the reference the constructor starts with (references_ = 1) without adding one,
  // so the returned pointer holds the only reference.
  object.Attach(new DataObject(source, window));
  object->ShowPicture(std::move(picture));
  return object;
}

void DataObject::ShowPicture(UniqueBitmap picture) {
  // The shell's helper may be missing (or, under Wine, do nothing): the drag
  // then shows the system's cursors.
  if (FAILED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&drag_source_helper_)))) {
    drag_source_helper_.Reset();
    return;
  }
  BITMAP info{};
  if (!picture || GetObjectW(picture.get(), sizeof(info), &info) == 0) return;
  SHDRAGIMAGE image{};
  image.sizeDragImage = {info.bmWidth, info.bmHeight};
  // The offset places the image one small icon below and to the right of the pointer.
  image.ptOffset = {-GetSystemMetrics(SM_CXSMICON), -GetSystemMetrics(SM_CYSMICON)};
  image.hbmpDragImage = picture.get();
  image.crColorKey = 0;
  // Windows Vista draws the picture only while windows show their contents
  // as they are dragged.
  BOOL full_windows = TRUE;
  // The setting is switched on only on Vista when it is off, and it is restored right after the
  // helper has taken the picture.
  const bool switch_on = Os().flags.vista &&
                         SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &full_windows, 0) &&
                         !full_windows;
  if (switch_on) SystemParametersInfoW(SPI_SETDRAGFULLWINDOWS, TRUE, nullptr, 0);
  // The helper gets this object as the data and stores its picture and descriptions into it
  // through SetData.
  picture_shown_ = SUCCEEDED(drag_source_helper_->InitializeFromBitmap(&image, this));
  if (switch_on) SystemParametersInfoW(SPI_SETDRAGFULLWINDOWS, FALSE, nullptr, 0);
  // The helper owns the bitmap once it took it.
  if (picture_shown_) picture.release();
}

// ---- IUnknown ----

HRESULT DataObject::QueryInterface(REFIID iid, void** out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IDataObject) {
    *out = static_cast<IDataObject*>(this);
  } else if (iid == IID_IDropSource) {
    *out = static_cast<IDropSource*>(this);
  } else if (iid == __uuidof(IDragWindowObject)) {
    *out = static_cast<IDragWindowObject*>(this);
  } else {
    return E_NOINTERFACE;
  }
  // A reference is added only on success; *out stays null on E_NOINTERFACE.
  AddRef();
  return S_OK;
}

ULONG DataObject::AddRef() noexcept {
  return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG DataObject::Release() noexcept {
  const LONG left = InterlockedDecrement(&references_);
  // After delete, only the local count is used, so no member is touched.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// ---- IDataObject ----

HRESULT DataObject::GetData(FORMATETC* format, STGMEDIUM* medium) noexcept {
  try {
    if (format == nullptr || medium == nullptr) return E_INVALIDARG;
    *medium = STGMEDIUM{};
    if (format->dwAspect != DVASPECT_CONTENT) return DV_E_FORMATETC;
    // Serves the first item with the format; SetData keeps at most one per format.
    for (const Item& item : items_) {
      if (item.format != format->cfFormat) continue;
      if (item.medium_type == TYMED_HGLOBAL) {
        // Each call hands out a fresh copy that the receiver releases.
        medium->hGlobal = GlobalCopy(item.bytes.data(), item.bytes.size());
        if (medium->hGlobal == nullptr) return E_OUTOFMEMORY;
        medium->tymed = TYMED_HGLOBAL;
        return S_OK;
      }
      if (item.medium_type == TYMED_ISTREAM && item.stream) {
        // Hands out the stored stream itself, with one reference added for the caller to release.
        medium->pstm = item.stream.Get();
        medium->pstm->AddRef();
        medium->tymed = TYMED_ISTREAM;
        return S_OK;
      }
    }
    return DV_E_FORMATETC;
  } catch (...) {
    LogCaught(L"TDataObject", L"GetData");
    return E_UNEXPECTED;
  }
}

HRESULT DataObject::GetDataHere(FORMATETC*, STGMEDIUM*) noexcept { return E_NOTIMPL; }
HRESULT DataObject::QueryGetData(FORMATETC*) noexcept { return E_NOTIMPL; }
HRESULT DataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) noexcept {
  // The out format's device pointer is cleared even though the call fails.
  if (out != nullptr) out->ptd = nullptr;
  return E_NOTIMPL;
}

HRESULT DataObject::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) noexcept {
  try {
    if (format == nullptr || medium == nullptr) return E_INVALIDARG;
    if (format->dwAspect != DVASPECT_CONTENT) return DV_E_FORMATETC;
    Item item;
    item.format = format->cfFormat;
    // Global-memory bytes are copied into the item, so the caller's block can be released at once;
    // a stream is kept by reference.
    if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal != nullptr) {
      const SIZE_T size = GlobalSize(medium->hGlobal);
      const void* bytes = GlobalLock(medium->hGlobal);
      // A block that cannot be locked is rejected before any stored item is touched.
      if (bytes == nullptr && size > 0) return E_INVALIDARG;
      item.medium_type = TYMED_HGLOBAL;
      item.bytes.assign(static_cast<const BYTE*>(bytes), static_cast<const BYTE*>(bytes) + size);
      GlobalUnlock(medium->hGlobal);
    } else if (medium->tymed == TYMED_ISTREAM && medium->pstm != nullptr) {
      item.medium_type = TYMED_ISTREAM;
      item.stream = medium->pstm;
    }
    // Other media are not kept; the format's old item goes all the same.
    std::erase_if(items_, [&](const Item& i) { return i.format == item.format; });
    if (item.medium_type != TYMED_NULL) items_.push_back(std::move(item));
    // The data has been copied or referenced, so the medium is released here for both types. A
    // stream survives through the item's own reference.
    if (release) ReleaseStgMedium(medium);
    return S_OK;
  } catch (...) {
    LogCaught(L"TDataObject", L"SetData");
    return E_UNEXPECTED;
  }
}

HRESULT DataObject::EnumFormatEtc(DWORD, IEnumFORMATETC** out) noexcept {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT DataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) noexcept {
  return OLE_E_ADVISENOTSUPPORTED;
}
HRESULT DataObject::DUnadvise(DWORD) noexcept { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT DataObject::EnumDAdvise(IEnumSTATDATA** out) noexcept {
  if (out != nullptr) *out = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

// ---- IDropSource ----

HRESULT DataObject::QueryContinueDrag(BOOL escape_pressed, DWORD keys) noexcept {
  // Escape cancels, a held left button continues the drag, and a released one drops.
  if (escape_pressed) return DRAGDROP_S_CANCEL;
  if ((keys & MK_LBUTTON) != 0) return S_OK;
  return DRAGDROP_S_DROP;
}

HRESULT DataObject::GiveFeedback(DWORD) noexcept {
  // With its picture the drag image shows the operation; the pointer stays
  // an arrow.
  if (!picture_shown_) return DRAGDROP_S_USEDEFAULTCURSORS;
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  return S_OK;
}

}  // namespace vm::container
