/*
 * Turns the outcome of one save into the report for standard output, as text or as a JSON object.
 * Both forms take the same entries in the same order and leave secret values out. save_json builds
 * the object and json_report only serialises it, so a caller can also put several of them into one
 * larger report.
 */
#include "cli/save_report.h"

#include <algorithm>

#include "cli/json_output.h"
#include "cli/output.h"

namespace quelvar::cli {
namespace {

const char* status_text(EntryStatus status) {
  switch (status) {
    case EntryStatus::Changed:
      return "changed";
    case EntryStatus::Unchanged:
      return "unchanged";
    case EntryStatus::NotPresent:
      return "not present";
  }
  // Reached only by a value outside the three enumerators; without a default case, a compiler can
  // warn when a new one is not handled.
  return "";
}

}  // namespace

// False for a report without entries, which is what a save that failed early leaves.
bool any_changed(const UpdateReport& report) {
  return std::any_of(report.entries.begin(), report.entries.end(),
                     [](const ReportEntry& e) { return e.status == EntryStatus::Changed; });
}

std::vector<std::string> save_warnings(const SaveOutcome& outcome) {
  std::vector<std::string> out;
  for (const std::string& warning : outcome.warnings) out.push_back(outcome.file + ": " + warning);
  return out;
}

std::string text_report(const SaveShown& shown) {
  const SaveOutcome& outcome = shown.outcome;
  std::string out;
  if (shown.unchanged) {
    out = "unchanged, not written: " + outcome.file + "\n";
  } else {
    out = (shown.dry_run ? "would save " : "saved ") + outcome.file + "\n";
    if (!outcome.backup_file.empty()) out += "  backup: " + outcome.backup_file + "\n";
  }
  for (const ReportEntry& entry : outcome.report.entries) {
    out += "  " + entry.section + " " + entry.key + ": " + status_text(entry.status);
    // A secret entry ends after its status, so neither the old nor the new value gets into the
    // text.
    if (!entry.secret) {
      if (entry.status == EntryStatus::Changed) out += " " + quoted(entry.old_value) + " -> " + quoted(entry.new_value);
      if (entry.status == EntryStatus::Unchanged) out += " " + quoted(entry.old_value);
    }
    out += "\n";
  }
  return out;
}

Json save_json(const SaveShown& shown, const CommandFailure* failure) {
  const SaveOutcome& outcome = shown.outcome;
  Json entries = Json::array();
  for (const ReportEntry& entry : outcome.report.entries) {
    Json e = {{"section", entry.section}, {"key", entry.key}, {"status", status_text(entry.status)}};
    if (entry.secret) {
      e["secret"] = true;
    } else if (entry.status == EntryStatus::NotPresent) {
      // Null, not an empty string, keeps an absent key apart from one whose value is empty.
      e["old"] = nullptr;
      e["new"] = nullptr;
    } else {
      e["old"] = entry.old_value;
      e["new"] = entry.new_value;
    }
    if (!entry.key_in_other_case.empty()) e["key_in_other_case"] = entry.key_in_other_case;
    entries.push_back(std::move(e));
  }
  std::string before, after;
  for (const ReportEntry& entry : outcome.report.entries) {
    if (entry.status != EntryStatus::Changed) continue;
    const std::string name = entry.section + "/" + entry.key + " = ";
    // The mask hides that a secret differs, so the after side gets a suffix: "s/k = ********"
    // against "s/k = ******** (changed)" still shows as a changed line.
    before += name + (entry.secret ? "********" : entry.old_value) + "\n";
    after += name + (entry.secret ? "******** (changed)" : entry.new_value) + "\n";
  }
  Json out = {{"schema_version", kSchemaVersion},
              {"file", outcome.file},
              {"dry_run", shown.dry_run},
              {"saved", outcome.wrote},
              {"changed", any_changed(outcome.report)}};
  if (outcome.report.other_names > 0) out["other_hard_links"] = outcome.report.other_names;
  if (!outcome.backup_file.empty()) out["backup_file"] = outcome.backup_file;
  out["entries"] = std::move(entries);
  // A failure leaves the list empty but keeps the field, matching run_save, which says the
  // warnings only once the outcome has no error.
  out["warnings"] = failure ? std::vector<std::string>{} : save_warnings(outcome);
  out["diff"] = {{"before", before}, {"after", after}};
  add_failure(out, failure);
  return out;
}

std::string json_report(const SaveShown& shown, const CommandFailure* failure) {
  return json_line(save_json(shown, failure));
}

}  // namespace quelvar::cli
