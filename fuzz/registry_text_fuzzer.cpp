// The system.reg / reg export reader: any bytes either load or fail with quelvar::Error, and the
// lookup then runs over whatever was loaded. The same bytes read by several threads, a region each,
// load the same tree or fail with the same message.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "lookup_after_load.h"
#include "platform/registry_files/registry_text.h"

namespace {

// Every key below `node` with its values, in enumeration order.
void dump(const quelvar::RegistryNode& node, std::string& out) {
  out.append(reinterpret_cast<const char*>(node.name().data()), 2 * node.name().size()).push_back('\n');
  for (const quelvar::RegistryValue& v : node.values()) {
    out.append(reinterpret_cast<const char*>(v.name.data()), 2 * v.name.size());
    out += " " + std::to_string(v.type) + " " + std::to_string(v.data.size()) + " " + v.data + "\n";
  }
  for (std::size_t i = 0; i < node.child_count(); ++i) dump(node.child_at(i), out);
  out += "end\n";
}

std::string outcome(const quelvar::RegistryTree& tree) {
  std::string out = tree.is_32_bit_system() ? "32-bit\n" : "";
  dump(tree.local_machine(), out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Half the inputs keep every value, half only the lookup's, as the command loads a file.
  const auto values = (size >> 1) & 1 ? quelvar::KeptValues::Lookup : quelvar::KeptValues::Every;
  auto tree = std::make_unique<quelvar::RegistryTree>(quelvar::RegistryView::Bits64, quelvar::NameOrder::Upcased, values);
  // Small chunks of many sizes, so lines and UTF-16 units are cut at every place across them; the
  // loader's own copy of what it keeps is then all the tree holds.
  const std::size_t chunk = 16 + size % 37;
  std::string one;
  try {
    quelvar::load_registry_text("fuzz.reg", bytes, *tree, chunk);
    one = outcome(*tree);
  } catch (const quelvar::Error& e) {
    one = std::string("error ") + e.what();
    tree.reset();
  }
  // Regions of a few bytes to a few hundred, so that their borders fall everywhere.
  const quelvar::ReadBytesAt read = [bytes](std::uint64_t offset, char* out, std::size_t n) -> std::size_t {
    if (offset >= bytes.size()) return 0;
    n = std::min<std::size_t>(n, bytes.size() - offset);
    std::memcpy(out, bytes.data() + offset, n);
    return n;
  };
  quelvar::RegistryTree split(quelvar::RegistryView::Bits64, quelvar::NameOrder::Upcased, values);
  std::string several;
  try {
    quelvar::load_registry_text("fuzz.reg", read, size, 2 + size % 5, split, chunk);
    several = outcome(split);
  } catch (const quelvar::Error& e) {
    several = std::string("error ") + e.what();
  }
  if (several != one) __builtin_trap();
  if (tree) quelvar::fuzz::look_up(std::move(tree));
  return 0;
}
