/*
 * Works out which folder windows and dialogs this toolbox serves, then follows and changes the
 * folder they show. AttachWindow classifies the window, finds its file-name box and OK button, and
 * starts a timer. On each tick PollCurrentFolder reads the folder from the dialog by message, or
 * else from the shell view object found through the view window. UpdateCurrentFolder stores a
 * changed folder as a path, or as hex stream bytes plus an editing name, and publishes it. SetPath
 * navigates through the view's shell browser, or by typing into the name box and pressing OK, with
 * the poll paused meanwhile.
 */
#include "hooklib/framework/open_save_toolbox.h"

#include <commdlg.h>
#include <richedit.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstring>
#include <vector>

#include "common/boundary.h"
#include "common/container_protocol_text.h"
#include "common/system_info.h"
#include "hooklib/framework/class_registry.h"
#include "hooklib/framework/extender_timers.h"
#include "hooklib/framework/toolbox_values.h"
#include "hooklib/framework/window_lookup.h"

namespace vm::framework {
namespace {

// The rate set on attach. A successful browse through the view switches it to kPollAfterBrowseMs,
// and it stays there until the next attach.
constexpr UINT kPollMs = 100;
constexpr UINT kPollAfterBrowseMs = 1000;
// Bounds every cross-window send in this file; with SMTO_ABORTIFHUNG a hung dialog makes the call
// fail instead of blocking the poll.
constexpr UINT kSendTimeoutMs = 1000;
// How long TypeIntoDialog waits after pressing OK before it puts the name box's old text back.
constexpr DWORD kTypedPathWaitMs = 100;
constexpr UINT kFolderIdListMessage = 0x467;  // CDM_GETFOLDERIDLIST, BFFM_SETSELECTIONW

// {4C96BE40-915C-11CF-99D3-00AA004AE837}
constexpr GUID kTopLevelBrowserService = {
    0x4C96BE40, 0x915C, 0x11CF, {0x99, 0xD3, 0x00, 0xAA, 0x00, 0x4A, 0xE8, 0x37}};
// {000214E2-0000-0000-C000-000000000046}: the shell browser service is
// named by the browser's own interface id.
constexpr GUID kShellBrowserService = {
    0x000214E2, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The view frame of older shell views: its third operation gives the folder.
// {710EB7A0-45ED-11D0-924A-0020AFC7AC4D}
constexpr GUID kDefViewFrameId = {
    0x710EB7A0, 0x45ED, 0x11D0, {0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7, 0xAC, 0x4D}};
// The call is made by slot, so these members must keep this order. It is used only on an object
// the view returns for kDefViewFrameId.
struct DefViewFrame : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetWindowLV(HWND* wnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseWindowLV() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetShellFolder(IShellFolder** folder) = 0;
};

// These two classes count as Explorer folder windows without any further test.
bool IsExplorerClass(const std::wstring& cls) {
  return cls == L"CabinetWClass" || cls == L"ExploreWClass";
}

// In new-style dialogs the DirectUI view host replaces the combo box and toolbar pair and also the
// file-name box. The list box 1120 and the button 1 are required in both styles.
bool IsFileDialog(HWND wnd) {
  const bool dui = FindChildWindow(wnd, L"DUIViewWndClassName") != nullptr;
  return (dui || (FindChildWindow(wnd, L"ComboBox", {1137}) &&
                  FindChildWindow(wnd, L"ToolbarWindow32", {1, 1088}))) &&
         FindChildWindow(wnd, L"ListBox", {1120}) &&
         (dui || FindChildWindow(wnd, L"ComboBoxEx32", {1148}) ||
          FindChildWindow(wnd, L"Edit", {1152})) &&
         FindChildWindow(wnd, L"Button", {1});
}

// Needs the Snake List child and three RichEdit20W boxes, each with an id from its own set.
bool IsOfficeDialog(HWND wnd) {
  return FindChildWindow(wnd, L"Snake List") &&
         FindChildWindow(wnd, L"RichEdit20W", {36, 45, 51}) &&
         FindChildWindow(wnd, L"RichEdit20W", {39, 48, 54}) &&
         FindChildWindow(wnd, L"RichEdit20W", {44, 53, 59});
}

// Needs the static 14146, either the namespace control or the tree view 14145, and the OK button.
bool IsFolderBrowseDialog(HWND wnd) {
  return FindChildWindow(wnd, L"Static", {14146}) &&
         (FindChildWindow(wnd, L"SHBrowseForFolder ShellNameSpace Control") ||
          FindChildWindow(wnd, L"SysTreeView32", {14145})) &&
         FindChildWindow(wnd, L"Button", {1});
}

// Searches at any depth, while the tests above look only at direct children.
bool IsShellViewDialog(HWND wnd) {
  return FindDescendantWindow(wnd, L"Edit", {1001}) && FindDescendantWindow(wnd, L"Button", {1}) &&
         FindDescendantWindow(wnd, L"SHELLDLL_DefView");
}

// The first child of each class in turn; null when a link is missing.
HWND ChildChain(HWND from, std::initializer_list<const wchar_t*> classes) {
  // Each step searches only the children of the window found by the step before. For example,
  // {DUIViewWndClassName, DirectUIHWND} gives the first DirectUIHWND under the first
  // DUIViewWndClassName child of from.
  HWND at = from;
  for (const wchar_t* cls : classes) {
    at = FindChildWindow(at, cls);
    if (at == nullptr) return nullptr;
  }
  return at;
}

// A null input gives a null result without calling ILClone.
IdListPtr CloneIdList(const ITEMIDLIST* list) { return IdListPtr(list ? ILClone(list) : nullptr); }

// The bytes ILSaveToStream writes for the list.
std::vector<std::uint8_t> SavedIdList(const ITEMIDLIST* list) {
  // Passing TRUE makes the stream free its HGLOBAL along with itself, so the bytes are copied out
  // before the stream goes out of scope.
  ComPtr<IStream> stream;
  // Every failure gives an empty vector, just as an empty stream does below.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) return {};
  if (FAILED(ILSaveToStream(stream.Get(), list))) return {};
  HGLOBAL memory = nullptr;
  if (FAILED(GetHGlobalFromStream(stream.Get(), &memory))) return {};
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return {};
  // The length comes from Stat, because the HGLOBAL can be larger than what was written.
  const auto size = static_cast<std::size_t>(stat.cbSize.QuadPart);
  std::vector<std::uint8_t> bytes(size);
  // An empty stream needs no lock; the vector is already empty.
  if (size == 0) return bytes;
  const void* data = GlobalLock(memory);
  if (data == nullptr) return {};
  std::memcpy(bytes.data(), data, size);
  GlobalUnlock(memory);
  return bytes;
}

// Returns the desktop-absolute editing name, which UpdateCurrentFolder uses as the caption of a
// folder with no file-system path. It is empty when the shell call fails.
std::wstring EditingName(const ITEMIDLIST* list) {
  PWSTR name = nullptr;
  if (FAILED(Api().SHGetNameFromIDList(list, SIGDN_DESKTOPABSOLUTEEDITING, &name)) || !name)
    return {};
  std::wstring out(name);
  // The shell allocates the name with the COM task allocator, so it is freed here after being
  // copied.
  CoTaskMemFree(name);
  return out;
}

// A list of our own from a folder reference's stream bytes, checked first.
IdListPtr IdListFromReference(const protocol::FolderReference& ref) {
  // A missing stream, or one larger than kMaxIdListBytes, is refused before anything is allocated.
  auto bytes = protocol::ItemIdListFromStream(ref.id_list_stream);
  if (!bytes || bytes->size() > kMaxIdListBytes) return nullptr;
  // Uses the task allocator, the same one the shell uses for the lists that ILClone and
  // ParseDisplayName return.
  auto* copy = static_cast<std::uint8_t*>(CoTaskMemAlloc(bytes->size()));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, bytes->data(), bytes->size());
  return IdListPtr(reinterpret_cast<ITEMIDLIST*>(copy));
}

// Parses through the desktop folder, so the result is an absolute list. Null when the shell cannot
// parse the text.
IdListPtr ParsePath(const std::wstring& path) {
  ComPtr<IShellFolder> desktop;
  if (FAILED(SHGetDesktopFolder(&desktop)) || !desktop) return nullptr;
  std::wstring text = path;  // ParseDisplayName wants a writable text
  PIDLIST_RELATIVE list = nullptr;
  if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, text.data(), nullptr, &list, nullptr)))
    return nullptr;
  return IdListPtr(list);
}

