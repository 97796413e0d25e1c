/*
 * Converts text between UTF-16, held as units or as little-endian bytes, and UTF-8, and
 * upper-cases UTF-16 for comparison without regard to case. Both routes to UTF-8 share one
 * encoding loop, which reads units through a callback, so the byte form needs no intermediate
 * string. The reverse direction checks its input and returns no value on malformed UTF-8.
 * Upper-casing works on single units and is independent of the conversions. No state is kept
 * between calls.
 */
#include "uninstall/utf16.h"

namespace quelvar {

namespace {

void put_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Unit `i` of little-endian UTF-16 bytes.
char16_t le_unit(std::string_view bytes, std::size_t i) {
  // The casts to unsigned char stop a negative char from sign-extending over the high byte: E9 00
  // must give 0x00E9, not 0xFFE9.
  return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                               (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
}

// Appends the UTF-8 of units [0, n) read through `unit(i)`. Runs of ASCII, what nearly all names and
// values are, are copied without the per-character growth checks.
template <typename Unit>
void append_utf8(std::string& out, std::size_t n, Unit unit) {
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && unit(run) < 0x80) ++run;
    if (run > i) {
      // The old size marks where the run starts. data() is read after resize, which may move the
      // buffer.
      const std::size_t at = out.size();
      out.resize(at + (run - i));
      for (char* p = out.data() + at; i < run; ++i) *p++ = static_cast<char>(unit(i));
      // The run may have ended at n, so the bound has to be tested again before the next unit is
      // read.
      continue;
    }
    const char16_t u = unit(i);
    if (is_high(u) && i + 1 < n && is_low(unit(i + 1))) {
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      put_code_point(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(unit(i + 1)) - 0xDC00));
      i += 2;
    } else {
      // A lone surrogate also lands here and takes the three-byte branch: D800 becomes ED A0 80.
      put_code_point(out, u);
      ++i;
    }
  }
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  append_utf8(out, text.size(), [&](std::size_t i) { return text[i]; });
  return out;
}

std::string utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  append_utf8(out, bytes.size() / 2, [&](std::size_t i) { return le_unit(bytes, i); });
  return out;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for the whole result: sequences of one to three bytes yield one unit, and four bytes
  // yield two.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;  // most names and paths are ASCII: copy a run of it at once
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    if (run > i) {
      const std::size_t at = out.size();
      out.resize(at + (run - i));
      for (char16_t* p = out.data() + at; i < run; ++i) *p++ = static_cast<unsigned char>(text[i]);
      continue;
    }
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int extra;
    char32_t cp;
    // C0 and C1 could only begin overlong forms, 80 to BF are continuation bytes, and F5 upward
    // would exceed 0x10FFFF; all of them fall through to nullopt.
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      cp = lead & 0x07;
    } else {
      return std::nullopt;
    }
    // The sequence needs extra + 1 bytes, so E2 82 at the end of the text fails with 2 <= 2. This
    // check keeps the loop below within bounds.
    if (text.size() - i <= static_cast<std::size_t>(extra)) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Indexed by extra, the least value that needs that length. E0 80 80 decodes to 0, below
    // 0x800, and is refused as overlong; F4 90 80 80 gives 0x110000 and is over the upper limit.
    const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < smallest[extra] || cp > 0x10FFFF) return std::nullopt;
    if (cp >= 0x10000) {
      // Reverses the pairing in append_utf8: 0x1F600 leaves 0xF600, which splits into 0x3D and
      // 0x200, giving D83D DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

std::u16string utf16le_to_units(std::string_view bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = le_unit(bytes, i);
  return out;
}

std::string units_to_utf16le(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t u : text) {
    // Low byte first, the order le_unit reads: D83D is written as 3D D8.
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// Simple one-to-one upper-casing of the scripts product names are written in (Latin, Greek,
// Cyrillic, Armenian, full-width Latin). Characters without a single upper-case unit stay as they are.
char16_t registry_upcase(char16_t c) {
  // In these blocks the two cases are neighbours, so 0x101 gives 0x100, and an upper-case unit
  // maps to itself. The range tests must choose the helper with the right parity.
  auto pair_even = [](char16_t u) { return static_cast<char16_t>((u & 1) ? u - 1 : u); };  // upper is even
  auto pair_odd = [](char16_t u) { return static_cast<char16_t>((u & 1) ? u : u - 1); };   // upper is odd
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c == 0xB5) return 0x39C;
  // 0xF7 is the division sign; subtracting 32 would turn it into the multiplication sign.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x12F) return pair_even(c);
  if (c >= 0x132 && c <= 0x137) return pair_even(c);
  if (c >= 0x139 && c <= 0x148) return pair_odd(c);
  if (c >= 0x14A && c <= 0x177) return pair_even(c);
  if (c >= 0x179 && c <= 0x17E) return pair_odd(c);
  if (c == 0x17F) return u'S';
  if (c >= 0x1CD && c <= 0x1DC) return pair_odd(c);
  if (c >= 0x1DE && c <= 0x1EF) return pair_even(c);
  if (c >= 0x1F8 && c <= 0x21F) return pair_even(c);
  if (c >= 0x222 && c <= 0x233) return pair_even(c);
  if (c >= 0x3AC && c <= 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return static_cast<char16_t>(c - 37);
  // 0x3C2, final sigma, is left out because subtracting 32 gives the unassigned 0x3A2; it shares
  // the capital 0x3A3 with 0x3C3.
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return static_cast<char16_t>(c - 32);
  if (c == 0x3C2) return 0x3A3;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return static_cast<char16_t>(c - 63);
  if (c >= 0x3D8 && c <= 0x3EF) return pair_even(c);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  if (c >= 0x460 && c <= 0x481) return pair_even(c);
  if (c >= 0x48A && c <= 0x4BF) return pair_even(c);
  if (c >= 0x4C1 && c <= 0x4CE) return pair_odd(c);
  if (c == 0x4CF) return 0x4C0;
  if (c >= 0x4D0 && c <= 0x52F) return pair_even(c);
  if (c >= 0x561 && c <= 0x586) return static_cast<char16_t>(c - 48);
  if (c >= 0x1E00 && c <= 0x1E95) return pair_even(c);
  if (c >= 0x1EA0 && c <= 0x1EFF) return pair_even(c);
  if (c >= 0x24D0 && c <= 0x24E9) return static_cast<char16_t>(c - 26);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 32);
  return c;
}

std::u16string registry_upcased(std::u16string_view text) {
  std::u16string out(text);
  // The length never changes. Surrogates match none of the ranges, so characters above 0xFFFF keep
  // their case.
  for (auto& u : out) u = registry_upcase(u);
  return out;
}

}  // namespace quelvar
