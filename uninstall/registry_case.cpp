#include "uninstall/registry_case.h"

namespace quelvar {

// Simple one-to-one upper-casing of the scripts product names are written in (Latin, Greek,
// Cyrillic, Armenian, full-width Latin). Characters without a single upper-case unit stay as they are.
char16_t registry_upcase(char16_t c) {
  auto pair_even = [](char16_t u) { return static_cast<char16_t>((u & 1) ? u - 1 : u); };  // upper is even
  auto pair_odd = [](char16_t u) { return static_cast<char16_t>((u & 1) ? u : u - 1); };   // upper is odd
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c == 0xB5) return 0x39C;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x12F) return pair_even(c);
  if (c >= 0x132 && c <= 0x137) return pair_even(c);
  if (c >= 0x139 && c <= 0x148) return pair_odd(c);
  if (c >= 0x14A && c <= 0x177) return pair_even(c);
  if (c >= 0x179 && c <= 0x17E) return pair_odd(c);
  if (c == 0x17F) return u'S';
  if (c >= 0x1CD && c <= 0x1DC) return pair_odd(c);
  if (c >= 0x1DE && c <= 0x1EF) return pair_even(c);
  if (c >= 0x1F8 && c <= 0x21F) return pair_even(c);
  if (c >= 0x222 && c <= 0x233) return pair_even(c);
  if (c >= 0x3AC && c <= 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return static_cast<char16_t>(c - 37);
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return static_cast<char16_t>(c - 32);
  if (c == 0x3C2) return 0x3A3;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return static_cast<char16_t>(c - 63);
  if (c >= 0x3D8 && c <= 0x3EF) return pair_even(c);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  if (c >= 0x460 && c <= 0x481) return pair_even(c);
  if (c >= 0x48A && c <= 0x4BF) return pair_even(c);
  if (c >= 0x4C1 && c <= 0x4CE) return pair_odd(c);
  if (c == 0x4CF) return 0x4C0;
  if (c >= 0x4D0 && c <= 0x52F) return pair_even(c);
  if (c >= 0x561 && c <= 0x586) return static_cast<char16_t>(c - 48);
  if (c >= 0x1E00 && c <= 0x1E95) return pair_even(c);
  if (c >= 0x1EA0 && c <= 0x1EFF) return pair_even(c);
  if (c >= 0x24D0 && c <= 0x24E9) return static_cast<char16_t>(c - 26);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 32);
  return c;
}

std::u16string registry_upcased(std::u16string_view text) {
  std::u16string out(text);
  for (auto& u : out) u = registry_upcase(u);
  return out;
}

}  // namespace quelvar
