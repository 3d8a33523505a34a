#pragma once
// The product version a binary carries in its version resource, read back
// from the module itself, so what the event log says about a binary is what
// Explorer shows under Properties -> Details for it.
#include <windows.h>

#include <string>

namespace vm {

// "major.minor.patch" from the fixed part of a module's version resource;
// empty when the module has none or it cannot be read.
std::wstring ModuleVersionText(HMODULE module) noexcept;

// The version of the binary this code is linked into; a program without a
// version resource (a test program) gets the build's version.
const std::wstring& ProductVersionText() noexcept;

}  // namespace vm
