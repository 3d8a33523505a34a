#pragma once
// Registered window messages between the container program, its copies and
// our control program. Both are posted: no sender waits on a receiver.

namespace vm::names {

// The container program tells our control program that it runs, as soon as
// it is the one instance: posted to the control program's main handler
// window, lParam the container program's process id. The control program
// then watches that process from its first moment on, before the program
// has a window to be found by.
inline constexpr wchar_t kContainerStartedMessage[] = L"VellmarkFoliant_ContainerStarted";

// A container program started to bring remembered tabs back ("- restore")
// that finds another one running (one started meanwhile for a folder window)
// posts this to the running program's main window, which then brings back
// the tabs it kept remembered from the program before it. No parameters;
// anyone may send it, and it brings back only what is remembered.
inline constexpr wchar_t kContainerRestoreMessage[] = L"VellmarkFoliant_ContainerRestore";

}  // namespace vm::names
