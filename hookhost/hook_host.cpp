/*
 * Runs the 64-bit hook host. Depending on the parsed command, it either launches the control
 * program and returns, or serves a parent process. To serve, Run claims the single-instance name,
 * opens the parent for waiting and records the control window. Serve then loads the hook library,
 * announces the host's thread to the control window, signals startup and pumps messages until the
 * shutdown event fires or the parent ends. Loading may first stage a copy of the library, and it
 * is refused with the relogin event when another process in the session has a different copy
 * loaded. Thread messages carrying the service code switch the mouse hook on and off.
 */
#include "hookhost/hook_host.h"

#include <psapi.h>
#include <shellapi.h>

#include <vector>

#include "common/control_program.h"
#include "common/crc32.h"
#include "common/event_log.h"
#include "common/names.h"
#include "common/shared_names.h"
#include "common/single_instance.h"
#include "common/system_info.h"

namespace vm::hookhost {
namespace {

constexpr wchar_t kLibraryFile[] = L"vfoemb64.dll";
constexpr wchar_t kControlProgramFile[] = L"VellmarkFoliantCenter.exe";

void Log(std::wstring_view operation, std::wstring_view detail, bool succeeded, DWORD error) {
  eventlog::LogEvent(kLogSource, kLogClass, operation, detail, succeeded, error);
}

std::wstring HandleText(const void* handle) {
  wchar_t text[24];
  // The handle is printed as "$" and 16 uppercase hex digits; 17 characters plus the terminator
  // fit in 24.
  swprintf(text, 24, L"$%016llX",
           static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
  return text;
}

class SystemStagingFiles final : public StagingFiles {
 public:
  bool Exists(const std::wstring& path) override {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Only a file counts; a directory at the path reads as absent.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  std::uint32_t Crc32Of(const std::wstring& path) override { return HookHost::GetFileCrc32(path); }
  bool Delete(const std::wstring& path) override { return DeleteFileW(path.c_str()) != FALSE; }
  bool Copy(const std::wstring& from, const std::wstring& to) override {
    // FALSE lets the copy overwrite an existing target.
    return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
  }
  void MakeNormal(const std::wstring& path) override {
    // FILE_ATTRIBUTE_NORMAL clears the other attributes, read-only among them.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
};

std::wstring StagedLibraryPath() {
  wchar_t buffer[MAX_PATH] = {};
  // The return value counts the terminator; 0 means failure and a value above MAX_PATH means the
  // buffer was too small. In both cases an empty text goes on together with the count.
  const DWORD needed = ExpandEnvironmentStringsW(names::kStagedLibraryPath, buffer, MAX_PATH);
  return StagedPathFromExpansion(needed != 0 && needed <= MAX_PATH ? buffer : L"", needed);
}

// A path as the file system spells it in full (8.3 parts expanded), or the
// path itself when that cannot be had.
std::wstring LongPath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH * 4] = {};
  const DWORD length =
      GetLongPathNameW(path.c_str(), buffer, static_cast<DWORD>(std::size(buffer)));
  // A length of 0 means failure, and one at or above the buffer size is the size that would be
  // needed; either way the input path is kept.
  if (length == 0 || length >= std::size(buffer)) return path;
  return std::wstring(buffer, length);
}

std::vector<DWORD> ProcessIds() {
  std::vector<DWORD> ids(1024);
  for (;;) {
    DWORD bytes = 0;
    if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes))
      return {};
    // A full buffer may have left processes out: try again with more room.
    if (bytes < ids.size() * sizeof(DWORD) || ids.size() >= 65536) {
      ids.resize(bytes / sizeof(DWORD));
      return ids;
    }
    ids.resize(ids.size() * 2);
  }
}

std::vector<HMODULE> ModulesOf(HANDLE process) {
  std::vector<HMODULE> modules(1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD bytes = 0;
    if (!EnumProcessModules(process, modules.data(),
                            static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &bytes))
      return {};
    // The bytes reported are what all modules need. A larger figure grows the buffer to that plus
    // 64 entries of slack for modules loaded in between, over at most four tries.
    if (bytes <= modules.size() * sizeof(HMODULE)) {
      modules.resize(bytes / sizeof(HMODULE));
      return modules;
    }
    modules.resize(bytes / sizeof(HMODULE) + 64);
  }
  return modules;
}

}  // namespace

