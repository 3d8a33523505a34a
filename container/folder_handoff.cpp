#include "container/folder_handoff.h"

#include <cstring>
#include <optional>
#include <string>

#include "common/boundary.h"
#include "common/container_protocol.h"
#include "common/mapped_memory.h"
#include "common/names.h"
#include "common/shared_names.h"
#include "common/unique_handle.h"
#include "container/docked_window_calls.h"
#include "container/foreground_retry.h"

namespace vm::container {
namespace {

using names::IpcCommand;

// Sends one container IPC command. No answer (time-out, hung thread, dead
// window) reads as 0, which every command treats as failure.
LRESULT SendIpc(HWND window, IpcCommand command, LPARAM lparam, UINT flags, UINT timeout_ms) {
  const UINT message = Names().container_ipc;
  if (message == 0) return 0;
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, message, static_cast<WPARAM>(command), lparam, flags, timeout_ms,
                           &answer)) {
    return 0;
  }
  return static_cast<LRESULT>(answer);
}

// Copies the reference and its terminator into the window's path buffer.
bool WriteIntoPathBuffer(HWND window, std::string_view reference) {
  UniqueHandle mapping(
      OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, protocol::PathBufferName(window).c_str()));
  if (!mapping) return false;
  UniqueMapView view(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view) return false;
  // The buffer belongs to another process: write only into pages it really
  // has committed and writable, whatever its answer to IPC_PREPAREBUFFER
  // claimed (a reserved page would fault here, in the container).
  if (UsableViewSize(view.get(), PageAccess::ReadWrite) < reference.size() + 1) return false;
  auto* dest = static_cast<char*>(view.get());
  std::memcpy(dest, reference.data(), reference.size());
  dest[reference.size()] = '\0';
  return true;
}

// The string the window wrote into its path buffer: only pages it really
// has committed are read, and only up to a terminator inside them.
std::optional<std::string> ReadFromPathBuffer(HWND window) {
  UniqueHandle mapping(
      OpenFileMappingW(FILE_MAP_READ, FALSE, protocol::PathBufferName(window).c_str()));
  if (!mapping) return std::nullopt;
  UniqueMapView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (!view) return std::nullopt;
  const auto text = protocol::PathBufferString(static_cast<const char*>(view.get()),
                                               UsableViewSize(view.get(), PageAccess::Read));
  if (!text) return std::nullopt;
  return std::string(*text);
}

RememberedFolder FolderOfIdList(PCIDLIST_ABSOLUTE list, std::wstring name) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(list);
  return {{bytes, bytes + ILGetSize(list)}, std::move(name)};
}

}  // namespace

std::optional<RememberedFolder> FolderFromPathText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (protocol::LooksLikeFolderReference(text)) {
    auto reference = protocol::ParseFolderReference(text);
    if (!reference) return std::nullopt;
    auto list = protocol::ItemIdListFromStream(reference->id_list_stream);
    if (!list || !IsItemIdList(*list)) return std::nullopt;
    return RememberedFolder{std::move(*list), std::move(reference->caption)};
  }
  // A plain path: the hex digits of its UTF-16LE bytes, low byte first.
  const auto bytes = protocol::DecodeHex(text);
  if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
  std::wstring path;
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
    const wchar_t c = static_cast<wchar_t>((*bytes)[i] | ((*bytes)[i + 1] << 8));
    if (c == L'\0') break;
    path.push_back(c);
  }
  if (path.empty()) return std::nullopt;
  PIDLIST_ABSOLUTE list = nullptr;
  if (FAILED(SHParseDisplayName(path.c_str(), nullptr, &list, 0, nullptr)) || list == nullptr) {
    return std::nullopt;
  }
  protocol::UniqueIdList owned(list);
  return FolderOfIdList(owned.get(), std::move(path));
}

std::optional<RememberedFolder> ReadFolderOfWindow(HWND docked_window, UINT timeout_ms,
                                                   bool& answered) noexcept {
  answered = false;
  try {
    const UINT message = Names().container_ipc;
    DWORD_PTR result = 0;
    if (message == 0 || !IsWindow(docked_window) ||
        !SendMessageTimeoutW(docked_window, message, static_cast<WPARAM>(IpcCommand::ReadPath), 0,
                             SMTO_ABORTIFHUNG, timeout_ms, &result)) {
      return std::nullopt;
    }
    answered = true;
    if (result == 0) return std::nullopt;
    const std::optional<std::string> text = ReadFromPathBuffer(docked_window);
    if (!text) return std::nullopt;
    return FolderFromPathText(*text);
  } catch (const std::exception&) {
    // Out of memory while copying a folder: the tab keeps the folder it had.
    return std::nullopt;
  }
}

void BringWindowForward(HWND window) {
  // The tries come from a timer of this thread, which keeps answering
  // meanwhile; a newer hand-off replaces the older one's tries.
  static ForegroundRetry retry;
  retry.Start([window] {
    const HWND target = GetLastActivePopup(window);
    if (!IsWindow(target) || GetForegroundWindow() == target) return true;
    return AskToTakeForeground(window, target).value_or(false);
  });
}

bool AllowForegroundFrom(HWND docked_window, UINT timeout_ms) noexcept {
  return SendIpc(docked_window, IpcCommand::AllowSetForeground,
                 static_cast<LPARAM>(GetCurrentProcessId()), SMTO_NORMAL, timeout_ms) != 0;
}

HandoffResult HandReferenceToWindow(HWND docked_window, std::string_view reference,
                                    const BringForwardFn& bring_forward,
                                    const HandoffTimeouts& timeouts) noexcept {
  HandoffResult result;
  try {
    if (reference.empty() || reference.size() > protocol::kMaxPathBufferRequest ||
        !IsWindow(docked_window)) {
      return result;
    }
    // A hung Explorer thread must not hang the container: SMTO_ABORTIFHUNG.
    if (SendIpc(docked_window, IpcCommand::PrepareBuffer, static_cast<LPARAM>(reference.size()),
                SMTO_ABORTIFHUNG, timeouts.command_ms) == 0) {
      return result;
    }
    if (!WriteIntoPathBuffer(docked_window, reference)) {
      result.handoff = FolderHandoff::NoBuffer;
      return result;
    }
    if (SendIpc(docked_window, IpcCommand::Navigate, 0, SMTO_ABORTIFHUNG, timeouts.command_ms) ==
        0) {
      result.handoff = FolderHandoff::NotNavigated;
      return result;
    }
    result.handoff = FolderHandoff::Navigated;
    if (AllowForegroundFrom(docked_window, timeouts.allow_foreground_ms)) {
      if (bring_forward) bring_forward(docked_window);
      result.brought_forward = true;
    }
  } catch (...) {
    LogCaught("HandReferenceToWindow");
  }
  return result;
}

HandoffResult HandFolderToWindow(HWND docked_window, PCIDLIST_ABSOLUTE folder,
                                 const BringForwardFn& bring_forward,
                                 const HandoffTimeouts& timeouts) noexcept {
  try {
    const std::optional<std::string> reference = protocol::MakeFolderReference(folder);
    if (!reference) return {};
    return HandReferenceToWindow(docked_window, *reference, bring_forward, timeouts);
  } catch (...) {
    LogCaught("HandFolderToWindow");
    return {};
  }
}

}  // namespace vm::container
