#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace quelvar::test {

// A copy of examples/ in a temporary folder and the built command to run on it.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy(QUELVAR_EXAMPLES, dir.path(), std::filesystem::copy_options::recursive);
  }
  std::string web() const { return dir.str() + "/web-app"; }
  std::string web_config() const { return read_file(web() + "/Web.config"); }
  static CommandResult quelvar(const std::vector<std::string>& args, const std::string& input = {}) {
    return run_command(QUELVAR_BINARY, args, input, {"WINEPREFIX=", "HOME=/nonexistent-home"});
  }

  TempDir dir;
};

// Every line of `err` in the command's voice.
inline bool in_one_voice(const std::string& err) {
  std::size_t start = 0;
  while (start < err.size()) {
    if (err.compare(start, 9, "quelvar: ") != 0) return false;
    const auto end = err.find('\n', start);
    if (end == std::string::npos) return false;
    start = end + 1;
  }
  return true;
}

// The JSON object the command printed (the test fails on anything else).
inline nlohmann::json json_of(const CommandResult& result) {
  try {
    return nlohmann::json::parse(result.out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not JSON: " << result.out << " (" << e.what() << ")";
    return {};
  }
}

}  // namespace quelvar::test
