#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/char_encoder.h"

namespace quelvar::win32 {

// Declared 8-bit and multi-byte encodings through the system's code pages. A character is only
// written when it reads back as itself: no best-fit substitutes, no default character.
class CodePageEncoder final : public CharEncoder {
 public:
  bool supports(std::string_view encoding) override;
  std::optional<std::string> encode(char32_t code_point, std::string_view encoding) override;

  // The code page an XML encoding name stands for, or 0 when there is none on this system.
  static unsigned code_page_of(std::string_view encoding);
};

}  // namespace quelvar::win32
