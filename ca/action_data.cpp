/*
 * Turns a list of named values into one line of text and back. Encoding refuses a bad name and
 * escapes the bytes that would break the line up; decoding splits at ';', then at the first '=',
 * and undoes the escapes. Both directions share one name check and report bad input as a usage
 * error. The list keeps its order and may repeat a name, and lookup takes the first match.
 */
#include "ca/action_data.h"

#include <algorithm>

#include "base/error.h"

namespace quelvar::ca {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// `field` counts from 0: callers pass fields.size(), the number already decoded, and the message
// adds 1.
[[noreturn]] void malformed(std::size_t field, const std::string& why) {
  fail(ErrorKind::Usage, "the custom action data is malformed: field " + std::to_string(field + 1) + " " + why);
}

}  // namespace

std::string encode_fields(const std::vector<Field>& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const Field& field : fields) {
    if (!valid_name(field.name)) fail(ErrorKind::Usage, "not a field name: " + field.name);
    if (!text.empty()) text += ';';
    text += field.name;
    text += '=';
    // Unsigned, because a negative char would pass the test c < 0x20 and then index kHex out of
    // range. ';' is 0x3B and becomes %3B.
    for (unsigned char c : field.value) {
      if (c == '%' || c == ';' || c < 0x20 || c == 0x7F) {
        text += '%';
        text += kHex[c >> 4];
        text += kHex[c & 0xF];
      } else {
        text += static_cast<char>(c);
      }
    }
  }
  return text;
}

std::vector<Field> decode_fields(std::string_view text) {
  std::vector<Field> fields;
  if (text.empty()) return fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) malformed(fields.size(), "has no '='");
    Field field{std::string(part.substr(0, equals)), {}};
    if (!valid_name(field.name)) malformed(fields.size(), "has no valid name");
    const std::string_view value = part.substr(equals + 1);
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] != '%') {
        field.value += value[i];
        continue;
      }
      // Both digits must lie inside the value: in "%4", i + 2 is 2, not below the size 2, so high
      // is -1 and value[i + 2] is not read.
      const int high = i + 2 < value.size() ? hex_digit(value[i + 1]) : -1;
      const int low = high >= 0 ? hex_digit(value[i + 2]) : -1;
      if (low < 0) malformed(fields.size(), "(" + field.name + ") has a '%' without two hex digits");
      field.value += static_cast<char>(high * 16 + low);
      i += 2;
    }
    fields.push_back(std::move(field));
    if (end == text.size()) break;
    start = end + 1;
  }
  return fields;
}

// The reference points into `fields`, which must outlive it unchanged.
const std::string& field_value(const std::vector<Field>& fields, std::string_view name) {
  for (const Field& field : fields) {
    if (field.name == name) return field.value;
  }
  fail(ErrorKind::Usage, "the custom action data has no field " + std::string(name));
}

}  // namespace quelvar::ca
