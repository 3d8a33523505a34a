// The open/save toolbox on windows of this process: an Explorer-like folder
// window with the explorer fixture's shell view and browser (real shell
// folders of Wine's shell), and dialogs built like the common file dialogs,
// whose answers to the folder query and whose private state the test
// scripts.
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <commdlg.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/container_protocol_text.h"
#include "hooklib/framework/open_save_toolbox.h"
#include "tests/fixtures/explorer/fixture_shell_browser.h"
#include "tests/fixtures/explorer/fixture_shell_view.h"
#include "tests/support/files.h"
#include "tests/toolboxes/toolbox_harness.h"

namespace vm::test {
namespace {

using framework::OpenSaveStdDialogToolbox;
using framework::PathToHex;

// The toolbox polls the folder every 100 ms; on a loaded machine the first
// poll of a new window can still take seconds.
constexpr DWORD kWait = 30000;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ToolboxLibraryEnvironment);

struct IdList {
  explicit IdList(PIDLIST_ABSOLUTE p = nullptr) : list(p) {}
  ~IdList() { ILFree(list); }
  IdList(const IdList&) = delete;
  IdList& operator=(const IdList&) = delete;
  PIDLIST_ABSOLUTE list;
  std::vector<std::uint8_t> Bytes() const {
    const auto* b = reinterpret_cast<const std::uint8_t*>(list);
    return std::vector<std::uint8_t>(b, b + ILGetSize(list));
  }
};

std::vector<std::uint8_t> SavedStream(PCIDLIST_ABSOLUTE list) {
  ComPtr<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  ILSaveToStream(stream.Get(), list);
  HGLOBAL memory = nullptr;
  GetHGlobalFromStream(stream.Get(), &memory);
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
  if (!bytes.empty()) {
    std::memcpy(bytes.data(), GlobalLock(memory), bytes.size());
    GlobalUnlock(memory);
  }
  return bytes;
}

std::wstring Reference(std::span<const std::uint8_t> stream, std::wstring_view caption) {
  return framework::WidenAscii(protocol::FormatFolderReference(stream, caption));
}

// ---- Explorer ----------------------------------------------------------------------

// A "CabinetWClass" frame with Explorer's view chain; its "SHELLDLL_DefView"
// carries the fixture's shell view, first showing `folder`.
struct ExplorerWindow {
  explicit ExplorerWindow(const std::wstring& folder) {
    frame.wnd = MakeTopLevel(L"CabinetWClass", L"explorer test");
    HWND parent = frame.wnd;
    for (const wchar_t* cls :
         {L"ShellTabWindowClass", L"DUIViewWndClassName", L"DirectUIHWND", L"CtrlNotifySink"})
      parent = MakeChild(parent, cls);
    view = MakeChild(parent, L"SHELLDLL_DefView");
    attached = fixture::AttachShellView(frame.wnd, view, folder);
  }
  ComPtr<IShellBrowser> Browser() const {
    ComPtr<IShellView> shell_view;
    shell_view.Attach(fixture::ShellViewOf(view));
    ComPtr<IServiceProvider> services;
    ComPtr<IShellBrowser> browser;
    if (shell_view && SUCCEEDED(shell_view.As(&services)))
      services->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(&browser));
    return browser;
  }
  WindowCloser frame;
  HWND view = nullptr;
  bool attached = false;
};

class ExplorerToolbox : public ::testing::Test {
 protected:
  void SetUp() override {
    root = NewTempFolder(L"vm_toolbox");
    a = root + L"\\Alpha";
    b = root + L"\\Beta Folder";
    CreateDirectoryW(a.c_str(), nullptr);
    CreateDirectoryW(b.c_str(), nullptr);
  }
  std::wstring root, a, b;
};