bool IsRichEdit(HWND control) { return HasClass(control, L"RichEdit20W"); }

}  // namespace

// A window that passes several tests gets the first kind that matches. For example, a "#32770"
// dialog that passes both the file-dialog and the shell-view test is fwkFileDialog.
FolderWindowKind ClassifyFolderWindow(HWND wnd) noexcept {
  try {
    if (wnd == nullptr || !IsWindow(wnd)) return FolderWindowKind::fwkNone;
    const std::wstring cls = WindowClassName(wnd);
    if (IsExplorerClass(cls)) return FolderWindowKind::fwkExplorer;
    if (cls.starts_with(L"bosa_sdm"))
      return IsOfficeDialog(wnd) ? FolderWindowKind::fwkOfficeDialog : FolderWindowKind::fwkNone;
    if (cls != L"#32770") return FolderWindowKind::fwkNone;
    if (IsFileDialog(wnd)) return FolderWindowKind::fwkFileDialog;
    if (IsFolderBrowseDialog(wnd)) return FolderWindowKind::fwkFolderBrowse;
    if (IsShellViewDialog(wnd)) return FolderWindowKind::fwkShellViewDialog;
  } catch (...) {
    LogCaught("ClassifyFolderWindow");
  }
  return FolderWindowKind::fwkNone;
}