std::wstring ProgramFolder() {
  const std::wstring path = OwnProgramPath();
  // The folder keeps its trailing separator. With no separator at all, npos plus one wraps to 0
  // and the result is empty.
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// Named auto-reset events, shared by name with the control program.
HookHost::HookHost()
    : startup_event_(CreateEventW(nullptr, FALSE, FALSE, control::kHostStartupEvent)),
      shutdown_event_(CreateEventW(nullptr, FALSE, FALSE, control::kHostShutdownEvent)),
      relogin_event_(CreateEventW(nullptr, FALSE, FALSE, control::kHostNeedReloginEvent)) {}

HookHost::~HookHost() = default;

int HookHost::Run(const HostCommand& command) {
  // The configuration folder is set first, so every later log line of either mode lands there.
  eventlog::SetConfigFolder(eventlog::ResolveConfigFolder());
  if (command.mode == HostMode::StartControlProgram) {
    StartControlProgram();
    return 0;
  }
  if (command.mode != HostMode::Serve) return 0;

  {
    // The mapping this creates stays open to the end of the process and is
    // what keeps later copies out.
    SingleAppInstance instance(names::kHookHostInstanceId);
    if (instance.AppAlreadyExist()) return 0;
  }
  // Our own id is no parent: under Wine a dead parent's id is soon given to
  // a new process, this one included, and we would wait on ourselves.
  if (command.parent_id == 0 || command.parent_id == GetCurrentProcessId()) return 0;

  // Cleared first so the logged error belongs to OpenProcess alone.
  SetLastError(0);
  parent_.reset(OpenProcess(SYNCHRONIZE, FALSE, command.parent_id));
  const DWORD open_error = GetLastError();
  Log(L"OpenProcess", std::to_wstring(command.parent_id), static_cast<bool>(parent_), open_error);
  if (!parent_) return 0;
  // A parent that has already ended (its process object kept by a handle of
  // someone else) has nothing left for us to serve.
  if (WaitForSingleObject(parent_.get(), 0) == WAIT_OBJECT_0) return 0;

  // The control window arrives as a number on the command line.
  control_window_ = reinterpret_cast<HWND>(command.window);
  if (control_window_ == nullptr) return 0;
  stage_library_ = command.stage_library;

  InitSharedNames(Deliverable::HookHost);
  // The service message comes from the shared names; when it is 0, FilterServiceMessage passes
  // every message through.
  service_message_ = Names().service;
  Serve();
  // Global atoms outlive the process unless given back.
  FinalizeSharedNames();
  return 0;
}

void HookHost::StartControlProgram() {
  const std::wstring folder = ProgramFolder();
  const std::wstring program = folder + kControlProgramFile;
  // The program starts hidden with its own folder as working directory; the outcome is not
  // checked.
  ShellExecuteW(nullptr, nullptr, program.c_str(), nullptr, folder.c_str(), SW_HIDE);
}

void HookHost::Serve() {
  // The clean-up runs however the serving ends, an exception included; the
  // control program learns from the shutdown event that the host is gone.
  struct CleanUp {
    HookHost& host;
    ~CleanUp() {
      host.UnloadEALibrary();
      SetEvent(host.shutdown_event_.get());
    }
  } clean_up{*this};

  // Returning here still runs CleanUp, so the shutdown event is set even when nothing was loaded.
  if (!LoadEALibrary()) return;

  DWORD_PTR answer = 0;
  // Waits at most kHostAnnounceTimeoutMs and ignores the answer. The thread id lets the control
  // window post thread messages, the only kind FilterServiceMessage accepts.
  SendMessageTimeoutW(control_window_, service_message_,
                      static_cast<WPARAM>(control::ServiceCode::HostAnnounce),
                      static_cast<LPARAM>(GetCurrentThreadId()), SMTO_NORMAL,
                      control::kHostAnnounceTimeoutMs, &answer);
  SetEvent(startup_event_.get());

  const HANDLE handles[2] = {shutdown_event_.get(), parent_.get()};
  const DWORD wake_mask = WakeMaskFor(Os().flags.windows8_or_later);
  // WAIT_OBJECT_0 + 2 means input is waiting. Any other result ends serving: index 0 is the
  // shutdown event, index 1 the parent's exit, and a failure also ends it.
  while (MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, wake_mask) == WAIT_OBJECT_0 + 2) {
    MSG message;
    // The queue is drained completely, because the wait only wakes again for input that arrives
    // afterwards.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // Service messages are consumed here and never dispatched.
      if (FilterServiceMessage(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

bool HookHost::LoadEALibrary() {
  const std::wstring source = ProgramFolder() + kLibraryFile;
  std::wstring path = source;
  if (stage_library_) {
    SystemStagingFiles files;
    const StagingResult staging = StageLibrary(source, StagedLibraryPath(), files);
    // When staging asks for a new log-on, the library is not loaded at all; the relogin event
    // tells the control program.
    if (staging.relogin) {
      SetEvent(relogin_event_.get());
      return false;
    }
    path = staging.path;
  }
  // A differently placed copy of the library already loaded in the session also needs a new log-on
  // rather than a second load.
  if (IsModuleLoadedElsewhere(path)) {
    SetEvent(relogin_event_.get());
    return false;
  }
  SetLastError(0);
  library_ = LoadLibraryW(path.c_str());
  const DWORD error = GetLastError();
  Log(L"LoadLibrary", L"\"" + path + L"\"", library_ != nullptr, error);
  if (library_ == nullptr) return false;
  // If InstallMainHooks fails, the library stays loaded until CleanUp frees it.
  return CallEAProc("InstallMainHooks");
}

void HookHost::UnloadEALibrary() {
  // The mouse hook goes first, and its flag is cleared only when the uninstall reports success.
  if (mouse_hook_installed_ && CallEAProc("UninstallMouseHook")) mouse_hook_installed_ = false;
  if (library_ == nullptr) return;
  CallEAProc("UninstallMainHooks");
  SetLastError(0);
  if (!FreeLibrary(library_)) {
    const DWORD error = GetLastError();
    Log(L"FreeLibrary", HandleText(library_), false, error);
  }
  library_ = nullptr;
}

// Returns false when no library is loaded, when the export is missing, or when it returns 0. Each
// call that reaches the export is logged with its name and the last error it left.
bool HookHost::CallEAProc(const char* export_name) {
  if (library_ == nullptr) return false;
  using Export = DWORD(WINAPI*)();
  const auto procedure = reinterpret_cast<Export>(GetProcAddress(library_, export_name));
  if (procedure == nullptr) return false;
  SetLastError(0);
  const bool result = procedure() != 0;
  const DWORD error = GetLastError();
  std::wstring name;
  // The export name is ASCII, widened one character at a time for the log.
  for (const char* c = export_name; *c; ++c) name += static_cast<wchar_t>(*c);
  Log(L"CallEAProc", name, result, error);
  return result;
}

bool HookHost::FilterServiceMessage(const MSG& message) {
  // Only thread messages (no window) carrying a nonzero service message are taken.
  if (message.hwnd != nullptr || message.message != service_message_ || service_message_ == 0)
    return false;
  const MouseHookDecision decision = DecideMouseHookRequest(message.wParam, mouse_hook_installed_);
  switch (decision.action) {
    case MouseHookAction::Install:
      mouse_hook_installed_ = CallEAProc("InstallMouseHook");
      break;
    case MouseHookAction::Uninstall:
      if (CallEAProc("UninstallMouseHook")) mouse_hook_installed_ = false;
      break;
    case MouseHookAction::None:
      break;
  }
  return decision.handled;
}

bool HookHost::IsModuleLoadedElsewhere(const std::wstring& path) {
  const std::wstring_view name = FileNamePart(path);
  // Only processes of the host's own session are searched; ones that cannot be opened for querying
  // are skipped.
  const long own_session = SessionIdOf(GetCurrentProcessId());
  std::wstring long_path;  // looked up only when a same-named module turns up
  for (const DWORD id : ProcessIds()) {
    if (SessionIdOf(id) != own_session) continue;
    UniqueHandle process{OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id)};
    if (!process) continue;
    for (const HMODULE module : ModulesOf(process.get())) {
      wchar_t buffer[MAX_PATH * 4] = {};
      const DWORD length = GetModuleFileNameExW(process.get(), module, buffer,
                                                static_cast<DWORD>(std::size(buffer)));
      if (length == 0) continue;
      const std::wstring module_path(buffer, length);
      if (!SameFileName(FileNamePart(module_path), name)) continue;
      // Paths as reported are compared first; the costlier long-name lookups happen only when they
      // differ.
      if (!IsOtherCopy(module_path, path)) continue;
      // The same file spelled with short (8.3) folder names is no other copy.
      if (long_path.empty()) long_path = LongPath(path);
      if (IsOtherCopy(LongPath(module_path), long_path)) return true;
    }
  }
  return false;
}

std::uint32_t HookHost::GetFileCrc32(const std::wstring& path) {
  // The sharing flags let a file that others hold open, even for deletion, still be read.
  UniqueHandle file{CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  // An unreadable file yields 0.
  if (!file) return 0;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return 0;
  std::uint32_t state = kCrc32Init;
  long long left = size.QuadPart;
  // Thread-local, so each thread reuses its own 4 KB block instead of putting it on the stack each
  // call.
  static thread_local unsigned char block[4096];
  while (left > 0) {
    DWORD read = 0;
    const DWORD wanted = left < 4096 ? static_cast<DWORD>(left) : 4096;
    // A read error or an early end of file stops the loop; the checksum then covers only the bytes
    // read.
    if (!ReadFile(file.get(), block, wanted, &read, nullptr) || read == 0) break;
    state = Crc32Update(state, block, read);
    left -= read;
  }
  return Crc32Final(state);
}

}  // namespace vm::hookhost
