#pragma once

#include <string>
#include <vector>

namespace quelvar::test {

struct CommandResult {
  int exit_code = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args`, feeding `input` on standard input, and collects both outputs.
// `env` entries ("NAME=value") are added to the environment.
CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input = {}, const std::vector<std::string>& env = {});

}  // namespace quelvar::test
