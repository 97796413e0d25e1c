#pragma once

#include <map>
#include <string>
#include <vector>

namespace quelvar::cli {

struct OptionDef {
  // The first name is the option's own (and its key in Arguments); the others are accepted as well:
  // a short form, or the operation's published parameter name.
  std::vector<std::string> names;
  std::string value_name;  // shown in the help; empty for a flag
  std::string help;
  bool required = false;
};

struct CommandDef {
  std::string name;
  std::string summary;      // one line in `quelvar --help`
  std::string description;  // the first paragraph of its own help
  // The word given without an option name (FOLDER, NAME); names[0] is how the help writes it, the
  // other names are options that give it too (with value_name as their value). No names: the command
  // takes none.
  OptionDef operand;
  // The words given after the operand without an option name, in order (FILE-OR-SECTION KEY); each
  // names[0] only.
  std::vector<OptionDef> more_operands;
  std::vector<OptionDef> options;
  std::vector<std::string> notes;  // further paragraphs of the help
  std::string example;
};

// What the arguments gave, by each option's first name (and the operand's).
class Arguments {
 public:
  bool given(const std::string& name) const { return values_.count(name) != 0; }
  // The value given, or empty when the option was not given.
  const std::string& value(const std::string& name) const;
  void set(const std::string& name, std::string value) { values_[name] = std::move(value); }

 private:
  std::map<std::string, std::string> values_;
};

// Reads `args` (what follows the command's name) against `def`. An option's value is the next
// argument or follows `=`; `--opt=` is an empty value, and a next argument that starts with '-' is
// refused as a value unless written `--opt=-value`, so a forgotten value never swallows the next
// option. `--` ends the options. Throws UsageError saying what is wrong, never echoing a value.
Arguments parse_arguments(const CommandDef& def, const std::vector<std::string>& args);

// Whether -h or --help is among the options of `args`.
bool asks_for_help(const std::vector<std::string>& args);

}  // namespace quelvar::cli
