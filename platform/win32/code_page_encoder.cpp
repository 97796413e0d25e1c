/*
 * Turns one character into the bytes of a declared encoding, through the Windows code page its
 * name maps to. The name is normalized, looked up in a table or read as a prefix and a number, and
 * Windows then confirms the page. encode repeats that lookup on each call, converts the character,
 * converts the bytes back and accepts them only on an exact match. No state is kept between calls.
 */
#include "platform/win32/code_page_encoder.h"

#include <windows.h>

#include <cctype>
#include <charconv>

namespace quelvar::win32 {
namespace {

struct NamedCodePage {
  std::string_view name;  // lower case, '-' for '_'
  unsigned code_page;
};

// Entries must be spelled as normalized() leaves a name, or the comparison misses them.
// windows-31j needs its own entry because number_after refuses digits followed by a letter.
constexpr NamedCodePage kNamed[] = {
    {"us-ascii", 20127},     {"ascii", 20127},        {"iso-8859-1", 28591},   {"latin1", 28591},
    {"l1", 28591},           {"iso-8859-2", 28592},   {"latin2", 28592},       {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},   {"iso-8859-5", 28595},   {"iso-8859-6", 28596},   {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},   {"iso-8859-9", 28599},   {"latin5", 28599},       {"iso-8859-13", 28603},
    {"iso-8859-15", 28605},  {"latin-9", 28605},      {"koi8-r", 20866},       {"koi8-u", 21866},
    {"shift-jis", 932},      {"sjis", 932},           {"windows-31j", 932},    {"euc-jp", 20932},
    {"gb2312", 936},         {"gbk", 936},            {"gb18030", 54936},      {"big5", 950},
    {"euc-kr", 949},         {"ks-c-5601-1987", 949}, {"ibm437", 437},         {"ibm850", 850},
    {"ibm852", 852},         {"ibm866", 866},         {"macintosh", 10000},
};

std::string normalized(std::string_view name) {
  std::string out;
  for (char c : name) out += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Zero means no number: the prefix is absent, nothing follows it, other characters trail the
// digits, or the value overflows. So cp1252 gives 1252 and cp1252x gives 0.
unsigned number_after(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return 0;
  const std::string_view digits = name.substr(prefix.size());
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

// wchar_t has 16 bits on Windows, so a character past U+FFFF becomes a surrogate pair: U+1F600
// leaves 0xF600, which gives D83D and DE00.
std::wstring units_of(char32_t code_point) {
  if (code_point < 0x10000) return std::wstring(1, static_cast<wchar_t>(code_point));
  const char32_t v = code_point - 0x10000;
  return {static_cast<wchar_t>(0xD800 + (v >> 10)), static_cast<wchar_t>(0xDC00 + (v & 0x3FF))};
}

}  // namespace

unsigned CodePageEncoder::code_page_of(std::string_view encoding) {
  const std::string name = normalized(encoding);
  unsigned code_page = 0;
  for (const NamedCodePage& named : kNamed) {
    if (named.name == name) code_page = named.code_page;
  }
  if (!code_page) code_page = number_after(name, "windows-");
  if (!code_page) code_page = number_after(name, "cp");
  if (!code_page) code_page = number_after(name, "ibm");
  // UTF-7 and UTF-8 are not 8-bit code pages; the core handles UTF-8 itself.
  if (code_page == CP_UTF7 || code_page == CP_UTF8 || code_page < 37) return 0;
  // The number may come straight from the name, and a listed page may not be installed, so Windows
  // decides.
  return IsValidCodePage(code_page) ? code_page : 0;
}

bool CodePageEncoder::supports(std::string_view encoding) { return code_page_of(encoding) != 0; }

std::optional<std::string> CodePageEncoder::encode(char32_t code_point, std::string_view encoding) {
  const unsigned code_page = code_page_of(encoding);
  if (!code_page || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return std::nullopt;
  const std::wstring units = units_of(code_point);
  const int unit_count = static_cast<int>(units.size());
  char bytes[16];
  BOOL used_default = FALSE;
  int n = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, units.data(), unit_count, bytes, sizeof bytes,
                              nullptr, &used_default);
  if (n == 0 && (GetLastError() == ERROR_INVALID_FLAGS || GetLastError() == ERROR_INVALID_PARAMETER)) {
    // Some code pages (the stateful and the GB18030 ones) take no flags and no default-character report.
    used_default = FALSE;
    // A substitute goes unreported in this call; the read-back below catches it, since '?' is not
    // the character asked for.
    n = WideCharToMultiByte(code_page, 0, units.data(), unit_count, bytes, sizeof bytes, nullptr, nullptr);
  }
  if (n <= 0 || used_default) return std::nullopt;
  // The read-back decides: a substitute that is not the character itself must become a reference.
  wchar_t back[8];
  // A failed read gives 0, which never equals unit_count (1 or 2), so it is refused too.
  const int m = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, n, back, 8);
  if (m != unit_count || std::wstring(back, static_cast<std::size_t>(m)) != units) return std::nullopt;
  return std::string(bytes, static_cast<std::size_t>(n));
}

}  // namespace quelvar::win32
