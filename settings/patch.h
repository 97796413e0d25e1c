#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "settings/char_encoder.h"

namespace quelvar {

// One new `value` attribute: the element is named by its position among the start tags of the text.
struct ValueEdit {
  std::size_t element_number;
  std::string element_name;  // qualified tag name the element must have, as a cross-check
  std::string key;           // for messages only
  std::string value;         // UTF-8, already checked with check_xml_value
};

// Throws Error (Platform) when `value` is not something an XML 1.0 attribute can carry: invalid
// UTF-8, a control character other than tab, LF and CR, U+FFFE or U+FFFF. The message names `key`
// and never the value.
void check_xml_value(std::string_view value, std::string_view key);

// `original` with the `value` attribute of each edited element replaced and nothing else changed.
// The new value is escaped for its quote character and written in the file's own encoding (BOM,
// UTF-16 LE/BE, UTF-8 or a declared ASCII-compatible encoding through `encoder`), with decimal
// character references for what the encoding cannot hold. Throws Error when the text's start tags do
// not agree with the edits (missing tag, other name, no `value` attribute). `name` prefixes messages.
std::string patch_values(std::string_view original, std::vector<ValueEdit> edits, CharEncoder& encoder,
                         const std::string& name);

}  // namespace quelvar
