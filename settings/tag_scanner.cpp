/*
 * Finds start tags in raw XML text by byte offset, without building a tree, and notes where the
 * value of one chosen attribute lies. `next` jumps to the following '<', tells the kind of markup
 * from the characters after it, and moves `pos_` past what it skipped or read. The private helpers
 * are const: they take an offset and return the one just past what they consumed, so only `next`
 * and `skip_to` move the scanner. Markup that cannot be followed ends in `fail_at`.
 */
#include "settings/tag_scanner.h"

#include <algorithm>
#include <cstring>

#include "base/error.h"

namespace quelvar {
namespace {

constexpr std::string_view kComment = "<!--";
constexpr std::string_view kCdata = "<![CDATA[";
constexpr std::string_view kDoctype = "<!DOCTYPE";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

std::size_t start_of_tag_ending_at(std::string_view text, std::size_t end) {
  end = std::min(end, text.size());
#if defined(__GLIBC__)
  // `memrchr` looks at the first `end` bytes, so `end` itself is excluded. For "<a/><b/>" and an
  // `end` of 4 the result is 0; with 5 it is 4.
  const void* lt = end ? ::memrchr(text.data(), '<', end) : nullptr;
  return lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - text.data()) : std::string_view::npos;
#else
  // `rfind` includes its start position, hence `end - 1`. With `end` at 0 that would wrap around
  // and search the whole text, which the test prevents.
  return end ? text.rfind('<', end - 1) : std::string_view::npos;
#endif
}

TagScanner::TagScanner(std::string_view text, std::string_view attribute, std::string_view name)
    : text_(text), attribute_(attribute), name_(name) {}

void TagScanner::fail_at(std::size_t pos, const char* what) const {
  const std::size_t end = std::min(pos, text_.size());
  const long line = 1 + std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(end), '\n');
  fail(ErrorKind::NotWellFormed, std::string(name_) + ": the in-place save cannot follow the markup at line " +
                                  std::to_string(line) + " (" + what + "); nothing was written");
}

// Offset just past `pattern`, searched from `from`; `start` locates the error.
std::size_t TagScanner::find_or_fail(std::string_view pattern, std::size_t from, std::size_t start,
                                     const char* what) const {
  const std::size_t at = from <= text_.size() ? text_.find(pattern, from) : std::string_view::npos;
  if (at == std::string_view::npos) fail_at(start, what);
  return at + pattern.size();
}

// `pos` is at an opening quote; returns the offset after the closing one.
std::size_t TagScanner::skip_literal(std::size_t pos) const {
  // Only the quote character that opened the literal closes it, so an apostrophe may stand between
  // double quotes.
  const std::size_t close = text_.find(text_[pos], pos + 1);
  if (close == std::string_view::npos) fail_at(pos, "unterminated quoted literal");
  return close + 1;
}

// `pos` is at "<!DOCTYPE"; quoted literals, comments and PIs may hold '>' and ']'.
std::size_t TagScanner::skip_doctype(std::size_t pos) const {
  const std::size_t n = text_.size();
  // In `<!DOCTYPE a [<!ENTITY b "]>">]>` the '[' opens the subset, the quoted "]>" is skipped as a
  // literal, the next '>' only ends the entity declaration, and the last "]>" closes the subset
  // and the DOCTYPE.
  std::size_t i = pos + kDoctype.size();
  bool in_subset = false;
  while (i < n) {
    const char c = text_[i];
    if (is_quote(c)) {
      i = skip_literal(i);
    } else if (in_subset && text_.compare(i, kComment.size(), kComment) == 0) {
      // Comments are skipped whole, since an apostrophe in their prose would otherwise open a
      // literal and swallow the text up to the next one.
      i = find_or_fail("-->", i + kComment.size(), i, "unterminated comment in the DOCTYPE");
    } else if (in_subset && text_.compare(i, 2, "<?") == 0) {
      i = find_or_fail("?>", i + 2, i, "unterminated processing instruction in the DOCTYPE");
    } else if (!in_subset && c == '[') {
      in_subset = true;
      ++i;
    } else if (in_subset && c == ']') {
      in_subset = false;
      ++i;
    } else if (!in_subset && c == '>') {
      return i + 1;
    } else {
      ++i;
    }
  }
  fail_at(pos, "unterminated DOCTYPE");
}

