/*
 * Reads the settings files of one folder and prints their entries as text or as one JSON object.
 * run_show owns the lists of files and warnings, show_folder fills them and picks the exit code,
 * and the report step then renders them with text_of or json_of. A file that does not load is kept
 * as data with its error and only changes the exit code, while a problem with the folder itself is
 * thrown. Since the lists outlive show_folder, the JSON of a failure still holds what was filled
 * before the throw.
 */
#include <quelvar/web_config.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/ending.h"
#include "cli/folder_hints.h"
#include "cli/json_output.h"
#include "cli/output.h"

namespace quelvar::cli {
namespace {

// Presence is tested first, so has_value decides only for an entry that is there.
const char* status_of(const CurrentSetting& entry) {
  if (!entry.present) return "not present";
  return entry.has_value ? "present" : "no value";
}

// `raw`: values as the file holds them, unquoted and unescaped (a value with a line break still
// spans lines: --json or get keep it whole).
std::string text_of(const std::vector<SettingsFile>& files, bool raw) {
  std::string out;
  for (const SettingsFile& file : files) {
    // A file with an error is left out here because show_folder has already said its message;
    // json_of puts the error into the object instead.
    if (!file.present || file.error) continue;
    out += file.file + "\n";
    for (const CurrentSetting& entry : file.entries) {
      out += "  " + entry.section + " " + entry.key + ": ";
      if (!entry.present) {
        out += "not present";
      } else if (!entry.has_value) {
        out += "no value attribute";
      } else {
        // The secret test comes before raw, so --raw does not reveal a hidden value.
        out += entry.secret ? "(hidden)" : raw ? entry.value : quoted(entry.value);
      }
      if (const std::string& other = entry.key_in_other_case; !other.empty()) {
        out += " (the section has " + other + ", which differs only in case)";
      }
      out += "\n";
    }
  }
  return out;
}

Json json_of(const std::string& folder, const std::vector<SettingsFile>& files,
             const std::vector<std::string>& warnings, const CommandFailure* failure) {
  Json shown = Json::array();
  for (const SettingsFile& file : files) {
    if (!file.present) continue;
    Json f = {{"file", file.file}};
    // A file that did not load has error and kind in place of entries, so a reader must not expect
    // entries in every element.
    if (file.error) {
      f["error"] = file.error->message;
      f["kind"] = std::string(error_kind_name(file.error->kind));
    } else {
      Json entries = Json::array();
      for (const CurrentSetting& entry : file.entries) {
        Json e = {{"section", entry.section}, {"key", entry.key}, {"status", status_of(entry)}};
        if (entry.secret) {
          e["secret"] = true;
        } else {
          // Null covers both an absent entry and one without a value; the status field tells them
          // apart. A value that is there but empty stays an empty string.
          e["value"] = entry.present && entry.has_value ? Json(entry.value) : Json(nullptr);
        }
        if (!entry.key_in_other_case.empty()) e["key_in_other_case"] = entry.key_in_other_case;
        entries.push_back(std::move(e));
      }
      f["entries"] = std::move(entries);
    }
    shown.push_back(std::move(f));
  }
  Json out = {{"folder", folder}, {"files", std::move(shown)}, {"warnings", warnings}};
  add_failure(out, failure);
  return out;
}

// Every recognised file present in FOLDER, each read on its own so that one that does not load
// does not hide the others (each said as it is met). A file there only in another case is a warning
// (or, when no file is there, the failure's hint). Returns the exit code.
int show_folder(const std::string& folder, std::vector<SettingsFile>& files, std::vector<std::string>& warnings) {
  if (folder.empty()) throw UsageError("FOLDER is empty: give the folder that holds the files (. for this one)");
  WebConfig web;
  ShowOutcome shown = web.show(folder);
  if (shown.error) throw Failure(*shown.error);
  if (!is_folder(folder)) {
    // front() needs a non-empty list, so web.show must name the files even when FOLDER is not a
    // folder. The first one serves when the path ends in none of the names.
    const SettingsFile* named = &shown.files.front();
    for (const SettingsFile& file : shown.files) {
      // Looks for a path that names the file instead of its folder. With /srv/rfid/Web.config (20
      // characters) and a file_name of Web.config (10), the comparison starts at position 10 and
      // matches. The size test must come first, or the unsigned subtraction would wrap for a
      // shorter path.
      if (folder.size() >= file.file_name.size() &&
          folder.compare(folder.size() - file.file_name.size(), std::string::npos, file.file_name) == 0)
        named = &file;
    }
    std::string hint = folder_hint(folder, named->file, {ErrorKind::NotAFolder, {}}, false);
    throw Failure(hint.empty() ? "FOLDER " + folder + " is not a folder" : hint, ErrorKind::NotAFolder);
  }
  // Filled only after the checks above, so their failures report an empty list of files.
  files = std::move(shown.files);
  std::string names;
  std::vector<std::string> notes;  // files there in another case only
  int code = kExitOk;
  bool any = false;
  for (const SettingsFile& file : files) {
    names += (names.empty() ? "" : ", ") + file.file_name;
    any = any || file.present;
    if (file.error) {
      say(file.error->message);
      // The loop goes on after a bad file, so the remaining ones are still looked at and later
      // shown.
      code = kExitFailed;
    }
    if (const std::string other = file.present ? "" : other_case_note(folder, file.file_name); !other.empty()) {
      notes.push_back(other);
    }
  }
  // A file that is present but does not load counts as found, so a folder with only such a file
  // ends with kExitFailed and not with this failure. The other-case notes become its hint, joined
  // by "; ", and do not go into warnings as well.
  if (!any) {
    std::string hint;
    for (const std::string& note : notes) hint += (hint.empty() ? "" : "; ") + note;
    throw Failure("the folder " + folder + " holds none of " + names, ErrorKind::NotFound, hint);
  }
  for (const std::string& note : notes) warnings.push_back("the folder " + folder + ": " + note + "; it is not shown");
  for (const std::string& warning : warnings) say("warning: " + warning);
  return code;
}

int run_show(const Arguments& args) {
  const std::string& folder = args.value("FOLDER");
  const bool json = args.given("--json");
  std::vector<SettingsFile> files;
  std::vector<std::string> warnings;
  return end_command(
      "show", [&] { return show_folder(folder, files, warnings); },
      [&](const CommandFailure* failure) {
        // Text needs no test for a failure: show_folder throws either before files is filled or
        // when none is present, and text_of returns an empty string for both.
        std::cout << (json ? json_line(json_of(folder, files, warnings, failure))
                           : text_of(files, args.given("--raw")));
      });
}

}  // namespace

Command show_command() {
  CommandDef def;
  def.name = "show";
  def.summary = "show what the settings files in FOLDER hold now";
  def.description =
      "Show what the settings files in FOLDER hold now: for each of Web.config,\n"
      "ZELRFIDDozareRuzedoz.exe.Config and ZazozoVaraderEza.exe.Config that is there, every entry a save\n"
      "command writes, with its current value (the password is never shown), or \"not present\". The\n"
      "files are read through the same strict load as a save, and never written.";
  def.operand = {{"FOLDER"}, "FOLDER", "the folder that holds the files", true};
  def.options = {{{"--json"}, "", "print one JSON object"},
                 {{"--raw"}, "", "print each value as the file holds it, without quotes or escapes"}};
  def.notes = {
      "Exit 0 when every file present loads, 1 when one does not (the others are still shown) or\n"
      "when FOLDER holds none of them."};
  def.example = "quelvar show /srv/rfid";
  // Gives a failure the same JSON fields as a run, with an empty folder, files and warnings.
  return {def, run_show, [](const CommandFailure& failure) { return json_line(json_of({}, {}, {}, &failure)); }};
}

}  // namespace quelvar::cli
