#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quelvar/outcome.h>
#include <quelvar/report.h>

namespace quelvar {

struct Platform;

// Which registry GetUnInstallString reads.
enum class RegistryView {
  Bits64,  // what a 64-bit program sees
  Bits32,  // what a 32-bit program sees (SOFTWARE\WOW6432Node)
};

struct Options {
  // A registry file to read instead of the system's registry: a Wine prefix's system.reg, a
  // `reg export` file (5.00 or REGEDIT4) or an offline SOFTWARE hive, recognised by its content. It
  // is read at the first lookup; a file that cannot be read makes that lookup fail with a notice.
  // Empty: the system's own registry where there is one (on Linux, the lookup then finds nothing).
  std::string registry_file;
  // Empty: for a registry file, the 64-bit view; for the system's registry, the process's own view
  // (a 32-bit installer host sees the 32-bit products).
  std::optional<RegistryView> registry_view;
};

// The automation class: six operations that write settings files in place and one that finds an
// installed product's quiet uninstall command. No operation throws: a failure shows one notice (a
// message box on Windows, a line on standard error on Linux) and returns the failure value (false,
// or the empty string). Each Save operation appends its file's name to `configFilepath` first and
// leaves the composed path there whatever the outcome.
class WebConfig {
 public:
  WebConfig();
  explicit WebConfig(const Options& options);
  ~WebConfig();
  WebConfig(const WebConfig&) = delete;
  WebConfig& operator=(const WebConfig&) = delete;

  bool SaveDBSettings(std::string& configFilepath, const std::string& dbType, const std::string& Uid,
                      const std::string& pwd, const std::string& Ini_Cat, const std::string& DataSrc,
                      const std::string& Db2Port = {});
  bool SaveArchiveSettings(std::string& configFilepath, const std::string& srvName, const std::string& dbname,
                           const std::string& ownerName, const std::string& sTargetRFIDREADTNN,
                           const std::string& sTargetContainerDetailTNN, const std::string& sTargetRFIDOrderLineTNN,
                           const std::string& sTargetRFIDOrderHeaderTNN, const std::string& sOraDBname,
                           const std::string& sDBLinkName);
  bool SaveWebserviceUrls(std::string& configFilepath, const std::string& syncBackURl, const std::string& encodingUrl,
                          const std::string& printURL, const std::string& compCatUrl,
                          const std::string& sValidationfilepath);
  bool SaveRemotingSettings(std::string& configFilepath, const std::string& srvName, const std::string& ChnlTyp,
                            const std::string& sHost, const std::string& sPort);
  bool SaveDozareRuzedozClientSettings(std::string& configFilepath, const std::string& sPalletizerWebService,
                                       const std::string& sValidationLocation);
  bool SavePalletValidatorClientSettings(std::string& configFilepath, const std::string& sURL);
  std::string GetUnInstallString(const std::string& i_sDisplayName);

  // The outcomes behind the seven operations above, for callers that act on what happened: no
  // notice is shown, nothing throws, and the error carries its kind. `folder` is what
  // `configFilepath` holds before a Save operation appends the file name.
  SaveOutcome save(const std::string& folder, const SaveRequest& request, const SaveOptions& options = {});
  // Several requests for one folder: each file read, locked, patched and replaced once with the
  // sections of all its requests, all or nothing per file; one outcome a file, in the order of each
  // file's first request. A file that fails leaves the others to their own outcomes.
  std::vector<SaveOutcome> save(const std::string& folder, const std::vector<SaveRequest>& requests,
                                const SaveOptions& options = {});
  LookupOutcome lookup(const std::string& display_name, const LookupOptions& options = {});
  // Every product the lookup could match, in its order.
  ProductListing list_products();
  // What the settings files in `folder` hold now: every entry a Save operation writes there.
  ShowOutcome show(const std::string& folder);

  // A dry run loads, walks and checks but writes nothing. The report of the last Save operation says
  // what each recognised entry became (never a password's value).
  void set_dry_run(bool dry_run);
  const UpdateReport& last_report() const;

 private:
  // On services other than this system's defaults: only the faces and the tests build those, through
  // make_web_config in the component's internal header.
  explicit WebConfig(Platform platform);
  friend struct WebConfigMaker;

  struct Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace quelvar