TEST_F(ExplorerToolbox, ReadsAndSetsTheFolderThroughTheViewAndItsBrowser) {
  ExplorerWindow w(a);
  ASSERT_TRUE(w.attached);
  ExtendedWindow e(w.frame.wnd);
  auto* toolbox = e.As<OpenSaveStdDialogToolbox>();
  ASSERT_NE(toolbox, nullptr);
  ASSERT_TRUE(toolbox->IsAttached());
  EXPECT_TRUE(toolbox->IsExplorer());
  EXPECT_EQ(toolbox->EditControl(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return e.PlainPath() == a; }, kWait)) << e.PlainPath();

  IdList drives;
  ASSERT_TRUE(SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &drives.list)));
  const std::wstring drives_name = fixture::FolderDisplayName(drives.list);
  const std::vector<std::uint8_t> drives_stream = SavedStream(drives.list);
  IdList b_list(ILCreateFromPathW(b.c_str()));
  const std::wstring b_name = fixture::FolderDisplayName(b_list.list);

  struct Case {
    const char* name;
    std::wstring value;
    bool applied;
    std::wstring caption_after;  // empty: unchanged
    std::wstring path_after;     // the value "path" afterwards; empty: unchanged
  } cases[] = {
      {"plain path", PathToHex(b), true, b_name, PathToHex(b)},
      {"nonexistent folder", PathToHex(a + L"\\missing"), false, {}, {}},
      {"trailing backslash is dropped", PathToHex(a + L"\\"), true,
       fixture::FolderDisplayName(IdList(ILCreateFromPathW(a.c_str())).list), PathToHex(a)},
      {"empty", L"", false, {}, {}},
      {"reference without a caption",
       L"{\\pidl=" + framework::WidenAscii(protocol::HexUpper(drives_stream)) + L"}",
       false,
       {},
       {}},
      {"reference with a broken list", L"{\\pidl=0500AABBCC\\Caption=4100}", false, {}, {}},
      {"reference that is not hex", L"{\\pidl=ZZ\\Caption=4100}", false, {}, {}},
      {"virtual folder", Reference(drives_stream, drives_name), true, drives_name, {}},
      {"drive root keeps its backslash", PathToHex(L"C:\\"), true, {}, PathToHex(L"C:\\")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring caption_before = CaptionOf(w.frame.wnd);
    const std::wstring path_before = e.Path();
    EXPECT_EQ(e.Set(c.value), c.applied);
    if (!c.applied) {
      EXPECT_EQ(CaptionOf(w.frame.wnd), caption_before);
      EXPECT_EQ(e.Path(), path_before);
    } else if (!c.caption_after.empty()) {
      EXPECT_EQ(CaptionOf(w.frame.wnd), c.caption_after);
    }
    if (!c.path_after.empty()) {
      EXPECT_EQ(e.Path(), c.path_after);
    }
  }
  // The virtual folder was reported as a folder reference with its name.
  ASSERT_TRUE(e.Set(Reference(drives_stream, drives_name)));
  const std::wstring reference = e.Path();
  const auto parsed = protocol::ParseFolderReference(framework::NarrowAscii(reference));
  ASSERT_TRUE(parsed) << reference;
  const auto list = protocol::ItemIdListFromStream(parsed->id_list_stream);
  ASSERT_TRUE(list);
  EXPECT_TRUE(ILIsEqual(reinterpret_cast<PCIDLIST_ABSOLUTE>(list->data()), drives.list));
  EXPECT_FALSE(parsed->caption.empty());
  // A successful browse slows the poll down.
  EXPECT_EQ(e.As<OpenSaveStdDialogToolbox>()->PollInterval(), 1000u);
}

TEST_F(ExplorerToolbox, PollNoticesAMoveMadeBehindItsBackAndPublishes) {
  ExplorerWindow w(a);
  ASSERT_TRUE(w.attached);
  ExtendedWindow e(w.frame.wnd);
  ASSERT_TRUE(PumpUntil([&] { return e.PlainPath() == a; }, kWait));
  const int seen = e.updates();
  EXPECT_GE(seen, 1);  // the first folder was news too

  ComPtr<IShellBrowser> browser = w.Browser();
  ASSERT_TRUE(browser);
  IdList b_list(ILCreateFromPathW(b.c_str()));
  ASSERT_TRUE(SUCCEEDED(browser->BrowseObject(b_list.list, SBSP_SAMEBROWSER)));
  EXPECT_TRUE(PumpUntil([&] { return e.PlainPath() == b && e.updates() > seen; }, kWait))
      << e.PlainPath() << " " << e.updates();

  // Losing activation publishes as well; a folder that did not change does not.
  const int after_move = e.updates();
  SendMessageW(w.frame.wnd, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(e.updates(), after_move + 1);
  e.As<OpenSaveStdDialogToolbox>()->PollCurrentFolder();
  EXPECT_EQ(e.updates(), after_move + 1);
}

TEST_F(ExplorerToolbox, HiddenWindowIsNotNavigated) {
  ExplorerWindow w(a);
  ExtendedWindow e(w.frame.wnd);
  ASSERT_TRUE(PumpUntil([&] { return e.PlainPath() == a; }, kWait));
  ShowWindow(w.frame.wnd, SW_HIDE);
  EXPECT_FALSE(e.SetPlain(b));
  EXPECT_EQ(e.PlainPath(), a);
}

// ---- Dialogs -----------------------------------------------------------------------

// What a scripted dialog answers and what it saw.
struct DialogScript {
  std::optional<LRESULT> size_answer;  // to the size question; default: the list's size
  std::vector<std::uint8_t> folder;    // the list it reports; empty: none
  bool follows_typed_path = false;     // OK with a typed folder moves there
  int folder_queries = 0;
  std::vector<std::wstring> typed_at_ok;
  WNDPROC old_proc = nullptr;
  HWND edit = nullptr;
};
std::map<HWND, DialogScript> g_scripts;

LRESULT CALLBACK ScriptedDialogProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  DialogScript& s = g_scripts[wnd];
  if (msg == CDM_GETFOLDERIDLIST) {
    ++s.folder_queries;
    if (s.folder.empty()) return 0;
    const LRESULT size = s.size_answer.value_or(static_cast<LRESULT>(s.folder.size()));
    if (wp == 0 || lp == 0) return size;
    std::memcpy(reinterpret_cast<void*>(lp), s.folder.data(),
                std::min<std::size_t>(wp, s.folder.size()));
    return size;
  }
  if (msg == WM_COMMAND && wp == IDOK && s.edit) {
    const std::wstring typed = CaptionOf(s.edit);
    s.typed_at_ok.push_back(typed);
    if (s.follows_typed_path) {
      IdList list(ILCreateFromPathW(typed.c_str()));
      if (list.list) s.folder = list.Bytes();
    }
    return 0;
  }
  return CallWindowProcW(s.old_proc, wnd, msg, wp, lp);
}

