#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <quelvar/outcome.h>

namespace quelvar::cli {

// Exit codes of the command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotFound = 3;
inline constexpr int kExitBusy = 75;  // another save holds the file: trying again later may succeed

// A mistake in how the command was called: exit 2, nothing done.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure once the arguments were accepted: exit 1, or 75 for a busy file. `hint` is what the
// command can add about the failure (said after it).
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message, ErrorKind kind = ErrorKind::Io, std::string hint = {})
      : std::runtime_error(message), kind_(kind), hint_(std::move(hint)) {}
  explicit Failure(const OperationError& error, std::string hint = {})
      : Failure(error.message, error.kind, std::move(hint)) {}
  ErrorKind kind() const noexcept { return kind_; }
  const std::string& hint() const noexcept { return hint_; }

 private:
  ErrorKind kind_;
  std::string hint_;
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
