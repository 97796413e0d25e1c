#pragma once

#include <quelvar/outcome.h>

#include <string>
#include <vector>

#include "cli/ending.h"
#include "cli/json_output.h"

namespace quelvar::cli {

// What one save command did, for the report on standard output.
struct SaveShown {
  const SaveOutcome& outcome;  // `file` is FOLDER with the file name appended
  bool dry_run = false;
  bool unchanged = false;  // --if-changed found no value to change, so nothing was written
};

bool any_changed(const UpdateReport& report);

// What a save that did not fail says all the same, each naming the file: the outcome's warnings (a
// database type no provider is known for, each key the file lacks, other hard links).
std::vector<std::string> save_warnings(const SaveOutcome& outcome);

// "saved FILE" (or "would save", or "not saved ... no value changed") and one line per entry.
std::string text_report(const SaveShown& shown);
// One JSON object: schema_version, file, dry_run, saved, changed, other_hard_links (when the file has
// other names), backup_file (when a backup was made), entries (section, key, status, old and new, or
// "secret": true without values, and key_in_other_case for a key not present when the section has it
// in another case), warnings, diff (the changed entries before and after, one line each, the password masked), and
// error (with kind and hint) on a failure.
std::string json_report(const SaveShown& shown, const CommandFailure* failure);
// The same object, for a report that holds several.
Json save_json(const SaveShown& shown, const CommandFailure* failure);

}  // namespace quelvar::cli
