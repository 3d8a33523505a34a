#pragma once
// "Start at log-on": a per-user Run entry that starts the control program
// when the user logs on. The menu's check mark is read back from the
// registry each time, so an entry removed by someone else (the uninstaller,
// a clean-up tool) shows as off.
#include <windows.h>

#include <string>

namespace vm::controlcenter {

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kRunValue[] = L"Vellmark Foliant";

// What the entry holds for `program`: its quoted path.
std::wstring RunEntryCommand(const std::wstring& program);

// True when HKCU's Run entry starts `program` (another path, say of an older
// copy, counts as off: switching on then points it here).
bool StartsAtLogon(const std::wstring& program);

// Writes or deletes the entry; false with the last error set when that
// failed. Deleting an entry that is not there succeeds.
bool SetStartAtLogon(bool on, const std::wstring& program);

}  // namespace vm::controlcenter
