// Stands in for Directory Opus's command tool: appends the arguments it was
// started with, and a line end, to the file named by VM_DOPUSRT_LOG.
#include <windows.h>

#include <string>

int wmain() {
  wchar_t log[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"VM_DOPUSRT_LOG", log, MAX_PATH) == 0) return 1;
  // The raw command line keeps the quotes the caller wrote.
  const wchar_t* raw = GetCommandLineW();
  std::string text;
  bool in_quotes = false;
  const wchar_t* p = raw;
  // Skip the program name.
  for (; *p && (in_quotes || (*p != L' ' && *p != L'\t')); ++p) {
    if (*p == L'"') in_quotes = !in_quotes;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  for (; *p; ++p) text += *p < 0x80 ? static_cast<char>(*p) : '?';
  text += '\n';
  HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}
