#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelvar {

// UTF-16 as the registry holds it to the core's UTF-8 and back. Registry names may hold unpaired
// surrogates; they are carried as three-byte sequences so a name read from the registry converts back
// to exactly the units it came from.
std::string utf16_to_utf8(std::u16string_view text);

// nullopt when `text` is not UTF-8 (unpaired surrogates in the form above are accepted).
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// Little-endian bytes to units; an odd last byte is dropped.
std::u16string utf16le_to_units(std::string_view bytes);
// utf16_to_utf8(utf16le_to_units(bytes)) without the units in between.
std::string utf16le_to_utf8(std::string_view bytes);
std::string units_to_utf16le(std::u16string_view text);

// The registry's case-insensitive comparison: both sides upper-cased unit by unit.
char16_t registry_upcase(char16_t unit);
std::u16string registry_upcased(std::u16string_view text);

}  // namespace quelvar
