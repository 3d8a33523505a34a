#include "controlcenter/previous_tabs.h"

#include <windows.h>

#include <algorithm>

#include "common/event_log.h"
#include "common/names.h"
#include "container/tab_file_store.h"

namespace vm::controlcenter {

bool ReopensTabsAtLogon() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  return RegGetValueW(HKEY_CURRENT_USER, names::kProductKey, kReopenTabsAtLogonValue,
                      RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS &&
         value != 0;
}

bool SetReopenTabsAtLogon(bool on) {
  const DWORD value = on ? 1 : 0;
  const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, names::kProductKey,
                                         kReopenTabsAtLogonValue, REG_DWORD, &value, sizeof(value));
  SetLastError(static_cast<DWORD>(status));
  return status == ERROR_SUCCESS;
}

std::wstring ContainerTabFilePath() {
  return container::TabFileStore::PathIn(eventlog::ResolveConfigFolder());
}

bool PreviousTabsToRestore(const std::wstring& tab_file_path) {
  // A container window holds the tabs of the file now. A container program
  // with none (started ahead of the first folder window) keeps the file's
  // tabs unopened until it is asked to bring them back.
  if (tab_file_path.empty() || FindWindowW(names::kContainerWindowClass, nullptr) != nullptr) {
    return false;
  }
  const auto content = container::TabFileStore(tab_file_path).Load();
  return content &&
         std::ranges::any_of(content->containers, [](const auto& c) { return !c.tabs.empty(); });
}

}  // namespace vm::controlcenter