// The common file dialog's controls, the folder query scripted.
HWND MakeFileDialog(const std::vector<std::uint8_t>& folder,
                    std::optional<LRESULT> size_answer = {}) {
  HWND d = MakeTopLevel(L"#32770");
  MakeChild(d, L"ComboBox", 1137);
  MakeChild(d, L"ToolbarWindow32", 1);
  MakeChild(d, L"ListBox", 1120);
  HWND edit = MakeChild(d, L"Edit", 1152, L"report.txt");
  MakeChild(d, L"Button", 1);
  DialogScript& s = g_scripts[d];
  s = DialogScript{};
  s.folder = folder;
  s.size_answer = size_answer;
  s.edit = edit;
  s.old_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(d, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ScriptedDialogProc)));
  return d;
}

class DialogToolbox : public ExplorerToolbox {};

TEST_F(DialogToolbox, FolderQueryAnswersAreTakenOnlyWithinTheirBounds) {
  IdList a_list(ILCreateFromPathW(a.c_str()));
  const std::vector<std::uint8_t> bytes = a_list.Bytes();
  struct Case {
    const char* name;
    std::optional<LRESULT> size_answer;
    bool taken;
  } cases[] = {
      {"its own size", std::nullopt, true},
      {"zero", 0, false},
      {"negative", -1, false},
      {"beyond 64 KiB", 64 * 1024 + 1, false},
      {"huge", LRESULT{1} << 40, false},
      {"too small for the list", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowCloser d{MakeFileDialog(bytes, c.size_answer)};
    ExtendedWindow e(d.wnd);
    ASSERT_EQ(e.As<OpenSaveStdDialogToolbox>()->Kind(), framework::FolderWindowKind::fwkFileDialog);
    // Three questions: at least two polls have run.
    ASSERT_TRUE(PumpUntil([&] { return g_scripts[d.wnd].folder_queries >= 3; }, kWait));
    EXPECT_EQ(e.PlainPath(), c.taken ? a : L"<none>");
  }
}

TEST_F(DialogToolbox, OtherDialogsAreNotAskedTheFileDialogsQuestion) {
  // A dialog with a file box and a shell view: the number of the file
  // dialog's question means something else there, so only the view is read.
  IdList b_list(ILCreateFromPathW(b.c_str()));
  HWND d = MakeTopLevel(L"#32770");
  WindowCloser closer{d};
  HWND pane = MakeChild(d, L"Static", 5);
  MakeChild(pane, L"Edit", 1001);
  MakeChild(pane, L"Button", 1);
  HWND view = MakeChild(MakeChild(d, L"Static", 6), L"SHELLDLL_DefView");
  ASSERT_TRUE(fixture::AttachShellView(d, view, a));
  g_scripts[d] = DialogScript{};
  g_scripts[d].folder = b_list.Bytes();
  g_scripts[d].old_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(d, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ScriptedDialogProc)));
  ExtendedWindow e(d);
  auto* toolbox = e.As<OpenSaveStdDialogToolbox>();
  ASSERT_NE(toolbox, nullptr);
  EXPECT_EQ(toolbox->Kind(), framework::FolderWindowKind::fwkShellViewDialog);
  EXPECT_TRUE(toolbox->ShellDefViewIsReadOnly());
  ASSERT_TRUE(PumpUntil([&] { return e.PlainPath() == a; }, kWait));
  EXPECT_EQ(g_scripts[d].folder_queries, 0);
  // A read-only view is not browsed through, and there is no path to type
  // for a folder reference: nothing happens.
  EXPECT_FALSE(e.SetPlain(b));
  EXPECT_EQ(e.PlainPath(), a);
}

