#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "cli/registry_source.h"
#include "cli/saying_notice.h"
#include "component/platform.h"
#include "uninstall/registry_reading.h"
#include "uninstall/uninstall_lookup.h"
#include <quelvar/web_config.h>

namespace quelvar::cli {
namespace {

// What the loaded file says of itself, kept before its tree goes to the platform.
struct SourceFacts {
  std::string path;
  std::string format;
  std::string uninstall_key;
  std::string view_note;
};

void explain(Registry* registry, const SourceFacts& source, RegistryView view, const std::string& name) {
  const LookupExplanation why = explain_uninstall_lookup(registry, name);
  say("source: " + source.path + " (" + source.format + "), " + view_name(view) + "-bit view");
  if (!source.view_note.empty()) say(source.view_note);
  say("key: " + source.uninstall_key);
  if (!why.root_opened) {
    say("the uninstall key is not in this source: nothing can match");
    return;
  }
  say("subkeys: " + std::to_string(why.sub_keys));
  for (auto index : why.unreadable)
    say("subkey #" + std::to_string(index) + " could not be enumerated and was skipped");
  if (name.empty()) {
    say("an empty display name matches nothing (nameless entries never match)");
    return;
  }
  if (why.match) {
    const UninstallEntry& e = why.match->entry;
    std::string line = "matched: subkey \"" + e.KeyName + "\" (#" + std::to_string(why.match->index) + ")";
    if (!e.DisplayVersion.empty()) line += ", version " + e.DisplayVersion;
    say(line);
    if (!e.HasUninstallString) {
      say("it has no UninstallString: nothing to run");
    } else {
      say("UninstallString: " + e.UninstallString);
      say(why.replacements ? "rewritten: " + std::to_string(why.replacements) + " \"/I\" replaced by \"/q /x\""
                           : "not rewritten: no \"/I\" in it (the switch is case-sensitive)");
    }
    for (const auto& twin : why.same_name) {
      say("also named so: subkey \"" + twin.entry.KeyName + "\" (#" + std::to_string(twin.index) +
          "), not used: the first in enumeration order wins");
    }
    return;
  }
  say("no match: no subkey has a DisplayName equal to \"" + name + "\"");
  for (const auto& near : why.near_misses) {
    say("near miss: subkey \"" + near.entry.KeyName + "\" has DisplayName \"" + near.entry.DisplayName +
        "\" (differs in case or surrounding spaces; the match is exact)");
  }
}

// The product in the view that was not asked for, when the name is there: the commonest reason a
// product a 32-bit installer wrote is "not installed".
std::optional<IndexedEntry> in_other_view(const std::string& source, RegistryView view, const std::string& name) {
  if (name.empty()) return std::nullopt;
  try {
    const LoadedRegistry other = load_registry(source, other_view(view));
    return find_uninstall_entry(other.tree.get(), name);
  } catch (const std::exception&) {
    return std::nullopt;  // only a hint: the answer in the chosen view stands
  }
}

Json match_json(const std::optional<IndexedEntry>& match) {
  if (!match) return nullptr;
  return {{"subkey", match->entry.KeyName},
          {"display_name", match->entry.DisplayName},
          {"uninstall_string", match->entry.UninstallString},
          {"command", rewrite_uninstall_command(match->entry.UninstallString)}};
}

Json empty_answer() {
  return {{"source", nullptr}, {"format", nullptr}, {"view", nullptr}, {"match", nullptr}, {"other_view", nullptr}};
}

int run_lookup(const Arguments& args) {
  const bool json = args.given("--json");
  const std::string& name = args.value("NAME");
  Json out = empty_answer();
  int code = kExitOk;
  try {
    const std::string source = registry_path(args);
    const RegistryView view = registry_view(args);
    out["source"] = source;
    out["view"] = std::stoi(view_name(view));
    LoadedRegistry loaded = load_registry(source, view);
    out["format"] = loaded.format;

    const SourceFacts facts{source, loaded.format, loaded.uninstall_key(), loaded.view_note()};
    std::string notice_text;
    Registry* registry = loaded.tree.get();
    Platform platform = default_platform();
    platform.notice = std::make_unique<SayingNotice>(notice_text);
    platform.registry = std::move(loaded.tree);
    WebConfig config(std::move(platform));
    const std::string command = config.GetUnInstallString(name);
    if (!notice_text.empty()) {  // already said by the notice
      out["error"] = notice_text;
      code = kExitFailed;
    } else {
      if (args.given("--explain")) explain(registry, facts, view, name);
      if (json) out["match"] = match_json(find_uninstall_entry(registry, name));
      if (command.empty()) {
        code = kExitNotFound;
        if (const auto other = in_other_view(source, view, name)) {
          const char* wanted = view_name(other_view(view));
          say("no product named " + quoted(name) + " in the " + view_name(view) + "-bit view, but the " + wanted +
              "-bit view has one (subkey " + quoted(other->entry.KeyName) + "): pass --view " + wanted);
          out["other_view"] = {{"view", std::stoi(wanted)}, {"subkey", other->entry.KeyName}};
        }
      } else if (!json) {
        std::cout << command << "\n";
      }
    }
  } catch (const UsageError& e) {
    out["error"] = e.what() + see_help("get-uninstall-string");
    say(out["error"].get<std::string>());
    code = kExitUsage;
  } catch (const Failure& e) {
    out["error"] = e.what();
    say(e.what());
    code = kExitFailed;
  }
  if (json) std::cout << json_line(out);
  std::cout.flush();
  return std::cout ? code : kExitFailed;
}

}  // namespace

Command get_uninstall_string_command() {
  CommandDef def;
  def.name = "get-uninstall-string";
  def.summary = "print an installed product's quiet uninstall command";
  def.description =
      "Print the quiet uninstall command of the installed product whose DisplayName is NAME (exact, case\n"
      "and spaces included): the first such subkey of HKEY_LOCAL_MACHINE\\" +
      std::string(kUninstallRoot) +
      "\nin the registry's order, its UninstallString with every \"/I\" replaced by \"/q /x\".";
  def.operand = {{"NAME", "--i_sDisplayName"}, "NAME", "the product's DisplayName", true};
  def.options = {registry_option(),
                 view_option(),
                 {{"--explain"}, "", "say what was read, what matched and what nearly did"},
                 {{"--json"}, "", "print one JSON object: source, view and the match or null"}};
  def.notes = {
      registry_note(),
      "Exit 0 when a product matched, 3 when none did (nothing printed; a product found only in the other\n"
      "view is named on standard error), 1 on a failure, 2 on a usage error."};
  def.example = "quelvar get-uninstall-string \"RFID Server\" --registry examples/registry/system.reg";
  return {def, run_lookup, [](const std::string& error) {
            Json out = empty_answer();
            out["error"] = error;
            return json_line(out);
          }};
}

}  // namespace quelvar::cli
