#pragma once
// What the installer asks of the control program around an upgrade or a
// removal: the files of a running copy cannot be replaced while it runs, and
// a removed product must not be started at the next log-on.
#include <windows.h>

namespace vm::controlcenter {

// Asks every copy of the control program in this session to end, as "Exit"
// does (it stops its hook host and its clients unload), and waits for it, its
// hook host and the container program, at most `timeout_ms` in all. True
// when none of them runs any more. Nothing is killed: a copy that does not
// end leaves its files in use, which Windows Installer knows how to handle.
bool StopRunningCopies(DWORD timeout_ms);

}  // namespace vm::controlcenter
