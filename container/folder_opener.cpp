/*
 * Opens folders on a thread per batch: Open moves the item ID lists into a new thread that sets up
 * a COM apartment, hands each list to OpenFolderTheShellsWay, then posts the number refused to the
 * caller's window. The threads stay in threads_ until the destructor joins them, so destroying the
 * opener waits for every batch still opening.
 */
#include "container/folder_opener.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <exception>
#include <string>

#include "common/event_log.h"
#include "container/tab_file.h"

namespace vm::container {
namespace {

constexpr wchar_t kLogSource[] = L"TabbedContainer64";
constexpr wchar_t kLogClass[] = L"TFolderOpener";

void OpenAll(const std::vector<std::vector<std::uint8_t>>& folders,
             FolderOpenedNotice notice) noexcept {
  // The shell's objects are apartment objects of this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // Counts every list the shell did not open, including bytes that are not an item ID list; this
  // count becomes the posted lParam.
  LPARAM refused = 0;
  for (const auto& folder : folders) {
    if (!OpenFolderTheShellsWay(folder)) ++refused;
  }
  if (SUCCEEDED(com)) CoUninitialize();
  if (notice.window != nullptr) PostMessageW(notice.window, notice.message, notice.tag, refused);
}

}  // namespace

bool OpenFolderTheShellsWay(const std::vector<std::uint8_t>& folder) noexcept {
  if (!IsItemIdList(folder)) return false;
  const auto list = reinterpret_cast<PCIDLIST_ABSOLUTE>(folder.data());
  wchar_t path[MAX_PATH] = {};
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // SEE_MASK_NOASYNC makes ShellExecuteExW finish its work before it returns, so the count posted
  // afterwards is final.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.nShow = SW_SHOWNORMAL;
  if (SHGetPathFromIDListW(list, path) && path[0] != L'\0') {
    info.lpFile = path;
  } else {
    info.fMask |= SEE_MASK_IDLIST;
    info.lpIDList = const_cast<ITEMIDLIST_ABSOLUTE*>(list);
  }
  if (ShellExecuteExW(&info)) return true;
  // Read at once, before the logging call can change the thread's last error.
  const DWORD error = GetLastError();
  eventlog::LogEvent(kLogSource, kLogClass, L"OpenFolder",
                     path[0] != L'\0' ? std::wstring(path) : std::wstring(L"(no path)"), false,
                     error);
  return false;
}

FolderOpener::~FolderOpener() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void FolderOpener::Open(std::vector<std::vector<std::uint8_t>> folders, FolderOpenedNotice notice) {
  if (folders.empty()) return;
  try {
    // The thread owns the moved lists; when it cannot be created the lists are dropped and no
    // notice is posted.
    threads_.emplace_back([folders = std::move(folders), notice] { OpenAll(folders, notice); });
  } catch (const std::exception&) {
    eventlog::LogEvent(kLogSource, kLogClass, L"OpenFolder", L"no thread for the opens", false,
                       ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace vm::container
