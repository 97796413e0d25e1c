/*
 * Runs the built command with --help and parses the printed text into command names and option
 * rows. help_text supplies the text and throws when the command exits non-zero, so a broken
 * command cannot pass for one without options. Both parsers go line by line, remember which
 * heading they are under and take as a row only a line indented by exactly two spaces, which skips
 * wrapped descriptions. A blank line ends the section.
 */
#include "help_options.h"

#include <sstream>
#include <stdexcept>

#include "tests/support/run_command.h"

namespace quelvar::test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first column of a row: up to two spaces in a row, or the end of the line.
std::string first_column(const std::string& line) { return line.substr(2, line.find("  ", 2) - 2); }

}  // namespace

std::string help_text(const std::string& command) {
  const auto result = run_command(QUELVAR_BINARY, command.empty() ? std::vector<std::string>{"--help"}
                                                                  : std::vector<std::string>{command, "--help"});
  if (result.exit_code != 0) throw std::runtime_error("quelvar " + command + " --help failed");
  return result.out;
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  bool in_commands = false;
  for (const std::string& line : lines_of(help_text(""))) {
    if (line.empty()) in_commands = false;
    if (in_commands && line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ')  // not a wrapped summary
      names.push_back(first_column(line));
    // Set after the row test, so that collecting begins with the line below the heading.
    if (line == "Commands:") in_commands = true;
  }
  return names;
}

std::vector<HelpOption> help_options(const std::string& command) {
  std::vector<HelpOption> options;
  std::string section;
  for (const std::string& line : lines_of(help_text(command))) {
    if (!line.empty() && line.back() == ':' && line[0] != ' ') section = line;
    if (line.empty()) section.clear();
    const bool listing = section == "Arguments:" || section == "Required options:" || section == "Options:";
    if (!listing || line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ') continue;
    HelpOption option;
    option.operand = section == "Arguments:";
    option.required = option.operand || section == "Required options:";
    std::string names = first_column(line);
    // Cuts the first column at each comma: "-n, --name VALUE" gives -n, then "--name VALUE", which
    // is shortened at its space to --name and sets takes_value for the whole row.
    for (std::size_t start = 0; start <= names.size();) {
      const auto comma = names.find(", ", start);
      std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const auto space = name.find(' ');
      if (space != std::string::npos) {
        option.takes_value = true;
        name.resize(space);
      }
      option.names.push_back(name);
      if (comma == std::string::npos) break;
      start = comma + 2;
    }
    options.push_back(option);
  }
  return options;
}

}  // namespace quelvar::test
