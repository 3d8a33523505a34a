/*
 * Reads, writes and deletes the current user's Run registry value for the control program.
 * SetStartAtLogon writes the quoted path. StartsAtLogon accepts that form or a bare path, compared
 * ordinally without regard to case. SetStartAtLogon reports failure through its return value and
 * the thread's last error.
 */
#include "controlcenter/start_at_logon.h"

namespace vm::controlcenter {
namespace {

bool SameText(const std::wstring& a, const std::wstring& b) {
  // Both lengths are passed explicitly and TRUE ignores case, so "C:\App.exe" and "c:\app.exe"
  // compare equal.
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::wstring RunEntryCommand(const std::wstring& program) { return L"\"" + program + L"\""; }

bool StartsAtLogon(const std::wstring& program) {
  wchar_t value[MAX_PATH * 2] = {};
  // One character is held back from the size passed, so the zeroed buffer keeps a terminator for
  // the std::wstring built from it.
  DWORD size = sizeof(value) - sizeof(wchar_t);
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue,
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, value,
                   &size) != ERROR_SUCCESS) {
    return false;
  }
  std::wstring text(value);
  if (SameText(text, RunEntryCommand(program))) return true;
  return SameText(text, program);  // written by hand without quotes
}

bool SetStartAtLogon(bool on, const std::wstring& program) {
  LSTATUS status = ERROR_SUCCESS;
  if (on) {
    const std::wstring command = RunEntryCommand(program);
    status = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, REG_SZ, command.c_str(),
                             static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue);
    // A value that is already absent counts as successfully removed.
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  // The registry status becomes the last error, so a caller seeing false can read why.
  SetLastError(static_cast<DWORD>(status));
  return status == ERROR_SUCCESS;
}

}  // namespace vm::controlcenter
