/*
 * Converts paths to and from the hex form of their UTF-16LE code units and applies the
 * trailing-backslash rules on that hex text. ASCII helpers move hex and folder-reference texts
 * between wide and narrow strings.
 */
#include "hooklib/framework/toolbox_values.h"

namespace vm::framework {
namespace {

constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
constexpr std::wstring_view kBackslashHex = L"5C00";
constexpr std::wstring_view kColonHex = L"3A00";

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

}  // namespace

// Four digits per code unit, low byte first: L'A' (0x0041) gives "4100" and a backslash gives
// "5C00".
std::wstring PathToHex(std::wstring_view path) {
  std::wstring out;
  out.reserve(path.size() * 4);
  for (wchar_t c : path) {
    const auto unit = static_cast<unsigned>(static_cast<std::uint16_t>(c));
    for (unsigned byte : {unit & 0xFFu, unit >> 8}) {
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0xF]);
    }
  }
  return out;
}

// "41004200" gives L"AB", and "410042" gives L"A" with the two left-over digits ignored.
// "4100zz00" gives L"A": the pair "zz" sets broken, so every later byte is 0 and the second unit
// ends the loop.
std::wstring HexToPath(std::wstring_view hex) {
  std::wstring out;
  out.reserve(hex.size() / 4);
  bool broken = false;  // a pair that was not two hex digits: all bytes from here are 0
  auto byte_at = [&](std::size_t i) -> unsigned {
    const int hi = broken ? -1 : HexValue(hex[i]);
    const int lo = broken ? -1 : HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      broken = true;
      return 0;
    }
    return static_cast<unsigned>(hi << 4 | lo);
  };
  for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
    const unsigned low = byte_at(i);
    const unsigned high = byte_at(i + 2);
    const auto unit = static_cast<wchar_t>(low | high << 8);
    // A zero unit, whether encoded or produced after broken digits, ends the path.
    if (unit == L'\0') break;
    out.push_back(unit);
  }
  return out;
}

// More than 8 digits means at least three characters. The four digits before the last keep a drive
// root: "43003A005C00" stays, while "43003A0044005C00" loses its last four digits.
std::wstring_view StripTrailingBackslashHex(std::wstring_view hex) {
  if (hex.size() > 8 && hex.ends_with(kBackslashHex) &&
      hex.substr(hex.size() - 8, 4) != kColonHex) {
    return hex.substr(0, hex.size() - 4);
  }
  return hex;
}

std::wstring EnsureTrailingBackslashHex(std::wstring_view hex) {
  std::wstring out(hex);
  // A text of four digits (one character) or fewer is returned unchanged.
  if (hex.size() > 4 && !hex.ends_with(kBackslashHex)) out += kBackslashHex;
  return out;
}

bool IsFolderReferenceValue(std::wstring_view value) {
  return value.find(L"\\pidl=") != std::wstring_view::npos;
}

std::string NarrowAscii(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    // A NUL also makes the whole result empty, not just cut short.
    if (c == 0 || c > 0x7F) return {};
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::wstring WidenAscii(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (char c : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace vm::framework
