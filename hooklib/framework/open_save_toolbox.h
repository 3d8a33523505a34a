#pragma once
// The toolbox of Explorer folder windows and of the standard file and folder
// dialogs: follows the folder they show (a 100 ms poll of the dialog or of
// its shell view, and the folder confirmed with OK) and sends them to
// another one (through the view's shell browser, or by typing the path into
// the dialog's file-name box and pressing OK).
#include <windows.h>
#include <shobjidl.h>

#include <string>

#include "hooklib/framework/dialog_private_state.h"
#include "hooklib/framework/toolbox.h"

namespace vm::framework {

class ExtenderTimer;

// The kinds of window the criterion accepts, in the order it tries them.
enum class FolderWindowKind {
  fwkNone,
  fwkExplorer,         // "CabinetWClass" / "ExploreWClass"
  fwkFileDialog,       // the common open/save dialog
  fwkOfficeDialog,     // "bosa_sdm..." file dialogs
  fwkFolderBrowse,     // SHBrowseForFolder
  fwkShellViewDialog,  // another "#32770" with a file-name box and a shell view
};

// fwkNone for every other window, and when the test itself fails.
FolderWindowKind ClassifyFolderWindow(HWND wnd) noexcept;

// Answers of CDM_GETFOLDERIDLIST are taken only between these sizes.
inline constexpr LRESULT kMinFolderIdListSize = 1;
inline constexpr LRESULT kMaxFolderIdListSize = 64 * 1024;

class OpenSaveStdDialogToolbox : public AbstractToolbox {
 public:
  static const CriterionClass& Criterion() noexcept;
  static bool CriterionIsProperWindow(HWND wnd) noexcept {
    return ClassifyFolderWindow(wnd) != FolderWindowKind::fwkNone;
  }

  void STDMETHODCALLTYPE AttachWindow() noexcept override;
  void STDMETHODCALLTYPE DetachWindow() noexcept override;

  // "path": the current folder as hex path, or as folder reference when it
  // has no file-system path; the default before the first poll saw one.
  Variant STDMETHODCALLTYPE GetWindowParamDefault(std::wstring_view param_name,
                                                  const Variant& default_value) noexcept override;
  // "path": navigates the visible window; true only when it now shows that
  // folder (the browser accepted it, or the dialog went there).
  bool STDMETHODCALLTYPE SetWindowParam(std::wstring_view param_name,
                                        const Variant& param_value) noexcept override;

  bool STDMETHODCALLTYPE BeforeMessage(Message& message) noexcept override;
  void STDMETHODCALLTYPE AfterMessage(Message& message, bool before_handled) noexcept override;

  // One poll, as the timer runs it (tests drive it directly too).
  void PollCurrentFolder() noexcept;

  // Inspection (tests).
  FolderWindowKind Kind() const noexcept { return kind_; }
  bool IsExplorer() const noexcept { return is_explorer_; }
  HWND EditControl() const noexcept { return edit_control_; }
  HWND OkButtonControl() const noexcept { return ok_button_control_; }
  bool ShellDefViewIsReadOnly() const noexcept { return shell_def_view_is_read_only_; }
  UINT PollInterval() const noexcept { return poll_interval_; }

 protected:
  const CriterionClass& ClassCriterion() const noexcept override { return Criterion(); }

 private:
  IShellView* GetCachedShellView();
  HWND FindViewWindow() const;
  IdListPtr FolderFromDialog() const;
  IdListPtr FolderFromView();
  // True when the folder differs from the last one seen (and then publishes).
  bool UpdateCurrentFolder(const ITEMIDLIST* list);
  bool SetPath(const std::wstring& value);
  enum class BrowseResult { brNoBrowser, brRefused, brBrowsed };
  BrowseResult BrowseThroughView(const ITEMIDLIST* list);
  void TypeIntoDialog(const std::wstring& text);
  void SetControlText(const std::wstring& text);
  std::wstring ControlText() const;
  void SetPollInterval(UINT interval_ms);
  void EnablePoll(bool enabled);

  HWND edit_control_ = nullptr;
  HWND ok_button_control_ = nullptr;
  ExtenderTimer* timer_ = nullptr;  // owned by the extender
  UINT poll_interval_ = 100;
  DialogPrivateState dialog_params_;
  ComPtr<IShellView> cached_shell_view_;
  std::wstring current_path_;
  std::wstring current_pidl_str_;
  std::wstring current_pidl_caption_;
  IdListPtr current_pidl_;
  FolderWindowKind kind_ = FolderWindowKind::fwkNone;
  bool is_explorer_ = false;
  bool shell_def_view_is_read_only_ = false;
  bool cancelled_ = false;
};

}  // namespace vm::framework
