/*
 * Prints one settings value on standard output for scripts. get_command declares the operands and
 * hands over run_get, whose body is get_value and whose ending prints the value once that body has
 * succeeded. get_value asks WebConfig what the folder's settings files hold and narrows it in two
 * passes: first whether the given file or section name is known at all, then which entries under
 * it carry the key. The outcome picks the exit: UsageError for a call the user must reword,
 * Failure for trouble with the files, kExitNotFound for an entry that is absent or has no value.
 */
#include <quelvar/web_config.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/ascii_case.h"
#include "cli/commands.h"
#include "cli/ending.h"
#include "cli/folder_hints.h"
#include "cli/json_output.h"
#include "cli/output.h"

namespace quelvar::cli {
namespace {

// " (did you mean X? names are case-sensitive)" when one of `names` differs from `name` only in case.
std::string case_hint(const std::string& name, const std::vector<std::string>& names) {
  const std::string candidate = same_but_for_case(name, names);
  return candidate.empty() ? std::string() : " (did you mean " + candidate + "? names are case-sensitive)";
}

// Both pointers lead into the ShowOutcome that get_value holds, so a Found is good only while that
// object lives and its vectors stay unchanged.
struct Found {
  const SettingsFile* file = nullptr;
  const CurrentSetting* entry = nullptr;
};

// The one entry FILE-OR-SECTION and KEY name among the files FOLDER holds. Throws UsageError for a
// name no file or section has, or one that names several entries; exit 3 for a key that is absent.
int get_value(const Arguments& args, std::string& value) {
  const std::string& folder = args.value("FOLDER");
  const std::string& where = args.value("FILE-OR-SECTION");
  const std::string& key = args.value("KEY");
  if (folder.empty()) throw UsageError("FOLDER is empty: give the folder that holds the file (. for this one)");
  WebConfig web;
  const ShowOutcome shown = web.show(folder);
  // This error concerns the listing as a whole and ends the command at once; the error of a single
  // file waits until that file turns out to be one that was asked for.
  if (shown.error) throw Failure(*shown.error);

  std::vector<std::string> places;  // every file name and section name, for the hint
  bool known = false;
  // Files that are not present count here too, with their sections. A right name whose file is
  // missing therefore ends as a Failure further down, not as a usage error.
  for (const SettingsFile& file : shown.files) {
    places.push_back(file.file_name);
    known = known || file.file_name == where;
    for (const CurrentSetting& entry : file.entries) {
      places.push_back(entry.section);
      known = known || entry.section == where;
    }
  }
  if (!known) {
    throw UsageError("there is no settings file or section " + where + case_hint(where, places) +
                     "; give Web.config, ZELRFIDDozareRuzedoz.exe.Config, ZazozoVaraderEza.exe.Config or a "
                     "section such as remotingSettings");
  }

  std::vector<Found> found;
  std::vector<std::string> keys;
  bool any_file = false;
  std::string notes;  // the files meant, there in another case only
  for (const SettingsFile& file : shown.files) {
    const bool by_file = file.file_name == where;
    // A file's own name selects the whole file, so its entries of any section are candidates; a
    // section name selects only the entries of that section, in whichever files have it.
    bool has_section = by_file;
    for (const CurrentSetting& entry : file.entries) has_section = has_section || entry.section == where;
    if (!file.present && has_section) {
      if (const std::string note = other_case_note(folder, file.file_name); !note.empty()) notes += "; " + note;
    }
    if (!file.present || !has_section) continue;
    any_file = true;
    // Raised only for a file the request means: asking for a section of one file still works when
    // another, unrelated file fails to load.
    if (file.error) throw Failure(*file.error);
    for (const CurrentSetting& entry : file.entries) {
      if (!by_file && entry.section != where) continue;
      // Gathered from the selected entries alone, so the case hint below never suggests a key from
      // a section the user did not name.
      keys.push_back(entry.key);
      if (entry.key == key) found.push_back({&file, &entry});
    }
  }
  if (!any_file) {
    throw Failure("the folder " + folder + " holds no file with " + where + notes, ErrorKind::NotFound);
  }
  if (found.empty()) {
    throw UsageError(where + " has no key " + key + " that a save writes" + case_hint(key, keys));
  }
  // With a file name, two sections of it may hold the same key; with a section name, two files
  // may. For a key k in sections a and b of file F the message reads "k is in a of F, b of F".
  if (found.size() > 1) {
    std::string sections;
    for (const Found& f : found) sections += (sections.empty() ? "" : ", ") + f.entry->section + " of " + f.file->file_name;
    throw UsageError(key + " is in " + sections + ": name the section (or the file) to choose one");
  }
  const CurrentSetting& entry = *found.front().entry;
  // Checked before presence and value, so the answer for a secret is the same whether or not the
  // file holds it.
  if (entry.secret) throw UsageError("the " + entry.key + " of " + entry.section + " is never shown");
  if (!entry.present) {
    const std::string& other = entry.key_in_other_case;
    say(found.front().file->file + ": " + entry.section + " " + entry.key + " is not present" +
        (other.empty() ? ""
                        : "; the section has " + other + ", which differs only in case (keys are case-sensitive)"));
    return kExitNotFound;
  }
  if (!entry.has_value) {
    say(found.front().file->file + ": " + entry.section + " " + entry.key + " has no value attribute");
    return kExitNotFound;
  }
  // A value attribute that is there but empty is still a success: it prints an empty line and
  // exits 0, unlike the missing attribute above.
  value = entry.value;
  return kExitOk;
}

int run_get(const Arguments& args) {
  std::string value;
  bool found = false;
  return end_command(
      "get",
      [&] {
        const int code = get_value(args, value);
        // An empty string cannot tell "empty value" from "no value", so the ending relies on this
        // flag instead of looking at the text.
        found = code == kExitOk;
        return code;
      },
      [&](const CommandFailure*) {
        if (found) std::cout << value << "\n";
      });
}

}  // namespace

Command get_command() {
  CommandDef def;
  def.name = "get";
  def.summary = "print one value of a settings file as it is, for scripts";
  def.description =
      "Print the value of KEY in FILE-OR-SECTION of the settings files in FOLDER, as the file holds it:\n"
      "no quotes, no escapes, one line. FILE-OR-SECTION is a file name (Web.config,\n"
      "ZELRFIDDozareRuzedoz.exe.Config, ZazozoVaraderEza.exe.Config) or a section (remotingSettings,\n"
      "databaseSettings, ...); KEY is an entry a save command writes. The password is never printed.";
  // The names given here are the ones get_value looks its arguments up by, so a rename must be
  // made in both places.
  def.operand = {{"FOLDER"}, "FOLDER", "the folder that holds the files", true};
  def.more_operands = {{{"FILE-OR-SECTION"}, "", "a settings file's name or a section's", true},
                       {{"KEY"}, "", "the entry's key, as the file writes it", true}};
  def.notes = {
      "Exit 0 with the value, 3 when the file lacks the entry or its value (said on standard error, with\n"
      "a key of the file that differs only in case), 1 when the file is not there or does not load, 2\n"
      "for a name no file, section or key has (with the right one when only its case differs) or a key\n"
      "in several sections of the file (name the section)."};
  def.example = "quelvar get /srv/rfid remotingSettings host";
  return {def, run_get, [](const CommandFailure&) { return std::string(); }};
}

}  // namespace quelvar::cli