std::size_t TagScanner::read_start_tag(std::size_t pos, StartTag& tag) const {
  const std::size_t n = text_.size();
  std::size_t i = pos + 1;
  const std::size_t name_begin = i;
  while (i < n && !is_space(text_[i]) && text_[i] != '/' && text_[i] != '>') {
    if (text_[i] == '<' || text_[i] == '=' || is_quote(text_[i])) fail_at(pos, "unexpected character in a tag name");
    ++i;
  }
  if (i == name_begin) fail_at(pos, "empty tag name");
  // Callers may pass the same `tag` again, so the values of the previous tag must go before
  // `has_attribute` is tested below.
  tag = StartTag{};
  tag.begin = pos;
  tag.name = text_.substr(name_begin, i - name_begin);
  while (true) {
    while (i < n && is_space(text_[i])) ++i;
    if (i >= n) fail_at(pos, "unterminated start tag");
    if (text_[i] == '>') return i + 1;
    if (text_[i] == '/') {
      if (i + 1 < n && text_[i + 1] == '>') return i + 2;
      fail_at(pos, "'/' not followed by '>' in a start tag");
    }
    const std::size_t attribute_begin = i;
    while (i < n && !is_space(text_[i]) && text_[i] != '=' && text_[i] != '/' && text_[i] != '>') {
      if (text_[i] == '<' || is_quote(text_[i])) fail_at(pos, "unexpected character in an attribute name");
      ++i;
    }
    const std::string_view attribute = text_.substr(attribute_begin, i - attribute_begin);
    // Only an '=' can lead here with an empty name, as in `<a ="x">`; spaces, '/' and '>' were
    // dealt with above.
    if (attribute.empty()) fail_at(pos, "attribute without a name");
    while (i < n && is_space(text_[i])) ++i;
    if (i >= n || text_[i] != '=') fail_at(pos, "attribute without '='");
    ++i;
    while (i < n && is_space(text_[i])) ++i;
    if (i >= n || !is_quote(text_[i])) fail_at(pos, "attribute value without quotes");
    // Searching for the quote alone lets '>' and '/' stand inside a value without ending the tag.
    const std::size_t close = text_.find(text_[i], i + 1);
    if (close == std::string_view::npos) fail_at(pos, "unterminated attribute value");
    // For `<add value="x"/>` at offset 0, `value_begin` is 12 and `value_end` 13. An empty value
    // makes the two equal. A second match is refused because one tag can hold only one span.
    if (attribute == attribute_) {
      if (tag.has_attribute) fail_at(pos, "repeated attribute");
      tag.has_attribute = true;
      tag.quote = text_[i];
      tag.value_begin = i + 1;
      tag.value_end = close;
    }
    i = close + 1;
  }
}

bool TagScanner::next(StartTag& tag) {
  const std::size_t n = text_.size();
  while (true) {
    // `skip_to` accepts any offset, so one beyond the text counts as the end here.
    const std::size_t lt = pos_ < n ? text_.find('<', pos_) : std::string_view::npos;
    if (lt == std::string_view::npos) {
      pos_ = n;
      return false;
    }
    if (lt + 1 >= n) fail_at(lt, "'<' at the end of the text");
    const char c = text_[lt + 1];
    if (c == '?') {
      pos_ = find_or_fail("?>", lt + 2, lt, "unterminated processing instruction");
    } else if (c == '/') {
      pos_ = find_or_fail(">", lt + 2, lt, "unterminated end tag");
    } else if (c == '!') {
      if (text_.compare(lt, kComment.size(), kComment) == 0) {
        // The search starts after the four opening characters, so the dashes of `<!-->` are not
        // taken for the closing ones.
        pos_ = find_or_fail("-->", lt + kComment.size(), lt, "unterminated comment");
      } else if (text_.compare(lt, kCdata.size(), kCdata) == 0) {
        pos_ = find_or_fail("]]>", lt + kCdata.size(), lt, "unterminated CDATA section");
      } else if (text_.compare(lt, kDoctype.size(), kDoctype) == 0) {
        pos_ = skip_doctype(lt);
      } else {
        fail_at(lt, "unknown '<!' markup");
      }
    } else {
      pos_ = read_start_tag(lt, tag);
      // `read_start_tag` leaves `end` unset; it is filled here from the offset it returned.
      tag.end = pos_;
      return true;
    }
  }
}

}  // namespace quelvar
