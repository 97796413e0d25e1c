#pragma once

#include <string>

#include "cli/command_line.h"
#include "platform/posix/registry_file.h"

namespace quelvar::cli {

// The --registry and --view options, shared by the commands that read a registry.
OptionDef registry_option();
OptionDef view_option();

// The file --registry names, else $WINEPREFIX/system.reg when WINEPREFIX is set (as Wine would use
// it), else ~/.wine/system.reg. Throws UsageError when there is none to read.
std::string registry_path(const Arguments& args);
RegistryView registry_view(const Arguments& args);  // throws UsageError unless 64 or 32
const char* view_name(RegistryView view);           // "64" or "32"
RegistryView other_view(RegistryView view);

// The file read in `view`; throws Failure with the loader's message (path, line or offset).
LoadedRegistry load_registry(const std::string& path, RegistryView view);

}  // namespace quelvar::cli
