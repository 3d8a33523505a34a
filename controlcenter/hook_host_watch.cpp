/*
 * Decides whether a program that ended may be started again, and watches a process for its end.
 * MayRestart counts the restart times still inside kHookHostRestartWindowMs and compares that
 * count with a limit. ForgetOldRestarts uses the same test to drop the times that no longer count.
 * ProcessEndWatch duplicates the process handle and registers a one-shot thread-pool wait on it.
 * When the wait fires, it posts a message carrying the watch's generation to the window. Cancel
 * and each new Watch bump that generation, so older notices stop matching.
 */
#include "controlcenter/hook_host_watch.h"

#include <algorithm>

#include "common/names.h"

namespace vm::controlcenter {
namespace {

// A time after now counts as recent, and this check also keeps the unsigned subtraction from
// wrapping. For example, a restart at 10000 still counts at now 65000, since 55000 is below 60000,
// but no longer counts at now 70000.
bool Counts(ULONGLONG restart_time, ULONGLONG now) {
  return restart_time > now || now - restart_time < kHookHostRestartWindowMs;
}

}  // namespace

bool MayRestart(const std::vector<ULONGLONG>& restart_times, ULONGLONG now, std::size_t limit) {
  const auto recent = std::count_if(restart_times.begin(), restart_times.end(),
                                    [now](ULONGLONG t) { return Counts(t, now); });
  return static_cast<std::size_t>(recent) < limit;
}

// Only the file name after the last backslash or slash is compared, and a path with no separator
// is compared whole. Both sides fold ASCII A to Z only.
bool IsContainerProgramPath(std::wstring_view path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
  const std::wstring_view ours = names::kContainerExe;
  auto fold = [](wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
  };
  return name.size() == ours.size() &&
         std::equal(name.begin(), name.end(), ours.begin(),
                    [&](wchar_t a, wchar_t b) { return fold(a) == fold(b); });
}

void ForgetOldRestarts(std::vector<ULONGLONG>& restart_times, ULONGLONG now) {
  std::erase_if(restart_times, [now](ULONGLONG t) { return !Counts(t, now); });
}

bool ProcessEndWatch::Watch(HANDLE process, HWND window, UINT message) {
  Cancel();
  if (process == nullptr || window == nullptr) return false;
  if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &process_,
                       SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
    process_ = nullptr;
    return false;
  }
  window_ = window;
  message_ = message;
  // Bumped before the wait is registered, so the callback, which reads generation_ when it fires,
  // posts the number IsCurrent will accept.
  ++generation_;
  if (!RegisterWaitForSingleObject(&wait_, process_, &ProcessEndWatch::OnEnded, this, INFINITE,
                                   WT_EXECUTEONLYONCE)) {
    wait_ = nullptr;
    CloseHandle(process_);
    process_ = nullptr;
    return false;
  }
  return true;
}

void ProcessEndWatch::Cancel() {
  if (wait_ != nullptr) {
    // INVALID_HANDLE_VALUE: returns once a running callback is done, so it
    // never touches this object afterwards; the callback only posts.
    UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
    wait_ = nullptr;
  }
  if (process_ != nullptr) {
    CloseHandle(process_);
    process_ = nullptr;
  }
  ++generation_;
}

DWORD ProcessEndWatch::ExitCode() const {
  DWORD code = STILL_ACTIVE;
  if (process_ == nullptr || !GetExitCodeProcess(process_, &code)) return STILL_ACTIVE;
  return code;
}

void CALLBACK ProcessEndWatch::OnEnded(void* context, BOOLEAN) noexcept {
  const auto* self = static_cast<const ProcessEndWatch*>(context);
  PostMessageW(self->window_, self->message_, self->generation_, 0);
}

}  // namespace vm::controlcenter
