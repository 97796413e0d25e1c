#include <exception>
#include <iostream>
#include <string>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "cli/registry_source.h"
#include "uninstall/registry_reading.h"
#include "uninstall/uninstall_lookup.h"

namespace quelvar::cli {
namespace {

// A field of a tab-separated line: control characters (a tab or a line break in a name) escaped,
// backslashes left alone, since Windows paths are full of them.
std::string field(const std::string& text) { return escaped(text, ""); }

Json empty_listing() {
  return {{"source", nullptr}, {"format", nullptr}, {"view", nullptr}, {"products", Json::array()}};
}

int run_list(const Arguments& args) {
  const bool json = args.given("--json");
  Json out = empty_listing();
  int code = kExitOk;
  try {
    const std::string source = registry_path(args);
    const RegistryView view = registry_view(args);
    out["source"] = source;
    out["view"] = std::stoi(view_name(view));
    const LoadedRegistry loaded = load_registry(source, view);
    out["format"] = loaded.format;
    const UninstallListing listing = list_uninstall_entries(loaded.tree.get());
    if (!listing.root_opened)
      say(std::string("the ") + view_name(view) + "-bit view of " + source + " has no Uninstall key");
    for (auto index : listing.unreadable)
      say("subkey #" + std::to_string(index) + " could not be enumerated and was skipped");
    for (const IndexedEntry& product : listing.entries) {
      const UninstallEntry& e = product.entry;
      if (json) {
        out["products"].push_back(
            {{"subkey", e.KeyName}, {"display_name", e.DisplayName}, {"uninstall_string", e.UninstallString}});
      } else {
        std::cout << field(e.KeyName) << '\t' << field(e.DisplayName) << '\t' << field(e.UninstallString) << '\n';
      }
    }
  } catch (const UsageError& e) {
    out["error"] = e.what() + see_help("list-products");
    say(out["error"].get<std::string>());
    code = kExitUsage;
  } catch (const std::exception& e) {
    out["error"] = e.what();
    say(e.what());
    code = kExitFailed;
  }
  if (json) std::cout << json_line(out);
  std::cout.flush();
  return std::cout ? code : kExitFailed;
}

}  // namespace

Command list_products_command() {
  CommandDef def;
  def.name = "list-products";
  def.summary = "list the products in the registry's Uninstall key";
  def.description = "List every subkey of HKEY_LOCAL_MACHINE\\" + std::string(kUninstallRoot) +
                    "\nin the registry's order, one line each: the subkey, its DisplayName and its UninstallString as\n"
                    "stored, separated by tabs (a tab or line break inside a value is written \\t, \\n).";
  def.options = {
      registry_option(), view_option(), {{"--json"}, "", "print one JSON object: source, view and the products"}};
  def.notes = {"The registry is read as get-uninstall-string reads it (see its --help for FILE and the default)."};
  def.example = "quelvar list-products --registry examples/registry/system.reg --view 32";
  return {def, run_list, [](const std::string& error) {
            Json out = empty_listing();
            out["error"] = error;
            return json_line(out);
          }};
}

}  // namespace quelvar::cli
