#pragma once
// Toolboxes of two file managers: Directory Opus listers ("dopus.lister"),
// navigated through the program's own command tool, and Total Commander
// main windows ("TTOTAL_CMD"), navigated through their command line.
#include <windows.h>

#include "hooklib/framework/toolbox.h"

namespace vm::framework {

class DirectoryOpusToolbox : public AbstractToolbox {
 public:
  static const CriterionClass& Criterion() noexcept;
  static bool CriterionIsProperWindow(HWND wnd) noexcept;

  // "path": the lister's caption, when it names an existing folder.
  Variant STDMETHODCALLTYPE GetWindowParamDefault(std::wstring_view param_name,
                                                  const Variant& default_value) noexcept override;
  // "path" (plain paths only): runs "dopusrt.exe /cmd go "<path>\"" from the
  // host program's folder; true when it could be started (the lister then
  // goes there on its own time).
  bool STDMETHODCALLTYPE SetWindowParam(std::wstring_view param_name,
                                        const Variant& param_value) noexcept override;
  bool STDMETHODCALLTYPE BeforeMessage(Message& message) noexcept override;

 protected:
  const CriterionClass& ClassCriterion() const noexcept override { return Criterion(); }
};

class TotalCommanderToolbox : public AbstractToolbox {
 public:
  static const CriterionClass& Criterion() noexcept;
  static bool CriterionIsProperWindow(HWND wnd) noexcept;

  // "path": the label above the active panel, without its trailing ">".
  Variant STDMETHODCALLTYPE GetWindowParamDefault(std::wstring_view param_name,
                                                  const Variant& default_value) noexcept override;
  // "path" (plain paths only): "cd <path>" run through the command line,
  // whose text is put back afterwards; true when the label then names it.
  bool STDMETHODCALLTYPE SetWindowParam(std::wstring_view param_name,
                                        const Variant& param_value) noexcept override;
  bool STDMETHODCALLTYPE BeforeMessage(Message& message) noexcept override;

 protected:
  const CriterionClass& ClassCriterion() const noexcept override { return Criterion(); }
};

// The parts of a Total Commander window the toolbox uses; null when absent.
HWND TotalCommanderCommandLine(HWND main_window);
HWND TotalCommanderPathLabel(HWND main_window);

}  // namespace vm::framework
