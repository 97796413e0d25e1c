#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <quelvar/outcome.h>

#include "uninstall/registry.h"
#include "uninstall/uninstall_entry.h"

namespace quelvar {

// The one spelling of where installed products are listed, below HKEY_LOCAL_MACHINE.
inline constexpr const char* kUninstallRoot = kUninstallKey;
inline constexpr const char* kInstallSwitch = "/I";
inline constexpr const char* kQuietRemoveSwitch = "/q /x";

// The registry reading routines of the lookup. Nothing found is an empty key or an empty string;
// only real failures (out of memory, a source that cannot be read) throw.
RegistryKey OpenRegistryKey(Registry* registry, RegKey root, const std::string& path);
std::string TrimAtNull(std::string text);  // cut in place: a temporary is not copied
// Reads the value whole whatever its length: the first try uses 260 bytes, a "more data" answer is
// retried with the size the registry asked for. Only REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ (its
// first string) are text; a value of any other type reads as absent. The data is taken as UTF-16 text
// and cut at its first NUL; a value without one is read up to its stored size.
std::string ReadStringValue(const RegistryKey& key, const std::string& value_name);
UninstallEntry ReadUninstallEntry(Registry* registry, const std::string& root_path, const std::string& key_name);
// Which entries a walk reads whole, decided from each DisplayName (empty when the key does not open)
// before anything else is read. `units`, when set, is the one name wanted in the registry's own units:
// a name of other units is passed over without converting it (UTF-16 to UTF-8 is one to one, so a name
// converts to the UTF-8 asked for exactly when its units are these). Otherwise `test`, when set, is
// asked with the name in UTF-8; with neither, every entry is wanted.
struct WantedName {
  std::optional<std::u16string> units;
  std::function<bool(const std::string&)> test;
};
// The one name `display_name` (UTF-8) as WantedName: by its units where it is the UTF-8 of some.
WantedName wanted_display_name(const std::string& display_name);

// The same record of the subkey `key_name` of the open key `parent`, opened one step below it rather
// than from the root: what the walk of the Uninstall key reads each subkey with, into `entry`, whose
// strings keep their room from the last call. False when `wanted` says no, so that a lookup passes over
// the entries of other names.
bool ReadUninstallEntry(const RegistryKey& parent, const std::u16string& key_name, const WantedName& wanted,
                        UninstallEntry& entry);

// Every "/I" (case-sensitive, left to right, non-overlapping) becomes "/q /x".
std::string rewrite_uninstall_command(const std::string& command, std::size_t* replaced = nullptr);

}  // namespace quelvar
