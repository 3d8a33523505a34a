#pragma once
// ANSI text upper-cased in the user's locale, as the hook library compares a
// window's executable path with the file patterns of the rules: both sides
// must be upper-cased the same way for a pattern with letters beyond ASCII
// to match.
#include <string>

namespace vm {

// Upper-cases `text` (ANSI code page bytes) in place with the user's
// default locale; ASCII letters only when the system cannot.
void LocaleUpperCase(std::string& text);

}  // namespace vm
