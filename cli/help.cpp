/*
 * Builds the help texts as strings and prints nothing itself. command_help derives the usage line
 * and the tables from a CommandDef, so an option added to a command's definition appears in its
 * help without a change here. overview_help lists the commands between fixed texts. Both lay out
 * their tables with row.
 */
#include "cli/help.h"

namespace quelvar::cli {
namespace {

constexpr std::size_t kColumn = 36;  // where the explanations start

// A left part of up to 32 characters shares the line with its explanation: 2 of indent, 32 and a
// gap of at least 2 make 36. From 33 on, the explanation moves to the next line, at the same
// column.
std::string row(const std::string& left, const std::string& right) {
  std::string line = "  " + left;
  if (line.size() + 2 > kColumn) return line + "\n" + std::string(kColumn, ' ') + right + "\n";
  return line + std::string(kColumn - line.size(), ' ') + right + "\n";
}

// Short forms first, as Unix tools show them.
std::string spelled(const OptionDef& option) {
  // Two passes over the names: those of two characters, such as -h, then the longer ones. The
  // value's name follows once, after the last spelling.
  std::string out;
  for (const bool short_form : {true, false}) {
    for (const std::string& name : option.names) {
      if ((name.size() == 2) == short_form) out += (out.empty() ? "" : ", ") + name;
    }
  }
  return option.value_name.empty() ? out : out + " " + option.value_name;
}

}  // namespace

std::string command_help(const CommandDef& def) {
  // An operand without names means the command takes none. Further operands and required options
  // have their first name read unchecked, so each must have at least one.
  std::string usage = "Usage: quelvar " + def.name;
  if (!def.operand.names.empty()) usage += " " + def.operand.names[0];
  for (const OptionDef& more : def.more_operands) usage += " " + more.names[0];
  bool has_optional = false;
  for (const OptionDef& option : def.options) {
    if (option.required) {
      usage += " " + option.names[0] + (option.value_name.empty() ? "" : " " + option.value_name);
    } else {
      has_optional = true;
    }
  }
  if (has_optional) usage += " [OPTIONS]";

  std::string out = usage + "\n\n" + def.description + "\n";
  if (!def.operand.names.empty()) {
    const OptionDef& operand = def.operand;
    std::string left = operand.names[0];
    // An operand may also be given as an option: the names FOLDER and --folder would show as
    // "FOLDER, --folder FOLDER".
    for (std::size_t i = 1; i < operand.names.size(); ++i) left += ", " + operand.names[i] + " " + operand.names[0];
    out += "\nArguments:\n" + row(left, operand.help);
    for (const OptionDef& more : def.more_operands) out += row(more.names[0], more.help);
  }
  for (const bool required : {true, false}) {
    std::string rows;
    for (const OptionDef& option : def.options) {
      if (option.required == required) rows += row(spelled(option), option.help);
    }
    // Added by hand, since no definition carries it; the Options section is therefore always
    // there, while the required one goes when it has no rows.
    if (!required) rows += row("-h, --help", "show this help");
    if (!rows.empty()) out += std::string(required ? "\nRequired options:\n" : "\nOptions:\n") + rows;
  }
  for (const std::string& note : def.notes) out += "\n" + note + "\n";
  if (!def.example.empty()) out += "\nExample:\n  " + def.example + "\n";
  return out;
}

std::string overview_help(const std::vector<const CommandDef*>& commands) {
  std::string out =
      "Usage: quelvar COMMAND [ARGUMENTS]\n"
      "\n"
      "Writes the RFID application's settings into its Web.config and its desktop clients' configuration\n"
      "files in place, shows what they hold, and finds an installed product's quiet uninstall command.\n"
      "\nCommands:\n";
  for (const CommandDef* def : commands) out += row(def->name, def->summary);
  out += "\nOptions:\n" + row("-h, --help", "show this help; quelvar COMMAND --help shows a command's") +
         row("--version", "print the version and the licence") +
         "\nExit codes: 0 done, 1 the operation failed, 2 usage error, 3 no product matched (or it has no\n"
         "UninstallString), 75 the file is busy with another save (trying again later may succeed).\n"
         "The manual: man quelvar.\n";
  return out;
}

}  // namespace quelvar::cli
