/*
 * Carries out the settings saves and uninstall lookups behind WebConfig. A save builds a SaveRun,
 * composes the file path and hands both to section_update; a lookup searches the registry and
 * turns what it finds into UninstallMatch values. Both catch what is thrown inside and return it
 * as the outcome's error. The published operations add the single notice and a plain result on
 * top, while the calls that return an outcome, a listing or a ShowOutcome show nothing. They share
 * one Engine, which holds the platform's services, the reused XML document, the dry-run flag and
 * the last report.
 */
#include <quelvar/web_config.h>

#include "component/error_report.h"
#include "component/notice.h"
#include "component/platform.h"
#include "settings/char_encoder.h"
#include "settings/file_store.h"
#include "settings/save_runs.h"
#include "settings/settings_reading.h"
#include "settings/xml_document.h"
#include "uninstall/registry.h"
#include "uninstall/registry_reading.h"
#include "uninstall/uninstall_lookup.h"

namespace quelvar {

// These four are defined here because the header only forward-declares the services, and a
// unique_ptr needs the complete type wherever it may have to destroy what it owns.
Platform::Platform() = default;
Platform::Platform(Platform&&) noexcept = default;
Platform& Platform::operator=(Platform&&) noexcept = default;
Platform::~Platform() = default;

namespace {

// Moves the strings out of the entry, so the caller must not read `seen` afterwards.
UninstallMatch match_of(IndexedEntry&& seen) {
  UninstallMatch match;
  match.index = seen.index;
  match.subkey = std::move(seen.entry.KeyName);
  match.display_name = std::move(seen.entry.DisplayName);
  match.display_version = std::move(seen.entry.DisplayVersion);
  match.has_uninstall_string = seen.entry.HasUninstallString;
  // Has to come before the next line, which moves UninstallString away; after that the rewrite
  // would read a moved-from string.
  match.quiet_command = rewrite_uninstall_command(seen.entry.UninstallString, &match.replacements);
  match.uninstall_string = std::move(seen.entry.UninstallString);
  return match;
}

std::vector<UninstallMatch> matches_of(std::vector<IndexedEntry>&& seen) {
  std::vector<UninstallMatch> out;
  out.reserve(seen.size());
  for (IndexedEntry& entry : seen) out.push_back(match_of(std::move(entry)));
  return out;
}

}  // namespace

// The comparison is made on the normalised form, so normalised_db_type decides which spellings
// count as DB2.
bool is_db2_type(const std::string& type) { return normalised_db_type(type) == "db2"; }

// The state WebConfig's operations share. The document and the last report change without a lock,
// so calls on one WebConfig must not overlap.
struct WebConfig::Engine {
  explicit Engine(Platform p) : platform(std::move(p)) {}

  // Composes the path and runs the settings engine, all inside the catch: the run is built from the
  // values here, so nothing it allocates can escape. `outcome.file` is set once composed. A `refusal`
  // (a value the face could not convert) fails the save right after composing, before any file step.
  template <typename MakeRun>
  SaveOutcome save(const std::string& folder, const SaveOptions& options, MakeRun&& make_run,
                   const OperationError* refusal = nullptr) noexcept {
    SaveOutcome outcome;
    try {
      // A throw while the run is built leaves outcome.file empty, which published_save reads as
      // "no composed path".
      const SaveRun run = make_run();
      // Without a lock_wait the store keeps whatever wait it already has.
      if (options.lock_wait) platform.files->set_lock_wait(*options.lock_wait);
      outcome.file = compose_path(folder, run.file_name, platform.path_separator);
      outcome.warnings = run.warnings;
      // Comes after the path and warnings are stored, so a refused save still reports both. fail
      // throws, and the catch below records it.
      if (refusal) fail(refusal->kind, refusal->message);
      // A strict save writes nothing that needs a word of warning.
      if (options.strict && !run.warnings.empty()) {
        // Quotes just the first of the run's warnings; the whole list is already in
        // outcome.warnings. What section_update says comes later and is not tested here.
        fail(ErrorKind::InvalidValue, outcome.file + ": not saved, because the save is strict and " + run.warnings.front());
      }
      // The document is made when first asked for, not when the parts are put together. If
      // make_document throws, ConfigDocument stays null and the next save that needs it tries
      // again.
      const EngineParts parts{[this]() -> XmlDocument& {
                                if (!ConfigDocument) ConfigDocument = platform.make_document();
                                return *ConfigDocument;
                              },
                              platform.make_document, *platform.files, *platform.encoder};
      std::vector<std::string> said;  // kept only when the save succeeds
      // When this throws, outcome.report stays as constructed and the lines below are skipped, so
      // `said` never reaches the warnings.
      outcome.report = section_update(outcome.file, run, parts, options, &said);
      outcome.wrote = outcome.report.saved;
      outcome.backup_file = outcome.report.backup_file;
      outcome.warnings.insert(outcome.warnings.end(), said.begin(), said.end());
    } catch (...) {
      record_failure(outcome.error);
    }
    return outcome;
  }

