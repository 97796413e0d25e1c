/*
 * Walks the Uninstall subkeys to the end and sorts what it meets into the first exact match, later
 * entries of the same name, near misses and indexes that could not be enumerated. If the key does
 * not open or cannot be counted, the walk is skipped, and root_opened and counted tell which step
 * failed.
 */
#include "uninstall/lookup_explanation.h"

#include "uninstall/registry_reading.h"
#include "uninstall/utf16.h"

namespace quelvar {

namespace {

std::string trimmed(const std::string& s) {
  const char* space = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Names are near when these keys are equal: " Foo " and "FOO" both give FOO. Text that does not
// convert to UTF-16 has no key.
std::optional<std::u16string> loose_key(const std::string& s) {
  auto wide = utf8_to_utf16(trimmed(s));
  if (!wide) return std::nullopt;
  return registry_upcased(*wide);
}

}  // namespace

LookupExplanation explain_uninstall_lookup(Registry* registry, const std::string& display_name) {
  LookupExplanation out;
  const RegistryKey root = open_registry_key(registry, kHkeyLocalMachine, kUninstallRoot);
  if (!root) return out;
  out.root_opened = true;
  std::uint32_t longest = 0;
  if (registry->query_info_key(root.get(), &out.sub_keys, &longest) != kRegSuccess) return out;
  out.counted = true;
  // Without a key, or with the empty key of a blank name, no entry counts as a near miss.
  const auto wanted_loose = loose_key(display_name);

  for (std::uint32_t i = 0; i < out.sub_keys; ++i) {
    std::u16string buffer(static_cast<std::size_t>(longest) + 1, u' ');
    std::uint32_t len = static_cast<std::uint32_t>(buffer.size());
    const long rc = registry->enum_key(root.get(), i, buffer.data(), &len);
    if (rc == kRegNoMoreItems) break;
    if (rc != kRegSuccess && rc != kRegMoreData) {
      out.unreadable.push_back(i);
      continue;
    }
    ExplainedEntry seen{i, read_uninstall_entry(registry, kUninstallRoot, trim_at_null(utf16_to_utf8(buffer)))};
    const std::string& name = seen.entry.DisplayName;
    if (!display_name.empty() && name == display_name) {
      if (!out.match) {
        // Built before seen is moved from; after the move its strings could no longer be relied
        // on.
        out.command = rewrite_uninstall_command(seen.entry.UninstallString, &out.replacements);
        out.match = std::move(seen);
      } else {
        out.same_name.push_back(std::move(seen));
      }
    } else if (!name.empty() && wanted_loose && !wanted_loose->empty() && loose_key(name) == wanted_loose) {
      out.near_misses.push_back(std::move(seen));
    }
  }
  return out;
}

}  // namespace quelvar
