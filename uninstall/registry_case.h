#pragma once

#include <string>
#include <string_view>

namespace quelvar {

// The registry's case-insensitive comparison: both sides upper-cased unit by unit.
char16_t registry_upcase(char16_t unit);
std::u16string registry_upcased(std::u16string_view text);

}  // namespace quelvar