// Built on the first call and shared by every later one. It ties this item class to the window
// test.
const CriterionClass& OpenSaveStdDialogToolbox::Criterion() noexcept {
  static const CriterionClass criterion{&ItemClassOf<OpenSaveStdDialogToolbox>(),
                                        &OpenSaveStdDialogToolbox::CriterionIsProperWindow,
                                        kOpenSaveStdDialogToolboxClassName};
  return criterion;
}

// ---- Attach and detach ---------------------------------------------------------------

void OpenSaveStdDialogToolbox::AttachWindow() noexcept {
  // If the base attach did not succeed, no control is looked up and no timer is started.
  AbstractToolbox::AttachWindow();
  if (!IsAttached()) return;
  try {
    const HWND wnd = Wnd();
    kind_ = ClassifyFolderWindow(wnd);
    is_explorer_ = kind_ == FolderWindowKind::fwkExplorer;
    // Office dialogs use their RichEdit name box, and Explorer windows go through the same search.
    // Where no box is found, polling and navigating depend on is_explorer_ alone.
    if (WindowClassName(wnd) != L"#32770") {
      edit_control_ = FindChildWindow(wnd, L"RichEdit20W", {39, 48, 54});
      // A null OK button marks this case for later: FindViewWindow looks under Snake List, and
      // TypeIntoDialog sends Return instead of OK.
      ok_button_control_ = nullptr;
    } else {
      // Tried in this order: edit 1152, combo box 1148, edit 1001 at any depth, then the combo box
      // of the DirectUI view.
      edit_control_ = FindChildWindow(wnd, L"Edit", {1152});
      if (!edit_control_) edit_control_ = FindChildWindow(wnd, L"ComboBoxEx32", {1148});
      if (!edit_control_) {
        edit_control_ = FindDescendantWindow(wnd, L"Edit", {1001});
        if (edit_control_) {
          // When the box's grandparent is not a FloatNotifySink and the dialog has a shell view,
          // the view is marked read-only. SetPath then skips the browser, and FindViewWindow
          // searches at any depth.
          const HWND grandparent = GetParent(GetParent(edit_control_));
          if (!HasClass(grandparent, L"FloatNotifySink"))
            shell_def_view_is_read_only_ =
                FindDescendantWindow(wnd, L"SHELLDLL_DefView") != nullptr;
        } else {
          edit_control_ = ChildChain(
              wnd, {L"DUIViewWndClassName", L"DirectUIHWND", L"FloatNotifySink", L"ComboBox"});
        }
      }
      // Searched at any depth. TypeIntoDialog presses it, and FindViewWindow takes its absence as
      // the Office case.
      ok_button_control_ = FindDescendantWindow(wnd, L"Button", {1});
    }
    // With no handler or no timer, the window stays attached but is never polled. The folder is
    // then read only on OK, or by GetWindowParamDefault for Explorer windows.
    if (ComPtr<IWindowHandler> handler = WindowHandler()) {
      timer_ = handler->CreateNewTimer();
      if (timer_ != nullptr) {
        timer_->SetInterval(kPollMs);
        // Mirrors the timer's setting, for PollInterval().
        poll_interval_ = kPollMs;
        timer_->SetCallback([this] {
          // The extender frees its timers before it detaches its parts, so
          // the toolbox outlives every tick; the reference covers a tick
          // that ends the extender.
          ComPtr<IToolbox> self(this);
          PollCurrentFolder();
        });
        timer_->SetEnabled(true);
      }
    }
  } catch (...) {
    LogCaught("OpenSaveStdDialogToolbox::AttachWindow");
  }
}

