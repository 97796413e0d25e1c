#pragma once

#include <functional>
#include <string>

#include <quelvar/error_kind.h>

namespace quelvar::cli {

// How a command failed, as its report and its exit code tell it.
struct CommandFailure {
  ErrorKind kind = ErrorKind::Io;
  std::string message;  // said once on standard error; the report's "error"
  std::string hint;     // said after it; empty when the command has nothing to add
};

// A failure's exit code: 2 for a usage error, 75 for a busy file, 1 for any other.
int exit_code(ErrorKind kind);

// The one ending of every command. `body` does the work and returns the exit code of a command that
// did it (0, or 3 for "no such product"); whatever it throws (UsageError, Failure, the core's Error,
// anything else) becomes a CommandFailure, said on standard error, whose kind gives the exit code.
// Then `report` writes the text or JSON report, given the failure or null. A report that cannot be
// written to standard output exits 1.
int end_command(const std::string& command, const std::function<int()>& body,
                const std::function<void(const CommandFailure*)>& report);

// An entry point's last word on what escaped everything else: said, and exit 1.
int end_unexpectedly() noexcept;

}  // namespace quelvar::cli
