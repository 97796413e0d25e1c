/*
 * Turns single code points into bytes of a named encoding by way of UTF-8 and iconv; both public
 * methods share converters opened at an encoding's first use and closed in the destructor.
 */
#include "platform/posix/iconv_encoder.h"

#include "base/utf.h"

namespace quelvar {
namespace {

const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

}  // namespace

IconvEncoder::~IconvEncoder() {
  for (auto& [name, cd] : converters_) {
    if (cd != kNone) iconv_close(cd);
  }
}

iconv_t IconvEncoder::converter(std::string_view encoding) {
  auto found = converters_.find(encoding);
  if (found == converters_.end()) {
    const std::string name(encoding);
    // A failed open is kept too, as kNone, so an unknown name is not tried again.
    found = converters_.emplace(name, iconv_open(name.c_str(), "UTF-8")).first;
  }
  return found->second;
}

bool IconvEncoder::supports(std::string_view encoding) { return converter(encoding) != kNone; }

std::optional<std::string> IconvEncoder::encode(char32_t code_point, std::string_view encoding) {
  const iconv_t cd = converter(encoding);
  if (cd == kNone) return std::nullopt;
  std::string in;
  append_utf8(in, code_point);
  char out[16];
  char* in_ptr = in.data();
  std::size_t in_left = in.size();
  char* out_ptr = out;
  std::size_t out_left = sizeof out;
  // The converter is reused, so shift state left by an earlier, failed call must be reset first.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) || in_left != 0) {
    return std::nullopt;
  }
  // Stateful encodings may need a closing shift sequence.
  if (iconv(cd, nullptr, nullptr, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
  // The length also covers any closing shift bytes written by the last call.
  return std::string(out, static_cast<std::size_t>(out_ptr - out));
}

}  // namespace quelvar
