/*
 * Lists the products of a registry's Uninstall key, as tab-separated lines or as one JSON object.
 * run_list resolves the registry and view from the arguments, puts the registry it read into a
 * Platform and lets WebConfig do the listing. Text lines go out one by one, while the JSON object
 * is filled along the way and printed by the ending, after a failure too.
 */
#include <quelvar/web_config.h>

#include <iostream>
#include <string>

#include "cli/commands.h"
#include "cli/ending.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "cli/registry_source.h"
#include "component/platform.h"

namespace quelvar::cli {
namespace {

// A field of a tab-separated line: control characters (a tab or a line break in a name) escaped,
// backslashes left alone, since Windows paths are full of them.
std::string field(const std::string& text) { return escaped(text, ""); }

// Holds every key from the start, so a script finds the same shape after an early failure.
// products is an explicit empty array, since a script that loops over it could not loop over null.
Json empty_listing() {
  return {{"source", nullptr}, {"format", nullptr}, {"view", nullptr}, {"products", Json::array()}};
}

int run_list(const Arguments& args) {
  const bool json = args.given("--json");
  // Lives outside the body so that the ending sees what was filled in before a failure: if reading
  // the registry throws, source and view are set, format is still null and the error is added.
  Json out = empty_listing();
  auto body = [&] {
    const std::string path = registry_path(args);
    const RegistryView view = registry_view(args);
    out["source"] = path;
    // Stored as a number, 32 and not "32".
    out["view"] = std::stoi(view_name(view));
    CommandRegistry source = read_registry(path, view);
    out["format"] = source.format;
    Platform platform = default_platform();
    // Only this member is moved out; the source's name and view are still needed for the message
    // below.
    platform.registry = std::move(source.chosen);
    WebConfig config = make_web_config(std::move(platform));
    const ProductListing listing = config.list_products();
    if (listing.error) throw Failure(*listing.error);
    // A missing Uninstall key is no failure: it is said on standard error, the list stays empty
    // and the exit code is 0. Unreadable subkeys are treated the same way.
    if (!listing.root_opened)
      say(std::string("the ") + view_name(source.view) + "-bit view of " + source.source + " has no Uninstall key");
    for (auto index : listing.unreadable)
      say("subkey #" + std::to_string(index) + " could not be enumerated and was skipped");
    for (const UninstallMatch& product : listing.products) {
      if (json) {
        out["products"].push_back({{"subkey", product.subkey},
                                   {"display_name", product.display_name},
                                   {"uninstall_string", product.uninstall_string}});
      } else {
        std::cout << field(product.subkey) << '\t' << field(product.display_name) << '\t'
                  << field(product.uninstall_string) << '\n';
      }
    }
    return kExitOk;
  };
  return end_command("list-products", body, [&](const CommandFailure* failure) {
    add_failure(out, failure);
    if (json) std::cout << json_line(out);
  });
}

}  // namespace

Command list_products_command() {
  CommandDef def;
  def.name = "list-products";
  def.summary = "list the products in the registry's Uninstall key";
  def.description = "List every subkey of HKEY_LOCAL_MACHINE\\" + std::string(kUninstallKey) +
                    "\nin the registry's order, one line each: the subkey, its DisplayName and its UninstallString as\n"
                    "stored, separated by tabs (a tab or line break inside a value is written \\t, \\n).";
  def.options = {
      registry_option(), view_option(), {{"--json"}, "", "print one JSON object: source, view and the products"}};
  def.notes = {"The registry is read as get-uninstall-string reads it (see its --help for FILE and the default)."};
  def.example = "quelvar list-products --registry /usr/share/doc/quelvar/examples/registry/system.reg --view 32";
  // Works without run_list's object, so it starts from an empty listing and adds the failure to
  // it.
  return {def, run_list, [](const CommandFailure& failure) {
            Json out = empty_listing();
            add_failure(out, &failure);
            return json_line(out);
          }};
}

}  // namespace quelvar::cli
