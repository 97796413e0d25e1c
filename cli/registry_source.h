#pragma once

#include <string>

#include "cli/command_line.h"
#include "platform/registry_files/loaded_registry.h"

namespace quelvar::cli {

// The --registry and --view options, shared by the commands that read a registry, and the note their
// help gives on what is read. Each system says what it reads without --registry
// (registry_source_posix.cpp, registry_source_win32.cpp).
OptionDef registry_option();
OptionDef view_option();
std::string registry_note();

// What to read: on Linux the file --registry names, else $WINEPREFIX/system.reg when WINEPREFIX is set
// (as Wine would use it), else ~/.wine/system.reg; on Windows that file, else the system's registry.
// Throws UsageError when there is none to read.
std::string registry_path(const Arguments& args);
RegistryView registry_view(const Arguments& args);          // throws UsageError unless 64 or 32
RegistryView default_registry_view(const Arguments& args);  // without --view
const char* view_name(RegistryView view);                   // "64" or "32"
RegistryView other_view(RegistryView view);

// What registry_path gave, read in `view`; throws Failure with the loader's message (path, line or
// offset).
LoadedRegistry load_registry(const std::string& source, RegistryView view);

}  // namespace quelvar::cli
