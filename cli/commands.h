#pragma once

#include <functional>
#include <vector>

#include "cli/command_line.h"

namespace quelvar::cli {

struct Command {
  CommandSpec spec;
  std::function<int(const Arguments&)> run;  // returns the exit code
};

std::vector<Command> save_commands();
Command show_command();
Command list_products_command();
Command get_uninstall_string_command();

// True (after saying why) when the arguments try to pass a password directly.
bool refuses_password_argument(const std::vector<std::string>& args);

// " (see quelvar COMMAND --help)", the pointer every usage error ends with.
std::string see_help(const std::string& command);

}  // namespace quelvar::cli
