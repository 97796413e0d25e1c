#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quelvar {

// The one UTF-8/UTF-16 codec. The plain conversions are strict: a lone surrogate, an overlong,
// truncated or otherwise invalid sequence, a code point past U+10FFFF and an odd trailing byte are
// refused with Error "<what> is not valid UTF-8 (byte N)" or "<what> is not valid UTF-16
// (character N)", N counted from 1 (bytes of UTF-16 given as bytes are counted as bytes).

enum class ByteOrder { Little, Big };

std::u16string utf8_to_utf16(std::string_view text, std::string_view what);
std::string utf16_to_utf8(std::u16string_view text, std::string_view what);

// UTF-16 held as bytes (a file's text, registry data).
std::string utf16_bytes_to_utf8(std::string_view bytes, ByteOrder order, std::string_view what);
std::string utf8_to_utf16_bytes(std::string_view text, ByteOrder order, std::string_view what);
std::u16string utf16_units(std::string_view bytes, ByteOrder order, std::string_view what);
std::string utf16_bytes(std::u16string_view units, ByteOrder order = ByteOrder::Little);

// Registry names and values may hold lone surrogates, and a name read by enumeration must open the
// very key it came from. These carry a lone surrogate as its own three-byte sequence, so the round
// trip is exact unit for unit; everything else is as strict as above (nullopt instead of a throw).
std::string utf16_to_utf8_keeping_lone_surrogates(std::u16string_view text);
// Into `out`, replacing what it held: a reader converting name after name keeps one buffer's room.
void utf16_to_utf8_keeping_lone_surrogates(std::u16string_view text, std::string& out);
std::optional<std::u16string> utf8_to_utf16_keeping_lone_surrogates(std::string_view text);
// Little-endian bytes of an even length.
std::string utf16_bytes_to_utf8_keeping_lone_surrogates(std::string_view bytes);
void utf16_bytes_to_utf8_keeping_lone_surrogates(std::string_view bytes, std::string& out);

// One strict UTF-8 sequence at `pos`: advances `pos` and returns true, or leaves it and returns false.
bool next_utf8(std::string_view text, std::size_t& pos, char32_t& code_point);
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quelvar
