// The uninstall_info module: finds an installed product's Uninstall entry and its quiet command.
// Facts only: it never changes anything, so it runs the same in check mode.
#include <exception>
#include <string>
#include <vector>

#include "module_io.h"
#include <quelvar/web_config.h>

namespace quelvar::ansible {
namespace {

const char* view_name(RegistryView view) { return view == RegistryView::Bits32 ? "32" : "64"; }

// No match becomes JSON null, so the key stays in the result and a playbook can test it.
Json match_json(const std::optional<UninstallMatch>& match) {
  if (!match) return nullptr;
  Json m = {{"subkey", match->subkey},
            {"display_name", match->display_name},
            {"display_version", match->display_version},
            {"has_uninstall_string", match->has_uninstall_string}};
  // Without an uninstall string the command fields are left out, and has_uninstall_string tells
  // the reader why.
  if (match->has_uninstall_string) {
    m["uninstall_string"] = match->uninstall_string;
    m["quiet_command"] = match->quiet_command;
    m["rewritten"] = match->replacements > 0;
    m["replacements"] = match->replacements;
  }
  return m;
}

// Looks the name up in the chosen view and reports the opposite view beside it, so that a product
// registered under the other one can be noticed.
Json run(const ModuleCall& call) {
  const Params task(call.params, "the task", {"name", "view", "registry_file"});
  const std::string name = task.text("name");
  const std::string view = task.text_or("view", "64");
  // The view is compared as text, and anything but these two is a usage error, which lets the
  // mapping below treat all but "32" as 64.
  if (view != "64" && view != "32") throw ArgumentError("view is 64 or 32");
  Options where;
  where.registry_file = task.text_or("registry_file", "");
  where.registry_view = view == "32" ? RegistryView::Bits32 : RegistryView::Bits64;
  WebConfig web(where);
  const LookupOutcome outcome = web.lookup(name, LookupOptions{false, true});
  Json result = {{"changed", false}, {"name", name}, {"view", view_name(*where.registry_view)}};
  if (!outcome.ok()) {
    result["failed"] = true;
    result["msg"] = outcome.error->message;
    result["kind"] = std::string(error_kind_name(outcome.error->kind));
    return result;
  }
  // Not finding the product is a normal answer: "found" is false, "match" is null and the module
  // does not fail.
  result["found"] = outcome.match.has_value();
  result["match"] = match_json(outcome.match);
  // Always names the view opposite to the one asked for: 64 gives 32 and 32 gives 64.
  result["other_view"] = {{"view", view_name(*where.registry_view == RegistryView::Bits64 ? RegistryView::Bits32
                                                                                      : RegistryView::Bits64)},
                          {"match", match_json(outcome.in_other_view)}};
  Json warnings = Json::array();
  // The three warnings exclude each other: a match with a command that was not rewritten, a match
  // with no command, and no match here but one in the other view.
  if (outcome.match && outcome.match->has_uninstall_string && outcome.match->replacements == 0) {
    warnings.push_back("the command of \"" + name + "\" has no \"/I\" and is returned unrewritten: it may not be a quiet uninstall");
  }
  if (outcome.match && !outcome.match->has_uninstall_string) {
    warnings.push_back("\"" + name + "\" has no UninstallString: there is nothing to run");
  }
  if (!outcome.match && outcome.in_other_view) {
    // Asked for 64 with the entry only in the 32-bit view, this says it is not in the 64-bit view.
    warnings.push_back("\"" + name + "\" is not in the " + std::string(view_name(*where.registry_view)) +
                       "-bit view but is in the other one");
  }
  if (!warnings.empty()) result["warnings"] = warnings;
  result["msg"] = outcome.match ? "found in subkey " + outcome.match->subkey : "not found";
  return result;
}

}  // namespace
}  // namespace quelvar::ansible

// Prints exactly one result whether run returns or throws, with the kind "usage" for bad arguments
// and "io" for other standard exceptions.
int quelvar::ansible::module_main(const std::vector<std::string>& args) {
  Json result;
  try {
    result = run(read_call(args));
  } catch (const ArgumentError& e) {
    result = {{"failed", true}, {"changed", false}, {"msg", e.what()}, {"kind", "usage"}};
  } catch (const std::exception& e) {
    result = {{"failed", true}, {"changed", false}, {"msg", e.what()}, {"kind", "io"}};
  }
  // No parameter of this module is secret, so the list is empty and nothing is masked.
  print_result(result, {});
  return result.contains("failed") ? 1 : 0;
}
