#pragma once

#include <string>
#include <vector>

namespace quelvar::test {

// One row of a command's --help: its names (the first as shown first), whether it takes a value,
// whether it is required. The operand row (FOLDER, NAME) has its word as the first name.
struct HelpOption {
  std::vector<std::string> names;
  bool takes_value = false;
  bool required = false;
  bool operand = false;
};

// What the built command says about itself, so tests follow the real options instead of a copy.
std::vector<std::string> command_names();  // from quelvar --help
std::vector<HelpOption> help_options(const std::string& command);
std::string help_text(const std::string& command);

}  // namespace quelvar::test
