#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quelvar {

// One start tag (or empty-element tag) of the text. Views point into the scanned text.
struct StartTag {
  std::size_t begin = 0;  // offset of '<'
  std::string_view name;
  bool has_attribute = false;  // the attribute the scanner looks for is present
  std::size_t value_begin = 0;  // first byte of its value, after the opening quote
  std::size_t value_end = 0;    // offset of the closing quote
  char quote = '"';
  std::size_t end = 0;  // offset just past the tag's '>'
};

// Where the start tag that ends just before `end` begins: the last '<' before `end`, since no '<'
// stands inside a start tag; npos when there is none. A value of thousands of bytes lies in between,
// so the search goes backwards many bytes at a time rather than one.
std::size_t start_of_tag_ending_at(std::string_view text, std::size_t end);

// Walks the start tags of an XML text in document order, skipping comments, CDATA sections,
// processing instructions (the XML declaration among them), end tags and the DOCTYPE with its
// internal subset. The text is UTF-8 or another ASCII-compatible encoding. Every read is bounds-checked;
// markup it cannot follow throws Error (Platform), prefixed by `name`. Linear in the text's length and
// allocation-free per tag.
class TagScanner {
 public:
  TagScanner(std::string_view text, std::string_view attribute, std::string_view name);

  // Fills `tag` with the next start tag; false when the text has no more.
  bool next(StartTag& tag);
  // Continues from `pos`, which the caller knows to be outside any markup or at a tag's '<'.
  void skip_to(std::size_t pos) { pos_ = pos; }

 private:
  [[noreturn]] void fail_at(std::size_t pos, const char* what) const;
  std::size_t find_or_fail(std::string_view pattern, std::size_t from, std::size_t start, const char* what) const;
  std::size_t skip_literal(std::size_t pos) const;
  std::size_t skip_doctype(std::size_t pos) const;
  std::size_t read_start_tag(std::size_t pos, StartTag& tag) const;

  std::string_view text_;
  std::string_view attribute_;
  std::string_view name_;
  std::size_t pos_ = 0;
};

}  // namespace quelvar
