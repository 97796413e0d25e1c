// The hive reader: any bytes either load or fail with quelvar::Error. hivex reads from a path, so
// each input is written to a file of this process's own first.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "lookup_after_load.h"
#include "platform/posix/hive_reader.h"

namespace {

const std::string& scratch_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/quelvar-hive-fuzz-" + std::to_string(::getpid());
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(scratch_path(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Half the inputs keep every value, half only the lookup's, as the command loads a file.
  auto tree = std::make_unique<quelvar::RegistryTree>(
      quelvar::RegistryView::Bits64, quelvar::NameOrder::Upcased,
      (size >> 1) & 1 ? quelvar::KeptValues::Lookup : quelvar::KeptValues::Every);
  try {
    quelvar::load_software_hive(scratch_path(), *tree);
  } catch (const quelvar::Error&) {
    return 0;
  }
  quelvar::fuzz::look_up(std::move(tree));
  return 0;
}
