/*
 * Stops this session's running copies of the program's processes for the installer. OurProcesses
 * snapshots all processes and opens, for waiting only, those whose image name matches one of three
 * program names and whose session matches ours. It skips this process. StopRunningCopies collects
 * these processes first, then posts WM_CLOSE to every handler window. It waits on each process in
 * turn against one shared deadline and logs the counts.
 */
#include "controlcenter/installer_steps.h"

#include <tlhelp32.h>

#include <string>
#include <vector>

#include "common/names.h"
#include "common/unique_handle.h"
#include "controlcenter/log_queue.h"

namespace vm::controlcenter {
namespace {

void Log(const std::wstring& detail, bool succeeded) {
  QueueEvent(L"ControlCenter", L"TInstallerStep", L"StopRunning", detail, succeeded,
             succeeded ? 0 : ERROR_TIMEOUT);
}

// Processes of our programs in this session, opened for waiting.
std::vector<UniqueHandle> OurProcesses() {
  std::vector<UniqueHandle> found;
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return found;
  DWORD own_session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &own_session);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    bool ours = false;
    for (const wchar_t* exe :
         {names::kControlProgramExe, names::kHookHostExe, names::kContainerExe}) {
      if (_wcsicmp(entry.szExeFile, exe) == 0) ours = true;
    }
    DWORD session = 0;
    if (!ours || !ProcessIdToSessionId(entry.th32ProcessID, &session) || session != own_session) {
      continue;
    }
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
    if (process) found.push_back(std::move(process));
  }
  return found;
}

}  // namespace

bool StopRunningCopies(DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  // Collected before WM_CLOSE is posted, so processes that end quickly are still in the list and
  // count as ended.
  std::vector<UniqueHandle> waiting = OurProcesses();
  int asked = 0;
  HWND handler = nullptr;
  while ((handler = FindWindowExW(nullptr, handler, names::kControlCenterHandlerClass,
                                  names::kControlCenterHandlerTitle)) != nullptr) {
    // The same as "Exit" in its menu: it stops its hook host, tells every
    // hooked process to unload the library and gives the windows back.
    if (PostMessageW(handler, WM_CLOSE, 0, 0)) ++asked;
  }
  std::size_t ended = 0;
  for (const UniqueHandle& process : waiting) {
    const ULONGLONG now = GetTickCount64();
    // Each wait gets only what remains of the one deadline. For example, with a timeout of 5000
    // and 3000 spent on earlier waits, 2000 is left; past the deadline a wait becomes a
    // zero-timeout check.
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    if (WaitForSingleObject(process.get(), left) == WAIT_OBJECT_0) ++ended;
  }
  const bool all = ended == waiting.size();
  Log(std::to_wstring(asked) + L" asked to end, " + std::to_wstring(ended) + L" of " +
          std::to_wstring(waiting.size()) + L" processes ended",
      all);
  return all;
}

}  // namespace vm::controlcenter
