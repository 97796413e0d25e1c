#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quelvar::cli {

// Exit codes of the command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotFound = 3;

// A mistake in how the command was called: exit 2, nothing done.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure once the arguments were accepted: exit 1.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every message of the command goes through here, so that each line on standard error starts with
// the program's name and a log that mixes programs still says who spoke.
void say(const std::string& message);

// `text` with its control characters written as \n, \r, \t or \xHH, and each character of
// `with_backslash` preceded by a backslash.
std::string escaped(const std::string& text, std::string_view with_backslash);
// "text" with backslash, quote and control characters escaped, for values in text output.
std::string quoted(const std::string& text);

}  // namespace quelvar::cli
