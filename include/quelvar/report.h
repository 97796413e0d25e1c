#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quelvar {

// What a Save operation did to each recognised entry. A secret entry (the database password) never
// carries its values.
enum class EntryStatus { Changed, Unchanged, NotPresent };

struct ReportEntry {
  std::string section;
  std::string key;
  EntryStatus status;
  std::string old_value;
  std::string new_value;
  bool secret;
  // For an entry not present: the section's key that differs from `key` only in case ("Port" for
  // "port"), which the save does not write (keys are matched exactly); empty when there is none.
  std::string key_in_other_case = {};
};

struct UpdateReport {
  std::string file;
  bool saved = false;
  // Other names (hard links) of the file. The save gives the saved name a new file, so that readers
  // only ever see the old or the new content; the other names keep the old content.
  std::size_t other_names = 0;
  // The copy of the previous bytes a save with a backup kept beside the file; empty when none was made.
  std::string backup_file;
  std::vector<ReportEntry> entries;
};

}  // namespace quelvar
