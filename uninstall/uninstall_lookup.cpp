#include "uninstall/uninstall_lookup.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "base/error.h"
#include "base/utf.h"
#include "uninstall/registry_case.h"
#include "uninstall/registry_reading.h"

namespace quelvar {
namespace {

enum class Walk { Continue, Stop };

struct WalkOutline {
  bool root_opened = false;
  bool counted = false;
  std::uint32_t sub_keys = 0;
  std::vector<std::uint32_t> unreadable;
};


// The one enumeration of the Uninstall subkeys: each entry in the registry's order goes to `visit`
// until it says stop. `wanted` (none: every entry) sees each DisplayName first; the entries it
// refuses are read no further and never visited. The index is a signed 32-bit counter, as the
// registry's callers keep it, so a count it cannot reach fails rather than wraps.
WalkOutline walk_uninstall_entries(Registry* registry, const WantedName& wanted,
                                   const std::function<Walk(IndexedEntry&&)>& visit) {
  WalkOutline outline;
  const RegistryKey root = OpenRegistryKey(registry, kHkeyLocalMachine, kUninstallRoot);
  if (!root) return outline;
  outline.root_opened = true;

  std::uint32_t count = 0;
  std::uint32_t longest = 0;
  if (root.registry()->query_info_key(root.get(), &count, &longest) != kRegSuccess) return outline;
  outline.counted = true;
  outline.sub_keys = count;

  constexpr auto kMaxIndex = std::numeric_limits<std::int32_t>::max();
  if (count > static_cast<std::uint32_t>(kMaxIndex) + 1u)
    fail("overflow: the uninstall key reports more subkeys than can be counted");
  if (longest == std::numeric_limits<std::uint32_t>::max())
    fail("overflow: the uninstall key reports a subkey name too long to hold");
  const std::int32_t last = static_cast<std::int32_t>(static_cast<std::int64_t>(count) - 1);
  const std::uint32_t buffer_len = longest + 1;

  // The name is enumerated into its own string, blanked before each call and cut at its NUL after,
  // rather than into a buffer copied out: 5,000 names are 5,000 copies fewer.
  std::u16string name;
  UninstallEntry entry;  // the entries passed over leave their room to the next
  for (std::int32_t i = 0; i <= last;) {
    const auto index = static_cast<std::uint32_t>(i);
    name.assign(buffer_len, u' ');
    std::uint32_t name_len = buffer_len;
    const long rc = root.registry()->enum_key(root.get(), index, name.data(), &name_len);
    // A name that did not fit is still looked at: the buffer holds what the registry put there. Each
    // subkey is opened below the open Uninstall key, one step, not from the root again.
    if (rc == kRegSuccess || rc == kRegMoreData) {
      name.resize(std::find(name.begin(), name.end(), u'\0') - name.begin());
      if (ReadUninstallEntry(root, name, wanted, entry)) {
        if (visit({index, std::move(entry)}) == Walk::Stop) break;
        entry = {};
      }
    } else if (rc != kRegNoMoreItems) {
      outline.unreadable.push_back(index);
    }
    if (i == kMaxIndex) fail("overflow: too many uninstall subkeys to count");
    ++i;
  }
  return outline;
}

bool matches(const UninstallEntry& entry, const std::string& display_name) {
  // Nothing has an empty name worth removing: a nameless entry would otherwise match and its
  // command be handed out for a quiet removal of an unrelated product.
  return !display_name.empty() && entry.DisplayName == display_name;
}

std::string trimmed(const std::string& s) {
  const char* space = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

std::optional<std::u16string> loose_key(const std::string& s) {
  auto wide = utf8_to_utf16_keeping_lone_surrogates(trimmed(s));
  if (!wide) return std::nullopt;
  return registry_upcased(*wide);
}

}  // namespace

std::optional<IndexedEntry> find_uninstall_entry(Registry* registry, const std::string& display_name) {
  std::optional<IndexedEntry> found;
  if (display_name.empty()) return found;
  walk_uninstall_entries(registry, wanted_display_name(display_name), [&](IndexedEntry&& seen) {
    if (!matches(seen.entry, display_name)) return Walk::Continue;
    found = std::move(seen);
    return Walk::Stop;
  });
  return found;
}

LookupExplanation explain_uninstall_lookup(Registry* registry, const std::string& display_name) {
  LookupExplanation out;
  const auto wanted_loose = loose_key(display_name);
  auto near = [&](const std::string& name) {
    return !name.empty() && wanted_loose && !wanted_loose->empty() && loose_key(name) == wanted_loose;
  };
  const WantedName shown{std::nullopt, [&](const std::string& name) {
                           return (!display_name.empty() && name == display_name) || near(name);
                         }};
  WalkOutline outline = walk_uninstall_entries(registry, shown, [&](IndexedEntry&& seen) {
    const std::string& name = seen.entry.DisplayName;
    if (matches(seen.entry, display_name)) {
      if (!out.match) {
        out.command = rewrite_uninstall_command(seen.entry.UninstallString, &out.replacements);
        out.match = std::move(seen);
      } else {
        out.same_name.push_back(std::move(seen));
      }
    } else if (near(name)) {
      out.near_misses.push_back(std::move(seen));
    }
    return Walk::Continue;
  });
  out.root_opened = outline.root_opened;
  out.counted = outline.counted;
  out.sub_keys = outline.sub_keys;
  out.unreadable = std::move(outline.unreadable);
  return out;
}

UninstallListing list_uninstall_entries(Registry* registry) {
  UninstallListing out;
  WalkOutline outline = walk_uninstall_entries(registry, WantedName{}, [&](IndexedEntry&& seen) {
    out.entries.push_back(std::move(seen));
    return Walk::Continue;
  });
  out.root_opened = outline.root_opened;
  out.unreadable = std::move(outline.unreadable);
  return out;
}

}  // namespace quelvar