void OpenSaveStdDialogToolbox::DetachWindow() noexcept {
  // Only the pointer is dropped; the timer itself belongs to the extender.
  timer_ = nullptr;
  // With no last list kept, the first folder seen after a new attach counts as a change and is
  // published again.
  current_pidl_.reset();
  cached_shell_view_.Reset();
  AbstractToolbox::DetachWindow();
}

// The value is stored even when there is no timer.
void OpenSaveStdDialogToolbox::SetPollInterval(UINT interval_ms) {
  poll_interval_ = interval_ms;
  if (timer_ != nullptr) timer_->SetInterval(interval_ms);
}

void OpenSaveStdDialogToolbox::EnablePoll(bool enabled) {
  if (timer_ != nullptr) timer_->SetEnabled(enabled);
}

// ---- Reading the folder --------------------------------------------------------------

HWND OpenSaveStdDialogToolbox::FindViewWindow() const {
  const HWND wnd = Wnd();
  // Explorer windows and read-only-marked dialogs take the first SHELLDLL_DefView found at any
  // depth.
  if (is_explorer_ || shell_def_view_is_read_only_)
    return FindDescendantWindow(wnd, L"SHELLDLL_DefView");
  if (edit_control_ == nullptr) return nullptr;
  // With no OK button this is the Office dialog, whose view sits under its Snake List child.
  if (ok_button_control_ == nullptr)
    return FindChildWindow(FindChildWindow(wnd, L"Snake List"), L"SHELLDLL_DefView");
  // Old-style dialogs have the view as a direct child. Otherwise the DirectUI host's children are
  // walked.
  if (HWND view = FindChildWindow(wnd, L"SHELLDLL_DefView")) return view;
  const HWND host = ChildChain(wnd, {L"DUIViewWndClassName", L"DirectUIHWND"});
  if (host == nullptr) return nullptr;
  // Walks the host's direct children in z order and returns the view of the first CtrlNotifySink
  // that has one.
  for (HWND child = GetWindow(host, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!HasClass(child, L"CtrlNotifySink")) continue;
    if (HWND view = FindChildWindow(child, L"SHELLDLL_DefView")) return view;
  }
  return nullptr;
}

