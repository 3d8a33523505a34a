#pragma once
// Processes a test starts: created with a command line, stopped by their
// handle when the owner goes (terminated if still running), exit code read
// with a bounded wait that keeps this thread's messages flowing.
#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_handle.h"
#include "tests/support/message_pump.h"

namespace vm::test {

class ChildProcess {
 public:
  static constexpr int kStartAttempts = 3;
  static constexpr DWORD kStartRetryMs = 200;

  ChildProcess() = default;
  // `program` is quoted; `arguments` follow it verbatim.
  ChildProcess(const std::wstring& program, const std::wstring& arguments) {
    std::wstring command = L"\"" + program + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    // Under Wine on a busy machine CreateProcessW now and then fails for a
    // program that starts fine a moment later: a few tries before the test
    // is told that it did not start (start_error() says why).
    for (int attempt = 0; attempt < kStartAttempts && !process_; ++attempt) {
      if (attempt > 0) Sleep(kStartRetryMs);
      STARTUPINFOW startup{};
      startup.cb = sizeof(startup);
      PROCESS_INFORMATION info{};
      if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         nullptr, &startup, &info)) {
        process_.reset(info.hProcess);
        CloseHandle(info.hThread);
        id_ = info.dwProcessId;
      } else {
        start_error_ = GetLastError();
      }
    }
  }
  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      Stop();
      process_ = std::move(other.process_);
      id_ = std::exchange(other.id_, 0);
      start_error_ = std::exchange(other.start_error_, 0);
    }
    return *this;
  }
  ~ChildProcess() { Stop(); }

  bool started() const { return static_cast<bool>(process_); }
  // CreateProcessW's error of the last failed try; 0 when none failed.
  DWORD start_error() const { return start_error_; }
  HANDLE handle() const { return process_.get(); }
  DWORD id() const { return id_; }

  bool Running() const {
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
  }

  // The exit code once the process ended within `timeout_ms` (pumping
  // messages meanwhile), else STILL_ACTIVE.
  DWORD WaitExit(DWORD timeout_ms = 10000) const {
    if (!process_) return STILL_ACTIVE;
    PumpUntil([&] { return !Running(); }, timeout_ms);
    DWORD code = STILL_ACTIVE;
    if (!Running()) GetExitCodeProcess(process_.get(), &code);
    return code;
  }

  void Stop() {
    if (!process_) return;
    if (Running()) {
      TerminateProcess(process_.get(), 99);
      WaitForSingleObject(process_.get(), 10000);
    }
    process_.reset();
  }

 private:
  UniqueHandle process_;
  DWORD id_ = 0;
  DWORD start_error_ = 0;
};

// A name no other test run uses: kernel objects of parallel tests must not meet.
inline std::wstring UniqueName(const wchar_t* stem) {
  static LONG counter = 0;
  return std::wstring(stem) + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
         std::to_wstring(InterlockedIncrement(&counter)) + L"_" + std::to_wstring(GetTickCount64());
}

// Processes of this session with the given image name (case-insensitive);
// `parent` limits them to children of one process.
inline std::vector<DWORD> ProcessesNamed(const wchar_t* image, DWORD parent = 0) {
  std::vector<DWORD> ids;
  UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return ids;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (_wcsicmp(e.szExeFile, image) == 0 && (parent == 0 || e.th32ParentProcessID == parent)) {
      ids.push_back(e.th32ProcessID);
    }
  }
  return ids;
}

// A process found by its program name (the first that opens, when several
// run); null when none runs.
inline UniqueHandle OpenProcessNamed(const wchar_t* exe, DWORD access = SYNCHRONIZE) {
  for (DWORD id : ProcessesNamed(exe)) {
    if (UniqueHandle process{OpenProcess(access, FALSE, id)}) return process;
  }
  return {};
}

}  // namespace vm::test
