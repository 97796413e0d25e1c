/*
 * Finds an installed product by its exact display name in a registry source and prints its quiet
 * uninstall command. run_lookup starts from an answer full of nulls and fills it as the steps
 * succeed, so a failure reports what was known by then. In text form standard output gets the
 * command and nothing else, while explanations, warnings and hints go through say. The exit code
 * depends on whether a command came out, not merely on whether a name matched.
 */
#include <quelvar/web_config.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/ending.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "cli/registry_source.h"
#include "component/platform.h"

namespace quelvar::cli {
namespace {

// Tells the lookup in the order it went and stops at the first point that settles the result: no
// uninstall key, an empty name, a match, or none. It reads only the text fields and the view of
// source, because run_lookup has moved the registries out by then.
void explain(const LookupDetails& why, const std::optional<UninstallMatch>& match, const CommandRegistry& source,
             const std::string& name) {
  say("source: " + source.source + " (" + source.format + "), " + view_name(source.view) + "-bit view");
  if (!source.view_note.empty()) say(source.view_note);
  say("key: " + source.uninstall_key);
  if (!why.root_opened) {
    say("the uninstall key is not in this source: nothing can match");
    return;
  }
  say("subkeys: " + std::to_string(why.sub_keys));
  // Said before the result, since a skipped subkey could be the one that was sought.
  for (auto index : why.unreadable)
    say("subkey #" + std::to_string(index) + " could not be enumerated and was skipped");
  if (name.empty()) {
    say("an empty display name matches nothing (nameless entries never match)");
    return;
  }
  if (match) {
    std::string line = "matched: subkey \"" + match->subkey + "\" (#" + std::to_string(match->index) + ")";
    if (!match->display_version.empty()) line += ", version " + match->display_version;
    say(line);
    if (!match->has_uninstall_string) {
      say("it has no UninstallString: nothing to run");
    } else {
      say("UninstallString: " + match->uninstall_string);
      // The count is tested as a condition: 0 means that the stored string had no "/I", and 2
      // gives the line with "rewritten: 2".
      say(match->replacements ? "rewritten: " + std::to_string(match->replacements) + " \"/I\" replaced by \"/q /x\""
                              : "not rewritten: no \"/I\" in it (the switch is case-sensitive)");
    }
    for (const auto& twin : why.same_name) {
      say("also named so: subkey \"" + twin.subkey + "\" (#" + std::to_string(twin.index) +
          "), not used: the first in enumeration order wins");
    }
    return;
  }
  say("no match: no subkey has a DisplayName equal to \"" + name + "\"");
  for (const auto& near : why.near_misses) {
    say("near miss: subkey \"" + near.subkey + "\" has DisplayName \"" + near.display_name +
        "\" (differs in case or surrounding spaces; the match is exact)");
  }
}

// A match without an UninstallString still gives an object, so JSON keeps it apart from no match,
// which is null.
Json match_json(const std::optional<UninstallMatch>& match) {
  if (!match) return nullptr;
  return {{"subkey", match->subkey},
          {"display_name", match->display_name},
          {"uninstall_string", match->uninstall_string},
          {"command", match->quiet_command},
          {"rewritten", match->replacements > 0}};
}

// Sets the fields in advance, so that a reader finds the same ones after a match, no match or a
// failure.
Json empty_answer() {
  return {{"schema_version", kSchemaVersion}, {"source", nullptr}, {"format", nullptr}, {"view", nullptr},
          {"match", nullptr}, {"other_view", nullptr}, {"warnings", Json::array()}};
}

int run_lookup(const Arguments& args) {
  const bool json = args.given("--json");
  const std::string& name = args.value("NAME");
  Json out = empty_answer();
  std::string command;
  auto body = [&] {
    const std::string path = registry_path(args);
    const RegistryView view = registry_view(args);
    // Stored before the view is parsed and the source is read, so a failure in either still names
    // the source.
    out["source"] = path;
    // The view name has to be digits, as stoi throws on anything else; "64" becomes the number 64
    // in the JSON.
    out["view"] = std::stoi(view_name(view));
    CommandRegistry source = read_registry(path, view);
    out["format"] = source.format;

    Platform platform = default_platform();
    // Only the two registries are moved out; source.view and the text fields are still needed by
    // explain and by the hint about the other view.
    platform.registry = std::move(source.chosen);
    platform.other_view = std::move(source.other);
    WebConfig config = make_web_config(std::move(platform));
    // The other view is asked for on every run, so the --view hint below does not depend on
    // --explain.
    LookupOutcome found = config.lookup(name, {.explain = args.given("--explain"), .other_view = true});
    if (found.error) throw Failure(*found.error);
    if (found.explanation) explain(*found.explanation, found.match, source, name);
    if (json) out["match"] = match_json(found.match);
    // A match without an UninstallString is excluded, as it has no command to warn about.
    if (found.match && found.match->has_uninstall_string && found.match->replacements == 0) {
      // Returned as stored, the command may install or ask instead of removing quietly.
      const std::string warning = "the command of " + quoted(name) + " has no \"/I\" and is returned unrewritten: " +
                                  "it may not uninstall quietly";
      // Thrown before command is set, so the text form has nothing to print.
      if (args.given("--strict")) throw Failure(warning + "; not printed, because --strict is given", ErrorKind::InvalidValue);
      say("warning: " + warning);
      out["warnings"].push_back(warning);
    }
    // The command can stay empty despite a match; the run then goes on to the not-found exit
    // below.
    if (found.match) command = found.match->quiet_command;
    if (!command.empty()) return kExitOk;
    // Reached only without a command. If the chosen view is 64-bit and the product is in the
    // 32-bit one, the message says to pass --view 32 and other_view gets 32 with the subkey.
    if (const auto& other = found.in_other_view) {
      const char* wanted = view_name(other_view(source.view));
      say("no product named " + quoted(name) + " in the " + view_name(source.view) + "-bit view, but the " + wanted +
          "-bit view has one (subkey " + quoted(other->subkey) + "): pass --view " + wanted);
      out["other_view"] = {{"view", std::stoi(wanted)}, {"subkey", other->subkey}};
    }
    // Returned and not thrown: finding nothing is an answer with its own exit code, not a Failure.
    return kExitNotFound;
  };
  return end_command("get-uninstall-string", body, [&](const CommandFailure* failure) {
    add_failure(out, failure);
    if (json) {
      std::cout << json_line(out);
    } else if (!failure && !command.empty()) {
      std::cout << command << "\n";
    }
  });
}

}  // namespace

Command get_uninstall_string_command() {
  CommandDef def;
  def.name = "get-uninstall-string";
  def.summary = "print an installed product's quiet uninstall command";
  def.description =
      "Print the quiet uninstall command of the installed product whose DisplayName is NAME (exact, case\n"
      "and spaces included): the first such subkey of HKEY_LOCAL_MACHINE\\" +
      std::string(kUninstallKey) +
      "\nin the registry's order, its UninstallString with every \"/I\" replaced by \"/q /x\".";
  def.operand = {{"NAME", "--i_sDisplayName"}, "NAME", "the product's DisplayName", true};
  def.options = {registry_option(),
                 view_option(),
                 {{"--explain"}, "", "say what was read, what matched and what nearly did"},
                 {{"--strict"}, "", "fail instead of warning when the command is returned unrewritten"},
                 {{"--json"}, "", "print one JSON object: source, view and the match or null"}};
  def.notes = {
      registry_note(),
      "Exit 0 when a product matched, 3 when none did or the match has no UninstallString (nothing printed;\n"
      "a product found only in the other view is named on standard error), 1 on a failure, 2 on a usage\n"
      "error."};
  def.example = "quelvar get-uninstall-string \"RFID Server\" --registry /usr/share/doc/quelvar/examples/registry/system.reg";
  // Starts from the same empty answer as run_lookup, so both give a failure the same fields.
  return {def, run_lookup, [](const CommandFailure& failure) {
            Json out = empty_answer();
            add_failure(out, &failure);
            return json_line(out);
          }};
}

}  // namespace quelvar::cli
