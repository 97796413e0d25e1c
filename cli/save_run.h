#pragma once

#include <quelvar/web_config.h>

#include <functional>
#include <string>

#include "cli/command_line.h"

namespace quelvar::cli {

// One save operation of WebConfig with the command's values; `path` is FOLDER, to which the
// operation appends its file name.
using SaveCall = std::function<bool(WebConfig&, std::string& path, const Arguments&, const std::string& password)>;

// Runs a save command: the checks of its values, the password, the save (after a dry run when
// --strict or --if-changed asks whether to save at all), and the report. Returns the exit code.
int run_save(const std::string& name, const SaveCall& call, bool takes_password, const Arguments& args);

}  // namespace quelvar::cli
