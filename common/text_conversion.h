#pragma once
// Text between UTF-16 and the system's ANSI code page: the messenger's wire,
// the rule table and the Explorer action's shared blocks carry ANSI text,
// everything else in the program is UTF-16. A text that cannot be converted
// (or one too long for the system's int-sized calls) comes back empty.
#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

std::string ToAnsi(std::wstring_view text);
std::wstring FromAnsi(std::string_view text);

// A value as 8 upper-case hexadecimal digits (its low 32 bits), as the event
// lines write window handles.
std::wstring Hex8(std::uintptr_t value);

}  // namespace vm
