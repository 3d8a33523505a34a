#pragma once
// The handler window of one running control program. Tests find it by its
// process as well as by class and title: a copy that a failed test left
// behind, or the one an installer test runs beside the built one, has the
// same class and title.
#include <windows.h>

#include "common/names.h"

namespace vm::test {

inline HWND ControlCenterWindowOf(DWORD pid,
                                  const wchar_t* class_name = names::kControlCenterHandlerClass) {
  HWND w = nullptr;
  while ((w = FindWindowExW(nullptr, w, class_name, names::kControlCenterHandlerTitle)) !=
         nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid) return w;
  }
  return nullptr;
}

}  // namespace vm::test
