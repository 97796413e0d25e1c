#include "component/web_config.h"

#include "component/error_report.h"
#include "settings/char_encoder.h"
#include "settings/file_store.h"
#include "settings/save_runs.h"
#include "settings/xml_document.h"

namespace quelvar {

WebConfig::WebConfig() : WebConfig(default_platform()) {}

WebConfig::WebConfig(Platform platform) : platform_(std::move(platform)) {}

WebConfig::~WebConfig() = default;

bool WebConfig::RunSave(std::string& configFilepath, const SaveRun& run) {
  last_report_ = {};
  return ErrorReport(platform_.notice.get(), false, [&] {
    const EngineParts parts{[this]() -> XmlDocument& {
                              if (!ConfigDocument) ConfigDocument = platform_.make_document();
                              return *ConfigDocument;
                            },
                            platform_.make_document, *platform_.files, *platform_.encoder,
                            platform_.path_separator};
    last_report_ = section_update(configFilepath, run, parts, dry_run_);
    return true;
  });
}

bool WebConfig::SaveDBSettings(std::string& configFilepath, const std::string& dbType, const std::string& Uid,
                               const std::string& pwd, const std::string& Ini_Cat, const std::string& DataSrc,
                               const std::string& Db2Port) {
  return RunSave(configFilepath, db_settings_run(dbType, Uid, pwd, Ini_Cat, DataSrc, Db2Port));
}

bool WebConfig::SaveArchiveSettings(std::string& configFilepath, const std::string& srvName,
                                    const std::string& dbname, const std::string& ownerName,
                                    const std::string& sTargetRFIDREADTNN,
                                    const std::string& sTargetContainerDetailTNN,
                                    const std::string& sTargetRFIDOrderLineTNN,
                                    const std::string& sTargetRFIDOrderHeaderTNN, const std::string& sOraDBname,
                                    const std::string& sDBLinkName) {
  return RunSave(configFilepath,
                 archive_settings_run(srvName, dbname, ownerName, sTargetRFIDREADTNN, sTargetContainerDetailTNN,
                                      sTargetRFIDOrderLineTNN, sTargetRFIDOrderHeaderTNN, sOraDBname, sDBLinkName));
}

bool WebConfig::SaveWebserviceUrls(std::string& configFilepath, const std::string& syncBackURl,
                                   const std::string& encodingUrl, const std::string& printURL,
                                   const std::string& compCatUrl, const std::string& sValidationfilepath) {
  return RunSave(configFilepath,
                 webservice_urls_run(syncBackURl, encodingUrl, printURL, compCatUrl, sValidationfilepath));
}

bool WebConfig::SaveRemotingSettings(std::string& configFilepath, const std::string& srvName,
                                     const std::string& ChnlTyp, const std::string& sHost, const std::string& sPort) {
  return RunSave(configFilepath, remoting_settings_run(srvName, ChnlTyp, sHost, sPort));
}

bool WebConfig::SaveDozareRuzedozClientSettings(std::string& configFilepath, const std::string& sPalletizerWebService,
                                                const std::string& sValidationLocation) {
  return RunSave(configFilepath, dozare_ruzedoz_client_run(sPalletizerWebService, sValidationLocation));
}

bool WebConfig::SavePalletValidatorClientSettings(std::string& configFilepath, const std::string& sURL) {
  return RunSave(configFilepath, pallet_validator_client_run(sURL));
}

}  // namespace quelvar
