/*
 * Opens a file with its type's default shell verb without blocking the caller. Open copies the
 * path to the heap and starts a thread that takes ownership of the copy, runs ShellExecuteExW in a
 * single-threaded COM apartment, and queues an OpenFile event with the outcome.
 */
#include "controlcenter/shell_open.h"

#include <objbase.h>
#include <shellapi.h>

#include "common/boundary.h"
#include "controlcenter/log_queue.h"

namespace vm::controlcenter {
namespace {

DWORD WINAPI OpenOnItsOwnThread(void* parameter) noexcept {
  // Taken first, so the copy is freed on every exit, including an exception.
  std::unique_ptr<std::wstring> path(static_cast<std::wstring*>(parameter));
  try {
    // The shell's verbs may use COM objects that need an apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // SEE_MASK_NOASYNC makes the call finish its work before returning, because the thread
    // uninitializes COM and ends right after.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_LOG_USAGE;
    info.lpVerb = nullptr;  // the default verb of the file's type
    info.lpFile = path->c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL opened = ShellExecuteExW(&info);
    const DWORD error = opened ? 0 : GetLastError();
    QueueEvent(L"ControlCenter", L"TControlCenter", L"OpenFile", L"\"" + *path + L"\"",
               opened != FALSE, error);
    if (SUCCEEDED(com)) CoUninitialize();
  } catch (...) {
    LogCaught("OpenOnItsOwnThread");
    QueueEvent(L"ControlCenter", L"TControlCenter", L"OpenFile", L"exception", false,
               ERROR_INTERNAL_ERROR);
  }
  return 0;
}

class SystemShellOpener final : public ShellOpener {
 public:
  void Open(const std::wstring& path) override {
    auto owned = std::make_unique<std::wstring>(path);
    HANDLE thread = CreateThread(nullptr, 0, &OpenOnItsOwnThread, owned.get(), 0, nullptr);
    if (thread == nullptr) {
      QueueEvent(L"ControlCenter", L"TControlCenter", L"OpenFile", L"\"" + path + L"\"", false,
                 GetLastError());
      return;
    }
    // If CreateThread failed, the early return above lets owned free the copy.
    owned.release();  // the thread owns it now
    CloseHandle(thread);
  }
};

}  // namespace

std::unique_ptr<ShellOpener> MakeShellOpener() { return std::make_unique<SystemShellOpener>(); }

}  // namespace vm::controlcenter