IShellView* OpenSaveStdDialogToolbox::GetCachedShellView() {
  // The cached pointer is reused until FolderFromView or SetPath resets it, so a view window
  // replaced by navigation is found afresh.
  if (cached_shell_view_) return cached_shell_view_.Get();
  const HWND view = FindViewWindow();
  if (view == nullptr) return nullptr;
  // The view keeps its object in its first window long. Only a window of
  // this process can hold a pointer that means anything here, and only a
  // class with room for it; the word is checked before it is called.
  DWORD pid = 0;
  GetWindowThreadProcessId(view, &pid);
  if (pid != GetCurrentProcessId()) return nullptr;
  if (GetClassLongPtrW(view, GCL_CBWNDEXTRA) < static_cast<LONG_PTR>(sizeof(LONG_PTR)))
    return nullptr;
  const auto word = static_cast<std::uintptr_t>(GetWindowLongPtrW(view, 0));
  if (!LooksLikeComObject(word)) return nullptr;
  ComPtr<IShellView> shell_view;
  // The reference from QueryInterface keeps the view alive while it is cached.
  if (FAILED(reinterpret_cast<IUnknown*>(word)->QueryInterface(IID_PPV_ARGS(&shell_view))))
    return nullptr;
  cached_shell_view_ = shell_view;
  return cached_shell_view_.Get();
}

IdListPtr OpenSaveStdDialogToolbox::FolderFromDialog() const {
  // Only the common file dialogs give this message that meaning; in other
  // dialogs the same number may mean anything.
  if (kind_ != FolderWindowKind::fwkFileDialog) return nullptr;
  const HWND wnd = Wnd();
  DWORD_PTR size = 0;
  // The first send, with wParam 0 and no buffer, only asks for the size. For example, an answer of
  // 30 leads to a zeroed 30-byte buffer for the second send.
  if (!SendMessageTimeoutW(wnd, kFolderIdListMessage, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                           &size))
    return nullptr;
  const auto answered = static_cast<LRESULT>(size);
  // Answers of zero or less, and any above 64 KiB, are refused before allocating.
  if (answered < kMinFolderIdListSize || answered > kMaxFolderIdListSize) return nullptr;
  auto* buffer = static_cast<std::uint8_t*>(CoTaskMemAlloc(static_cast<std::size_t>(answered)));
  if (buffer == nullptr) return nullptr;
  // Zeroed so that a short write still leaves zero bytes inside the buffer.
  std::memset(buffer, 0, static_cast<std::size_t>(answered));
  // From here on, list owns the buffer, so every early return below frees it.
  IdListPtr list(reinterpret_cast<ITEMIDLIST*>(buffer));
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(wnd, kFolderIdListMessage, static_cast<WPARAM>(answered),
                           reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, kSendTimeoutMs,
                           &copied))
    return nullptr;
  // A count of zero or less means nothing was copied.
  if (static_cast<LRESULT>(copied) <= 0) return nullptr;
  // Whatever was written must be a whole list inside the buffer.
  if (IdListSizeWithin(list.get(), static_cast<std::size_t>(answered)) == 0) return nullptr;
  return list;
}

IdListPtr OpenSaveStdDialogToolbox::FolderFromView() {
  IShellView* view = GetCachedShellView();
  IdListPtr result;
  if (view != nullptr) {
    ComPtr<IPersistFolder2> folder;
    ComPtr<IFolderView> folder_view;
    // Newer views give IFolderView and its folder directly. Older ones give only the view frame,
    // whose shell folder is converted to IPersistFolder2. Either way, GetCurFolder supplies the
    // absolute list.
    if (SUCCEEDED(view->QueryInterface(IID_PPV_ARGS(&folder_view))) && folder_view) {
      folder_view->GetFolder(IID_PPV_ARGS(&folder));
    } else {
      ComPtr<IUnknown> frame;
      if (SUCCEEDED(view->QueryInterface(kDefViewFrameId,
                                         reinterpret_cast<void**>(frame.GetAddressOf()))) &&
          frame) {
        ComPtr<IShellFolder> shell_folder;
        if (SUCCEEDED(static_cast<DefViewFrame*>(frame.Get())->GetShellFolder(&shell_folder)) &&
            shell_folder)
          shell_folder.As(&folder);
      }
    }
    PIDLIST_ABSOLUTE list = nullptr;
    if (folder && SUCCEEDED(folder->GetCurFolder(&list)) && list != nullptr) {
      result.reset(list);
      // A list that is not whole within kMaxIdListBytes is dropped.
      if (IdListSizeWithin(result.get(), kMaxIdListBytes) == 0) result.reset();
    }
  }
  // Dropped on every path, so the next read finds the view window again.
  cached_shell_view_.Reset();
  return result;
}

