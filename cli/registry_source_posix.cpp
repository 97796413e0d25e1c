/*
 * Chooses the registry file a command reads and loads it into a tree. The path is settled first,
 * and a choice that cannot be met ends in a UsageError before any loading starts. The file is
 * loaded once: the other view is the same tree read differently.
 */
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "cli/heap_pages.h"
#include "cli/output.h"
#include "cli/registry_source.h"

namespace quelvar::cli {

OptionDef registry_option() {
  return {{"--registry"}, "FILE", "registry file: a Wine system.reg, a reg export file or a SOFTWARE hive"};
}

OptionDef view_option() {
  return {{"--view"}, "64|32", "the view of a 64-bit (default) or a 32-bit program (WOW6432Node)"};
}

std::string registry_note() {
  return "FILE is a Wine prefix's system.reg, a `reg export` file (5.00 or REGEDIT4) or an offline SOFTWARE\n"
         "hive, recognised by its content. Without --registry: $WINEPREFIX/system.reg, else ~/.wine/system.reg.";
}

RegistryView default_registry_view(const Arguments&) { return RegistryView::Bits64; }

std::string registry_path(const Arguments& args) {
  if (args.given("--registry")) {
    if (args.value("--registry").empty()) throw UsageError("--registry is empty: give the registry file to read");
    return args.value("--registry");
  }
  // With `ec` the exists calls return false where they would otherwise throw, so the user gets the
  // UsageError with its advice.
  std::error_code ec;
  const char* prefix = std::getenv("WINEPREFIX");
  // An empty WINEPREFIX counts as unset. A set one is final: if its system.reg is missing, the
  // search does not go on to HOME, so a mistyped prefix cannot lead to another prefix being read.
  if (prefix && *prefix) {
    const auto path = std::filesystem::path(prefix) / "system.reg";
    if (std::filesystem::exists(path, ec)) return path.string();
    throw UsageError("WINEPREFIX is set but " + path.string() + " does not exist; pass --registry FILE");
  }
  const char* home = std::getenv("HOME");
  if (home && *home) {
    const auto path = std::filesystem::path(home) / ".wine" / "system.reg";
    if (std::filesystem::exists(path, ec)) return path.string();
  }
  throw UsageError(
      "no registry to read: WINEPREFIX is not set and there is no ~/.wine/system.reg; pass "
      "--registry FILE (a Wine system.reg, a reg export file or a SOFTWARE hive)");
}

LoadedRegistry load_registry(const std::string& path, RegistryView view) {
  start_heap_at_huge_pages();  // the tree about to be built is most of what the command allocates
  return load_registry_file(path, view);
}

std::unique_ptr<Registry> other_view_of(const std::string&, RegistryView view, const std::shared_ptr<RegistryTree>& tree) {
  return view_of(tree, view);
}

}  // namespace quelvar::cli