TEST_F(DialogToolbox, WithoutABrowserThePathIsTypedAndConfirmed) {
  struct Case {
    const char* name;
    bool follows;
    bool applied;
  } cases[] = {{"dialog goes there", true, true}, {"dialog stays", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdList a_list(ILCreateFromPathW(a.c_str()));
    WindowCloser d{MakeFileDialog(a_list.Bytes())};
    DialogScript& s = g_scripts[d.wnd];
    s.follows_typed_path = c.follows;
    ExtendedWindow e(d.wnd);
    ASSERT_TRUE(PumpUntil([&] { return e.PlainPath() == a; }, kWait));
    EXPECT_EQ(e.SetPlain(b + L"\\"), c.applied);
    ASSERT_EQ(s.typed_at_ok.size(), 1u);
    EXPECT_EQ(s.typed_at_ok[0], b + L"\\");       // the backslash dropped for parsing comes back
    EXPECT_EQ(CaptionOf(s.edit), L"report.txt");  // the box is put back
    EXPECT_EQ(e.PlainPath(), c.applied ? b : a);
  }
}

// ---- The folder confirmed with OK --------------------------------------------------

// Two pages, the second one no-access: words near the end of the first
// can be read, the ones past it cannot.
struct FencedPages {
  FencedPages() {
    base = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old = 0;
    VirtualProtect(base + kPage, kPage, PAGE_NOACCESS, &old);
  }
  ~FencedPages() { VirtualFree(base, 0, MEM_RELEASE); }
  std::uintptr_t At(std::size_t offset) const {
    return reinterpret_cast<std::uintptr_t>(base + offset);
  }
  static constexpr std::size_t kPage = 4096;
  std::uint8_t* base = nullptr;
};

TEST_F(DialogToolbox, ConfirmedFolderIsReadOnlyThroughCheckedWords) {
  WindowCloser d{MakeFileDialog({})};  // the folder query answers nothing
  WindowCloser other{MakeTopLevel(L"vm_toolbox_other")};
  ExtendedWindow e(d.wnd);
  ASSERT_EQ(e.As<OpenSaveStdDialogToolbox>()->Kind(), framework::FolderWindowKind::fwkFileDialog);
  FencedPages pages;
  const auto dialog_word = reinterpret_cast<std::uintptr_t>(d.wnd);

  ComPtr<IShellItem> a_item;
  ASSERT_TRUE(SUCCEEDED(SHCreateItemFromParsingName(a.c_str(), nullptr, IID_PPV_ARGS(&a_item))));
  IdList b_list(ILCreateFromPathW(b.c_str()));

  // Records laid out as the dialogs keep them (words at byte offsets).
  auto record = [](std::initializer_list<std::pair<std::size_t, std::uintptr_t>> words) {
    std::vector<std::uintptr_t> r(16, 0);
    for (auto [offset, value] : words) r[offset / sizeof(std::uintptr_t)] = value;
    return r;
  };
  // An "object" whose table of operations is data, not code.
  std::vector<std::uintptr_t> fake_table(4, 0x1111);
  std::vector<std::uintptr_t> fake_object{reinterpret_cast<std::uintptr_t>(fake_table.data())};
  // An item ID list whose second item runs into the no-access page.
  std::uint8_t* spill = pages.base + FencedPages::kPage - 6;
  spill[0] = 4, spill[1] = 0, spill[2] = 0xAA, spill[3] = 0xBB, spill[4] = 0x40, spill[5] = 0;

  const auto a_item_word = reinterpret_cast<std::uintptr_t>(a_item.Get());
  auto with_item = record({{72, dialog_word}, {48, a_item_word}, {40, a_item_word}});
  auto with_fake = record({{72, dialog_word},
                           {48, reinterpret_cast<std::uintptr_t>(fake_object.data())},
                           {40, reinterpret_cast<std::uintptr_t>(fake_object.data())}});
  auto other_owner = record({{72, reinterpret_cast<std::uintptr_t>(other.wnd)},
                             {80, reinterpret_cast<std::uintptr_t>(other.wnd)},
                             {48, a_item_word}});
  auto old_ui = record({{64, dialog_word}, {104, reinterpret_cast<std::uintptr_t>(b_list.list)}});
  auto old_ui_spill = record({{64, dialog_word}, {104, reinterpret_cast<std::uintptr_t>(spill)}});
  auto old_ui_null = record({{64, dialog_word}});
  auto word_of = [](const std::vector<std::uintptr_t>& r) {
    return reinterpret_cast<std::uintptr_t>(r.data());
  };

  struct Case {
    const char* name;
    std::uintptr_t old_ui;  // DWLP_USER
    std::uintptr_t new_ui;  // GWLP_USERDATA
    std::wstring path_after;
  } cases[] = {
      {"nothing", 0, 0, L"<none>"},
      {"garbage", 0x0000123400005670, 0x00007FF0DEAD0000, L"<none>"},
      {"unreadable page", pages.At(FencedPages::kPage), pages.At(FencedPages::kPage), L"<none>"},
      {"small buffer at the end of a page", pages.At(FencedPages::kPage - 16),
       pages.At(FencedPages::kPage - 16), L"<none>"},
      {"item that is no object", 0, word_of(with_fake), L"<none>"},
      {"record of another window", 0, word_of(other_owner), L"<none>"},
      {"shell item", 0, word_of(with_item), a},
      {"list running into a no-access page", word_of(old_ui_spill), 0, a},
      {"null list", word_of(old_ui_null), 0, a},
      {"pre-vista list", word_of(old_ui), 0, b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetWindowLongPtrW(d.wnd, DWLP_USER, static_cast<LONG_PTR>(c.old_ui));
    SetWindowLongPtrW(d.wnd, GWLP_USERDATA, static_cast<LONG_PTR>(c.new_ui));
    SendMessageW(d.wnd, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(e.PlainPath(), c.path_after);
  }
  SetWindowLongPtrW(d.wnd, DWLP_USER, 0);
  SetWindowLongPtrW(d.wnd, GWLP_USERDATA, 0);
}

TEST_F(DialogToolbox, ConfirmedFolderIsReadOnlyFromFileDialogsAndOnlyAtOk) {
  // A folder-browse dialog with a record that would name a folder.
  HWND d = MakeTopLevel(L"#32770");
  WindowCloser closer{d};
  MakeChild(d, L"Static", 14146);
  MakeChild(d, L"SysTreeView32", 14145);
  MakeChild(d, L"Button", 1);
  ComPtr<IShellItem> a_item;
  ASSERT_TRUE(SUCCEEDED(SHCreateItemFromParsingName(a.c_str(), nullptr, IID_PPV_ARGS(&a_item))));
  std::vector<std::uintptr_t> r(16, 0);
  r[72 / 8] = reinterpret_cast<std::uintptr_t>(d);
  r[48 / 8] = r[40 / 8] = reinterpret_cast<std::uintptr_t>(a_item.Get());
  SetWindowLongPtrW(d, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(r.data()));
  ExtendedWindow e(d);
  EXPECT_EQ(e.As<OpenSaveStdDialogToolbox>()->Kind(), framework::FolderWindowKind::fwkFolderBrowse);
  SendMessageW(d, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(e.PlainPath(), L"<none>");

  // On a file dialog, other commands than OK read nothing either.
  WindowCloser f{MakeFileDialog({})};
  r[72 / 8] = reinterpret_cast<std::uintptr_t>(f.wnd);
  SetWindowLongPtrW(f.wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(r.data()));
  ExtendedWindow fe(f.wnd);
  SendMessageW(f.wnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED) | (1u << 20), 0);
  EXPECT_EQ(fe.PlainPath(), L"<none>");
  SendMessageW(f.wnd, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(fe.PlainPath(), a);
  SetWindowLongPtrW(f.wnd, GWLP_USERDATA, 0);
  SetWindowLongPtrW(d, GWLP_USERDATA, 0);
}

TEST_F(DialogToolbox, CancelledDialogDoesNotPublishItsEnd) {
  struct Case {
    const char* name;
    bool cancel;
    int publications_at_destroy;
  } cases[] = {{"confirmed", false, 1}, {"cancelled", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND d = MakeFileDialog({});
    ExtendedWindow e(d);
    if (c.cancel) SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
    ShowWindow(d, SW_HIDE);  // its deactivation publishes too: before the count
    // On a busy machine Wine hands the activation to another window only a
    // moment after the hide; the deactivation that follows must come before
    // the count, not at the destruction.
    PumpUntil([&] { return GetActiveWindow() != d; }, kWait);
    const int before = e.updates();
    DestroyWindow(d);
    EXPECT_EQ(e.updates() - before, c.publications_at_destroy);
  }
}

}  // namespace
}  // namespace vm::test