void OpenSaveStdDialogToolbox::PollCurrentFolder() noexcept {
  try {
    // Hidden windows are skipped here; GetWindowParamDefault reads an Explorer window that was
    // never shown.
    if (!IsAttached() || !IsShownWindow(Wnd())) return;
    if (edit_control_ == nullptr && !is_explorer_) return;
    // Only a window with a name box asks the dialog, and only file dialogs answer. Explorer
    // windows, and any dialog that gave nothing, fall back to the view.
    IdListPtr list = edit_control_ ? FolderFromDialog() : nullptr;
    if (!list) list = FolderFromView();
    if (list) UpdateCurrentFolder(list.get());
  } catch (...) {
    LogCaught("OpenSaveStdDialogToolbox::PollCurrentFolder");
  }
}

bool OpenSaveStdDialogToolbox::UpdateCurrentFolder(const ITEMIDLIST* list) {
  if (list == nullptr) return false;
  // An equal list returns false without publishing, so polling publishes only on change.
  if (current_pidl_ && ILIsEqual(current_pidl_.get(), list)) return false;
  IdListPtr copy = CloneIdList(list);
  if (!copy) return false;
  std::wstring path;
  std::wstring reference;
  std::wstring caption;
  wchar_t buffer[MAX_PATH] = {};
  // A folder with a file-system path keeps only the path. Any other folder keeps the hex of its
  // saved stream and its editing name, and its path stays empty.
  if (SHGetPathFromIDListW(copy.get(), buffer) && buffer[0] != L'\0') {
    path = buffer;
  } else {
    reference = WidenAscii(protocol::HexUpper(SavedIdList(copy.get())));
    caption = EditingName(copy.get());
  }
  // All four fields are replaced together, so a new path clears an older reference, and the
  // reverse.
  current_pidl_ = std::move(copy);
  current_path_ = std::move(path);
  current_pidl_str_ = std::move(reference);
  current_pidl_caption_ = std::move(caption);
  Publish();
  return true;
}

Variant OpenSaveStdDialogToolbox::GetWindowParamDefault(std::wstring_view param_name,
                                                        const Variant& default_value) noexcept {
  try {
    // Only the path parameter is answered here; other names, or a destroyed window, get the
    // caller's default.
    if (!IsPathParam(param_name) || !IsWindow(Wnd())) return default_value;
    // The poll follows only a shown window. A folder window asked before it
    // was ever shown (a tab docked behind others, a window still kept
    // hidden) is read from its view now, once.
    if (is_explorer_ && IsAttached() && current_path_.empty() && current_pidl_str_.empty()) {
      if (IdListPtr list = FolderFromView()) UpdateCurrentFolder(list.get());
    }
    // A file-system path wins. For example, current_path_ C:\Data is returned through PathToHex.
    if (!current_path_.empty()) return PathToHex(current_path_);
    // A reference needs both the hex and the caption. If the hex fails to decode, the reference is
    // formatted with empty stream bytes and the caption alone.
    if (!current_pidl_str_.empty() && !current_pidl_caption_.empty()) {
      std::vector<std::uint8_t> stream;
      if (auto bytes = protocol::DecodeHex(NarrowAscii(current_pidl_str_))) stream = *bytes;
      return WidenAscii(protocol::FormatFolderReference(stream, current_pidl_caption_));
    }
    return default_value;
  } catch (...) {
    LogCaught("OpenSaveStdDialogToolbox::GetWindowParamDefault");
    // On an exception this returns an empty Variant, not the default.
    return {};
  }
}

