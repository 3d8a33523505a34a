#pragma once
// Facts about other processes' windows that several tests ask: whether a
// window's thread hangs, and which process owns Wine's desktop.
#include <windows.h>

#include <cwchar>
#include <string>

#include "common/unique_handle.h"

namespace vm::test {

// The window's thread does not take a message within 20 ms.
inline bool Hangs(HWND w) {
  DWORD_PTR r = 0;
  return SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 20, &r) == 0;
}

// Wine's explorer.exe owns the (virtual) desktop window: a handle to wait
// on it, or none when the desktop belongs to another program. `pid` (when
// given) receives the desktop owner's process id either way.
inline UniqueHandle OpenDesktopOwner(DWORD* pid = nullptr) {
  DWORD owner = 0;
  GetWindowThreadProcessId(GetDesktopWindow(), &owner);
  if (pid != nullptr) *pid = owner;
  UniqueHandle process{OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner)};
  if (!process) return {};
  wchar_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) return {};
  const std::wstring name(path, size);
  if (name.size() < 12 || _wcsicmp(name.c_str() + name.size() - 12, L"explorer.exe") != 0)
    return {};
  return process;
}

}  // namespace vm::test
