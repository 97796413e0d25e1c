// The system.reg / reg export reader: any bytes either load or fail with quelvar::Error, and the
// lookup then runs over whatever was loaded.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "lookup_after_load.h"
#include "platform/registry_files/registry_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Half the inputs keep every value, half only the lookup's, as the command loads a file.
  auto tree = std::make_unique<quelvar::RegistryTree>(
      quelvar::RegistryView::Bits64, quelvar::NameOrder::Upcased,
      (size >> 1) & 1 ? quelvar::KeptValues::Lookup : quelvar::KeptValues::Every);
  try {
    // Small chunks of many sizes, so lines and UTF-16 units are cut at every place across them; the
    // loader's own copy of what it keeps is then all the tree holds.
    quelvar::load_registry_text("fuzz.reg", bytes, *tree, 16 + size % 37);
  } catch (const quelvar::Error&) {
    return 0;
  }
  quelvar::fuzz::look_up(std::move(tree));
  return 0;
}
