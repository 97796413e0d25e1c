#pragma once

#include <cstddef>
#include <string>

#include "uninstall/registry.h"
#include "uninstall/uninstall_entry.h"

namespace quelvar {

inline constexpr const char* kUninstallRoot = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr const char* kInstallSwitch = "/I";
inline constexpr const char* kQuietRemoveSwitch = "/q /x";

// The reading routines behind WebConfig's private members, usable by the lookup's explanation too.
// Nothing found is an empty key or an empty string; only real failures (out of memory) throw.
RegistryKey open_registry_key(Registry* registry, RegKey root, const std::string& path);
std::string trim_at_null(std::string text);  // cut in place: a temporary is not copied
// Reads the value whole whatever its length: the first try uses 260 bytes, a "more data" answer is
// retried with the size the registry asked for. The type is not examined: the data is taken as
// UTF-16 text and cut at its first NUL.
std::string read_string_value(const RegistryKey& key, const std::string& value_name);
UninstallEntry read_uninstall_entry(Registry* registry, const std::string& root_path, const std::string& key_name);

// Every "/I" (case-sensitive, left to right, non-overlapping) becomes "/q /x".
std::string rewrite_uninstall_command(const std::string& command, std::size_t* replaced = nullptr);

}  // namespace quelvar
