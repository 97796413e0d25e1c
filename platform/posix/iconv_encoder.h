/*
 * Declares a CharEncoder over iconv whose calls, even supports(), may add to its converter cache.
 */
#pragma once

#include <iconv.h>

#include <map>
#include <string>

#include "settings/char_encoder.h"

namespace quelvar {

class IconvEncoder final : public CharEncoder {
 public:
  ~IconvEncoder() override;
  bool supports(std::string_view encoding) override;
  std::optional<std::string> encode(char32_t code_point, std::string_view encoding) override;

 private:
  iconv_t converter(std::string_view encoding);
  // Transparent comparison lets a string_view be looked up without a temporary string.
  std::map<std::string, iconv_t, std::less<>> converters_;
};

}  // namespace quelvar
