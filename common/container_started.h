#pragma once
// The container program tells our control program that it runs, as soon as
// it is the one instance: a registered window message posted to the control
// program's main handler window, lParam the container program's process id.
// The control program then watches that process from its first moment on,
// before the program has a window to be found by.

namespace vm::names {

inline constexpr wchar_t kContainerStartedMessage[] = L"VellmarkFoliant_ContainerStarted";

}  // namespace vm::names
