#include "platform/posix/registry_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "component/error.h"
#include "platform/posix/hive_reader.h"
#include "platform/posix/registry_text.h"

namespace quelvar {

namespace {

std::string read_whole_file(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) fail(Error::Kind::Platform, path + ": is a folder, not a registry file");
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(Error::Kind::Platform, path + ": cannot open (" + std::strerror(errno ? errno : ENOENT) + ")");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) fail(Error::Kind::Platform, path + ": read error");
  return std::move(bytes).str();
}

const char* format_name(RegistryTextFormat format) {
  switch (format) {
    case RegistryTextFormat::WineSystemReg: return "Wine system.reg";
    case RegistryTextFormat::RegExport5: return "reg export 5.00";
    case RegistryTextFormat::Regedit4: return "REGEDIT4";
  }
  return "registry text";
}

}  // namespace

LoadedRegistry load_registry_file(const std::string& path, RegistryView view) {
  const std::string bytes = read_whole_file(path);
  LoadedRegistry loaded{std::make_shared<RegistryTree>(view), {}};
  if (looks_like_hive(bytes)) {
    load_software_hive(path, bytes, *loaded.tree);
    loaded.format = "SOFTWARE hive";
  } else {
    loaded.format = format_name(load_registry_text(path, bytes, *loaded.tree));
  }
  return loaded;
}

}  // namespace quelvar