// ---- Navigating ----------------------------------------------------------------------

bool OpenSaveStdDialogToolbox::SetWindowParam(std::wstring_view param_name,
                                              const Variant& param_value) noexcept {
  try {
    if (!IsPathParam(param_name)) return false;
    // Only a non-empty text value is accepted; any other variant type returns false.
    const std::wstring* value = std::get_if<std::wstring>(&param_value);
    if (value == nullptr || value->empty() || !IsAttached() || !IsShownWindow(Wnd())) return false;
    return SetPath(*value);
  } catch (...) {
    return LogCaught("OpenSaveStdDialogToolbox::SetWindowParam", false);
  }
}

bool OpenSaveStdDialogToolbox::SetPath(const std::wstring& value) {
  IdListPtr list;
  std::wstring text_to_type;
  // Only the path form gets text to type, so a reference can be applied only through the browser
  // or the folder-browse message. For example, the path C:\Data is typed as C:\Data\.
  if (IsFolderReferenceValue(value)) {
    const auto ref = protocol::ParseFolderReference(NarrowAscii(value));
    if (!ref) return false;
    list = IdListFromReference(*ref);
  } else {
    const std::wstring path = HexToPath(StripTrailingBackslashHex(value));
    if (path.empty()) return false;
    list = ParsePath(path);
    text_to_type = path + L"\\";
  }
  if (!list) return false;

  bool applied = false;
  if (edit_control_ != nullptr || is_explorer_) {
    // The poll is paused around navigation and resumed below, whatever the outcome.
    EnablePoll(false);
    BrowseResult browsed = BrowseResult::brNoBrowser;
    // Read-only views are never browsed. browsed then stays brNoBrowser, so these dialogs go
    // straight to typing.
    if (!shell_def_view_is_read_only_) {
      browsed = BrowseThroughView(list.get());
      applied = browsed == BrowseResult::brBrowsed;
      // Browsing can replace the view, so the cached pointer is dropped.
      cached_shell_view_.Reset();
    }
    // Typing runs only when no browser was found, not when one refused, and only for a path in a
    // window with a name box.
    if (browsed == BrowseResult::brNoBrowser && !text_to_type.empty() && edit_control_ != nullptr) {
      TypeIntoDialog(text_to_type);
      // Typing only counts when the dialog now shows that folder.
      IdListPtr now = FolderFromDialog();
      if (!now) now = FolderFromView();
      applied = now && ILIsEqual(now.get(), list.get());
    }
    EnablePoll(true);
  } else if (kind_ == FolderWindowKind::fwkFolderBrowse) {
    // The dialog answers nothing for it; delivering it is all there is to know.
    DWORD_PTR ignored = 0;
    applied = SendMessageTimeoutW(Wnd(), kFolderIdListMessage, FALSE,
                                  reinterpret_cast<LPARAM>(list.get()), SMTO_ABORTIFHUNG,
                                  kSendTimeoutMs, &ignored) != 0;
  }
  // Stored at once, so when the poll later sees the same list it counts as no change.
  if (applied) UpdateCurrentFolder(list.get());
  return applied;
}

OpenSaveStdDialogToolbox::BrowseResult OpenSaveStdDialogToolbox::BrowseThroughView(
    const ITEMIDLIST* list) {
  IShellView* view = GetCachedShellView();
  if (view == nullptr) return BrowseResult::brNoBrowser;
  ComPtr<IServiceProvider> services;
  if (FAILED(view->QueryInterface(IID_PPV_ARGS(&services))) || !services)
    return BrowseResult::brNoBrowser;
  ComPtr<IShellBrowser> browser;
  // The top-level browser service is tried first, then the shell browser service.
  if (FAILED(services->QueryService(kTopLevelBrowserService, IID_PPV_ARGS(&browser))) || !browser)
    services->QueryService(kShellBrowserService, IID_PPV_ARGS(&browser));
  if (!browser) return BrowseResult::brNoBrowser;
  // SBSP_SAMEBROWSER navigates the existing window instead of opening another.
  if (FAILED(browser->BrowseObject(list, SBSP_SAMEBROWSER))) return BrowseResult::brRefused;
  SetPollInterval(kPollAfterBrowseMs);
  return BrowseResult::brBrowsed;
}

