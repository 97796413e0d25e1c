/*
 * Runs one command line: builds the list of commands, answers the options that may stand before a
 * command, finds the command by its exact name, parses the rest by that command's definition and
 * returns what its run function gives. The steps after the name go in a fixed order: help, then
 * the refusal of a password argument, then parsing.
 */
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/help.h"
#include "cli/output.h"
#include "cli/suggestions.h"

namespace quelvar::cli {

std::string see_help(const std::string& command) { return " (see quelvar " + command + " --help)"; }

int run(const std::vector<std::string>& args) {
  std::vector<Command> commands = save_commands();
  commands.push_back(apply_command());
  commands.push_back(show_command());
  commands.push_back(get_command());
  commands.push_back(list_products_command());
  commands.push_back(get_uninstall_string_command());
  std::vector<const CommandDef*> defs;
  std::vector<std::string> names;
  for (const Command& command : commands) {
    // These pointers lead into `commands`, which must not grow after this loop: a reallocation
    // would leave them dangling.
    defs.push_back(&command.def);
    names.push_back(command.def.name);
  }

  if (args.empty()) {
    say("a command is required (see quelvar --help)");
    return kExitUsage;
  }
  const std::string& first = args[0];
  if (first == "--help" || first == "-h") {
    std::cout << overview_help(defs);
    return kExitOk;
  }
  if (first == "--version") {
    // The first line alone is the version, for scripts that read it.
    std::cout << "quelvar " << QUELVAR_VERSION << "\n"
              << "License: none stated; ask the Quelvar maintainers before passing it on.\n";
    return kExitOk;
  }
  // A lone "-" is looked up as a command name instead. Of "--versoin=1" only "--versoin" is
  // compared and shown.
  if (first.size() > 1 && first[0] == '-') {
    const std::string name = first.substr(0, first.find('='));
    const std::string suggestion = did_you_mean(name, {"--help", "--version"});
    say(name +
        (suggestion.empty() ? " is not an option of quelvar itself: a command comes first"
                            : " is not an option" + suggestion) +
        " (see quelvar --help)");
    return kExitUsage;
  }
  const Command* chosen = nullptr;
  for (const Command& command : commands) {
    if (command.def.name == first) chosen = &command;
  }
  if (!chosen) {
    say("there is no command '" + first + "'" + did_you_mean(first, names) + " (see quelvar --help)");
    return kExitUsage;
  }

  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Answered before anything is checked, so help is given even when required options are missing.
  if (asks_for_help(rest)) {
    std::cout << command_help(chosen->def);
    return kExitOk;
  }
  // Arguments that do not parse still give a script that asked for JSON its one object.
  const auto options_end = std::find(rest.begin(), rest.end(), "--");
  // A "--json" after "--" is not an option and does not count.
  const bool json = std::find(rest.begin(), options_end, "--json") != options_end;
  std::string refused;
  if (refuses_password_argument(rest, refused)) {
    say(refused);
    if (json) std::cout << chosen->json_failure({ErrorKind::Usage, refused, {}});
    return kExitUsage;
  }
  Arguments parsed;
  try {
    parsed = parse_arguments(chosen->def, rest);
  } catch (const UsageError& e) {
    const std::string message = e.what() + see_help(chosen->def.name);
    say(message);
    if (json) std::cout << chosen->json_failure({ErrorKind::Usage, message, {}});
    return kExitUsage;
  }
  // The try above covers the parser alone: an exception that leaves the command passes on to the
  // caller of run.
  return chosen->run(parsed);
}

}  // namespace quelvar::cli
