#pragma once

#include <memory>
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

// What registry_path gave, read in `view`; throws the loader's Error (path, line or offset, kind).
LoadedRegistry load_registry(const std::string& source, RegistryView view);

// The registry a command reads, read once: the view asked for, and the other view for a hint.
struct CommandRegistry {
  std::string source;
  RegistryView view = RegistryView::Bits64;
  // What the loaded source says of itself, for --explain.
  std::string format;
  std::string uninstall_key;
  std::string view_note;
  std::unique_ptr<Registry> chosen;
  // A file's other view reads the same tree; the system's is copied only when a lookup asks.
  std::unique_ptr<Registry> other;
};

CommandRegistry read_registry(const std::string& source, RegistryView view);

// `view` of a tree that may be read in the other view too.
std::unique_ptr<Registry> view_of(std::shared_ptr<RegistryTree> tree, RegistryView view);

// The other view of what was loaded from `source`, by each system's own means
// (registry_source_posix.cpp, registry_source_win32.cpp).
std::unique_ptr<Registry> other_view_of(const std::string& source, RegistryView view,
                                        const std::shared_ptr<RegistryTree>& tree);

}  // namespace quelvar::cli
