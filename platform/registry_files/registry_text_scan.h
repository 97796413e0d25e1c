#pragma once

#include <cstddef>

namespace quelvar::registry_text {

// The scans of every line and every quoted text, sixteen bytes at a time where the machine can.
// Positions are indexes in the text's own units; each returns `e` when nothing is found.

// The first position from i whose UTF-16LE unit is `a` or `b`.
std::size_t find_unit16(const char* p, std::size_t i, std::size_t e, char16_t a, char16_t b);

// The first position from i whose byte is `a` or `b`.
std::size_t find_byte(const char* p, std::size_t i, std::size_t e, char a, char b);

// The '\n' that ends the line of bytes from i; `nul` and `high` are set when the line holds a NUL or
// a byte above 0x7F.
std::size_t find_line_end(const char* p, std::size_t i, std::size_t e, bool& nul, bool& high);

}  // namespace quelvar::registry_text
