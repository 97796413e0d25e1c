#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/folder_hints.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "component/platform.h"
#include "settings/settings_reading.h"
#include "settings/xml_document.h"

namespace quelvar::cli {
namespace {

struct ShownFile {
  std::string path;
  std::vector<CurrentEntry> entries;
  std::string error;  // the file did not load
};

const char* status_of(const CurrentEntry& entry) {
  if (!entry.present) return "not present";
  return entry.has_value ? "present" : "no value";
}

std::string text_of(const std::vector<ShownFile>& files) {
  std::string out;
  for (const ShownFile& file : files) {
    if (!file.error.empty()) continue;
    out += file.path + "\n";
    for (const CurrentEntry& entry : file.entries) {
      out += "  " + entry.section + " " + entry.key + ": ";
      if (!entry.present) {
        out += "not present";
      } else if (!entry.has_value) {
        out += "no value attribute";
      } else {
        out += entry.secret ? "(hidden)" : quoted(entry.value);
      }
      out += "\n";
    }
  }
  return out;
}

Json json_of(const std::string& folder, const std::vector<ShownFile>& files, const std::string& error) {
  Json shown = Json::array();
  for (const ShownFile& file : files) {
    Json f = {{"file", file.path}};
    if (!file.error.empty()) {
      f["error"] = file.error;
    } else {
      Json entries = Json::array();
      for (const CurrentEntry& entry : file.entries) {
        Json e = {{"section", entry.section}, {"key", entry.key}, {"status", status_of(entry)}};
        if (entry.secret) {
          e["secret"] = true;
        } else {
          e["value"] = entry.present && entry.has_value ? Json(entry.value) : Json(nullptr);
        }
        entries.push_back(std::move(e));
      }
      f["entries"] = std::move(entries);
    }
    shown.push_back(std::move(f));
  }
  Json out = {{"folder", folder}, {"files", std::move(shown)}};
  if (!error.empty()) out["error"] = error;
  return out;
}

// Every recognised file present in FOLDER, each read on its own so that one that does not load
// does not hide the others.
std::vector<ShownFile> read_folder(const std::string& folder) {
  const std::vector<SaveRun> recognised = recognised_settings();
  Platform platform = default_platform();
  if (!is_folder(folder)) {
    std::string file_name = recognised.front().file_name;
    for (const SaveRun& run : recognised) {
      if (folder.size() >= run.file_name.size() &&
          folder.compare(folder.size() - run.file_name.size(), std::string::npos, run.file_name) == 0)
        file_name = run.file_name;
    }
    std::string hint = folder_hint(folder, compose_path(folder, file_name, platform.path_separator), false);
    throw Failure(hint.empty() ? "FOLDER " + folder + " is not a folder" : hint);
  }
  std::vector<ShownFile> files;
  std::string names;
  for (const SaveRun& run : recognised) {
    names += (names.empty() ? "" : ", ") + run.file_name;
    const std::string path = compose_path(folder, run.file_name, platform.path_separator);
    if (!file_exists(path)) continue;
    ShownFile file{path, {}, {}};
    try {
      const auto document = platform.make_document();
      file.entries = read_current_entries(path, run, *document, *platform.files);
    } catch (const std::exception& e) {
      file.error = e.what();
      say(file.error);
    }
    files.push_back(std::move(file));
  }
  if (files.empty()) throw Failure("the folder " + folder + " holds none of " + names);
  return files;
}

int run_show(const Arguments& args) {
  const std::string& folder = args.value("FOLDER");
  const bool json = args.given("--json");
  std::vector<ShownFile> files;
  std::string error;
  int code = kExitOk;
  try {
    if (folder.empty()) throw UsageError("FOLDER is empty: give the folder that holds the files (. for this one)");
    files = read_folder(folder);
    for (const ShownFile& file : files) {
      if (!file.error.empty()) code = kExitFailed;
    }
  } catch (const UsageError& e) {
    error = e.what() + see_help("show");
    say(error);
    code = kExitUsage;
  } catch (const std::exception& e) {
    error = e.what();
    say(error);
    code = kExitFailed;
  }
  std::cout << (json ? json_line(json_of(folder, files, error)) : text_of(files)) << std::flush;
  return code;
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
  def.options = {{{"--json"}, "", "print one JSON object"}};
  def.notes = {
      "Exit 0 when every file present loads, 1 when one does not (the others are still shown) or\n"
      "when FOLDER holds none of them."};
  def.example = "quelvar show /srv/rfid";
  return {def, run_show, [](const std::string& error) { return json_line(json_of({}, {}, error)); }};
}

}  // namespace quelvar::cli
