/*
 * Gives commands one way to end: an exception becomes a message and an exit code. end_command runs
 * the body, maps what it throws through current_failure and exit_code, and calls the report in
 * either case, after the messages. end_unexpectedly uses the same mapping for what escapes.
 */
#include "cli/ending.h"

#include <exception>
#include <iostream>
#include <optional>

#include "base/error.h"
#include "cli/commands.h"
#include "cli/output.h"

namespace quelvar::cli {
namespace {

// The failure being handled, in the command's terms; called inside a catch block.
CommandFailure current_failure(const std::string& command) {
  try {
    // Rethrows the exception in flight; with none, the program would terminate. Handlers are tried
    // in order, so the general ones stand last.
    throw;
  } catch (const UsageError& e) {
    return {ErrorKind::Usage, e.what() + see_help(command), {}};
  } catch (const Failure& e) {
    return {e.kind(), e.what(), e.hint()};
  } catch (const Error& e) {
    return {e.kind(), e.what(), {}};
  } catch (const std::exception& e) {
    return {ErrorKind::Io, e.what(), {}};
  } catch (...) {
    return {ErrorKind::Io, "unexpected failure", {}};
  }
}

}  // namespace

int exit_code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Usage: return kExitUsage;
    case ErrorKind::Busy: return kExitBusy;
    default: return kExitFailed;
  }
}

int end_command(const std::string& command, const std::function<int()>& body,
                const std::function<void(const CommandFailure*)>& report) {
  std::optional<CommandFailure> failure;
  int code = kExitOk;
  try {
    code = body();
  } catch (...) {
    failure = current_failure(command);
    code = exit_code(failure->kind);
    say(failure->message);
    if (!failure->hint.empty()) say(failure->hint);
  }
  report(failure ? &*failure : nullptr);
  // Flushing makes a write error show in the stream's state, which then overrides the body's code.
  std::cout.flush();
  return std::cout ? code : kExitFailed;
}

int end_unexpectedly() noexcept {
  try {
    say(current_failure("").message);
  } catch (...) {
  }
  return kExitFailed;
}

}  // namespace quelvar::cli
