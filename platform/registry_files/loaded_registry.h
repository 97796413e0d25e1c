#pragma once

#include <memory>
#include <string>

#include "platform/registry_files/registry_tree.h"

namespace quelvar {

// A registry read into memory: a file, or on Windows what the command copies of the system's.
struct LoadedRegistry {
  std::unique_ptr<RegistryTree> tree;
  // What the source turned out to be, for people: "Wine system.reg", ..., with " of a 32-bit system"
  // when it describes one.
  std::string format;

  // The key the lookup reads in the tree's view, from HKEY_LOCAL_MACHINE.
  std::string uninstall_key() const;
  // Empty on a 64-bit system; on a 32-bit one, what either view reads there.
  std::string view_note() const;
};

// Loads a registry file of any of the kinds this platform reads, recognised by its content: a Wine
// prefix's system.reg or a `reg export` file (5.00 or REGEDIT4) everywhere, and on Linux an offline
// SOFTWARE hive (through hivex; elsewhere a hive is refused, saying what to pass instead). Throws
// Error naming the path (and the line or offset) when the file cannot be read, is not valid, or is
// not the machine's registry (a user.reg, an export of another root, a user's hive), saying what to
// pass instead. Defined by platform/<os>, which reads the file with its own calls.
LoadedRegistry load_registry_file(const std::string& path, RegistryView view);

}  // namespace quelvar
