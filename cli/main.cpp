/*
 * Sets up the command line with CLI11 and runs the chosen command. The add_ functions register the
 * subcommands with a reference to run, which is called only after parsing has succeeded.
 */
#include <cstdio>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "platform/posix/heap_pages.h"

int main(int argc, char** argv) {
  using namespace quelvar::cli;
  quelvar::prefer_huge_heap_pages();
  CLI::App app{
      "quelvar: writes the RFID application's settings into its Web.config and its desktop clients'\n"
      "configuration files in place, and finds an installed product's quiet uninstall command."};
  app.set_version_flag("--version", "quelvar 1.0.0");
  app.require_subcommand(1);
  app.fallthrough(false);
  Runner run;
  add_save_commands(app, run);
#ifdef QUELVAR_HAS_UNINSTALL_COMMAND
  add_uninstall_command(app, run);
#endif
  // Comes before parsing, so that a refused argument never reaches the parser or its messages.
  if (refuse_password_argument(argc, argv)) return kExitUsage;
  // An unknown first word would otherwise be reported as a missing subcommand.
  if (argc > 1 && argv[1][0] != '-') {
    try {
      app.get_subcommand(argv[1]);
    } catch (const CLI::OptionNotFound&) {
      std::fprintf(stderr, "quelvar: unknown command '%s' (see quelvar --help)\n", argv[1]);
      return kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests arrive as exceptions too, and exit gives 0 for them; the library's
    // other codes all become kExitUsage.
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  return run ? run() : kExitUsage;
}
