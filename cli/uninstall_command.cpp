#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "component/notice.h"
#include "component/platform.h"
#include <quelvar/web_config.h>
#include "platform/posix/registry_file.h"
#include "uninstall/uninstall_lookup.h"
#include "uninstall/registry_reading.h"

namespace quelvar::cli {
namespace {

// Passes each notice on and remembers that one was shown: GetUnInstallString answers a failure with
// the same empty string as "not installed", and the exit code must tell them apart.
class CountingNotice final : public Notice {
 public:
  explicit CountingNotice(std::unique_ptr<Notice> next) : next_(std::move(next)) {}
  void show(const std::string& caption, const std::string& description) override {
    ++shown;
    if (next_) next_->show(caption, description);
  }
  int shown = 0;

 private:
  std::unique_ptr<Notice> next_;
};

struct Options {
  std::string name;
  std::string published_name;
  bool has_name = false;
  bool has_published_name = false;
  std::string registry;
  std::string view = "64";
  bool explain = false;
};

int usage(const std::string& message) {
  std::cerr << "quelvar get-uninstall-string: " << message << "\n";
  return kExitUsage;
}

// $WINEPREFIX/system.reg when WINEPREFIX is set (as Wine itself would use it), else ~/.wine/system.reg.
std::string default_source(std::string& problem) {
  const char* prefix = std::getenv("WINEPREFIX");
  std::error_code ec;
  if (prefix && *prefix) {
    const auto path = std::filesystem::path(prefix) / "system.reg";
    if (std::filesystem::exists(path, ec)) return path.string();
    problem = "WINEPREFIX is set but " + path.string() + " does not exist; pass --registry FILE";
    return {};
  }
  const char* home = std::getenv("HOME");
  if (home && *home) {
    const auto path = std::filesystem::path(home) / ".wine" / "system.reg";
    if (std::filesystem::exists(path, ec)) return path.string();
  }
  problem = "no registry to read: WINEPREFIX is not set and there is no ~/.wine/system.reg; pass --registry FILE "
            "(a Wine system.reg, a reg export file or a SOFTWARE hive)";
  return {};
}

void explain(Registry* registry, const std::string& format, const std::string& source, bool view32,
             const std::string& name) {
  const LookupExplanation why = explain_uninstall_lookup(registry, name);
  auto& err = std::cerr;
  err << "source: " << source << " (" << format << "), " << (view32 ? "32" : "64") << "-bit view\n";
  err << "key: HKEY_LOCAL_MACHINE\\"
      << (view32 ? "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall" : kUninstallRoot) << "\n";
  if (!why.root_opened) {
    err << "the uninstall key is not in this source: nothing can match\n";
    return;
  }
  err << "subkeys: " << why.sub_keys << "\n";
  for (auto index : why.unreadable) err << "subkey #" << index << " could not be enumerated and was skipped\n";
  if (name.empty()) {
    err << "an empty display name matches nothing (nameless entries never match)\n";
    return;
  }
  if (why.match) {
    const UninstallEntry& e = why.match->entry;
    err << "matched: subkey \"" << e.KeyName << "\" (#" << why.match->index << ")";
    if (!e.DisplayVersion.empty()) err << ", version " << e.DisplayVersion;
    err << "\n";
    if (!e.HasUninstallString) {
      err << "it has no UninstallString: nothing to run\n";
    } else {
      err << "UninstallString: " << e.UninstallString << "\n";
      if (why.replacements)
        err << "rewritten: " << why.replacements << " \"/I\" replaced by \"/q /x\"\n";
      else
        err << "not rewritten: no \"/I\" in it (the switch is case-sensitive)\n";
    }
    for (const auto& twin : why.same_name)
      err << "also named so: subkey \"" << twin.entry.KeyName << "\" (#" << twin.index
          << "), not used: the first in enumeration order wins\n";
    return;
  }
  err << "no match: no subkey has a DisplayName equal to \"" << name << "\"\n";
  for (const auto& near : why.near_misses)
    err << "near miss: subkey \"" << near.entry.KeyName << "\" has DisplayName \"" << near.entry.DisplayName
        << "\" (differs in case or surrounding spaces; the match is exact)\n";
}

int run_lookup(const Options& o) {
  if (o.has_name && o.has_published_name) return usage("give the display name once: NAME or --i_sDisplayName");
  if (!o.has_name && !o.has_published_name) return usage("the product's display name is required (NAME)");
  const std::string& name = o.has_name ? o.name : o.published_name;
  std::string source = o.registry;
  if (source.empty()) {
    std::string problem;
    source = default_source(problem);
    if (source.empty()) return usage(problem);
  }
  const bool view32 = o.view == "32";
  LoadedRegistry loaded;
  try {
    loaded = load_registry_file(source, view32 ? RegistryView::Bits32 : RegistryView::Bits64);
  } catch (const std::exception& e) {
    std::cerr << "quelvar: " << e.what() << "\n";
    return kExitFailed;
  }
  Platform platform = default_platform();
  auto counting = std::make_unique<CountingNotice>(std::move(platform.notice));
  const CountingNotice& notice = *counting;
  platform.notice = std::move(counting);
  Registry* registry = loaded.tree.get();
  platform.registry = std::move(loaded.tree);
  WebConfig config(std::move(platform));
  const std::string command = config.GetUnInstallString(name);
  if (notice.shown) return kExitFailed;
  if (o.explain) explain(registry, loaded.format, source, view32, name);
  if (command.empty()) return kExitNotFound;
  std::cout << command << "\n" << std::flush;
  return std::cout ? kExitOk : kExitFailed;
}

}  // namespace

void add_uninstall_command(CLI::App& app, Runner& run) {
  auto options = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(
      "get-uninstall-string",
      "Print the quiet uninstall command of the installed product whose display name is NAME\n"
      "(exact, case-sensitive). Exit 0 found, 3 not installed, 1 failure, 2 usage.");
  sub->footer(
      "The registry is read from FILE: a Wine prefix's system.reg, a `reg export` file (5.00 or REGEDIT4)\n"
      "or an offline SOFTWARE hive. Without --registry: $WINEPREFIX/system.reg, else ~/.wine/system.reg.\n"
      "Example: quelvar get-uninstall-string \"RFID Server\" --registry examples/registry/system.reg");
  sub->add_option("NAME", options->name, "the product's DisplayName")->each([options](const std::string&) {
    options->has_name = true;
  });
  sub->add_option("--i_sDisplayName", options->published_name, "the same, by the operation's parameter name")
      ->each([options](const std::string&) { options->has_published_name = true; });
  sub->add_option("--registry", options->registry, "registry file to read")->type_name("FILE");
  sub->add_option("--view", options->view, "64 (default) or 32: the view a 32-bit program sees (WOW6432Node)")
      ->check(CLI::IsMember({"64", "32"}));
  sub->add_flag("--explain", options->explain,
                "say on standard error what was read, what matched and what nearly did");
  sub->callback([options, &run] { run = [options] { return run_lookup(*options); }; });
}

}  // namespace quelvar::cli
