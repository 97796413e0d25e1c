#pragma once

#include <quelvar/outcome.h>

#include <functional>
#include <string>

#include "cli/command_line.h"

namespace quelvar::cli {

// The values of one Save operation, taken from the command's arguments and the password.
using SaveCall = std::function<SaveRequest(const Arguments&, const std::string& password)>;

// Runs a save command: the checks of its values, the password, the save (which decides --strict and
// --if-changed itself, under the lock it holds for the whole save), and the report. Returns the exit
// code.
int run_save(const std::string& name, const SaveCall& call, bool takes_password, const Arguments& args);

}  // namespace quelvar::cli
