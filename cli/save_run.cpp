#include "cli/save_run.h"

#include <quelvar/web_config.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "cli/commands.h"
#include "cli/ending.h"
#include "cli/folder_hints.h"
#include "cli/output.h"
#include "cli/password.h"
#include "cli/save_report.h"

namespace quelvar::cli {
namespace {

constexpr int kMaxWaitSeconds = 86400;

// The checks that need the values, before anything is read: they are mistakes of the call.
std::string checked_password(bool takes_password, const Arguments& args) {
  const std::string& folder = args.value("FOLDER");
  if (folder.empty()) throw UsageError("FOLDER is empty: give the folder that holds the file (. for this one)");
  if (!takes_password) return {};
  if (is_db2_type(args.value("--db-type")) && !args.given("--db2-port")) {
    throw UsageError("a db2 database needs --db2-port; pass --db2-port \"\" to write an empty port on purpose");
  }
  std::string password = read_password(args.value("--pwd-file"));
  if (password.empty() && !args.given("--allow-empty-password")) {
    throw UsageError("the password is empty; pass --allow-empty-password to write an empty password on purpose");
  }
  return password;
}

}  // namespace

// --wait SECONDS: how long another save of the same file may keep this one waiting.
std::optional<std::chrono::milliseconds> lock_wait(const Arguments& args) {
  if (!args.given("--wait")) return std::nullopt;
  const std::string& text = args.value("--wait");
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(seconds >= 0 && seconds <= kMaxWaitSeconds)) {
    throw UsageError("--wait is a number of seconds from 0 to " + std::to_string(kMaxWaitSeconds) +
                     " (0: fail at once when another save of the file runs)");
  }
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

SaveOptions save_options(const Arguments& args) {
  SaveOptions options;
  options.dry_run = args.given("--dry-run");
  options.strict = args.given("--strict");
  // A save that changes no value leaves the file alone (inode and time), so that a watching
  // application does not restart; --always-write replaces it all the same. --if-changed stays accepted.
  options.write = args.given("--always-write") ? WritePolicy::Always : WritePolicy::IfChanged;
  options.backup = args.given("--backup");
  // --quiet prints no report unless --json asks for one, and so no value: the save need not keep them.
  options.report_values = args.given("--json") || !args.given("--quiet");
  return options;
}

int run_save(const std::string& name, const SaveCall& call, bool takes_password, const Arguments& args) {
  const std::string& folder = args.value("FOLDER");
  SaveOptions options = save_options(args);
  SaveOutcome outcome;
  return end_command(
      name,
      [&] {
        options.lock_wait = lock_wait(args);
        const std::string password = checked_password(takes_password, args);
        WebConfig web;
        outcome = web.save(folder, call(args, password), options);
        if (outcome.error) throw Failure(*outcome.error, folder_hint(folder, outcome.file, *outcome.error, !options.dry_run));
        for (const std::string& warning : save_warnings(outcome)) say("warning: " + warning);
        return kExitOk;
      },
      [&](const CommandFailure* failure) {
        if (outcome.file.empty()) outcome.file = folder;
        const SaveShown shown{outcome, options.dry_run,
                              options.write == WritePolicy::IfChanged && !options.dry_run && !outcome.wrote};
        if (args.given("--json")) {
          std::cout << json_report(shown, failure);
        } else if (!failure && !args.given("--quiet")) {
          std::cout << text_report(shown);
        }
      });
}

}  // namespace quelvar::cli
