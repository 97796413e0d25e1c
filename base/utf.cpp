/*
 * Converts between UTF-8 and UTF-16, the latter held as units or as bytes in either order. Two
 * loops do the work: append_units writes UTF-8 and decode_utf8 produces units. Each public
 * conversion supplies the way units are read or stored and a handler for bad input. The strict
 * ones pass a handler that throws, the others one that lets lone surrogates through. Positions
 * count from 0 inside and from 1 in messages.
 */
#include "base/utf.h"

#include "base/error.h"

namespace quelvar {
namespace {

// A high surrogate followed by a low one encodes a single code point above U+FFFF; either one
// alone is invalid UTF-16.
bool is_high(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The position is printed as given, so callers add the 1 themselves.
[[noreturn]] void refuse(std::string_view what, const char* form, const char* unit, std::size_t position) {
  fail(ErrorKind::InvalidValue, std::string(what) + " is not valid " + form + " (" + unit + " " + std::to_string(position) + ")");
}

// Bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian. The casts to unsigned
// char keep bytes from 0x80 up from turning negative. The caller ensures that both bytes of unit i
// exist.
char16_t unit_at(std::string_view bytes, std::size_t i, ByteOrder order) {
  const unsigned a = static_cast<unsigned char>(bytes[2 * i]);
  const unsigned b = static_cast<unsigned char>(bytes[2 * i + 1]);
  return static_cast<char16_t>(order == ByteOrder::Big ? (a << 8 | b) : (b << 8 | a));
}

// Appends the UTF-8 of units [0, n) read through `unit(i)`. A lone surrogate is handed to `lone(i)`,
// which either throws or returns true to have it carried as its own three-byte sequence. Runs of
// ASCII, what nearly all names and values are, are copied without per-character growth.
template <typename Unit, typename Lone>
void append_units(std::string& out, std::size_t n, Unit unit, Lone lone) {
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && unit(run) < 0x80) ++run;
    if (run > i) {
      // The output grows once for the whole run and is then filled in place.
      const std::size_t at = out.size();
      out.resize(at + (run - i));
      for (char* p = out.data() + at; i < run; ++i) *p++ = static_cast<char>(unit(i));
      continue;
    }
    const char32_t u = unit(i);
    // The bound is tested before the next unit is read, so a high surrogate at the very end counts
    // as lone.
    if (is_high(u) && i + 1 < n && is_low(unit(i + 1))) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (char32_t(unit(i + 1)) - 0xDC00));
      i += 2;
      continue;
    }
    // A handler that returns has accepted the surrogate, and the line below writes it as three
    // bytes: D800 becomes ED A0 80.
    if (is_high(u) || is_low(u)) lone(i);
    append_utf8(out, u);
    ++i;
  }
}

// Appends the units of UTF-8 `text` through `put(unit)`. A sequence that is not strict UTF-8 is handed
// to `bad(pos, surrogate)`, which throws, or returns true when it accepts the encoded lone surrogate
// there. Returns false when `bad` refused without throwing.
template <typename Put, typename Bad>
bool decode_utf8(std::string_view text, Put put, Bad bad) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      put(lead);
      ++pos;
      continue;
    }
    char32_t cp;
    // On success this has already moved pos past the sequence; on failure pos still points at the
    // lead byte, which is what the handler reports.
    if (next_utf8(text, pos, cp)) {
      if (cp >= 0x10000) {
        // Reverses the pair formula: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
        // D83D and whose lower ten bits 0x200 give DE00.
        put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        put(static_cast<char16_t>(cp));
      }
      continue;
    }
    // ED A0..BF xx: a surrogate written as if it were a character.
    const bool surrogate = lead == 0xED && text.size() - pos >= 3 &&
                           (static_cast<unsigned char>(text[pos + 1]) & 0xE0) == 0xA0 &&
                           (static_cast<unsigned char>(text[pos + 2]) & 0xC0) == 0x80;
    // A handler may return true only when surrogate is true: the lines below read two more bytes
    // without checking that they exist.
    if (!bad(pos, surrogate)) return false;
    // ED A0 80 gives 0xD000 | 0x20 << 6 | 0 = D800.
    put(static_cast<char16_t>(0xD000 | ((text[pos + 1] & 0x3F) << 6) | (text[pos + 2] & 0x3F)));
    pos += 3;
  }
  return true;
}

}  // namespace

// Both outputs are assigned only after the whole sequence has passed. Narrowing the range of the
// second byte is enough to refuse overlong forms, surrogates and values past U+10FFFF, so the
// finished code point needs no check.
bool next_utf8(std::string_view text, std::size_t& pos, char32_t& code_point) {
  const std::size_t n = text.size();
  if (pos >= n) return false;
  const unsigned char b0 = static_cast<unsigned char>(text[pos]);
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
    // Continuation bytes, C0 and C1, which could only start overlong forms, and leads from F5 up.
    return false;
  }
  // A sequence cut off by the end of the text; pos is below n here, so the subtraction cannot
  // wrap.
  if (n - pos < length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = static_cast<unsigned char>(text[pos + i]);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return false;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  code_point = cp;
  pos += length;
  return true;
}

