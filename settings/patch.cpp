#include "settings/patch.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/error.h"
#include "settings/tag_scanner.h"
#include "base/utf.h"
#include "settings/text_encoding.h"

namespace quelvar {
namespace {

constexpr std::string_view kValueAttribute = "value";
constexpr std::size_t kMaxShownName = 64;

void append_reference(std::string& out, char32_t cp) {
  out += "&#";
  out += std::to_string(static_cast<unsigned long>(cp));
  out += ';';
}

// Escapes and encodes a checked UTF-8 value for an attribute delimited by `quote`.
class ValueWriter {
 public:
  ValueWriter(const TextEncoding& encoding, CharEncoder& encoder, const std::string& name)
      : encoding_(encoding), encoder_(encoder), name_(name) {}

  // A value written before in the same quotes comes out the same: a save that gives thousands of
  // entries one new value escapes and encodes it once, and holds its bytes once.
  std::shared_ptr<const std::string> written(std::string_view value, char quote) {
    if (last_bytes_ && quote == last_quote_ && value == last_value_) return last_bytes_;
    auto bytes = std::make_shared<std::string>();
    escape(*bytes, value, quote);
    last_quote_ = quote;
    last_value_ = value;  // the edits' values outlive the writer
    last_bytes_ = std::move(bytes);
    return last_bytes_;
  }

 private:
  void escape(std::string& out, std::string_view value, char quote) {
    std::size_t pos = 0;
    while (pos < value.size()) {
      const std::size_t begin = pos;
      char32_t cp;
      if (!next_utf8(value, pos, cp)) fail(name_ + ": internal error: unchecked value");
      switch (cp) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '\t': out += "&#9;"; continue;
        case '\n': out += "&#10;"; continue;
        case '\r': out += "&#13;"; continue;
        case '"':
          if (quote == '"') {
            out += "&quot;";
            continue;
          }
          break;
        case '\'':
          if (quote == '\'') {
            out += "&apos;";
            continue;
          }
          break;
        default:
          break;
      }
      switch (encoding_.form) {
        case TextForm::Utf8:
        case TextForm::Utf16Le:  // UTF-16 text is patched as UTF-8 and converted back
        case TextForm::Utf16Be:
          out.append(value, begin, pos - begin);
          break;
        case TextForm::Ascii:
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else {
            append_reference(out, cp);
          }
          break;
        case TextForm::Declared:
          append_declared(out, cp, quote);
          break;
      }
    }
  }

  void append_declared(std::string& out, char32_t cp, char quote) {
    const std::optional<std::string> bytes = encoder_.encode(cp, encoding_.declared);
    if (!bytes || bytes->empty()) {
      append_reference(out, cp);
      return;
    }
    // A character that does not read back as itself goes in as a reference: an ASCII character whose
    // byte stands for another one in this encoding, or another character given an ASCII byte.
    const auto first = static_cast<unsigned char>((*bytes)[0]);
    if (bytes->size() == 1 && first < 0x80 && (first != cp || !ascii_byte_reads_as_ascii(encoding_.declared, first))) {
      append_reference(out, cp);
      return;
    }
    // A multi-byte encoding must not produce bytes that end the attribute or start markup.
    const bool itself = cp < 0x80 && bytes->size() == 1 && static_cast<unsigned char>((*bytes)[0]) == cp;
    if (!itself) {
      for (char b : *bytes) {
        if (b == '<' || b == '&' || b == quote || (static_cast<unsigned char>(b) < 0x20)) {
          fail(ErrorKind::InvalidValue, name_ + ": the encoding '" + encoding_.declared +
                                          "' is not ASCII-compatible; nothing was written");
        }
      }
    }
    out += *bytes;
  }

