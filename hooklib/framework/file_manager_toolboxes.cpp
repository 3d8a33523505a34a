/*
 * Two toolboxes that read and set the current folder of two file-manager windows, each recognised
 * by its window class. Both answer only the path parameter, and only while the window is shown.
 * Both publish on WM_CLOSE and never claim a message. The lister toolbox reads the folder from the
 * window caption and navigates by starting a command tool from the host program's folder; it
 * reports only whether the tool started. The panel toolbox reads the label above the active panel,
 * navigates by running a cd command through the window's own command line, and then checks the
 * label again. Path values are converted with PathToHex and HexToPath.
 */
#include "hooklib/framework/file_manager_toolboxes.h"

#include <shellapi.h>

#include "common/boundary.h"
#include "common/system_info.h"
#include "hooklib/framework/class_registry.h"
#include "hooklib/framework/text_case.h"
#include "hooklib/framework/toolbox_values.h"
#include "hooklib/framework/window_lookup.h"

namespace vm::framework {
namespace {

// The longest that each read or write of another window's text, and the double click below, may
// wait.
constexpr UINT kTextTimeoutMs = 100;
// Time given to the file manager to act on the command before the command line's text is put back.
constexpr DWORD kCommandLineWaitMs = 200;

bool IsDirectory(const std::wstring& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring HostProgramFolder() {
  const std::wstring path = OwnProgramPath();
  if (path.empty()) return {};
  const std::size_t slash = path.find_last_of(L"\\/");
  // The trailing separator is kept: "C:\Prog\host.exe" gives "C:\Prog\". A path with no separator
  // gives empty, which leaves the tool name without a folder.
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// A plain path value; empty for folder references and empty values.
std::wstring PlainPathValue(const Variant& value) {
  const std::wstring* text = std::get_if<std::wstring>(&value);
  // A non-text Variant, empty text or a folder reference all give empty, which both setters treat
  // as nothing to apply.
  if (text == nullptr || text->empty() || IsFolderReferenceValue(*text)) return {};
  return *text;
}

std::wstring WithoutTrailing(std::wstring text, wchar_t c) {
  while (!text.empty() && text.back() == c) text.pop_back();
  return text;
}

}  // namespace

// ---- Directory Opus ------------------------------------------------------------------

const CriterionClass& DirectoryOpusToolbox::Criterion() noexcept {
  // A function-local static, built once on the first call. It ties together the item class, the
  // window test and the class name.
  static const CriterionClass criterion{&ItemClassOf<DirectoryOpusToolbox>(),
                                        &DirectoryOpusToolbox::CriterionIsProperWindow,
                                        kDirectoryOpusToolboxClassName};
  return criterion;
}

bool DirectoryOpusToolbox::CriterionIsProperWindow(HWND wnd) noexcept {
  try {
    return HasClass(wnd, L"dopus.lister");
  } catch (...) {
    return LogCaught("DirectoryOpusToolbox::CriterionIsProperWindow", false);
  }
}

Variant DirectoryOpusToolbox::GetWindowParamDefault(std::wstring_view param_name,
                                                    const Variant& default_value) noexcept {
  try {
    const HWND wnd = Wnd();
    // Only the path parameter is answered, and only while the window is shown; anything else
    // returns the caller's default.
    if (!IsPathParam(param_name) || !IsShownWindow(wnd)) return default_value;
    const std::wstring text = WindowTextWithin(wnd, kTextTimeoutMs);
    if (!IsDirectory(text)) return default_value;
    return PathToHex(text);
  } catch (...) {
    LogCaught("DirectoryOpusToolbox::GetWindowParamDefault");
    // A throw gives an empty Variant, not default_value.
    return {};
  }
}

bool DirectoryOpusToolbox::SetWindowParam(std::wstring_view param_name,
                                          const Variant& param_value) noexcept {
  try {
    if (!IsPathParam(param_name) || !IsShownWindow(Wnd())) return false;
    const std::wstring hex = PlainPathValue(param_value);
    if (hex.empty()) return false;
    // The hex is given a trailing backslash before decoding, so the folder handed to the tool ends
    // in one.
    const std::wstring path = HexToPath(EnsureTrailingBackslashHex(hex));
    // A quote would end the argument early and let the rest be read as
    // further commands.
    if (path.empty() || path.find(L'"') != std::wstring::npos) return false;
    const std::wstring tool = HostProgramFolder() + L"dopusrt.exe";
    const std::wstring parameters = L"/cmd go \"" + path + L"\"";
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, nullptr, tool.c_str(), parameters.c_str(), nullptr, SW_HIDE));
    // ShellExecuteW reports success with a value above 32. That only shows the tool started, not
    // that the lister went to the folder.
    return result > 32;
  } catch (...) {
    return LogCaught("DirectoryOpusToolbox::SetWindowParam", false);
  }
}

bool DirectoryOpusToolbox::BeforeMessage(Message& message) noexcept {
  AbstractToolbox::BeforeMessage(message);
  // Publishes as the window closes, and returns false so that the message is not claimed.
  if (message.Msg == WM_CLOSE) Publish();
  return false;
}

// ---- Total Commander -----------------------------------------------------------------

const CriterionClass& TotalCommanderToolbox::Criterion() noexcept {
  static const CriterionClass criterion{&ItemClassOf<TotalCommanderToolbox>(),
                                        &TotalCommanderToolbox::CriterionIsProperWindow,
                                        kTotalCommanderToolboxClassName};
  return criterion;
}

bool TotalCommanderToolbox::CriterionIsProperWindow(HWND wnd) noexcept {
  try {
    return HasClass(wnd, L"TTOTAL_CMD");
  } catch (...) {
    return LogCaught("TotalCommanderToolbox::CriterionIsProperWindow", false);
  }
}

HWND TotalCommanderCommandLine(HWND main_window) {
  const HWND edit = FindDescendantWindow(main_window, L"Edit");
  // The command line is the parent of the Edit found below the main window; the result is null
  // when there is no such Edit.
  return edit ? GetParent(edit) : nullptr;
}

HWND TotalCommanderPathLabel(HWND main_window) {
  const HWND edit = FindDescendantWindow(main_window, L"Edit");
  if (edit == nullptr) return nullptr;
  // The label is a "Window" child of that Edit's grandparent.
  const HWND panel = GetParent(GetParent(edit));
  return panel ? FindChildWindow(panel, L"Window") : nullptr;
}

Variant TotalCommanderToolbox::GetWindowParamDefault(std::wstring_view param_name,
                                                     const Variant& default_value) noexcept {
  try {
    const HWND wnd = Wnd();
    if (!IsPathParam(param_name) || !IsShownWindow(wnd)) return default_value;
    const HWND label = TotalCommanderPathLabel(wnd);
    if (label == nullptr) return default_value;
    std::wstring text = WindowTextWithin(label, kTextTimeoutMs);
    // Only one trailing '>' is dropped. A label that is empty afterwards falls back to
    // default_value.
    if (!text.empty() && text.back() == L'>') text.pop_back();
    if (text.empty()) return default_value;
    return PathToHex(text);
  } catch (...) {
    LogCaught("TotalCommanderToolbox::GetWindowParamDefault");
    return {};
  }
}

bool TotalCommanderToolbox::SetWindowParam(std::wstring_view param_name,
                                           const Variant& param_value) noexcept {
  try {
    const HWND wnd = Wnd();
    if (!IsPathParam(param_name) || !IsShownWindow(wnd)) return false;
    const std::wstring hex = PlainPathValue(param_value);
    if (hex.empty()) return false;
    const std::wstring path = HexToPath(hex);
    if (path.empty()) return false;
    const HWND command_line = TotalCommanderCommandLine(wnd);
    const HWND edit = FindChildWindow(command_line, L"Edit");
    if (command_line == nullptr || edit == nullptr) return false;
    // Any text the user already has in the command line is saved here and put back after the cd.
    const std::wstring saved = WindowTextWithin(command_line, kTextTimeoutMs);
    SetWindowTextWithin(command_line, L"cd " + path, kTextTimeoutMs);
    DWORD_PTR ignored = 0;
    // The double click makes the program act on the cd text now in the command line.
    // SMTO_ABORTIFHUNG ends the wait if the window hangs, and the result of the call is not used.
    SendMessageTimeoutW(edit, WM_LBUTTONDBLCLK, 0, 0, SMTO_ABORTIFHUNG, kTextTimeoutMs, &ignored);
    // The program finishes the command in messages of its own.
    Sleep(kCommandLineWaitMs);
    SetWindowTextWithin(command_line, saved, kTextTimeoutMs);
    // Applied when the panel now shows that folder.
    const Variant now = GetWindowParamDefault(kPathParam, Variant{});
    const std::wstring* now_hex = std::get_if<std::wstring>(&now);
    return now_hex != nullptr && EqualsIgnoreCase(WithoutTrailing(HexToPath(*now_hex), L'\\'),
                                                  WithoutTrailing(path, L'\\'));
  } catch (...) {
    return LogCaught("TotalCommanderToolbox::SetWindowParam", false);
  }
}

bool TotalCommanderToolbox::BeforeMessage(Message& message) noexcept {
  AbstractToolbox::BeforeMessage(message);
  // As in the lister toolbox: publish on WM_CLOSE and claim nothing.
  if (message.Msg == WM_CLOSE) Publish();
  return false;
}

}  // namespace vm::framework
