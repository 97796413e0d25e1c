#pragma once

#include <functional>

#include <CLI/CLI.hpp>

namespace quelvar::cli {

// Exit codes of the command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotFound = 3;

// Each group registers its subcommands on `app`; when one of them is chosen, `run` is set to the
// function that carries it out and returns the exit code.
using Runner = std::function<int()>;
// True (after saying why on standard error) when the arguments try to pass a password directly.
bool refuse_password_argument(int argc, char** argv);
void add_save_commands(CLI::App& app, Runner& run);
void add_uninstall_command(CLI::App& app, Runner& run);

}  // namespace quelvar::cli
