/*
 * Carries out save requests and uninstall lookups through the engine's own functions and gives
 * back outcome objects. A request becomes a SaveRun, runs for the same file are joined when
 * several are saved together, and save_run passes each to section_update. Failures inside caught
 * become the outcome's error; what throws outside it, such as building a run, reaches the caller.
 * Each save_run builds its own platform, so no state is shared between files.
 */
#include "ansible/modules_src/outcome_adapter.h"

#include <chrono>
#include <cmath>
#include <exception>

#include "base/error.h"
#include "component/platform.h"
#include "settings/file_store.h"
#include "settings/save_runs.h"
#include "settings/section_update.h"
#include "settings/xml_document.h"
#include "uninstall/registry_reading.h"
#include "uninstall/uninstall_lookup.h"

namespace quelvar::ansible {
namespace {

// The type of the request picks the builder at compile time. The last branch takes whatever is
// left, so a new alternative of SaveRequest needs its own branch above it.
SaveRun run_of(const SaveRequest& request) {
  return std::visit(
      [](const auto& values) -> SaveRun {
        using T = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<T, DatabaseSettings>) return database_settings_run(values);
        else if constexpr (std::is_same_v<T, ArchiveSettings>) return archive_settings_run(values);
        else if constexpr (std::is_same_v<T, WebserviceUrls>) return webservice_urls_run(values);
        else if constexpr (std::is_same_v<T, RemotingSettings>) return remoting_settings_run(values);
        else if constexpr (std::is_same_v<T, DozareRuzedozClientSettings>) return dozare_ruzedoz_client_run(values);
        else return pallet_validator_client_run(values);
      },
      request);
}

// Runs the body and turns an exception into a value; nullopt means it finished. Error is caught
// first because it is itself a std::exception: in the other order its kind would be lost and
// become Io.
template <typename Body>
std::optional<OperationError> caught(Body&& body) {
  try {
    body();
    return std::nullopt;
  } catch (const Error& e) {
    return OperationError{e.kind(), e.what()};
  } catch (const std::exception& e) {
    return OperationError{ErrorKind::Io, e.what()};
  }
}

UninstallMatch match_of(const IndexedEntry& found) {
  UninstallMatch m;
  m.index = found.index;
  m.subkey = found.entry.KeyName;
  m.display_name = found.entry.DisplayName;
  m.display_version = found.entry.DisplayVersion;
  m.has_uninstall_string = found.entry.HasUninstallString;
  m.uninstall_string = found.entry.UninstallString;
  // Needs uninstall_string set above, and fills in m.replacements through the pointer.
  m.quiet_command = rewrite_uninstall_command(m.uninstall_string, &m.replacements);
  return m;
}

}  // namespace

static SaveOutcome save_run(const std::string& folder, const SaveRun& run, const SaveOptions& options, double wait_seconds) {
  SaveOutcome outcome;
  Platform platform = default_platform();
  // Seconds become whole milliseconds, rounded: 1.5 gives 1500.
  platform.files->set_lock_wait(std::chrono::milliseconds(std::llround(wait_seconds * 1000)));
  std::unique_ptr<XmlDocument> document;
  // The document is made on the first call and then reused, so the asking pass and the writing
  // pass share one.
  const EngineParts parts{[&]() -> XmlDocument& {
                            if (!document) document = platform.make_document();
                            return *document;
                          },
                          platform.make_document, *platform.files, *platform.encoder};
  outcome.file = compose_path(folder, run.file_name, platform.path_separator);
  outcome.warnings = run.warnings;
  outcome.error = caught([&] {
    // These cases must know what would change, or what is missing, before a byte is written, so a
    // dry run of the same update comes first.
    const bool ask_first = options.dry_run || options.strict || options.write == WritePolicy::IfChanged;
    if (ask_first) {
      SaveOptions ask;
      ask.dry_run = true;
      outcome.report = section_update(outcome.file, run, parts, ask);
      bool changed = false, missing = false;
      for (const ReportEntry& e : outcome.report.entries) {
        changed = changed || e.status == EntryStatus::Changed;
        missing = missing || e.status == EntryStatus::NotPresent;
      }
      // Tested before the dry-run return, so a strict dry run reports the same failure as a real
      // save. The report of the asking pass stays in the outcome beside the error.
      if (options.strict && missing) fail(ErrorKind::SectionMissing, outcome.file + ": a key it sets is not in the file; nothing written");
      if (options.dry_run || !changed) return;
    }
    // The report is replaced, so after a write it describes the save itself and not the asking
    // pass.
    outcome.report = section_update(outcome.file, run, parts, SaveOptions{});
    outcome.wrote = outcome.report.saved;
  });
  return outcome;
}

SaveOutcome save(const std::string& folder, const SaveRequest& request, const SaveOptions& options,
                 double wait_seconds) {
  return save_run(folder, run_of(request), options, wait_seconds);
}

std::vector<SaveOutcome> save_all(const std::string& folder, const std::vector<SaveRequest>& requests,
                                  const SaveOptions& options, double wait_seconds) {
  std::vector<SaveRun> runs;
  // All requests are converted before the first file is touched, so an exception here leaves every
  // file as it was.
  for (const SaveRequest& request : requests) runs.push_back(run_of(request));
  std::vector<SaveOutcome> outcomes;
  // A failed file yields an outcome with an error and the loop goes on to the next.
  for (const SaveRun& run : runs_by_file(runs)) outcomes.push_back(save_run(folder, run, options, wait_seconds));
  return outcomes;
}

// Uses the same file name, separator and compose_path as save_run, so the result equals the file
// in the save's outcome.
std::string file_of(const std::string& folder, const SaveRequest& request) {
  return compose_path(folder, run_of(request).file_name, default_platform().path_separator);
}

LookupOutcome lookup(const Options& where, const std::string& name, const LookupOptions& options) {
  LookupOutcome outcome;
  // Only decides which view counts as the other one: unset or 64 gives 32, and 32 gives 64. The
  // first lookup gets the caller's options unchanged.
  const RegistryView view = where.registry_view.value_or(RegistryView::Bits64);
  outcome.error = caught([&] {
    Platform platform = default_platform(where);
    // A name that is not found is no error: match and error both stay empty.
    if (auto found = find_uninstall_entry(platform.registry.get(), name)) outcome.match = match_of(*found);
  });
  if (options.other_view && !outcome.error) {
    Options other = where;
    other.registry_view = view == RegistryView::Bits64 ? RegistryView::Bits32 : RegistryView::Bits64;
    // The returned error is dropped on purpose of the result: a failure here leaves in_other_view
    // empty and the first answer stands.
    caught([&] {
      Platform platform = default_platform(other);
      if (auto found = find_uninstall_entry(platform.registry.get(), name)) outcome.in_other_view = match_of(*found);
    });
  }
  return outcome;
}

}  // namespace quelvar::ansible
