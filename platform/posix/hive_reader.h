#pragma once

#include <string>
#include <string_view>

#include "platform/registry_files/registry_tree.h"

namespace quelvar {

// True when `bytes` start with a hive's "regf" signature.
bool looks_like_hive(std::string_view bytes);

// Reads the subtrees the tree keeps from an offline SOFTWARE hive into `tree`, mounted at
// HKEY_LOCAL_MACHINE\SOFTWARE: a real SOFTWARE hive holds hundreds of thousands of keys the lookup
// never opens. Subkeys are taken in the order the hive stores them, none merged. A damaged hive fails
// with Error "PATH: offset N: what"; a hive of another kind (a user's, SYSTEM) is refused.
void load_software_hive(const std::string& path, RegistryTree& tree);

}  // namespace quelvar
