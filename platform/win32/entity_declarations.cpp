#include "platform/win32/entity_declarations.h"

#include <algorithm>

#include "base/utf.h"

namespace quelvar::win32 {
namespace {

constexpr std::string_view kComment = "<!--";
constexpr std::string_view kCdata = "<![CDATA[";
constexpr std::string_view kDoctype = "<!DOCTYPE";
constexpr std::string_view kEntity = "<!ENTITY";
constexpr std::size_t kMaxNesting = 64;  // deeper than any parser lets references nest

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

// Offset just past `pattern` at or after `pos`; the end of the text when it is not there.
std::size_t past(std::string_view text, std::string_view pattern, std::size_t pos) {
  const std::size_t at = pos <= text.size() ? text.find(pattern, pos) : std::string_view::npos;
  return at == std::string_view::npos ? text.size() : at + pattern.size();
}

// Offset just past the '>' that closes the markup starting at `pos`; quoted literals may hold '>'.
std::size_t past_markup(std::string_view text, std::size_t pos) {
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    if (is_quote(text[i])) {
      i = text.find(text[i], i + 1);
      if (i == std::string_view::npos) return text.size();
    } else if (text[i] == '>') {
      return i + 1;
    }
  }
  return text.size();
}

// An entity's literal value as a parser keeps it: character references decoded, entity references
// left for where the entity is used.
std::string decode_character_references(std::string_view value) {
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value.compare(i, 2, "&#") == 0) {
      const bool hex = i + 2 < value.size() && value[i + 2] == 'x';
      std::size_t j = i + (hex ? 3 : 2);
      char32_t code_point = 0;
      const std::size_t digits_begin = j;
      for (; j < value.size() && j - digits_begin < 8; ++j) {
        const char c = value[j];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) break;
        code_point = code_point * (hex ? 16 : 10) + static_cast<char32_t>(digit);
      }
      if (j > digits_begin && j < value.size() && value[j] == ';' && code_point <= 0x10FFFF) {
        append_utf8(out, code_point);
        i = j + 1;
        continue;
      }
    }
    out += value[i++];
  }
  return out;
}

bool is_predefined(std::string_view name) {
  return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

}  // namespace

EntityDeclarations::EntityDeclarations(std::string_view text) {
  // The document type comes before the root element, after the declaration, comments and PIs.
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) return;
    if (text.compare(lt, kComment.size(), kComment) == 0) {
      pos = past(text, "-->", lt + kComment.size());
    } else if (text.compare(lt, 2, "<?") == 0) {
      pos = past(text, "?>", lt + 2);
    } else if (text.compare(lt, kDoctype.size(), kDoctype) == 0) {
      pos = lt + kDoctype.size();
      break;
    } else {
      return;  // the root element: there is no document type
    }
  }
  // Its name and external identifier, then the internal subset if there is one.
  while (pos < text.size()) {
    const char c = text[pos];
    if (is_quote(c)) {
      pos = text.find(c, pos + 1);
      if (pos == std::string_view::npos) return;
      ++pos;
    } else if (c == '[') {
      ++pos;
      read_subset(text.substr(pos));
      return;
    } else if (c == '>') {
      return;
    } else {
      ++pos;
    }
  }
}

void EntityDeclarations::read_subset(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == ']') return;
    if (c == '%') {
      // A parameter entity's declarations are not expanded here, so any entity may be declared
      // through one, and before the declaration read here: nothing can be told for sure.
      complete_ = false;
      pos = past(text, ";", pos);
    } else if (text.compare(pos, kComment.size(), kComment) == 0) {
      pos = past(text, "-->", pos + kComment.size());
    } else if (text.compare(pos, 2, "<?") == 0) {
      pos = past(text, "?>", pos + 2);
    } else if (text.compare(pos, kEntity.size(), kEntity) == 0) {
      read_declaration(text, pos);
    } else if (c == '<') {
      pos = past_markup(text, pos);
    } else {
      ++pos;
    }
  }
}

// `pos` is at "<!ENTITY"; leaves it past the declaration.
void EntityDeclarations::read_declaration(std::string_view text, std::size_t& pos) {
  const std::size_t n = text.size();
  std::size_t i = pos + kEntity.size();
  pos = past_markup(text, pos);
  while (i < n && is_space(text[i])) ++i;
  if (i < n && text[i] == '%') return;  // a parameter entity: it holds declarations, not content
  const std::size_t name_begin = i;
  while (i < n && !is_space(text[i]) && !is_quote(text[i]) && text[i] != '>') ++i;
  const std::string_view name = text.substr(name_begin, i - name_begin);
  while (i < n && is_space(text[i])) ++i;
  std::string replacement;  // an external entity (SYSTEM or PUBLIC) is never fetched: it brings nothing
  if (i < n && is_quote(text[i])) {
    const std::size_t close = text.find(text[i], i + 1);
    if (close == std::string_view::npos) {
      complete_ = false;
      return;
    }
    replacement = decode_character_references(text.substr(i + 1, close - i - 1));
  }
  replacements_.emplace(std::string(name), std::move(replacement));  // the first declaration binds
}

std::optional<std::vector<std::string>> EntityDeclarations::elements_of(std::string_view entity) {
  return elements_of(entity, 0);
}

std::optional<std::vector<std::string>> EntityDeclarations::elements_of(std::string_view entity, std::size_t depth) {
  if (!complete_ || depth > kMaxNesting) return std::nullopt;
  if (const auto done = elements_.find(entity); done != elements_.end()) {
    if (!done->second.known) return std::vector<std::string>{};
    return done->second.names;
  }
  const auto declared = replacements_.find(entity);
  if (declared == replacements_.end()) return std::nullopt;
  Elements& slot = elements_[std::string(entity)];  // map nodes stay put while others are added

  // The replacement text read as content: start tags name elements, references bring more.
  const std::string_view text = declared->second;
  std::vector<std::string> names;
  bool known = true;
  const auto add = [&names](std::string_view name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      if (text.compare(i, kComment.size(), kComment) == 0) {
        i = past(text, "-->", i + kComment.size());
      } else if (text.compare(i, kCdata.size(), kCdata) == 0) {
        i = past(text, "]]>", i + kCdata.size());
      } else if (text.compare(i, 2, "<?") == 0) {
        i = past(text, "?>", i + 2);
      } else if (i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '!')) {
        i = past_markup(text, i);
      } else {
        std::size_t end = i + 1;
        while (end < text.size() && !is_space(text[end]) && text[end] != '/' && text[end] != '>') ++end;
        add(text.substr(i + 1, end - i - 1));
        i = past_markup(text, i);
      }
    } else if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '#') {
      const std::size_t semicolon = text.find(';', i + 1);
      if (semicolon == std::string_view::npos) break;
      const std::string_view inner = text.substr(i + 1, semicolon - i - 1);
      if (!is_predefined(inner)) {
        const auto brought = elements_of(inner, depth + 1);
        if (!brought) {
          known = false;
        } else {
          for (const std::string& name : *brought) add(name);
        }
      }
      i = semicolon + 1;
    } else {
      ++i;
    }
  }
  slot.known = true;
  if (known) slot.names = std::move(names);
  return slot.names;
}

}  // namespace quelvar::win32
