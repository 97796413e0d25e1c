#pragma once

#include <string>
#include <string_view>

namespace quelvar {

// The registry's own case table (registry_case_pairs.inc): names are equal when they are equal unit
// by unit after registry_upcase. Only units that form a pair both ways are folded, so the registry
// keeps apart what Unicode alone would merge (µ and Μ, ſ and S, ς and Σ).
// ASCII, which nearly all names are written in, is folded inline; the rest through the table.
char16_t registry_upcase_table(char16_t unit);
inline char16_t registry_upcase(char16_t unit) {
  if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 32) : unit;
  return registry_upcase_table(unit);
}
// The other way through the same pairs: Wine orders a key's subkeys by the lower-cased name.
char16_t registry_downcase_table(char16_t unit);
inline char16_t registry_downcase(char16_t unit) {
  if (unit < 0x80) return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 32) : unit;
  return registry_downcase_table(unit);
}
std::u16string registry_upcased(std::u16string_view text);

// How a registry orders a key's subkeys: Windows by the upper-cased names, Wine's server by the
// lower-cased ones; a hive as it stores them. The two differ where a name holds one of [ \ ] ^ _ `
// against a letter.
enum class NameOrder { Upcased, Downcased, Stored };

// Negative, zero or positive as `a` sorts before, with or after `b`, unit by unit, a name before the
// longer names it begins; Stored compares as Upcased.
int compare_registry_names(std::u16string_view a, std::u16string_view b, NameOrder order);

}  // namespace quelvar
