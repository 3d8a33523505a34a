// A thin stand-in for the Explorer side of the container protocol, until the
// hook library's Explorer action exists: one window that answers the
// container IPC message the way the action will (prepare buffer through the
// shared PathBuffer, navigate = read the buffer and parse the folder
// reference), and records what it parsed so the test can check it.
//
//   explorer_double.exe <title> [--refuse] [--small-buffer]
//
// --refuse: IPC_PREPAREBUFFER answers 0.
// --small-buffer: a misbehaving hook that answers 1 with a 4096-byte buffer
// whatever length was asked for.
#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <optional>
#include <string>

#include "common/container_protocol.h"
#include "common/names.h"
#include "common/shared_names.h"
#include "common/docked_input.h"
#include "tests/protocol/explorer_double.h"

namespace {

namespace ed = vm::test::explorer_double;
using vm::names::IpcCommand;
using vm::protocol::UniqueIdList;

// Holds the process-wide state. It has the command-line flags, then either the PathBuffer used in
// the normal mode or the fixed mapping and its view used with --small-buffer. It also keeps the
// folder the test said to expect and the counters that the query messages report back.
struct State {
  bool refuse = false;
  bool small_buffer = false;
  std::optional<vm::protocol::PathBuffer> buffer;
  vm::UniqueHandle small_mapping;
  vm::UniqueMapView small_view;
  UniqueIdList expected;
  LRESULT navigations = 0;
  LRESULT refused = 0;
  LRESULT last_result = 0;
} g;

// An empty path stands for the desktop, taken from its special folder location; any other path
// goes through SHParseDisplayName. If either call fails, pidl stays null, so the returned list is
// empty and the WM_COPYDATA handler answers 0.
UniqueIdList ParseFolder(const std::wstring& path) {
  PIDLIST_ABSOLUTE pidl = nullptr;
  if (path.empty()) {
    SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &pidl);
  } else {
    SHParseDisplayName(path.c_str(), nullptr, &pidl, 0, nullptr);
  }
  return UniqueIdList(pidl);
}

// In small-buffer mode the view is read as if it held 4096 bytes, and the text ends at its first
// terminator. A missing view is passed with length 0. Otherwise PathBuffer::Read decides what the
// text is, or whether there is none.
std::optional<std::string> BufferText() {
  if (g.small_buffer) {
    auto text = vm::protocol::PathBufferString(static_cast<const char*>(g.small_view.get()),
                                               g.small_view ? 4096 : 0);
    if (!text) return std::nullopt;
    return std::string(*text);
  }
  return g.buffer->Read();
}

// The refusal flag wins over both modes. In small-buffer mode the 4096-byte mapping is created
// under this window's PathBufferName on the first request and reused for every later one, whatever
// `length` says. It answers 1 whenever the view exists.
LRESULT PrepareBuffer(HWND window, LPARAM length) {
  if (g.refuse) return 0;
  if (g.small_buffer) {
    if (!g.small_mapping) {
      g.small_mapping.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                               4096, vm::protocol::PathBufferName(window).c_str()));
      if (g.small_mapping) {
        g.small_view.reset(MapViewOfFile(g.small_mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
      }
    }
    return g.small_view ? 1 : 0;
  }
  // The LPARAM is passed on as an unsigned 64-bit length, so a negative value arrives as a very
  // large request.
  return g.buffer->Prepare(static_cast<std::uint64_t>(length)) ? 1 : 0;
}

// Text that cannot be read, or a reference that yields no ID list, counts as refused. A parsed
// reference counts as a navigation. last_result then gets kIdListEqual when ILIsEqual matches the
// expected list, and kCaptionEqual when the caption equals FolderReferenceCaption of that list.
// Without an expected folder it stays 0 even on success.
LRESULT Navigate() {
  const auto text = BufferText();
  std::wstring caption;
  UniqueIdList list =
      text ? vm::protocol::IdListFromFolderReference(*text, &caption) : UniqueIdList();
  if (!list) {
    ++g.refused;
    g.last_result = 0;
    return 0;
  }
  ++g.navigations;
  // Cleared on every navigation, so flags from an earlier one never carry over.
  g.last_result = 0;
  if (g.expected && ILIsEqual(list.get(), g.expected.get())) g.last_result |= ed::kIdListEqual;
  if (g.expected && caption == vm::protocol::FolderReferenceCaption(g.expected.get())) {
    g.last_result |= ed::kCaptionEqual;
  }
  return 1;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The zero test keeps WM_NULL from being taken for a container command while container_ipc is 0.
  if (message != 0 && message == vm::Names().container_ipc) {
    switch (static_cast<IpcCommand>(wparam)) {
      case IpcCommand::PrepareBuffer:
        return PrepareBuffer(window, lparam);
      case IpcCommand::Navigate:
        return Navigate();
      case IpcCommand::AllowSetForeground:
        return AllowSetForegroundWindow(static_cast<DWORD>(lparam));
      case IpcCommand::TakeForeground:
        return vm::TakeForegroundFor(window, reinterpret_cast<HWND>(lparam)) ? 1 : 0;
      case IpcCommand::HandInputToContainer:
        return vm::HandInputToContainer(window) ? 1 : 0;
      default:
        return 0;
    }
  }
  switch (message) {
    case ed::kQueryNavigations:
      return g.navigations;
    case ed::kQueryRefusedReferences:
      return g.refused;
    case ed::kQueryLastResult:
      return g.last_result;
    case ed::kQueryBufferSize:
      // In small-buffer mode this reports 4096 once mapped and 0 before the first prepare;
      // otherwise it reports the PathBuffer's current size.
      return g.small_buffer ? (g.small_view ? 4096 : 0) : static_cast<LRESULT>(g.buffer->size());
    case ed::kHang:
      // Keeps the window thread from pumping messages for lparam milliseconds.
      Sleep(static_cast<DWORD>(lparam));
      return 0;
    case WM_COPYDATA: {
      // Only data tagged kCopyExpectedFolder is taken. It is read as UTF-16 of cbData / 2
      // characters, with no terminator expected and an odd last byte dropped. Empty data selects
      // the desktop, and the answer is 1 only when the path parsed.
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (data->dwData != ed::kCopyExpectedFolder) return 0;
      std::wstring path(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
      g.expected = ParseFolder(path);
      return g.expected ? 1 : 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// Exits with 2 without a title and 3 when the window cannot be created; otherwise it returns 0
// once WM_DESTROY ends the loop. Options after the title may come in any order, and unknown ones
// are ignored. COM is initialized apartment-threaded for the shell calls in ParseFolder.
int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  for (int i = 2; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--refuse") == 0) g.refuse = true;
    if (std::wcscmp(argv[i], L"--small-buffer") == 0) g.small_buffer = true;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  vm::InitSharedNames(vm::Deliverable::HookLibrary);

  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = ed::kClassName;
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, ed::kClassName, argv[1], WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50,
                                50, 300, 200, nullptr, nullptr, wc.hInstance, nullptr);
  if (window == nullptr) return 3;
  // Built only once the window exists, since the buffer is constructed from the window handle.
  g.buffer.emplace(window);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  g.buffer->Release();
  return 0;
}
