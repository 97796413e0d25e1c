#include <CLI/CLI.hpp>

#include "cli/commands.h"

int main(int argc, char** argv) {
  using namespace quelvar::cli;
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
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  return run ? run() : kExitUsage;
}
