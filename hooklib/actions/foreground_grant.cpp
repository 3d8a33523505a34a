/*
 * Decides whether the process named in a foreground request may take the foreground from this
 * process, and grants it when it may. GrantForegroundToContainer gathers facts without waiting on
 * any other process: the container window recorded on the docked window, that window's owner and
 * class, and then the asker's image name. It hands them to MayGrantForeground, which makes the
 * decision from that record alone.
 */
#include "hooklib/actions/foreground_grant.h"

#include <string>

#include "common/boundary.h"
#include "common/names.h"
#include "common/unique_handle.h"
#include "common/window_text.h"

namespace vm::actions {
namespace {

// The file name of a process's image, or empty when it cannot be read.
std::wstring ImageFileName(DWORD process_id) {
  // Limited query access is enough for QueryFullProcessImageNameW; a process that cannot be opened
  // or queried gives an empty name.
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return {};
  wchar_t path[MAX_PATH * 2] = {};
  DWORD size = static_cast<DWORD>(std::size(path));
  if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) return {};
  const std::wstring_view full(path, size);
  // Both separators are accepted; a path with neither is taken whole as the name, e.g.
  // "C:\\x\\a.exe" gives "a.exe".
  const std::size_t slash = full.find_last_of(L"\\/");
  return std::wstring(slash == std::wstring_view::npos ? full : full.substr(slash + 1));
}

}  // namespace

bool MayGrantForeground(const ForegroundAsker& asker) noexcept {
  // Zero names no process, and ASFW_ANY would open the foreground to every process, so neither is
  // ever granted.
  if (asker.process_id == 0 || asker.process_id == ASFW_ANY) return false;
  if (!asker.container_is_ours || asker.container_owner != asker.process_id) return false;
  // The match ignores case (TRUE); the -1 length makes the second string run to its terminating
  // null.
  return CompareStringOrdinal(asker.image_name.data(), static_cast<int>(asker.image_name.size()),
                              names::kContainerExe, -1, TRUE) == CSTR_EQUAL;
}

bool GrantForegroundToContainer(HWND docked_window, DWORD process_id) noexcept {
  try {
    ForegroundAsker asker;
    asker.process_id = process_id;
    const HWND container = static_cast<HWND>(GetPropW(docked_window, names::kPropContainerWnd));
    if (container != nullptr && IsWindow(container)) {
      GetWindowThreadProcessId(container, &asker.container_owner);
      asker.container_is_ours = HasWindowClass(container, names::kContainerWindowClass);
    }
    // The image is read only for a process that got this far.
    std::wstring image;
    if (asker.container_is_ours && asker.container_owner == process_id) {
      image = ImageFileName(process_id);
    }
    // image_name only views `image`, which outlives the decision below.
    asker.image_name = image;
    if (!MayGrantForeground(asker)) return false;
    return AllowSetForegroundWindow(process_id) != FALSE;
  } catch (...) {
    return LogCaught("GrantForegroundToContainer", false);
  }
}

}  // namespace vm::actions
