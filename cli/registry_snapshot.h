#pragma once

#include "platform/registry_files/loaded_registry.h"

namespace quelvar::win32 {

// The system's registry as the command reads it: the Uninstall key of `view` (KEY_WOW64_32KEY or
// KEY_WOW64_64KEY) with its subkeys in the order the registry enumerates them and each subkey's
// values, copied now into a tree, so the lookup, its explanation and the listing all read the same
// entries. On a 32-bit system, which has one view, both views read it. Throws Error when the
// registry refuses the key for another reason than its absence.
LoadedRegistry snapshot_system_registry(RegistryView view);

}  // namespace quelvar::win32
