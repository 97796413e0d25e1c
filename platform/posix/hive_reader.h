#pragma once

#include <string>
#include <string_view>

#include "platform/posix/registry_tree.h"

namespace quelvar {

// True when `bytes` start with a hive's "regf" signature.
bool looks_like_hive(std::string_view bytes);

// Reads the uninstall keys of both views from an offline SOFTWARE hive into `tree`, mounted at
// HKEY_LOCAL_MACHINE\SOFTWARE. Only those subtrees are copied: a real SOFTWARE hive holds hundreds
// of thousands of keys the lookup never opens. A damaged hive fails with Error "PATH: offset N: what".
void load_software_hive(const std::string& path, RegistryTree& tree);

}  // namespace quelvar
