#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uninstall/registry.h"
#include "uninstall/uninstall_entry.h"

namespace quelvar {

struct ExplainedEntry {
  std::uint32_t index = 0;
  UninstallEntry entry;
};

// What the lookup saw, for a person wondering why it found (or did not find) a product. It walks the
// same keys through the same routines as GetUnInstallString but reads every entry; it never changes
// which entry matches.
struct LookupExplanation {
  bool root_opened = false;
  bool counted = false;
  std::uint32_t sub_keys = 0;
  std::vector<std::uint32_t> unreadable;  // indexes whose enumeration failed
  std::optional<ExplainedEntry> match;
  std::size_t replacements = 0;            // "/I" rewritten in the match's command
  std::string command;                     // the rewritten command
  std::vector<ExplainedEntry> same_name;   // later entries with the matching display name
  std::vector<ExplainedEntry> near_misses; // equal but for case or surrounding white space
};

LookupExplanation explain_uninstall_lookup(Registry* registry, const std::string& display_name);

}  // namespace quelvar
