#pragma once

#include <quelvar/outcome.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "cli/command_line.h"

namespace quelvar::cli {

// The values of one Save operation, taken from the command's arguments and the password.
using SaveCall = std::function<SaveRequest(const Arguments&, const std::string& password)>;

// Runs a save command: the checks of its values, the password, the save (which decides --strict and
// --if-changed itself, under the lock it holds for the whole save), and the report. Returns the exit
// code.
int run_save(const std::string& name, const SaveCall& call, bool takes_password, const Arguments& args);

// --wait SECONDS, when given: how long another save of the same file may keep this one waiting.
// Throws UsageError for what is not a number of seconds from 0 to a day.
std::optional<std::chrono::milliseconds> lock_wait(const Arguments& args);

// The options every save command and apply share, from their flags: --dry-run, --strict, --backup,
// and --always-write (else a save that changes no value writes nothing).
SaveOptions save_options(const Arguments& args);

}  // namespace quelvar::cli
