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

}  // namespace quelvar
