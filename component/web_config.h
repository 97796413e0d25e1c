#pragma once

#include <memory>
#include <string>

#include "component/platform.h"
#include "settings/section_update.h"
#include "uninstall/registry.h"

namespace quelvar {

struct UninstallEntry;

// The automation class: six operations that write settings files in place and one that finds an
// installed product's quiet uninstall command. No operation throws: a failure shows one notice and
// returns the failure value (false, or the empty string).
class WebConfig {
 public:
  WebConfig();
  explicit WebConfig(Platform platform);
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

  // For the command line: a dry run loads, walks and verifies but writes nothing; the report of the
  // last Save operation says what each recognised entry became.
  void set_dry_run(bool dry_run) { dry_run_ = dry_run; }
  const UpdateReport& last_report() const { return last_report_; }

 private:
  bool RunSave(std::string& configFilepath, const SaveRun& run);

  Platform platform_;
  std::unique_ptr<XmlDocument> ConfigDocument;  // created on first use, reused by every Save operation
  bool dry_run_ = false;
  UpdateReport last_report_;

  // Registry reading routines of the uninstall lookup (uninstall/).
  RegistryKey OpenRegistryKey(RegKey root, const std::string& path);
  static std::string TrimAtNull(const std::string& text);
  std::string ReadStringValue(const RegistryKey& key, const std::string& value_name);
  UninstallEntry ReadUninstallEntry(const std::string& root_path, const std::string& key_name);
};

}  // namespace quelvar
