// Which windows each toolbox criterion takes, in registration order, and the
// two file-manager toolboxes on windows built like theirs.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hooklib/app/toolbox_criteria.h"
#include "hooklib/framework/file_manager_toolboxes.h"
#include "hooklib/framework/open_save_toolbox.h"
#include "tests/support/files.h"
#include "tests/toolboxes/toolbox_harness.h"

namespace vm::test {
namespace {

using framework::FolderWindowKind;

// gtest owns the environment and sets it up before any test in this program runs; keeping the
// returned pointer makes the registration happen during static initialisation.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ToolboxLibraryEnvironment);

// Checks that the criteria are registered in order and can be looked up by index and by name. It
// also checks that each name is a registered item class whose created item belongs to the
// criterion's class and can be queried as a toolbox.
TEST(ToolboxCriteria, RegisteredInOrderAndAsItemClasses) {
  // The registry is read only after this call succeeds; the assertion stops the test before any
  // lookup if registration failed.
  ASSERT_TRUE(hooklib::EnsureToolboxCriteria());
  const auto& classes = framework::TheCriterionClasses();
  ASSERT_EQ(classes.GetCriterionCount(), 3);
  const wchar_t* expected[] = {L"OPENSAVESTDDIALOGTOOLBOX", L"DIRECTORYOPUSTOOLBOX",
                               L"TOTALCOMMANDERTOOLBOX"};
  for (int i = 0; i < 3; ++i) {
    // Criteria are looked up by an int32 Variant index: 0 is the open/save toolbox, 1 Directory
    // Opus, 2 Total Commander.
    const framework::CriterionClass* c = classes.GetCriterion(framework::Variant{std::int32_t{i}});
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->toolbox_class_name, expected[i]);
    // The lookup by name has to return the very same pointer as the lookup by index, not an equal
    // copy.
    EXPECT_EQ(classes.GetCriterion(std::wstring(expected[i])), c);  // by name too
    const framework::ItemClass* registered = framework::FindItemClass(expected[i]);
    ASSERT_NE(registered, nullptr) << i;
    // A toolbox made by that name is of the class the criterion names.
    ComPtr<framework::IItem> item = framework::CreateItem(expected[i], L"");
    ASSERT_TRUE(item);
    // The item made from the name must be an object of the class the criterion points to, so
    // creating an item by name and choosing a criterion agree.
    EXPECT_TRUE(item->IsObjectOfClass(*c->item_class));
    ComPtr<framework::IToolbox> toolbox;
    EXPECT_TRUE(SUCCEEDED(item.As(&toolbox)));
  }
  // One past the last index gives null rather than wrapping or clamping.
  EXPECT_EQ(classes.GetCriterion(framework::Variant{std::int32_t{3}}), nullptr);
}

// `toolbox` and `kind` are checked separately: the file-manager windows have a toolbox but
// classify as fwkNone, and rejected dialogs have neither.
struct CriterionCase {
  const char* name;
  std::function<HWND()> make;  // builds the window with its children
  const wchar_t* toolbox;      // the first criterion that accepts it, L"" for none
  FolderWindowKind kind;
};

// The older common file dialog: the combo box 1137, the toolbar, the list box 1120, the edit box
// 1152 and OK. Toolbar id 1088 is accepted here, while the case with id 2 below is refused.
HWND FileDialogOld() {
  HWND d = MakeTopLevel(L"#32770");
  MakeChild(d, L"ComboBox", 1137);
  MakeChild(d, L"ToolbarWindow32", 1088);
  MakeChild(d, L"ListBox", 1120);
  MakeChild(d, L"Edit", 1152);
  MakeChild(d, L"Button", 1);
  return d;
}

TEST(ToolboxCriteria, TableOfWindows) {
  const CriterionCase cases[] = {
      {"explorer", [] { return MakeTopLevel(L"CabinetWClass"); }, L"OPENSAVESTDDIALOGTOOLBOX",
       FolderWindowKind::fwkExplorer},
      {"old explorer", [] { return MakeTopLevel(L"ExploreWClass"); }, L"OPENSAVESTDDIALOGTOOLBOX",
       FolderWindowKind::fwkExplorer},
      {"file dialog", FileDialogOld, L"OPENSAVESTDDIALOGTOOLBOX", FolderWindowKind::fwkFileDialog},
      {"vista file dialog",
       [] {
         // The newer dialog is recognised from DUIViewWndClassName, the list box 1120 and OK
         // alone, with no combo box, toolbar or edit box.
         HWND d = MakeTopLevel(L"#32770");
         MakeChild(d, L"DUIViewWndClassName");
         MakeChild(d, L"ListBox", 1120);
         MakeChild(d, L"Button", 1);
         return d;
       },
       L"OPENSAVESTDDIALOGTOOLBOX", FolderWindowKind::fwkFileDialog},
      {"file dialog without its list box",
       [] {
         // Apart from the list box 1120 this has the old dialog's controls, plus a ComboBoxEx32
         // 1148. Without that list box it is refused.
         HWND d = MakeTopLevel(L"#32770");
         MakeChild(d, L"ComboBox", 1137);
         MakeChild(d, L"ToolbarWindow32", 1);
         MakeChild(d, L"ComboBoxEx32", 1148);
         MakeChild(d, L"Button", 1);
         return d;
       },
       L"", FolderWindowKind::fwkNone},
      {"file dialog with a wrong toolbar id",
       [] {
         // This is the same as FileDialogOld except for toolbar id 2, so the toolbar's id is part
         // of the test.
         HWND d = MakeTopLevel(L"#32770");
         MakeChild(d, L"ComboBox", 1137);
         MakeChild(d, L"ToolbarWindow32", 2);
         MakeChild(d, L"ListBox", 1120);
         MakeChild(d, L"Edit", 1152);
         MakeChild(d, L"Button", 1);
         return d;
       },
       L"", FolderWindowKind::fwkNone},
      {"office dialog",
       [] {
         // The office-style dialog is matched by its top-level class, its list child and three
         // RichEdit20W controls with ids 45, 48 and 53.
         HWND d = MakeTopLevel(L"bosa_sdm_Mso96");
         MakeChild(d, L"Snake List");
         MakeChild(d, L"RichEdit20W", 45);
         MakeChild(d, L"RichEdit20W", 48);
         MakeChild(d, L"RichEdit20W", 53);
         return d;
       },
       L"OPENSAVESTDDIALOGTOOLBOX", FolderWindowKind::fwkOfficeDialog},
      {"folder browse dialog",
       [] {
         // The folder-browse dialog is told apart by the Static 14146 and the tree view 14145
         // beside OK.
         HWND d = MakeTopLevel(L"#32770");
         MakeChild(d, L"Static", 14146);
         MakeChild(d, L"SysTreeView32", 14145);
         MakeChild(d, L"Button", 1);
         return d;
       },
       L"OPENSAVESTDDIALOGTOOLBOX", FolderWindowKind::fwkFolderBrowse},
      {"dialog with a shell view",
       [] {
         // The file box 1001 and OK sit inside one Static pane, and the SHELLDLL_DefView sits
         // inside another. Both are needed for fwkShellViewDialog.
         HWND d = MakeTopLevel(L"#32770");
         HWND pane = MakeChild(d, L"Static", 5);
         MakeChild(pane, L"Edit", 1001);
         MakeChild(pane, L"Button", 1);
         MakeChild(MakeChild(d, L"Static", 6), L"SHELLDLL_DefView");
         return d;
       },
       L"OPENSAVESTDDIALOGTOOLBOX", FolderWindowKind::fwkShellViewDialog},
      {"dialog with a file box but no view",
       [] {
         // A file box and OK without a shell view is not taken by any criterion.
         HWND d = MakeTopLevel(L"#32770");
         MakeChild(d, L"Edit", 1001);
         MakeChild(d, L"Button", 1);
         return d;
       },
       L"", FolderWindowKind::fwkNone},
      {"directory opus", [] { return MakeTopLevel(L"dopus.lister"); }, L"DIRECTORYOPUSTOOLBOX",
       FolderWindowKind::fwkNone},
      {"total commander", [] { return MakeTopLevel(L"TTOTAL_CMD"); }, L"TOTALCOMMANDERTOOLBOX",
       FolderWindowKind::fwkNone},
      {"other window", [] { return MakeTopLevel(L"vm_toolbox_other"); }, L"",
       FolderWindowKind::fwkNone},
  };
  // Each window is closed by its WindowCloser at the end of its iteration, so no case sees another
  // case's window.
  for (const CriterionCase& c : cases) {
    SCOPED_TRACE(c.name);
    WindowCloser w{c.make()};
    ASSERT_NE(w.wnd, nullptr);
    // The first criterion in registration order that accepts the window wins; L"" means none did.
    EXPECT_EQ(framework::TheCriterionClasses().FirstProperToolbox(w.wnd), c.toolbox);
    EXPECT_EQ(framework::ClassifyFolderWindow(w.wnd), c.kind);
  }
  // A window that is gone is nobody's.
  HWND gone = MakeTopLevel(L"CabinetWClass");
  // The handle is destroyed before the lookup, so a stale handle must yield no toolbox instead of
  // the class it once had.
  DestroyWindow(gone);
  EXPECT_EQ(framework::TheCriterionClasses().FirstProperToolbox(gone), L"");
}

TEST(ToolboxCriteria, ToolboxOnAWindowItDoesNotTakeStaysDetached) {
  WindowCloser w{MakeTopLevel(L"vm_toolbox_other")};
  ExtendedWindow e(w.wnd, L"TOTALCOMMANDERTOOLBOX");
  ASSERT_NE(e.toolbox(), nullptr);
  EXPECT_FALSE(e.toolbox()->IsAttached());
  EXPECT_EQ(e.Path(), L"<none>");
}

// ---- Directory Opus --------------------------------------------------------------------

TEST(DirectoryOpusToolbox, ReportsItsCaptionWhenItIsAFolder) {
  // The "folder" case needs a caption that names an existing directory.
  const std::wstring folder = NewTempFolder(L"vm_dopus");
  struct Case {
    const char* name;
    std::wstring caption;
    bool visible;
    std::wstring expected;
  } cases[] = {
      {"folder", folder, true, folder},
      {"not a folder", L"Lister - no path", true, L"<none>"},
      {"hidden", folder, false, L"<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowCloser w{MakeTopLevel(L"dopus.lister", c.caption.c_str(), c.visible)};
    ExtendedWindow e(w.wnd);
    ASSERT_NE(e.As<framework::DirectoryOpusToolbox>(), nullptr);
    EXPECT_EQ(e.PlainPath(), c.expected);
  }
}

TEST(DirectoryOpusToolbox, NavigatesThroughItsCommandToolWithAQuotedPathEndingInBackslash) {
  // The test program's folder holds a stand-in for the command tool that
  // writes its command line into the file the variable names.
  const std::wstring folder = NewTempFolder(L"vm_dopusrt");
  const std::wstring log = folder + L"\\args.txt";
  // The command tool that SetPlain starts reads this variable, so it has to be set before the
  // navigation.
  SetEnvironmentVariableW(L"VM_DOPUSRT_LOG", log.c_str());
  WindowCloser w{MakeTopLevel(L"dopus.lister", L"lister")};
  ExtendedWindow e(w.wnd);
  const std::wstring target = folder + L"\\Sub Folder";
  ASSERT_TRUE(e.SetPlain(target));
  std::string args;
  ASSERT_TRUE(PumpUntil(
      [&] {
        args = ReadWholeFile(log);
        return !args.empty() && args.back() == '\n';
      },
      10000));
  std::string narrow_target;
  for (wchar_t c : target) narrow_target += static_cast<char>(c);
  // The path is quoted because of the space in "Sub Folder" and ends in a backslash. For target
  // X\Sub Folder the logged line is /cmd go "X\Sub Folder\" followed by the line end.
  EXPECT_NE(args.find("/cmd go \"" + narrow_target + "\\\"\n"), std::string::npos) << args;

  // Folder references and empty values go nowhere.
  EXPECT_FALSE(e.Set(L"{\\pidl=0000\\Caption=4100}"));
  EXPECT_FALSE(e.Set(L""));
  // Clearing the variable keeps later tests from logging into this folder.
  SetEnvironmentVariableW(L"VM_DOPUSRT_LOG", nullptr);
}

// ---- Total Commander -------------------------------------------------------------------

// Main window > panel > command line > Edit, and the panel's path label
// ("Window"). A double click in the Edit runs "cd <path>" from the command
// line's text by moving the label there, as the program does.
struct CommanderWindow {
  // The Edit's properties hold the original procedure, the label and the "obeys" flag. When
  // "obeys" is set, a double click takes the parent combo box's text, and if it starts with "cd "
  // it sets the label to the rest plus ">". For example "cd D:\work" gives "D:\work>". Without the
  // flag the click goes to the original procedure.
  static LRESULT CALLBACK EditProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto old = reinterpret_cast<WNDPROC>(GetPropW(wnd, L"old"));
    if (msg == WM_LBUTTONDBLCLK && GetPropW(wnd, L"obeys")) {
      const std::wstring command = CaptionOf(GetParent(wnd));
      if (command.starts_with(L"cd ")) {
        HWND label = reinterpret_cast<HWND>(GetPropW(wnd, L"label"));
        SetWindowTextW(label, (command.substr(3) + L">").c_str());
      }
      return 0;
    }
    return CallWindowProcW(old, wnd, msg, wp, lp);
  }
  // The original procedure is stored as a property before the subclassing, so EditProc can always
  // forward.
  explicit CommanderWindow(bool obeys) {
    main.wnd = MakeTopLevel(L"TTOTAL_CMD", L"Total Commander");
    HWND panel = MakeChild(main.wnd, L"TMyPanel");
    label = MakeChild(panel, L"Window", 0, L"c:\\start>");
    command_line = MakeChild(panel, L"TMyComboBox", 0, L"typed by the user");
    edit = MakeChild(command_line, L"Edit", 0);
    SetPropW(edit, L"old", reinterpret_cast<HANDLE>(GetWindowLongPtrW(edit, GWLP_WNDPROC)));
    SetPropW(edit, L"label", reinterpret_cast<HANDLE>(label));
    if (obeys) SetPropW(edit, L"obeys", reinterpret_cast<HANDLE>(1));
    SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditProc));
  }
  // The destructor body runs before `main` destroys the windows, so the Edit gets its own
  // procedure back while it still exists.
  ~CommanderWindow() {
    SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GetPropW(edit, L"old")));
  }
  WindowCloser main;
  // These are children of `main` and are destroyed with it; nothing frees them separately.
  HWND label, command_line, edit;
};