std::wstring OpenSaveStdDialogToolbox::ControlText() const {
  return WindowTextWithin(edit_control_, kSendTimeoutMs);
}

void OpenSaveStdDialogToolbox::SetControlText(const std::wstring& text) {
  if (IsRichEdit(edit_control_)) {
    // Flags 0 replace the whole text, and code page 1200 is UTF-16, matching the wide string.
    SETTEXTEX settings{0, 1200};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(edit_control_, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&settings),
                        reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, kSendTimeoutMs,
                        &ignored);
    return;
  }
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(edit_control_, WM_CHAR, L' ', 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored);
  SetWindowTextWithin(edit_control_, text, kSendTimeoutMs);
}

void OpenSaveStdDialogToolbox::TypeIntoDialog(const std::wstring& text) {
  const HWND wnd = Wnd();
  // The box's text is saved so that it can be put back after OK, leaving the typed path out of the
  // box.
  const std::wstring saved = ControlText();
  SetControlText(text);
  DWORD_PTR ignored = 0;
  if (ok_button_control_ != nullptr) {
    // Focus goes to the button, then the dialog gets WM_COMMAND IDOK with the button's handle.
    // Office dialogs, which have no button, get a Return key down and up instead.
    SetFocus(ok_button_control_);
    SendMessageTimeoutW(wnd, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(ok_button_control_),
                        SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored);
  } else {
    SendMessageTimeoutW(wnd, WM_KEYDOWN, VK_RETURN, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored);
    SendMessageTimeoutW(wnd, WM_KEYUP, VK_RETURN, 1, SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored);
  }
  // The dialog may finish the change in messages of its own.
  Sleep(kTypedPathWaitMs);
  // Restored only if the box still exists; the dialog may have closed.
  if (IsWindow(edit_control_)) SetControlText(saved);
}

// ---- Messages ------------------------------------------------------------------------

bool OpenSaveStdDialogToolbox::BeforeMessage(Message& message) noexcept {
  // The base result is ignored, and false is always returned.
  AbstractToolbox::BeforeMessage(message);
  // After Cancel, destruction publishes nothing. Any other destruction publishes the last folder.
  if (message.Msg == WM_COMMAND && message.WParam == IDCANCEL) cancelled_ = true;
  if (message.Msg == WM_DESTROY && !cancelled_) Publish();
  return false;
}

void OpenSaveStdDialogToolbox::AfterMessage(Message& message, bool) noexcept {
  // The folder the user confirmed, from the private state of the common
  // file dialogs only, and only at the moment of OK.
  if (kind_ != FolderWindowKind::fwkFileDialog || message.Msg != WM_COMMAND ||
      message.WParam != IDOK)
    return;
  try {
    const HWND wnd = Wnd();
    if (!IsWindow(wnd)) return;
    // Both user-data words are read fresh at each OK and passed, together with the OS flag, to
    // ReadConfirmedFolder.
    dialog_params_.old_ui = static_cast<std::uintptr_t>(GetWindowLongPtrW(wnd, DWLP_USER));
    dialog_params_.new_ui = static_cast<std::uintptr_t>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
    IdListPtr list = ReadConfirmedFolder(wnd, dialog_params_, Os().flags.windows7_or_later);
    if (list) UpdateCurrentFolder(list.get());
  } catch (...) {
    LogCaught("OpenSaveStdDialogToolbox::AfterMessage");
  }
}

}  // namespace vm::framework
