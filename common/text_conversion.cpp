/*
 * Converts text between UTF-16 and the system ANSI code page, and formats a value as eight
 * hexadecimal digits.
 */
#include "common/text_conversion.h"

#include <windows.h>

#include <cwchar>

namespace vm {
namespace {

// The system calls count in int.
constexpr std::size_t kMaxChars = 0x7FFFFFFF;

}  // namespace

// Measures with a null buffer, then converts into a string of exactly that size; an explicit
// length means no terminator is counted. Empty input, input beyond int range, or a failed
// measurement gives "".
std::string ToAnsi(std::wstring_view text) {
  if (text.empty() || text.size() > kMaxChars) return {};
  const int n = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), n, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring FromAnsi(std::string_view text) {
  if (text.empty() || text.size() > kMaxChars) return {};
  const int n = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), n, nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), n, out.data(), size);
  return out;
}

std::wstring Hex8(std::uintptr_t value) {
  wchar_t text[16] = {};
  // Only the low 32 bits are printed: 0x1234567890 gives "34567890".
  swprintf(text, 16, L"%08X", static_cast<unsigned>(value & 0xFFFFFFFFu));
  return text;
}

}  // namespace vm
