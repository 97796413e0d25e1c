#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quelvar {

// How a settings file's bytes map to characters, as far as the in-place save needs to know.
enum class TextForm {
  Utf8,      // UTF-8, with or without BOM
  Ascii,     // declared US-ASCII: anything else goes in as a character reference
  Utf16Le,
  Utf16Be,
  Declared,  // another ASCII-compatible encoding named in the declaration, encoded by the platform
};

struct TextEncoding {
  TextForm form = TextForm::Utf8;
  bool bom = false;       // the text starts with a byte-order mark (UTF-8 or UTF-16)
  std::string declared;   // encoding named in the XML declaration as written; empty when none
};

// Works out the form from the BOM, the first bytes and the XML declaration. Throws Error (Platform),
// prefixed by `name`, for UTF-32/UCS-4, EBCDIC and encodings whose ASCII bytes do not stand for
// ASCII characters.
TextEncoding detect_encoding(std::string_view bytes, const std::string& name);

// Case-insensitive, ignoring '-', '_' and spaces: "utf8" names the same encoding as "UTF-8".
bool same_encoding_name(std::string_view a, std::string_view b);

// Decodes one strict UTF-8 sequence (no overlong forms, no surrogates, nothing above U+10FFFF) at
// `pos`. On success advances `pos` and returns true; on failure leaves `pos` alone.
bool next_utf8(std::string_view text, std::size_t& pos, char32_t& code_point);

void append_utf8(std::string& out, char32_t code_point);

// Byte-exact in both directions for valid input; lone surrogates and odd lengths throw Error.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian, const std::string& name);
std::string utf8_to_utf16(std::string_view text, bool big_endian, const std::string& name);

}  // namespace quelvar
