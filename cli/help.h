#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace quelvar::cli {

// A command's own help: usage line, description, its arguments and options, notes and an example.
std::string command_help(const CommandDef& def);

// `quelvar --help`: every command with its summary, the global options and the exit codes.
std::string overview_help(const std::vector<const CommandDef*>& commands);

}  // namespace quelvar::cli
