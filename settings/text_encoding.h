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

// Whether the byte `b` (below 0x80) of text in the declared encoding reads back as the ASCII character
// of the same value. Not so in the Shift_JIS family (and its 7-bit base), where 0x5C is the yen sign
// and 0x7E the overline, or in Johab, where 0x5C is the won sign; other readers of those files (the
// Windows code page, say) take the same bytes as ASCII, so such a character is safe only as a
// character reference.
bool ascii_byte_reads_as_ascii(std::string_view declared, unsigned char b);

}  // namespace quelvar