  // A published Save operation: the caller's path becomes the composed one whatever the outcome,
  // and a failure shows the one notice.
  template <typename MakeRun>
  bool published_save(std::string& configFilepath, MakeRun&& make_run) noexcept {
    // Only dry_run is carried over; the other options keep their defaults, as the published
    // signatures have no place for them.
    SaveOptions options;
    options.dry_run = dry_run;
    SaveOutcome outcome = save(configFilepath, options, std::forward<MakeRun>(make_run));
    // A swap cannot throw, which matters in a noexcept function. An empty outcome.file means the
    // path was never composed, and the caller's own is then kept.
    if (!outcome.file.empty()) configFilepath.swap(outcome.file);
    // Replaced after a failure too, so last_report never shows an earlier save's entries as this
    // one's.
    last_report = std::move(outcome.report);
    if (outcome.error) show_failure(platform.notice.get(), *outcome.error);
    return outcome.ok();
  }

  // Runs either the explaining walk or the plain search, then may try the other registry view for
  // a hint. Finding nothing is not an error: match is simply left empty.
  LookupOutcome lookup(const std::string& display_name, const LookupOptions& options) noexcept {
    LookupOutcome outcome;
    try {
      Registry* registry = platform.registry.get();
      if (options.explain) {
        // One walk, read to the end, gives both the match and what was seen on the way.
        LookupExplanation why = explain_uninstall_lookup(registry, display_name);
        LookupDetails details;
        details.root_opened = why.root_opened;
        details.counted = why.counted;
        details.sub_keys = why.sub_keys;
        details.unreadable = std::move(why.unreadable);
        details.same_name = matches_of(std::move(why.same_name));
        details.near_misses = matches_of(std::move(why.near_misses));
        // Assigned once the details are complete, so a throw during the conversions leaves no
        // half-filled explanation.
        outcome.explanation = std::move(details);
        if (why.match) outcome.match = match_of(std::move(*why.match));
      } else if (auto found = find_uninstall_entry(registry, display_name)) {
        outcome.match = match_of(std::move(*found));
      }
      // A match whose quiet_command is empty counts as no command, so the other view is searched
      // even though an entry was found here.
      const bool no_command = !outcome.match || outcome.match->quiet_command.empty();
      if (options.other_view && no_command && !display_name.empty() && platform.other_view) {
        try {
          if (auto other = find_uninstall_entry(platform.other_view.get(), display_name)) {
            outcome.in_other_view = match_of(std::move(*other));
          }
        } catch (...) {
          // Only a hint: the answer in the view asked for stands.
        }
      }
    } catch (...) {
      record_failure(outcome.error);
    }
    return outcome;
  }