// PlainPath drops the label's trailing ">" ("c:\start>" reads as "c:\start"). SetPlain counts as
// applied only when the label actually moves, and the user's command-line text must be restored
// either way.
TEST(TotalCommanderToolbox, ReadsTheLabelWithoutItsPromptAndNavigatesThroughTheCommandLine) {
  struct Case {
    const char* name;
    bool obeys;
    bool applied;
    std::wstring label_after;
  } cases[] = {
      {"obeys", true, true, L"D:\\work>"},
      {"ignores the command", false, false, L"c:\\start>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommanderWindow tc(c.obeys);
    ExtendedWindow e(tc.main.wnd);
    ASSERT_NE(e.As<framework::TotalCommanderToolbox>(), nullptr);
    // The command line is found by walking from the main window to the panel's TMyComboBox.
    EXPECT_EQ(framework::TotalCommanderCommandLine(tc.main.wnd), tc.command_line);
    EXPECT_EQ(e.PlainPath(), L"c:\\start");
    EXPECT_EQ(e.SetPlain(L"D:\\work"), c.applied);
    EXPECT_EQ(CaptionOf(tc.label), c.label_after);
    EXPECT_EQ(CaptionOf(tc.command_line), L"typed by the user");  // put back
    EXPECT_FALSE(e.Set(L"{\\pidl=0000\\Caption=4100}"));
  }
}

// For both file-manager window classes, closing the window must publish once.
TEST(FileManagerToolboxes, PublishWhenTheirWindowCloses) {
  for (const wchar_t* cls : {L"dopus.lister", L"TTOTAL_CMD"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(cls)));
    WindowCloser w{MakeTopLevel(cls)};
    ExtendedWindow e(w.wnd);
    // The window is hidden first so that the publication from its deactivation falls before the
    // count.
    ShowWindow(w.wnd, SW_HIDE);  // its deactivation publishes too: before the count
    const int before = e.updates();
    // The default procedure destroys the window on WM_CLOSE, so the publication at destruction is
    // counted here.
    SendMessageW(w.wnd, WM_CLOSE, 0, 0);  // the plain window is destroyed by it
    // On a busy machine Wine can hand the new window its activation only
    // after the hide, and its deactivation then publishes once more as it
    // is destroyed: at least the close's own publication.
    EXPECT_GE(e.updates(), before + 1);
    // At most two are allowed: the close's own publication plus a late deactivation.
    EXPECT_LE(e.updates(), before + 2);
  }
}

}  // namespace
}  // namespace vm::test
