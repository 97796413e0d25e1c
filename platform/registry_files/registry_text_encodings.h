#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf.h"
#include "platform/registry_files/registry_text_scan.h"

namespace quelvar::registry_text {

// How a file's bytes hold its text, one trait per encoding. A position is an index in units of the
// file's encoding; the text is scanned where it lies and only what is kept is decoded to UTF-16.

// windows-1252 bytes 0x80..0x9F; the five unassigned bytes map to the code points of the same value.
inline constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

inline char16_t from_cp1252(unsigned char b) {
  return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
}

inline std::u16string cp1252_to_units(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(from_cp1252(static_cast<unsigned char>(c)));
  return out;
}

struct Utf16Text {
  static constexpr std::size_t kWidth = 2;
  static constexpr bool kChecksUtf8 = false;
  static constexpr bool kReportsHigh = false;  // a line's scan says nothing of units above 0x7F
  // Each position is one unit of the decoded text, and the line's scan says nothing of ASCII: value
  // names are set apart by their length before they are looked at.
  static constexpr bool kLengthsFirst = true;
  static char16_t at(const char* p, std::size_t i) {
    const auto* b = reinterpret_cast<const unsigned char*>(p) + 2 * i;
    return static_cast<char16_t>(b[0] | (b[1] << 8));
  }
  static void decode_into(std::u16string& out, const char* p, std::size_t b, std::size_t e) {
    out.resize(e - b);
    for (std::size_t i = b; i < e; ++i) out[i - b] = at(p, i);
  }
  static std::u16string decode(const char* p, std::size_t b, std::size_t e) {
    std::u16string out;
    decode_into(out, p, b, e);
    return out;
  }
  // True when the units hold no escape: they are the value's UTF-16LE data as they stand.
  static bool plain(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (at(p, i) == u'\\') return false;
    return true;
  }
  // What the units [b, e) of a line that UnitClasses marked odd hold: here, only a NUL is.
  static void odd_units(const char*, std::size_t, std::size_t, bool& nul, bool& /*high*/) { nul = true; }
  // The first position from i holding `a` or `b`, both ASCII.
  static std::size_t find_either(const char* p, std::size_t i, std::size_t e, char16_t a, char16_t b) {
    return find_unit16(p, i, e, a, b);
  }
};

// ASCII means the same in UTF-8 and windows-1252, and widens to UTF-16 unit by unit.
inline bool ascii_without_escapes(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if ((p[i] & 0x80) || p[i] == '\\') return false;
  return true;
}

struct ByteText {
  static constexpr std::size_t kWidth = 1;
  static constexpr bool kReportsHigh = true;  // a line's scan sets `high` for any byte above 0x7F
  static constexpr bool kLengthsFirst = false;  // an ASCII line's names are compared at once
  static char16_t at(const char* p, std::size_t i) { return static_cast<unsigned char>(p[i]); }
  static bool plain(const char* p, std::size_t n) { return ascii_without_escapes(p, n); }
  // Whether the bytes [b, e) of a line that UnitClasses marked odd hold a NUL, a byte above 0x7F, or both.
  static void odd_units(const char* p, std::size_t b, std::size_t e, bool& nul, bool& high) {
    for (std::size_t i = b; i < e; ++i) {
      nul = nul || p[i] == 0;
      high = high || (p[i] & 0x80);
    }
  }
  static std::size_t find_either(const char* p, std::size_t i, std::size_t e, char16_t a, char16_t b) {
    return find_byte(p, i, e, static_cast<char>(a), static_cast<char>(b));
  }
};

struct Utf8Text : ByteText {
  static constexpr bool kChecksUtf8 = true;
  static void decode_into(std::u16string& out, const char* p, std::size_t b, std::size_t e) {
    bool high = false;
    for (std::size_t i = b; i < e; ++i) high |= (p[i] & 0x80) != 0;
    if (!high) {  // ASCII widens unit by unit
      out.resize(e - b);
      for (std::size_t i = b; i < e; ++i) out[i - b] = static_cast<unsigned char>(p[i]);
      return;
    }
    out = utf8_to_utf16_keeping_lone_surrogates(std::string_view(p + b, e - b)).value_or(std::u16string());
  }
  static std::u16string decode(const char* p, std::size_t b, std::size_t e) {
    std::u16string out;
    decode_into(out, p, b, e);
    return out;
  }
};

struct Cp1252Text : ByteText {
  static constexpr bool kChecksUtf8 = false;
  static void decode_into(std::u16string& out, const char* p, std::size_t b, std::size_t e) {
    out.resize(e - b);
    for (std::size_t i = b; i < e; ++i) out[i - b] = from_cp1252(static_cast<unsigned char>(p[i]));
  }
  static std::u16string decode(const char* p, std::size_t b, std::size_t e) {
    return cp1252_to_units(std::string_view(p + b, e - b));
  }
};

}  // namespace quelvar::registry_text