  // Declared before ConfigDocument and so destroyed after it: the document goes while the services
  // are still there.
  Platform platform;
  std::unique_ptr<XmlDocument> ConfigDocument;  // created on first use, reused by every Save operation
  // Read by the published saves alone; the `save` overloads take their dry run from SaveOptions.
  bool dry_run = false;
  UpdateReport last_report;
};

WebConfig::WebConfig(Platform platform) : engine_(std::make_unique<Engine>(std::move(platform))) {}

// Engine is defined only in this file, so the code that destroys it must be compiled here.
WebConfig::~WebConfig() = default;

void WebConfig::set_dry_run(bool dry_run) { engine_->dry_run = dry_run; }

// The reference points into the engine, so the next published save changes what it shows; copy the
// report to keep it.
const UpdateReport& WebConfig::last_report() const { return engine_->last_report; }

SaveOutcome WebConfig::save(const std::string& folder, const SaveRequest& request, const SaveOptions& options) {
  return engine_->save(folder, options, [&] { return save_run(request); });
}

// Builds and groups all the runs before the first file is touched, so one request that cannot be
// built gives a single failed outcome and no writes. After that each file is saved on its own: a
// failure neither stops the later files nor undoes the earlier ones. Outcomes follow the runs that
// runs_by_file returns, so their positions need not match the requests.
std::vector<SaveOutcome> WebConfig::save(const std::string& folder, const std::vector<SaveRequest>& requests,
                                         const SaveOptions& options) {
  std::vector<SaveRun> files;
  try {
    std::vector<SaveRun> runs;
    for (const SaveRequest& request : requests) runs.push_back(save_run(request));
    files = runs_by_file(runs);
  } catch (...) {
    SaveOutcome outcome;
    record_failure(outcome.error);
    return {outcome};
  }
  std::vector<SaveOutcome> outcomes;
  for (const SaveRun& file : files) outcomes.push_back(engine_->save(folder, options, [&] { return file; }));
  return outcomes;
}

// Takes the ordinary save path, so the file name and warnings are the usual ones. If save_run
// itself throws, that error is reported in place of `refusal`.
SaveOutcome WebConfigMaker::refused_save(WebConfig& web, const std::string& folder, const SaveRequest& request,
                                          const OperationError& refusal) {
  return web.engine_->save(folder, {}, [&] { return save_run(request); }, &refusal);
}

bool WebConfigMaker::show_failure(WebConfig& web, const std::optional<OperationError>& error) {
  // The qualification is needed: a plain show_failure would find this member and hide the
  // namespace's function.
  if (error) quelvar::show_failure(web.engine_->platform.notice.get(), *error);
  return !error;
}

LookupOutcome WebConfig::lookup(const std::string& display_name, const LookupOptions& options) {
  return engine_->lookup(display_name, options);
}

// root_opened and unreadable are filled first, so they survive a failure while the products are
// converted.
ProductListing WebConfig::list_products() {
  ProductListing listing;
  try {
    UninstallListing read = list_uninstall_entries(engine_->platform.registry.get());
    listing.root_opened = read.root_opened;
    listing.unreadable = std::move(read.unreadable);
    listing.products = matches_of(std::move(read.entries));
  } catch (...) {
    record_failure(listing.error);
  }
  return listing;
}

// Failures are caught at two levels: one file's own goes into its entry, while one outside the
// reading, such as in composing a path, ends the listing and goes into shown.error.
ShowOutcome WebConfig::show(const std::string& folder) {
  ShowOutcome shown;
  try {
    Platform& platform = engine_->platform;
    for (const SaveRun& run : recognised_settings()) {
      SettingsFile& file = shown.files.emplace_back();
      file.file_name = run.file_name;
      file.file = compose_path(folder, run.file_name, platform.path_separator);
      // Assumed until the read reports NotFound, so a file that exists but does not load stays
      // present, with its error set.
      file.present = true;
      try {
        // A fresh document for each file keeps the one the saves reuse out of this.
        const auto document = platform.make_document();
        file.entries = read_current_entries(file.file, run, *document, *platform.files);
      } catch (...) {
        record_failure(file.error);
        // Each file is read on its own: one that is not there or does not load hides no other.
        if (file.error->kind == ErrorKind::NotFound) {
          file.present = false;
          file.error.reset();
          file.entries.clear();
          // A missing file still lists what it could hold, one blank entry per rule: passes of 3
          // and 1 rules give 4 entries.
          for (const Pass& pass : run.passes) {
            for (const KeyRule& rule : pass.rules) {
              file.entries.push_back({pass.section, rule.key, false, false, {}, rule.secret, {}});
            }
          }
        }
      }
    }
  } catch (...) {
    record_failure(shown.error);
  }
  return shown;
}

bool WebConfig::SaveDBSettings(std::string& configFilepath, const std::string& dbType, const std::string& Uid,
                               const std::string& pwd, const std::string& Ini_Cat, const std::string& DataSrc,
                               const std::string& Db2Port) {
  // The lambda delays building the run until Engine::save is inside its try, so a throw there
  // becomes a notice and false. The braces fill the settings by position and all are strings, so
  // swapping two would compile and save them under the wrong names.
  return engine_->published_save(
      configFilepath, [&] { return database_settings_run({dbType, Uid, pwd, Ini_Cat, DataSrc, Db2Port}); });
}

bool WebConfig::SaveArchiveSettings(std::string& configFilepath, const std::string& srvName,
                                    const std::string& dbname, const std::string& ownerName,
                                    const std::string& sTargetRFIDREADTNN,
                                    const std::string& sTargetContainerDetailTNN,
                                    const std::string& sTargetRFIDOrderLineTNN,
                                    const std::string& sTargetRFIDOrderHeaderTNN, const std::string& sOraDBname,
                                    const std::string& sDBLinkName) {
  return engine_->published_save(configFilepath, [&] {
    // Nine strings matched by position alone; keep their order in step with the struct
    // archive_settings_run takes.
    return archive_settings_run({srvName, dbname, ownerName, sTargetRFIDREADTNN, sTargetContainerDetailTNN,
                                 sTargetRFIDOrderLineTNN, sTargetRFIDOrderHeaderTNN, sOraDBname, sDBLinkName});
  });
}

bool WebConfig::SaveWebserviceUrls(std::string& configFilepath, const std::string& syncBackURl,
                                   const std::string& encodingUrl, const std::string& printURL,
                                   const std::string& compCatUrl, const std::string& sValidationfilepath) {
  return engine_->published_save(configFilepath, [&] {
    return webservice_urls_run({syncBackURl, encodingUrl, printURL, compCatUrl, sValidationfilepath});
  });
}

bool WebConfig::SaveRemotingSettings(std::string& configFilepath, const std::string& srvName,
                                     const std::string& ChnlTyp, const std::string& sHost, const std::string& sPort) {
  return engine_->published_save(configFilepath,
                                 [&] { return remoting_settings_run({srvName, ChnlTyp, sHost, sPort}); });
}

bool WebConfig::SaveDozareRuzedozClientSettings(std::string& configFilepath, const std::string& sPalletizerWebService,
                                                const std::string& sValidationLocation) {
  return engine_->published_save(
      configFilepath, [&] { return dozare_ruzedoz_client_run({sPalletizerWebService, sValidationLocation}); });
}

bool WebConfig::SavePalletValidatorClientSettings(std::string& configFilepath, const std::string& sURL) {
  return engine_->published_save(configFilepath, [&] { return pallet_validator_client_run({sURL}); });
}

// The empty string stands for a failure, for no match and for a match without a quiet command;
// only the failure shows a notice.
std::string WebConfig::GetUnInstallString(const std::string& i_sDisplayName) {
  LookupOutcome outcome = engine_->lookup(i_sDisplayName, {});
  if (outcome.error) {
    show_failure(engine_->platform.notice.get(), *outcome.error);
    return {};
  }
  return outcome.match ? std::move(outcome.match->quiet_command) : std::string{};
}

}  // namespace quelvar
