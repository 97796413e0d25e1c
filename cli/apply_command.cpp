// quelvar apply FOLDER FILE: several Save operations from one JSON object, each settings file of
// FOLDER read, locked, patched and replaced once with the sections of all its operations.
#include <quelvar/web_config.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>

#include "cli/commands.h"
#include "cli/folder_hints.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "cli/password.h"
#include "cli/save_report.h"
#include "cli/save_run.h"
#include "requests/save_requests.h"

namespace quelvar::cli {
namespace {

// Shared by the command's definition and by end_command, which uses it to point a usage error at
// this command's help.
constexpr const char* kName = "apply";

// The path is built from a u8string because arguments arrive as UTF-8; a plain std::string would
// be read in the system's narrow encoding, which on Windows need not be UTF-8. Binary mode keeps
// the bytes as they are, so the byte position in a JSON error matches the file.
std::string read_source(const std::string& source) {
  if (source == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
  std::ifstream in(std::filesystem::path(std::u8string(source.begin(), source.end())), std::ios::binary);
  if (!in) {
    // Copied at once, since the string building below may change errno.
    const int error = errno;
    const ErrorKind kind = error == ENOENT    ? ErrorKind::NotFound
                           : error == EACCES ? ErrorKind::Permission
                                             : ErrorKind::Io;
    throw Failure("cannot read " + source + ": " + std::strerror(error), kind);
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The JSON object of FILE. What is not one is a mistake of the call; the message gives the byte
// where reading stopped, never the text around it, which may hold the password.
requests::Json object_of(const std::string& source, const std::string& text) {
  const std::string shown = source == "-" ? std::string("standard input") : source;
  // A key given twice would quietly keep one of its values, as a command line never does.
  using Event = requests::Json::parse_event_t;
  // A stack with the innermost open object last, so equal keys clash only within one object. {"a":
  // {"x": 1}, "b": {"x": 2}} passes, because each x goes into its own set; in {"a": 1, "a": 2} the
  // second insert fails and twice becomes "a".
  std::vector<std::set<std::string>> keys;  // of each object being read
  std::string twice;
  const auto watch = [&](int, Event event, requests::Json& parsed) {
    if (event == Event::object_start) keys.emplace_back();
    if (event == Event::object_end) keys.pop_back();
    // Only the first repeated key is kept, and it is reported after parsing ends, so a syntax
    // error anywhere in the text is said before a repeated key.
    if (event == Event::key && !keys.back().insert(parsed.get<std::string>()).second && twice.empty()) {
      twice = parsed.get<std::string>();
    }
    // True keeps the value in the result; the callback only watches, and false would drop what was
    // just read.
    return true;
  };
  requests::Json object;
  try {
    object = requests::Json::parse(text, watch);
  } catch (const requests::Json::parse_error& e) {
    throw UsageError(shown + " is not valid JSON (at byte " + std::to_string(e.byte) + ")");
  }
  if (!object.is_object()) throw UsageError(shown + " does not hold a JSON object of operations");
  if (!twice.empty()) throw UsageError(shown + " gives the key " + twice + " twice in one object: give it once");
  return object;
}

// The password goes into db_settings from --pwd-file, or is there already: never both, and never
// from the command line. A password in FILE that every account can read is said, not refused.
void add_password(requests::Json& object, const std::string& source, const Arguments& args,
                  std::vector<std::string>& warnings) {
  if (!object.contains("db_settings")) {
    // Without db_settings nothing would use the password file, so the option is refused rather
    // than ignored.
    if (args.given("--pwd-file")) throw UsageError("--pwd-file is given, but FILE has no db_settings to take the password");
    return;
  }
  if (!object["db_settings"].is_object()) return;  // the operation's own reading says what it is
  const bool in_file = object["db_settings"].contains("password");
  if (args.given("--pwd-file")) {
    if (in_file) throw UsageError("the password is given twice: in FILE's db_settings and by --pwd-file; give it once");
    // FILE has already been read to the end of standard input by now, so nothing would be left
    // there for the password.
    if (source == "-" && args.value("--pwd-file") == "-") {
      throw UsageError("FILE and --pwd-file cannot both be standard input: give one of them as a file");
    }
    object["db_settings"]["password"] = read_password(args.value("--pwd-file"));
    return;
  }
  if (!in_file) {
    throw UsageError("db_settings has no password: give --pwd-file PWFILE (- for standard input), or put it in FILE");
  }
  // Reached only when the password stands in FILE itself. others_may_read fills mode before it
  // returns true, so the 0 here is never printed.
  unsigned mode = 0;
  if (source != "-" && others_may_read(source, mode)) {
    // Room for a short octal number and its terminator: a mode of 420 decimal is written as 0644.
    // snprintf cuts a longer one instead of overrunning.
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    warnings.push_back(source + " holds the database password and every account can read it (mode " + octal +
                       "); make it readable by its owner only (chmod 600)");
  }
}

// What a file that was not saved says on standard output, beside the others' reports.
std::string not_saved(const SaveOutcome& outcome) { return "not saved: " + outcome.file + "\n"; }

// What the two lambdas of run_apply share: the first fills it, the second reports from it. When
// the first throws halfway, the later vectors are still empty, and the report has to cope with
// that.
struct Applied {
  std::vector<requests::NamedRequest> named;
  std::vector<SaveOutcome> outcomes;
  std::vector<std::string> warnings;     // everything said as a warning, in order
  std::vector<CommandFailure> failures;  // one a file that was not saved, in the files' order
};

// The operations whose sections went into this outcome's file.
std::vector<std::string> operations_of(const Applied& applied, const SaveOutcome& outcome) {
  // Both separators are looked for, so a Windows path is cut correctly too: "/srv/rfid/Web.config"
  // gives "Web.config". Several operations may name the same file, and all of them are returned,
  // in the order of applied.named.
  const auto separator = outcome.file.find_last_of("/\\");
  const std::string file_name = separator == std::string::npos ? outcome.file : outcome.file.substr(separator + 1);
  std::vector<std::string> out;
  for (const requests::NamedRequest& named : applied.named) {
    if (named.file_name == file_name) out.push_back(named.operation);
  }
  return out;
}

// The failure the whole command ends with when some file was not saved: busy only when every file
// that failed was busy (trying again may then succeed), else the first other failure's kind.
CommandFailure overall(const Applied& applied) {
  // The list must not be empty, which both callers check first. With a busy file followed by one
  // refused for permission, the second is chosen, so the command exits 1 and not 75; with busy
  // files only, the first stays.
  const CommandFailure* first = &applied.failures.front();
  for (const CommandFailure& f : applied.failures) {
    if (f.kind != ErrorKind::Busy) {
      first = &f;
      break;
    }
  }
  // The counts compare failures with all files, as in "1 of 3 files not saved: ...". The hint
  // stays empty because each file's own hint was already said in run_apply.
  return {first->kind,
          std::to_string(applied.failures.size()) + " of " + std::to_string(applied.outcomes.size()) +
              " files not saved: " + first->message,
          {}};
}

std::string json_of(const std::string& folder, const SaveOptions& options, const Applied& applied,
                    const CommandFailure* failure) {
  // A non-null failure means the command itself was broken off, and it takes precedence over a
  // summary of the files. With null, the failures of single files still give the object an overall
  // error.
  Json files = Json::array();
  bool changed = false;
  std::size_t failed = 0;
  for (const SaveOutcome& outcome : applied.outcomes) {
    // failures holds entries only for outcomes with an error, in the same order, so the index
    // moves only on those. For outcomes saved, failed, failed, the second takes failures[0] and
    // the third failures[1]. Adding a failure out of order would pair a file with another's
    // message.
    const CommandFailure* own = outcome.error ? &applied.failures[failed++] : nullptr;
    // The last value marks a file left alone because nothing in it changed. A dry run is excluded,
    // since there not writing says nothing about the content.
    const SaveShown shown{outcome, options.dry_run,
                          options.write == WritePolicy::IfChanged && !options.dry_run && !outcome.wrote};
    Json file = save_json(shown, own);
    // The version belongs once to the outer object, not to each file's part of it.
    file.erase("schema_version");
    file["operations"] = operations_of(applied, outcome);
    // A file that failed never counts as changed, whatever its report holds.
    changed = changed || (outcome.ok() && any_changed(outcome.report));
    files.push_back(std::move(file));
  }
  Json out = {{"schema_version", kSchemaVersion},
              {"folder", folder},
              {"dry_run", options.dry_run},
              {"changed", changed},
              {"files", std::move(files)},
              {"warnings", applied.warnings}};
  // Owns the summary that overall returns by value, so the pointer passed to add_failure stays
  // valid during the call.
  std::optional<CommandFailure> files_failed;
  if (!failure && !applied.failures.empty()) files_failed = overall(applied);
  add_failure(out, failure ? failure : files_failed ? &*files_failed : nullptr);
  return json_line(out);
}

int run_apply(const Arguments& args) {
  const std::string& folder = args.value("FOLDER");
  const std::string& source = args.value("FILE");
  SaveOptions options = save_options(args);
  // Declared outside the lambdas, which capture it by reference, so that the report still sees
  // what was gathered before an exception.
  Applied applied;
  return end_command(
      kName,
      [&] {
        // Read inside the body so that whatever it throws becomes a CommandFailure with a message
        // and a report.
        options.lock_wait = lock_wait(args);
        if (folder.empty()) throw UsageError("FOLDER is empty: give the folder that holds the files (. for this one)");
        requests::Json object = object_of(source, read_source(source));
        try {
          const requests::Params operations(object, source == "-" ? "standard input" : source,
                                            {requests::operation_names().begin(), requests::operation_names().end()});
          add_password(object, source, args, applied.warnings);
          applied.named = requests::named_requests(operations);
        } catch (const requests::ArgumentError& e) {
          // As a UsageError it gets exit code 2 and the pointer to the command's help. Nothing has
          // been saved yet at this point.
          throw UsageError(e.what());
        }
        std::vector<SaveRequest> all;
        for (const requests::NamedRequest& named : applied.named) all.push_back(named.request);
        WebConfig web;
        // All requests go in one call, which lets the sections for one file be written together.
        // One file's failure comes back in its outcome's error, so the loop below can handle the
        // others.
        applied.outcomes = web.save(folder, all, options);
        for (const SaveOutcome& outcome : applied.outcomes) {
          if (outcome.error) {
            // The last argument says whether a write was attempted. In a dry run it is false, so
            // folder_hint does not blame a folder that cannot be written in.
            CommandFailure failure{outcome.error->kind, outcome.error->message,
                                   folder_hint(folder, outcome.file, *outcome.error, !options.dry_run)};
            say(failure.message);
            if (!failure.hint.empty()) say(failure.hint);
            // Moved only after its message and hint have been said.
            applied.failures.push_back(std::move(failure));
          } else {
            for (const std::string& warning : save_warnings(outcome)) applied.warnings.push_back(warning);
          }
        }
        // Said after the failures. If something above throws, they go unsaid here, but the JSON
        // report still lists those gathered so far.
        for (const std::string& warning : applied.warnings) say("warning: " + warning);
        // A failed file gives an exit code and not an exception, so the report gets a null failure
        // and still shows every file, saved or not.
        return applied.failures.empty() ? kExitOk : exit_code(overall(applied).kind);
      },
      [&](const CommandFailure* failure) {
        // JSON is printed even after a failure and even with --quiet. The text report is left out
        // when the command was broken off, since end_command has already said why on standard
        // error.
        if (args.given("--json")) {
          std::cout << json_of(folder, options, applied, failure);
        } else if (!failure && !args.given("--quiet")) {
          for (const SaveOutcome& outcome : applied.outcomes) {
            const SaveShown shown{outcome, options.dry_run,
                                  options.write == WritePolicy::IfChanged && !options.dry_run && !outcome.wrote};
            std::cout << (outcome.error ? not_saved(outcome) : text_report(shown));
          }
        }
      });
}

}  // namespace

Command apply_command() {
  CommandDef def;
  def.name = kName;
  def.summary = "write several operations' settings at once, from a JSON file";
  def.description =
      "Write the settings that FILE names into the files of FOLDER: each file is read, locked, patched\n"
      "and replaced once with the sections of all its operations, all or nothing per file.";
  // The second name lets the folder be given as an option too. Either way it is stored under
  // FOLDER, the only key run_apply looks up.
  def.operand = {{"FOLDER", "--configFilepath"}, "FOLDER", "the folder that holds the files", true};
  def.more_operands = {{{"FILE"}, "", "a JSON object of operations and their values; - reads standard input", true}};
  def.options = {{{"--pwd-file"}, "PWFILE", "file whose first line is db_settings' password; - reads standard input"}};
  // The loop keeps the returned vector alive until it ends, so its elements can be moved out.
  for (OptionDef& option : save_flags()) def.options.push_back(std::move(option));
  def.notes = {
      "FILE holds one object whose keys are operations, each an object of its values under the save\n"
      "commands' option names with _ for -, as the Ansible settings module takes them:\n"
      "  {\"db_settings\": {\"db_type\": \"db2\", \"uid\": \"rfid\", \"ini_cat\": \"RFID\", \"data_src\": \"dbhost\",\n"
      "                   \"db2_port\": \"50000\"},\n"
      "   \"remoting_settings\": {\"srv_name\": \"RFIDService\", \"chnl_typ\": \"tcp\", \"host\": \"apphost\",\n"
      "                         \"port\": \"8085\"}}\n"
      "The operations are db_settings, archive_settings, webservice_urls, remoting_settings,\n"
      "dozare_ruzedoz_client_settings and pallet_validator_client_settings; every value an operation\n"
      "takes is required (db2_port for db2 only), and a key unknown or given twice is a usage error\n"
      "that names it.",
      "The password: --pwd-file PWFILE (or - when FILE is not standard input itself), or \"password\" in\n"
      "db_settings when FILE is a file only its owner can read (a warning says so when every account\n"
      "can read it); never both, and never on the command line. An empty password needs\n"
      "\"allow_empty_password\": true.",
      "Each file has its own report; a file that fails is left as it was and the others are still\n"
      "saved. Exit codes: 0 every file saved (or unchanged), 1 a file was not saved, 2 usage error\n"
      "(nothing written), 75 every file not saved was busy."};
  def.example = "quelvar apply /srv/rfid rfid.json --pwd-file /run/secrets/db --backup";
  // Used when the arguments did not parse, so there is no folder, option or outcome to tell: the
  // object has an empty folder, an empty files list and the failure.
  return {def, run_apply, [](const CommandFailure& failure) {
            Applied none;
            return json_of({}, {}, none, &failure);
          }};
}

}  // namespace quelvar::cli
