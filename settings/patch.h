#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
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
  // UTF-8, already checked with check_xml_value. A view: a save gives thousands of entries one value,
  // which stays where the caller holds it for as long as the patch and its check run.
  std::string_view value;
  // Where the loaded document says the element's start tag ends, when it knows: the patch then reads
  // that tag directly instead of scanning the text up to it. Only the document's own figure belongs
  // here; one that lands on another tag of the same name (say, inside a comment) makes the patch edit
  // that tag, which the check after patching then refuses.
  std::optional<std::size_t> tag_end = std::nullopt;
};

// New bytes in place of the bytes [begin, end) of the original text. The replacements of one new
// value in the same quotes share its bytes.
struct Replacement {
  std::size_t begin;
  std::size_t end;
  std::shared_ptr<const std::string> written;
  std::string_view bytes() const { return *written; }
};

// A patch, either as replacements of value spans in the original (in text order, not overlapping),
// or, for UTF-16 text, which is patched as UTF-8 and converted back, as the whole new text.
struct PatchedText {
  std::vector<Replacement> replacements;
  std::optional<std::string> whole;
};

// Told, as a patch or its check reads the original text in order, the offset before which it reads
// nothing more for now (see FileText::passed).
using Passed = std::function<void(std::size_t)>;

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

// The same patch without a copy of the text: replacements in `original` unless the text is UTF-16.
PatchedText patch_in_place(std::string_view original, std::vector<ValueEdit> edits, CharEncoder& encoder,
                           const std::string& name, const Passed& passed = {});

// The patched text as consecutive pieces, viewing `original` and `patched`, which must outlive them.
std::vector<std::string_view> pieces_of(std::string_view original, const PatchedText& patched);
std::string joined(std::string_view original, const PatchedText& patched);

}  // namespace quelvar
