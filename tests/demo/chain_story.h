#pragma once
// The demo's main story: the whole product as a user runs it. Our control
// program starts the hook host, the hook library comes into the explorer.exe
// fixture, and the fixture's folder windows become tabs by themselves; tabs
// are switched off and on with the control program's switch; everything the
// story started is ended. Returns the exit code (0 when every step worked).
#include <string>

namespace vm::demo {

int RunChainStory(const std::wstring& screenshot);

}  // namespace vm::demo
