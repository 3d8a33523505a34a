#pragma once
// The demo's main story: the whole product as a user runs it. Our control
// program starts the hook host, the hook library comes into the explorer.exe
// fixture, and the fixture's folder windows become tabs by themselves; tabs
// are switched off and on with the control program's switch; everything the
// story started is ended. Returns the exit code (0 when every step worked).
#include <windows.h>

#include <string>
#include <vector>

namespace vm::demo {

// The folder windows both stories open, in order.
inline const std::vector<std::wstring> kFolders = {L"Documents", L"Downloads", L"Pictures",
                                                   L"Projects"};

// A text for the story's lines: ASCII as it is, '?' for every other character.
inline std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c > 0 && c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// A window handle as printf's %p takes it.
inline void* P(HWND window) { return static_cast<void*>(window); }

int RunChainStory(const std::wstring& screenshot);

}  // namespace vm::demo
