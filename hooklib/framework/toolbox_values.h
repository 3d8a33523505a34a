#pragma once
// The text forms of the toolbox value "path": a plain path travels as hex
// text of its UTF-16LE bytes (two upper-case digits per byte, low byte
// first); a folder without a file-system path travels as a folder reference
// (see common/container_protocol_text.h). No windows.h: plain text rules.
#include <cstdint>
#include <string>
#include <string_view>

namespace vm::framework {

std::wstring PathToHex(std::wstring_view path);

// One character per four digits (left-over digits ignored), digits of either
// case; from the first pair that is not two hex digits on, every character
// is 0, so the path ends there.
std::wstring HexToPath(std::wstring_view hex);

// The open/save toolbox drops a trailing "\" before parsing, except after a
// drive's ":" (a drive root keeps it) and on texts of one or two characters.
// Compared on the hex text as given, case-sensitively.
std::wstring_view StripTrailingBackslashHex(std::wstring_view hex);

// The Directory Opus toolbox wants a trailing "\"; added to any hex text of
// more than one character that lacks one.
std::wstring EnsureTrailingBackslashHex(std::wstring_view hex);

// Any value containing "\pidl=" is meant as a folder reference.
bool IsFolderReferenceValue(std::wstring_view value);

// Hex and folder reference texts are ASCII; any other character makes the
// narrow form unusable (std::nullopt is avoided for brevity: empty).
std::string NarrowAscii(std::wstring_view text);
std::wstring WidenAscii(std::string_view text);

}  // namespace vm::framework
