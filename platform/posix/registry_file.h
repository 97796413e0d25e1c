#pragma once

#include <memory>
#include <string>

#include "platform/posix/registry_tree.h"

namespace quelvar {

struct LoadedRegistry {
  std::shared_ptr<RegistryTree> tree;
  std::string format;  // what the file turned out to be, for people: "Wine system.reg", ...
};

// Loads a registry file of any of the kinds this platform reads, recognised by its content: a Wine
// prefix's system.reg, a `reg export` file (5.00 or REGEDIT4), or an offline SOFTWARE hive. Throws
// Error naming the path (and the line or offset) when the file cannot be read or is not valid.
LoadedRegistry load_registry_file(const std::string& path, RegistryView view);

}  // namespace quelvar
