#include "cli/save_run.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/folder_hints.h"
#include "cli/output.h"
#include "cli/password.h"
#include "cli/save_report.h"
#include "cli/saying_notice.h"
#include "component/platform.h"
#include "settings/file_store.h"
#include "settings/save_runs.h"

namespace quelvar::cli {
namespace {

constexpr int kMaxWaitSeconds = 86400;

std::string missing_keys(const UpdateReport& report) {
  std::string out;
  for (const ReportEntry& entry : report.entries) {
    if (entry.status == EntryStatus::NotPresent) out += (out.empty() ? "" : ", ") + entry.section + " " + entry.key;
  }
  return out;
}

// The checks that need the values, before anything is read: they are mistakes of the call.
std::string checked_password(bool takes_password, const Arguments& args) {
  const std::string& folder = args.value("FOLDER");
  if (folder.empty()) throw UsageError("FOLDER is empty: give the folder that holds the file (. for this one)");
  if (!takes_password) return {};
  if (normalised_db_type(args.value("--db-type")) == "db2" && !args.given("--db2-port")) {
    throw UsageError("a db2 database needs --db2-port; pass --db2-port \"\" to write an empty port on purpose");
  }
  std::string password = read_password(args.value("--pwd-file"));
  if (password.empty() && !args.given("--allow-empty-password")) {
    throw UsageError("the password is empty; pass --allow-empty-password to write an empty password on purpose");
  }
  return password;
}

// --wait SECONDS: how long another save of the same file may keep this one waiting.
std::chrono::milliseconds lock_wait(const Arguments& args) {
  if (!args.given("--wait")) return FileStore::kDefaultLockWait;
  const std::string& text = args.value("--wait");
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(seconds >= 0 && seconds <= kMaxWaitSeconds)) {
    throw UsageError("--wait is a number of seconds from 0 to " + std::to_string(kMaxWaitSeconds) +
                     " (0: fail at once when another save of the file runs)");
  }
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

int save(const SaveCall& call, bool takes_password, const Arguments& args, SaveOutcome& outcome) {
  const std::chrono::milliseconds wait = lock_wait(args);
  const std::string password = checked_password(takes_password, args);
  const std::string& folder = args.value("FOLDER");
  std::string notice_text;
  Platform platform = default_platform();
  platform.files->set_lock_wait(wait);
  platform.notice = std::make_unique<SayingNotice>(notice_text);
  WebConfig web(std::move(platform));

  auto attempt = [&](bool dry_run) {
    web.set_dry_run(dry_run);
    std::string path = folder;  // each call appends the file name to it
    const bool ok = call(web, path, args, password);
    outcome.file = path;
    outcome.report = web.last_report();
    if (!ok) {
      outcome.error = notice_text;
      outcome.hint = folder_hint(folder, path, !dry_run);
      if (!outcome.hint.empty()) say(outcome.hint);
    }
    return ok;
  };

  const bool strict = args.given("--strict");
  const bool if_changed = args.given("--if-changed");
  // A dry run first decides whether the save is wanted at all; it reads the same file the save does.
  if (strict || if_changed || outcome.dry_run) {
    if (!attempt(true)) return kExitFailed;
    if (strict) {
      const std::string missing = missing_keys(outcome.report);
      if (!missing.empty()) {
        throw Failure(outcome.file + ": not saved, because --strict is given and it lacks " + missing);
      }
    }
    if (outcome.dry_run) return kExitOk;
    if (if_changed && !any_changed(outcome.report)) {
      outcome.unchanged = true;
      return kExitOk;
    }
  }
  if (!attempt(false)) return kExitFailed;
  outcome.saved = outcome.report.saved;
  return kExitOk;
}

}  // namespace

int run_save(const std::string& name, const SaveCall& call, bool takes_password, const Arguments& args) {
  SaveOutcome outcome;
  outcome.dry_run = args.given("--dry-run");
  int code;
  try {
    code = save(call, takes_password, args, outcome);
  } catch (const UsageError& e) {
    outcome.error = e.what() + see_help(name);
    say(outcome.error);
    code = kExitUsage;
  } catch (const Failure& e) {
    outcome.error = e.what();
    say(outcome.error);
    code = kExitFailed;
  }
  if (outcome.file.empty()) outcome.file = args.value("FOLDER");
  if (args.given("--json")) {
    std::cout << json_report(outcome);
  } else if (code == kExitOk && !args.given("--quiet")) {
    std::cout << text_report(outcome);
  }
  std::cout.flush();
  return code;
}

}  // namespace quelvar::cli
