#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelvar::ca {

// The text an immediate action hands to a deferred one (CustomActionData): fields "name=value"
// joined by ';'. Names are letters, digits and '_'. In a value, '%', ';' and every control character
// are written %XX, the two hex digits of the byte; a reader takes %XX for any byte, so any character
// may be escaped and every value comes back unit for unit.
struct Field {
  std::string name;
  std::string value;
};

std::string encode_fields(const std::vector<Field>& fields);
// Throws Error on a field without '=', a bad name or a '%' not followed by two hex digits.
std::vector<Field> decode_fields(std::string_view text);

// The value of the first field named `name`; throws Error when there is none.
const std::string& field_value(const std::vector<Field>& fields, std::string_view name);

}  // namespace quelvar::ca
