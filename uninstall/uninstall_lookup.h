#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uninstall/registry.h"
#include "uninstall/uninstall_entry.h"

namespace quelvar {

struct IndexedEntry {
  std::uint32_t index = 0;
  UninstallEntry entry;
};

// The first Uninstall subkey, in the registry's enumeration order, whose DisplayName is exactly
// `display_name`; nullopt when none is (an empty name matches nothing). Throws Error when the key
// reports more subkeys, or a longer name, than can be counted.
std::optional<IndexedEntry> find_uninstall_entry(Registry* registry, const std::string& display_name);

// What the lookup saw, for a person wondering why it found (or did not find) a product: the same
// walk as find_uninstall_entry, read to the end.
struct LookupExplanation {
  bool root_opened = false;
  bool counted = false;
  std::uint32_t sub_keys = 0;
  std::vector<std::uint32_t> unreadable;  // indexes whose enumeration failed
  std::optional<IndexedEntry> match;
  std::size_t replacements = 0;           // "/I" rewritten in the match's command
  std::string command;                    // the rewritten command
  std::vector<IndexedEntry> same_name;    // later entries with the matching display name
  std::vector<IndexedEntry> near_misses;  // equal but for case or surrounding white space
};

LookupExplanation explain_uninstall_lookup(Registry* registry, const std::string& display_name);

// Every Uninstall subkey in the registry's enumeration order, read as the lookup reads it: the same
// walk, to the end, matching nothing.
struct UninstallListing {
  bool root_opened = false;
  std::vector<IndexedEntry> entries;
  std::vector<std::uint32_t> unreadable;  // indexes whose enumeration failed
};

UninstallListing list_uninstall_entries(Registry* registry);

}  // namespace quelvar
