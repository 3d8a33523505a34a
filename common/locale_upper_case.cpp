/*
 * Upper-cases narrow text in place with LCMapStringA in the user's locale. It falls back to ASCII
 * letters when the call cannot be made or fails.
 */
#include "common/locale_upper_case.h"

#include <windows.h>

namespace vm {
namespace {

void AsciiUpper(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

}  // namespace

void LocaleUpperCase(std::string& text) {
  // Empty text and sizes beyond int range, which LCMapStringA cannot take, go straight to the
  // ASCII path.
  if (text.empty() || text.size() > 0x7FFFFFFF) return AsciiUpper(text);
  const int n = static_cast<int>(text.size());
  std::string out(text.size(), '\0');
  if (LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, text.data(), n, out.data(), n) == n) {
    text = std::move(out);
  } else {
    AsciiUpper(text);
  }
}

}  // namespace vm
