#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/ending.h"

namespace quelvar::cli {

struct Command {
  CommandDef def;
  std::function<int(const Arguments&)> run;  // returns the exit code
  // The one JSON object a failure prints when --json was asked, here for arguments that did not parse.
  std::function<std::string(const CommandFailure& failure)> json_failure;
};

std::vector<Command> save_commands();
// --wait, --dry-run, --always-write, --if-changed, --strict, --backup, --json and --quiet: the options
// every save command and apply take.
std::vector<OptionDef> save_flags();
Command apply_command();
Command show_command();
Command get_command();
Command list_products_command();
Command get_uninstall_string_command();

// The whole command on its arguments (the program's name left out, UTF-8); returns the exit code.
// Each system's entry point (main_posix.cpp, main_win32.cpp) calls it.
int run(const std::vector<std::string>& args);

// True when the arguments try to pass a password directly; `why` is then the message to say.
bool refuses_password_argument(const std::vector<std::string>& args, std::string& why);

// " (see quelvar COMMAND --help)", the pointer every usage error ends with.
std::string see_help(const std::string& command);

}  // namespace quelvar::cli