// Does not check its input: surrogates come out as three bytes, which the conversions that keep
// them rely on. U+00E9 becomes C3 A9.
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

std::u16string utf8_to_utf16(std::string_view text, std::string_view what) {
  std::u16string out;
  // Enough for any input, as no UTF-8 sequence gives more units than it has bytes.
  out.reserve(text.size());
  decode_utf8(text, [&](char16_t u) { out.push_back(u); },
              [&](std::size_t pos, bool) -> bool { refuse(what, "UTF-8", "byte", pos + 1); });
  return out;
}

std::string utf16_to_utf8(std::u16string_view text, std::string_view what) {
  std::string out;
  // Only a starting size: a unit outside ASCII can take up to three bytes.
  out.reserve(text.size());
  append_units(out, text.size(), [&](std::size_t i) { return text[i]; },
               [&](std::size_t i) { refuse(what, "UTF-16", "character", i + 1); });
  return out;
}

std::string utf16_bytes_to_utf8(std::string_view bytes, ByteOrder order, std::string_view what) {
  // The unpaired byte is the last one, so the size is already its position counted from 1.
  if (bytes.size() % 2 != 0) refuse(what, "UTF-16", "byte", bytes.size());
  std::string out;
  out.reserve(bytes.size() / 2);
  // Reports the first byte of the bad unit: unit index 2 starts at byte 5.
  append_units(out, bytes.size() / 2, [&](std::size_t i) { return unit_at(bytes, i, order); },
               [&](std::size_t i) { refuse(what, "UTF-16", "byte", 2 * i + 1); });
  return out;
}

std::string utf8_to_utf16_bytes(std::string_view text, ByteOrder order, std::string_view what) {
  std::string out;
  // Never too small: one UTF-8 byte gives at most one unit, which is two bytes.
  out.reserve(text.size() * 2);
  const bool big = order == ByteOrder::Big;
  decode_utf8(
      text,
      [&](char16_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big ? hi : lo;
        out += big ? lo : hi;
      },
      [&](std::size_t pos, bool) -> bool { refuse(what, "UTF-8", "byte", pos + 1); });
  return out;
}

// Only splits bytes into units: an odd length is refused, but surrogates are not checked.
std::u16string utf16_units(std::string_view bytes, ByteOrder order, std::string_view what) {
  if (bytes.size() % 2 != 0) refuse(what, "UTF-16", "byte", bytes.size());
  std::u16string out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = unit_at(bytes, i, order);
  return out;
}

// The reverse of utf16_units; it adds no byte order mark and passes lone surrogates through.
std::string utf16_bytes(std::u16string_view units, ByteOrder order) {
  std::string out;
  out.reserve(units.size() * 2);
  const bool big = order == ByteOrder::Big;
  for (char16_t u : units) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big ? hi : lo;
    out += big ? lo : hi;
  }
  return out;
}

void utf16_to_utf8_keeping_lone_surrogates(std::u16string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  // The empty handler accepts every lone surrogate.
  append_units(out, text.size(), [&](std::size_t i) { return text[i]; }, [](std::size_t) {});
}

std::string utf16_to_utf8_keeping_lone_surrogates(std::u16string_view text) {
  std::string out;
  utf16_to_utf8_keeping_lone_surrogates(text, out);
  return out;
}

void utf16_bytes_to_utf8_keeping_lone_surrogates(std::string_view bytes, std::string& out) {
  out.clear();
  out.reserve(bytes.size() / 2);
  append_units(out, bytes.size() / 2, [&](std::size_t i) { return unit_at(bytes, i, ByteOrder::Little); },
               [](std::size_t) {});
}

std::string utf16_bytes_to_utf8_keeping_lone_surrogates(std::string_view bytes) {
  std::string out;
  utf16_bytes_to_utf8_keeping_lone_surrogates(bytes, out);
  return out;
}

std::optional<std::u16string> utf8_to_utf16_keeping_lone_surrogates(std::string_view text) {
  // Registry paths and value names are nearly always ASCII: widened at once, without per-unit growth.
  std::size_t ascii = 0;
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  // Also takes the empty text, which gives an empty string and not nullopt.
  if (ascii == text.size()) {
    std::u16string out(text.size(), u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
    return out;
  }
  std::u16string out;
  out.reserve(text.size());
  // The handler accepts exactly the encoded surrogates; any other bad sequence ends the decoding
  // and the units gathered so far are dropped.
  if (!decode_utf8(text, [&](char16_t u) { out.push_back(u); },
                   [](std::size_t, bool surrogate) { return surrogate; })) {
    return std::nullopt;
  }
  return out;
}

}  // namespace quelvar
