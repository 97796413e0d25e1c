// The settings module: writes one folder's settings files as a task describes them. Ansible copies it
// to the host and runs it with the path of its arguments file (a binary module).
#include <chrono>
#include <cmath>
#include <set>
#include <exception>
#include <string>
#include <vector>

#include "module_io.h"
#include "requests/save_requests.h"
#include <quelvar/web_config.h>

namespace quelvar::ansible {
namespace {

// The file's name in a composed path, whichever separator the system uses.
std::string file_name_of(const std::string& path) {
  // A path without a separator is returned whole.
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* status_name(EntryStatus status) {
  switch (status) {
    case EntryStatus::Changed: return "changed";
    case EntryStatus::Unchanged: return "unchanged";
    case EntryStatus::NotPresent: return "not_present";
  }
  // Reached only by a value outside the enumerators above.
  return "unchanged";
}

// Keeps the report's order. A secret entry gets a marker in place of its values, and an entry
// whose key is not present has no old or new value to show.
Json entries_json(const UpdateReport& report) {
  Json entries = Json::array();
  for (const ReportEntry& e : report.entries) {
    Json entry = {{"section", e.section}, {"key", e.key}, {"status", status_name(e.status)}};
    if (e.secret) {
      entry["secret"] = true;
    } else if (e.status != EntryStatus::NotPresent) {
      entry["old"] = e.old_value;
      entry["new"] = e.new_value;
    }
    if (!e.key_in_other_case.empty()) entry["key_in_other_case"] = e.key_in_other_case;
    entries.push_back(entry);
  }
  return entries;
}

// Ansible's diff of one file: the changed entries before and after, one line each, a secret masked.
Json diff_json(const std::string& file, const UpdateReport& report) {
  std::string before, after;
  for (const ReportEntry& e : report.entries) {
    if (e.status != EntryStatus::Changed) continue;
    // A key "b" in section "a" going from 1 to 2 gives "a/b = 1" before and "a/b = 2" after.
    const std::string name = e.section + "/" + e.key + " = ";
    before += name + (e.secret ? std::string(kMasked) : e.old_value) + "\n";
    // Without the suffix both sides of a secret would read the same and the diff would show no
    // change.
    after += name + (e.secret ? std::string(kMasked) + " (changed)" : e.new_value) + "\n";
  }
  return {{"before_header", file}, {"after_header", file}, {"before", before}, {"after", after}};
}

// Checks the task, saves all its requests in one call and builds the result from the outcomes. The
// secrets are an output that the caller also needs when this throws.
Json run(const ModuleCall& call, std::vector<std::string>& secrets) {
  const Json& p = call.params;
  // Comes before every check that can throw, so that an error message quoting the password is
  // masked too. Each level is tested first because reading a missing key of a const Json is
  // undefined.
  if (p.is_object() && p.contains("db_settings") && p["db_settings"].is_object() &&
      p["db_settings"].contains("password") && p["db_settings"]["password"].is_string()) {
    secrets.push_back(p["db_settings"]["password"].get<std::string>());
  }
  std::set<std::string> known = {"folder", "strict", "backup", "always_write", "wait"};
  known.insert(requests::operation_names().begin(), requests::operation_names().end());
  const Params task(p, "the task", known);
  const std::string folder = task.text("folder");
  if (folder.empty()) throw ArgumentError("folder is empty");
  SaveOptions options;
  options.dry_run = call.check_mode;
  options.strict = task.flag("strict", false);
  options.write = task.flag("always_write", false) ? WritePolicy::Always : WritePolicy::IfChanged;
  options.backup = task.flag("backup", false);
  const double wait = task.number("wait", 30);
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well. The
  // bound also keeps the conversion to milliseconds below from overflowing.
  if (!(wait >= 0 && wait <= 86400)) throw ArgumentError("wait is a number of seconds from 0 to 86400");
  options.lock_wait = std::chrono::milliseconds(std::llround(wait * 1000));
  // Parsed in full before the save, so a malformed operation stops the task with no file written.
  const std::vector<requests::NamedRequest> ops = requests::named_requests(task);

  Json result = {{"changed", false}, {"folder", folder}, {"files", Json::array()}};
  Json warnings = Json::array();
  Json diffs = Json::array();
  Json backups = Json::array();
  std::vector<SaveRequest> requests;
  for (const requests::NamedRequest& op : ops) requests.push_back(op.request);
  WebConfig web;

  // Several operations may share a file, so there can be fewer outcomes than requests.
  const std::vector<SaveOutcome> outcomes = web.save(folder, requests, options);
  for (const SaveOutcome& outcome : outcomes) {
    Json operations = Json::array();
    for (const requests::NamedRequest& op : ops) {
      // Outcomes carry no operation names, so they are matched back by file name; two operations
      // on one file are both listed in its entry.
      if (op.file_name == file_name_of(outcome.file)) operations.push_back(op.operation);
    }
    bool changed = false;
    for (const ReportEntry& e : outcome.report.entries) {
      if (e.status == EntryStatus::Changed) changed = true;
    }
    // The save's own wording, as the command gives it: keys the file lacks, other hard links.
    for (const std::string& w : outcome.warnings) warnings.push_back(outcome.file + ": " + w);
    // A failed save can still carry a report with changed entries, so "changed" also requires
    // success. "written" is separate, as a dry run can find changes without writing them.
    Json file = {{"operations", operations}, {"file", outcome.file}, {"changed", outcome.ok() && changed},
                 {"written", outcome.wrote}, {"entries", entries_json(outcome.report)}};
    if (!outcome.ok()) {
      file["failed"] = true;
      result["files"].push_back(file);
      result["failed"] = true;
      // With several failed files the top-level message and kind are those of the last; each
      // failed file is still marked in the list.
      result["msg"] = outcome.error->message;
      result["kind"] = std::string(error_kind_name(outcome.error->kind));
      continue;  // the other files are still saved: all or nothing holds per file
    }
    // Taken by the save itself, under its lock, of exactly the bytes it replaced.
    if (!outcome.backup_file.empty()) {
      file["backup_file"] = outcome.backup_file;
      backups.push_back(outcome.backup_file);
    }
    if (changed) {
      // Only files that succeeded get here, so one result can hold both "changed" and "failed"
      // when another file failed.
      result["changed"] = true;
      if (call.diff) diffs.push_back(diff_json(outcome.file, outcome.report));
    }
    result["files"].push_back(file);
  }
  // A message is already there only when a file failed. Otherwise it counts the files, as in "1 of
  // 3 file(s) changed", or "would change" in check mode.
  if (!result.contains("msg")) {
    std::size_t changed_files = 0;
    for (const Json& f : result["files"]) changed_files += f["changed"].get<bool>() ? 1 : 0;
    result["msg"] = std::to_string(changed_files) + " of " + std::to_string(result["files"].size()) + " file(s) " +
                    (options.dry_run ? "would change" : "changed");
  }
  // One backup is given as a plain string, several as an array.
  if (!backups.empty()) result["backup_file"] = backups.size() == 1 ? backups[0] : backups;
  if (!warnings.empty()) result["warnings"] = warnings;
  if (call.diff && !diffs.empty()) result["diff"] = diffs;
  return result;
}

}  // namespace
}  // namespace quelvar::ansible

// Turns whatever run does into one printed result: ArgumentError gets the kind "usage", other
// standard exceptions "io". The secrets live outside the try block so that those collected before
// a throw still mask the message.
int quelvar::ansible::module_main(const std::vector<std::string>& args) {
  std::vector<std::string> secrets;
  Json result;
  try {
    result = run(read_call(args), secrets);
  } catch (const ArgumentError& e) {
    result = {{"failed", true}, {"changed", false}, {"msg", e.what()}, {"kind", "usage"}};
  } catch (const std::exception& e) {
    result = {{"failed", true}, {"changed", false}, {"msg", e.what()}, {"kind", "io"}};
  }
  print_result(result, secrets);
  // "failed" is only ever set to true, so its presence alone decides the exit code.
  return result.contains("failed") ? 1 : 0;
}
