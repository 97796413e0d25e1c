#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelvar {

// Encodes single characters into a file's declared 8-bit (or other ASCII-compatible) encoding.
// UTF-8 and UTF-16 are handled by the core itself.
class CharEncoder {
 public:
  virtual ~CharEncoder() = default;
  // True when the platform knows `encoding` (a name as declared in an XML declaration).
  virtual bool supports(std::string_view encoding) = 0;
  // The bytes of `code_point` in `encoding`, or nullopt when the encoding has none for it.
  virtual std::optional<std::string> encode(char32_t code_point, std::string_view encoding) = 0;
};

}  // namespace quelvar
