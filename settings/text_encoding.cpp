/*
 * Decides from the first bytes and the XML declaration how a settings file is encoded, and refuses
 * forms the save does not support. `detect_encoding` tests byte patterns first, because the
 * declaration can be read as ASCII only once the 16- and 32-bit forms are ruled out.
 * `declared_encoding` then extracts the name and `classify_declared` maps it to a form. Names are
 * compared after `normalized`, so the literals they are compared with must be in upper case
 * without '-', '_' or spaces. Refusals go through `refuse`, which does not return.
 */
#include "settings/text_encoding.h"

#include <array>
#include <cstdint>
#include <optional>

#include "base/error.h"

namespace quelvar {
namespace {

// Plain `char` may be signed, in which case a byte such as 0xFF would be negative and never equal
// its unsigned counterpart.
unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool starts_with_bytes(std::string_view s, std::initializer_list<unsigned char> prefix) {
  if (s.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (unsigned char b : prefix) {
    if (byte_at(s, i++) != b) return false;
  }
  return true;
}

[[noreturn]] void refuse(const std::string& name, const std::string& why) {
  fail(ErrorKind::InvalidValue, name + ": " + why + "; the file is not changed");
}

std::string normalized(std::string_view encoding) {
  std::string out;
  out.reserve(encoding.size());
  for (char c : encoding) {
    // "utf-8" and "UTF_8" both become "UTF8". Other punctuation stays, so "ANSI_X3.4-1968" becomes
    // "ANSIX3.41968", dot included.
    if (c == '-' || c == '_' || c == ' ') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The `encoding` pseudo-attribute of a leading XML declaration, read as ASCII; nullopt when there is
// no declaration or it names no encoding.
std::optional<std::string_view> declared_encoding(std::string_view text, const std::string& name) {
  constexpr std::string_view kOpen = "<?xml";
  // White space must follow "<?xml", or a leading `<?xml-stylesheet` would pass for a declaration.
  if (text.substr(0, kOpen.size()) != kOpen || text.size() <= kOpen.size() ||
      !is_space(text[kOpen.size()])) {
    return std::nullopt;
  }
  const std::size_t close = text.find("?>");
  if (close == std::string_view::npos) refuse(name, "the XML declaration is not closed");
  // Cutting before "?>" keeps the loop below from running on into the document.
  const std::string_view decl = text.substr(0, close);
  std::size_t i = kOpen.size();
  while (true) {
    while (i < decl.size() && is_space(decl[i])) ++i;
    if (i >= decl.size()) return std::nullopt;
    const std::size_t name_begin = i;
    while (i < decl.size() && !is_space(decl[i]) && decl[i] != '=') ++i;
    const std::string_view attribute = decl.substr(name_begin, i - name_begin);
    while (i < decl.size() && is_space(decl[i])) ++i;
    if (i >= decl.size() || decl[i] != '=') refuse(name, "the XML declaration cannot be read");
    ++i;
    while (i < decl.size() && is_space(decl[i])) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) {
      refuse(name, "the XML declaration cannot be read");
    }
    const std::size_t end = decl.find(decl[i], i + 1);
    if (end == std::string_view::npos) refuse(name, "the XML declaration cannot be read");
    // The view points into `text`, so it must not outlive those bytes; `classify_declared` copies
    // it into its result.
    if (attribute == "encoding") return decl.substr(i + 1, end - i - 1);
    // Other pseudo-attributes are stepped over: in `<?xml version="1.0" encoding="utf-8"?>` the
    // first pass skips `version` and the second returns "utf-8".
    i = end + 1;
  }
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Code pages whose letters and markup are not at their ASCII positions.
bool is_ebcdic(const std::string& n) {
  std::string_view digits;
  if (starts_with(n, "IBM")) {
    digits = std::string_view(n).substr(3);
  } else if (starts_with(n, "CP")) {
    digits = std::string_view(n).substr(2);
  } else {
    return n.find("EBCDIC") != std::string::npos;
  }
  // Five digits at most keep `number` far from overflow. Leading zeros drop out, so "IBM037" gives
  // 37 and "IBM01140" gives 1140.
  if (digits.empty() || digits.size() > 5) return false;
  unsigned number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  static constexpr std::array<unsigned, 22> kPages = {37,  273, 277, 278, 280, 284, 285, 290,
                                                      297, 420, 423, 424, 500, 870, 871, 875,
                                                      880, 905, 918, 1025, 1026, 1047};
  for (unsigned page : kPages) {
    if (page == number) return true;
  }
  return number >= 1140 && number <= 1149;
}

TextEncoding classify_declared(std::string_view declared, const std::string& name) {
  const std::string n = normalized(declared);
  const std::string quoted = "'" + std::string(declared) + "'";
  TextEncoding result;
  result.declared = std::string(declared);
  if (n == "UTF8") {
    result.form = TextForm::Utf8;
  } else if (n == "USASCII" || n == "ASCII" || n == "ISO646US" || n == "ANSIX3.41968") {
    result.form = TextForm::Ascii;
  } else if (starts_with(n, "UTF16") || starts_with(n, "UCS2") || starts_with(n, "ISO10646UCS2") ||
             n == "UNICODE") {
    // `detect_encoding` has already returned for text it recognised as UTF-16, so such a name here
    // contradicts the bytes.
    refuse(name, "the declaration names the 16-bit encoding " + quoted + " but the text is not UTF-16");
  } else if (starts_with(n, "UTF32") || starts_with(n, "UCS4") || starts_with(n, "ISO10646UCS4")) {
    refuse(name, "the encoding " + quoted + " (UTF-32/UCS-4) is not supported");
  } else if (is_ebcdic(n)) {
    refuse(name, "the EBCDIC encoding " + quoted + " is not supported");
  } else if (n == "UTF7" || starts_with(n, "ISO2022") || starts_with(n, "HZ")) {
    refuse(name, "the encoding " + quoted + " is not supported: its ASCII bytes do not stand for ASCII characters");
  } else {
    // An unlisted name is accepted without checking that it exists: "windows-1252" lands here, and
    // so does "CP1252", whose number is not among the EBCDIC pages.
    result.form = TextForm::Declared;
  }
  return result;
}

}  // namespace

bool ascii_byte_reads_as_ascii(std::string_view declared, unsigned char b) {
  // These two are the only bytes that can differ, so the others return before the name is
  // normalised.
  if (b != 0x5C && b != 0x7E) return true;
  const std::string n = normalized(declared);
  const bool jis_roman = starts_with(n, "SHIFTJIS") || n == "SJIS" || n == "MSKANJI" || n == "CSSHIFTJIS" ||
                         starts_with(n, "ISO646JP") || n == "JISC62201969RO" || n == "CSISO14JISC6220RO";
  // "Shift_JIS" gives false for both bytes, "Johab" only for 0x5C; with "Johab", 0x7E still gives
  // true.
  return !(jis_roman || (b == 0x5C && n == "JOHAB"));
}

TextEncoding detect_encoding(std::string_view bytes, const std::string& name) {
  // This must come before the UTF-16 tests: FF FE 00 00 also begins with FF FE and would be taken
  // for little-endian UTF-16.
  if (starts_with_bytes(bytes, {0x00, 0x00, 0xFE, 0xFF}) || starts_with_bytes(bytes, {0xFF, 0xFE, 0x00, 0x00}) ||
      starts_with_bytes(bytes, {0x00, 0x00, 0x00, 0x3C}) || starts_with_bytes(bytes, {0x3C, 0x00, 0x00, 0x00}) ||
      starts_with_bytes(bytes, {0x00, 0x00, 0x3C, 0x00}) || starts_with_bytes(bytes, {0x00, 0x3C, 0x00, 0x00})) {
    refuse(name, "the text looks like UTF-32/UCS-4, which is not supported");
  }
  if (starts_with_bytes(bytes, {0x4C, 0x6F, 0xA7, 0x94})) refuse(name, "the text looks like EBCDIC, which is not supported");
  // The UTF-16 results return without reading the declaration, so `declared` stays empty even when
  // the file names an encoding.
  if (starts_with_bytes(bytes, {0xFF, 0xFE})) return {TextForm::Utf16Le, true, {}};
  if (starts_with_bytes(bytes, {0xFE, 0xFF})) return {TextForm::Utf16Be, true, {}};
  // Without a byte-order mark, UTF-16 is recognised only by a leading "<?", two bytes for each
  // character.
  if (starts_with_bytes(bytes, {0x3C, 0x00, 0x3F, 0x00})) return {TextForm::Utf16Le, false, {}};
  if (starts_with_bytes(bytes, {0x00, 0x3C, 0x00, 0x3F})) return {TextForm::Utf16Be, false, {}};

  const bool bom = starts_with_bytes(bytes, {0xEF, 0xBB, 0xBF});
  const std::string_view text = bytes.substr(bom ? 3 : 0);
  for (std::size_t i = 0; i < text.size() && i < 4; ++i) {
    // UTF-16 text that opens with an element, such as 3C 00 61 00 for "<a", passes the tests above
    // and is stopped here by its zero byte.
    if (text[i] == '\0') refuse(name, "the text looks like a 16- or 32-bit encoding without a byte-order mark");
  }
  const std::optional<std::string_view> declared = declared_encoding(text, name);
  // Text without a declared encoding counts as UTF-8, and so does empty input.
  if (!declared) return {TextForm::Utf8, bom, {}};
  TextEncoding result = classify_declared(*declared, name);
  // Even plain ASCII is refused after a UTF-8 mark, since the mark's own bytes are not ASCII.
  if (bom && result.form != TextForm::Utf8) {
    refuse(name, "the byte-order mark says UTF-8 but the declaration names '" + result.declared + "'");
  }
  result.bom = bom;
  return result;
}

}  // namespace quelvar
