#pragma once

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
};

struct UpdateReport {
  std::string file;
  bool saved = false;
  std::vector<ReportEntry> entries;
};

}  // namespace quelvar