  const TextEncoding& encoding_;
  CharEncoder& encoder_;
  const std::string& name_;
  char last_quote_ = 0;
  std::string_view last_value_;
  std::shared_ptr<const std::string> last_bytes_;
};

std::string shown(std::string_view tag_name) {
  if (tag_name.size() > kMaxShownName) return std::string(tag_name.substr(0, kMaxShownName)) + "...";
  return std::string(tag_name);
}

[[noreturn]] void disagree(const std::string& name, const ValueEdit& edit, const std::string& what) {
  fail(ErrorKind::InvalidValue, name + ": cannot save key '" + edit.key + "' (element " +
                                  std::to_string(edit.element_number) + ", <" + edit.element_name + ">): " +
                                  what +
                                  "; the file's text and its parsed document disagree (markup produced by an "
                                  "entity, or a value from a DTD default?), so nothing was written");
}

// The edits' value spans found by reading the text's start tags in order, counting them.
std::vector<Replacement> scanned_replacements(std::string_view text, const std::vector<ValueEdit>& edits,
                                              ValueWriter& writer, const std::string& name, const Passed& passed) {
  std::vector<Replacement> out;
  out.reserve(edits.size());
  TagScanner scanner(text, kValueAttribute, name);
  StartTag tag;
  std::size_t number = 0;  // element number of the tag in `tag`
  bool have_tag = false;
  for (std::size_t e = 0; e < edits.size(); ++e) {
    const ValueEdit& edit = edits[e];
    while (!have_tag || number < edit.element_number) {
      if (!scanner.next(tag)) {
        disagree(name, edit,
                 "the text has only " + std::to_string(have_tag ? number + 1 : 0) + " start tags");
      }
      number += have_tag ? 1 : 0;
      have_tag = true;
    }
    if (tag.name != edit.element_name) disagree(name, edit, "the text has <" + shown(tag.name) + "> there");
    if (!tag.has_attribute) disagree(name, edit, "that start tag in the text has no value attribute");
    // Several edits of one element: the last one wins.
    if (e + 1 < edits.size() && edits[e + 1].element_number == edit.element_number) continue;
    out.push_back({tag.value_begin, tag.value_end, writer.written(edit.value, tag.quote)});
    if (passed) passed(tag.begin);
  }
  return out;
}

// The same, reading only the edited start tags where the loaded document says they end; nullopt
// when it does not say so for every edit or a tag there is not what it should be. Whatever this
// finds is proved again by the check after patching.
std::optional<std::vector<Replacement>> direct_replacements(std::string_view text, const std::vector<ValueEdit>& edits,
                                                            ValueWriter& writer, const std::string& name,
                                                            const Passed& passed) {
  std::vector<Replacement> out;
  out.reserve(edits.size());
  std::size_t done = 0;  // end of the last tag read
  for (std::size_t e = 0; e < edits.size(); ++e) {
    const ValueEdit& edit = edits[e];
    if (e + 1 < edits.size() && edits[e + 1].element_number == edit.element_number) continue;
    if (!edit.tag_end || *edit.tag_end == 0 || *edit.tag_end > text.size()) return std::nullopt;
    // No '<' stands inside a start tag, so the last one before its end is where it begins.
    const std::size_t begin = start_of_tag_ending_at(text, *edit.tag_end);
    if (begin == std::string_view::npos || begin < done) return std::nullopt;
    StartTag tag;
    try {
      TagScanner scanner(text.substr(0, *edit.tag_end), kValueAttribute, name);
      scanner.skip_to(begin);
      if (!scanner.next(tag)) return std::nullopt;
    } catch (const Error&) {
      return std::nullopt;
    }
    if (tag.begin != begin || tag.end != *edit.tag_end || tag.name != edit.element_name || !tag.has_attribute) {
      return std::nullopt;
    }
    out.push_back({tag.value_begin, tag.value_end, writer.written(edit.value, tag.quote)});
    done = tag.end;
    if (passed) passed(begin);
  }
  return out;
}

std::vector<Replacement> replacements_in(std::string_view text, const std::vector<ValueEdit>& edits,
                                         ValueWriter& writer, const std::string& name, const Passed& passed = {}) {
  if (auto direct = direct_replacements(text, edits, writer, name, passed)) return std::move(*direct);
  return scanned_replacements(text, edits, writer, name, passed);
}

std::string joined_text(std::string_view text, const std::vector<Replacement>& replacements) {
  std::size_t size = text.size();
  for (const Replacement& r : replacements) size += r.bytes().size() - (r.end - r.begin);
  std::string out;
  out.reserve(size);
  std::size_t copied = 0;
  for (const Replacement& r : replacements) {
    out.append(text, copied, r.begin - copied);
    out += r.bytes();
    copied = r.end;
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

}  // namespace

void check_xml_value(std::string_view value, std::string_view key) {
  std::size_t pos = 0;
  std::size_t character = 0;
  while (pos < value.size()) {
    const std::size_t at = pos;
    ++character;
    char32_t cp;
    if (!next_utf8(value, pos, cp)) {
      fail(ErrorKind::InvalidValue, "The new value of key '" + std::string(key) +
                                      "' is not valid UTF-8 (byte " + std::to_string(at + 1) + ")");
    }
    const bool control = cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r';
    if (control || cp == 0xFFFE || cp == 0xFFFF) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
      fail(ErrorKind::InvalidValue, "The new value of key '" + std::string(key) + "' contains " +
                                      (control ? "the control character " : "the non-character ") + code +
                                      " (character " + std::to_string(character) +
                                      "), which an XML attribute cannot hold");
    }
  }
}

PatchedText patch_in_place(std::string_view original, std::vector<ValueEdit> edits, CharEncoder& encoder,
                           const std::string& name, const Passed& passed) {
  // Each value once: an edit whose value is the one before's passes or fails with it.
  for (std::size_t i = 0; i < edits.size(); ++i)
    if (i == 0 || edits[i].value != edits[i - 1].value) check_xml_value(edits[i].value, edits[i].key);
  const TextEncoding encoding = detect_encoding(original, name);
  if (encoding.form == TextForm::Declared && !encoder.supports(encoding.declared)) {
    fail(ErrorKind::InvalidValue, name + ": the encoding '" + encoding.declared +
                                    "' named in the XML declaration is not supported; nothing was written");
  }
  std::stable_sort(edits.begin(), edits.end(), [](const ValueEdit& a, const ValueEdit& b) {
    return a.element_number < b.element_number;
  });
  ValueWriter writer(encoding, encoder, name);
  PatchedText patched;
  if (encoding.form == TextForm::Utf16Le || encoding.form == TextForm::Utf16Be) {
    for (ValueEdit& edit : edits) edit.tag_end.reset();  // offsets in the bytes, not in the UTF-8 text
    const ByteOrder order = encoding.form == TextForm::Utf16Be ? ByteOrder::Big : ByteOrder::Little;
    const std::size_t bom = encoding.bom ? 2 : 0;
    const std::string text = utf16_bytes_to_utf8(original.substr(bom), order, name);
    const std::string patched_text = joined_text(text, replacements_in(text, edits, writer, name));
    patched.whole = std::string(original.substr(0, bom)) + utf8_to_utf16_bytes(patched_text, order, name);
    return patched;
  }
  patched.replacements = replacements_in(original, edits, writer, name, passed);
  return patched;
}

std::string patch_values(std::string_view original, std::vector<ValueEdit> edits, CharEncoder& encoder,
                         const std::string& name) {
  return joined(original, patch_in_place(original, std::move(edits), encoder, name));
}

std::vector<std::string_view> pieces_of(std::string_view original, const PatchedText& patched) {
  if (patched.whole) return {*patched.whole};
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * patched.replacements.size() + 1);
  std::size_t copied = 0;
  for (const Replacement& r : patched.replacements) {
    pieces.push_back(original.substr(copied, r.begin - copied));
    pieces.push_back(r.bytes());
    copied = r.end;
  }
  pieces.push_back(original.substr(copied));
  return pieces;
}

std::string joined(std::string_view original, const PatchedText& patched) {
  if (patched.whole) return *patched.whole;
  return joined_text(original, patched.replacements);
}

}  // namespace quelvar
