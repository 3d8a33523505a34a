#pragma once
// Tabs of an earlier run brought back at the user's choice: "Restore previous
// tabs" in the menu, and "Reopen tabs at log-on", a per-user option under the
// product's key in HKCU that restores them when the program starts.
//
// The container program keeps its tabs in the tab file while it runs, so the
// tabs the file holds are open now whenever one of its container windows
// exists; they are previous tabs only when none does (the program was
// killed, crashed and was left off, or the session ended with the tabs open,
// and the program that runs now, if any, was started with no tab to show).
#include <string>

namespace vm::controlcenter {

inline constexpr wchar_t kReopenTabsAtLogonValue[] = L"ReopenTabsAtLogon";

// The option as stored; off when the value is missing or unreadable.
bool ReopensTabsAtLogon();
// Writes the option; false with the last error set when that failed.
bool SetReopenTabsAtLogon(bool on);

// Where the container program keeps its tab file: the user's configuration
// folder as the container program resolves it.
std::wstring ContainerTabFilePath();

// The tab file at `tab_file_path` remembers at least one tab and no
// container window is open now.
bool PreviousTabsToRestore(const std::wstring& tab_file_path);

}  // namespace vm::controlcenter
