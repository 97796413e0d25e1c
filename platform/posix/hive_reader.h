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
// The same with the copy of a key's many subtrees spread over at most `workers` threads (1: this one
// only), whatever the file's size; the plain form chooses from the machine's cores, and takes more than
// this one only for a file large enough to hold thousands of keys. What is loaded, and any failure, is
// the same whatever the threads.
void load_software_hive(const std::string& path, RegistryTree& tree, std::size_t workers);

}  // namespace quelvar
