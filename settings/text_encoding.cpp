#include "settings/text_encoding.h"

#include <array>
#include <cstdint>
#include <optional>

#include "component/error.h"

namespace quelvar {
namespace {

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
  fail(Error::Kind::Platform, name + ": " + why + "; the file is not changed");
}

std::string normalized(std::string_view encoding) {
  std::string out;
  out.reserve(encoding.size());
  for (char c : encoding) {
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
  if (text.substr(0, kOpen.size()) != kOpen || text.size() <= kOpen.size() ||
      !is_space(text[kOpen.size()])) {
    return std::nullopt;
  }
  const std::size_t close = text.find("?>");
  if (close == std::string_view::npos) refuse(name, "the XML declaration is not closed");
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
    if (attribute == "encoding") return decl.substr(i + 1, end - i - 1);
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
    refuse(name, "the declaration names the 16-bit encoding " + quoted + " but the text is not UTF-16");
  } else if (starts_with(n, "UTF32") || starts_with(n, "UCS4") || starts_with(n, "ISO10646UCS4")) {
    refuse(name, "the encoding " + quoted + " (UTF-32/UCS-4) is not supported");
  } else if (is_ebcdic(n)) {
    refuse(name, "the EBCDIC encoding " + quoted + " is not supported");
  } else if (n == "UTF7" || starts_with(n, "ISO2022") || starts_with(n, "HZ")) {
    refuse(name, "the encoding " + quoted + " is not supported: its ASCII bytes do not stand for ASCII characters");
  } else {
    result.form = TextForm::Declared;
  }
  return result;
}

}  // namespace

bool same_encoding_name(std::string_view a, std::string_view b) { return normalized(a) == normalized(b); }

TextEncoding detect_encoding(std::string_view bytes, const std::string& name) {
  if (starts_with_bytes(bytes, {0x00, 0x00, 0xFE, 0xFF}) || starts_with_bytes(bytes, {0xFF, 0xFE, 0x00, 0x00}) ||
      starts_with_bytes(bytes, {0x00, 0x00, 0x00, 0x3C}) || starts_with_bytes(bytes, {0x3C, 0x00, 0x00, 0x00}) ||
      starts_with_bytes(bytes, {0x00, 0x00, 0x3C, 0x00}) || starts_with_bytes(bytes, {0x00, 0x3C, 0x00, 0x00})) {
    refuse(name, "the text looks like UTF-32/UCS-4, which is not supported");
  }
  if (starts_with_bytes(bytes, {0x4C, 0x6F, 0xA7, 0x94})) refuse(name, "the text looks like EBCDIC, which is not supported");
  if (starts_with_bytes(bytes, {0xFF, 0xFE})) return {TextForm::Utf16Le, true, {}};
  if (starts_with_bytes(bytes, {0xFE, 0xFF})) return {TextForm::Utf16Be, true, {}};
  if (starts_with_bytes(bytes, {0x3C, 0x00, 0x3F, 0x00})) return {TextForm::Utf16Le, false, {}};
  if (starts_with_bytes(bytes, {0x00, 0x3C, 0x00, 0x3F})) return {TextForm::Utf16Be, false, {}};

  const bool bom = starts_with_bytes(bytes, {0xEF, 0xBB, 0xBF});
  const std::string_view text = bytes.substr(bom ? 3 : 0);
  for (std::size_t i = 0; i < text.size() && i < 4; ++i) {
    if (text[i] == '\0') refuse(name, "the text looks like a 16- or 32-bit encoding without a byte-order mark");
  }
  const std::optional<std::string_view> declared = declared_encoding(text, name);
  if (!declared) return {TextForm::Utf8, bom, {}};
  TextEncoding result = classify_declared(*declared, name);
  if (bom && result.form != TextForm::Utf8) {
    refuse(name, "the byte-order mark says UTF-8 but the declaration names '" + result.declared + "'");
  }
  result.bom = bom;
  return result;
}

bool next_utf8(std::string_view text, std::size_t& pos, char32_t& code_point) {
  const std::size_t n = text.size();
  if (pos >= n) return false;
  const unsigned char b0 = byte_at(text, pos);
  if (b0 < 0x80) {
    code_point = b0;
    ++pos;
    return true;
  }
  std::size_t length;
  char32_t cp;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;   // overlong
    if (b0 == 0xED) high = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;   // overlong
    if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return false;
  }
  if (n - pos < length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte_at(text, pos + i);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  code_point = cp;
  pos += length;
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian, const std::string& name) {
  if (bytes.size() % 2 != 0) refuse(name, "the UTF-16 text has an odd number of bytes");
  const auto unit = [&](std::size_t i) -> char32_t {
    const unsigned a = byte_at(bytes, i), b = byte_at(bytes, i + 1);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  // Each 16-bit unit becomes at most three bytes (a surrogate pair, two units, becomes four).
  std::string out(bytes.size() / 2 * 3, '\0');
  char* w = out.data();
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    if (cp < 0x80) {
      *w++ = static_cast<char>(cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      const char32_t low = i + 2 < bytes.size() ? unit(i + 2) : 0;
      if (cp > 0xDBFF || low < 0xDC00 || low > 0xDFFF) {
        refuse(name, "the UTF-16 text has a lone surrogate at byte " + std::to_string(i));
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (cp < 0x800) {
      *w++ = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      *w++ = static_cast<char>(0xE0 | (cp >> 12));
      *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      *w++ = static_cast<char>(0xF0 | (cp >> 18));
      *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

std::string utf8_to_utf16(std::string_view text, bool big_endian, const std::string& name) {
  // Each UTF-8 byte yields at most one 16-bit unit.
  std::string out(text.size() * 2, '\0');
  char* w = out.data();
  const auto put = [&](char32_t u) {
    const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    *w++ = big_endian ? high : low;
    *w++ = big_endian ? low : high;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      cp = static_cast<unsigned char>(text[pos++]);
    } else if (!next_utf8(text, pos, cp)) {
      refuse(name, "internal error: invalid UTF-8 while writing UTF-16");
    }
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

}  // namespace quelvar
