#pragma once

#include <quelvar/report.h>

#include <string>

namespace quelvar::cli {

// What one save command did, for the report on standard output.
struct SaveOutcome {
  std::string file;  // FOLDER with the file name appended
  bool dry_run = false;
  bool saved = false;      // the file was written
  bool unchanged = false;  // --if-changed found no value to change, so nothing was written
  UpdateReport report;     // each recognised entry (a failed run may have none)
  std::string error;       // the failure's message; empty on success
  std::string hint;        // what FOLDER tells about the failure, when it tells something
};

bool any_changed(const UpdateReport& report);

// "saved FILE" (or "would save", or "not saved ... no value changed") and one line per entry.
std::string text_report(const SaveOutcome& outcome);
// One JSON object: file, dry_run, saved, changed, other_hard_links (when the file has other names),
// entries (section, key, status, old and new, or "secret": true without values), and error (with
// hint) on a failure.
std::string json_report(const SaveOutcome& outcome);

}  // namespace quelvar::cli
