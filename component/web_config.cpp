#include <quelvar/web_config.h>

#include "component/error_report.h"
#include "component/notice.h"
#include "component/platform.h"
#include "settings/char_encoder.h"
#include "settings/file_store.h"
#include "settings/save_runs.h"
#include "settings/xml_document.h"
#include "uninstall/registry.h"
#include "uninstall/registry_reading.h"
#include "uninstall/uninstall_lookup.h"

namespace quelvar {

Platform::Platform() = default;
Platform::Platform(Platform&&) noexcept = default;
Platform& Platform::operator=(Platform&&) noexcept = default;
Platform::~Platform() = default;

struct WebConfig::Engine {
  explicit Engine(Platform p) : platform(std::move(p)) {}

  // Composes the path (the caller keeps it whatever happens next) and runs the settings engine.
  bool save(std::string& configFilepath, const SaveRun& run) {
    last_report = {};
    return ErrorReport(platform.notice.get(), false, [&] {
      configFilepath = compose_path(configFilepath, run.file_name, platform.path_separator);
      const EngineParts parts{[this]() -> XmlDocument& {
                                if (!ConfigDocument) ConfigDocument = platform.make_document();
                                return *ConfigDocument;
                              },
                              platform.make_document, *platform.files, *platform.encoder};
      last_report = section_update(configFilepath, run, parts, dry_run);
      return true;
    });
  }

  Platform platform;
  std::unique_ptr<XmlDocument> ConfigDocument;  // created on first use, reused by every Save operation
  bool dry_run = false;
  UpdateReport last_report;
};

WebConfig::WebConfig(Platform platform) : engine_(std::make_unique<Engine>(std::move(platform))) {}

WebConfig::~WebConfig() = default;

void WebConfig::set_dry_run(bool dry_run) { engine_->dry_run = dry_run; }

const UpdateReport& WebConfig::last_report() const { return engine_->last_report; }

bool WebConfig::SaveDBSettings(std::string& configFilepath, const std::string& dbType, const std::string& Uid,
                               const std::string& pwd, const std::string& Ini_Cat, const std::string& DataSrc,
                               const std::string& Db2Port) {
  return engine_->save(configFilepath, database_settings_run({dbType, Uid, pwd, Ini_Cat, DataSrc, Db2Port}));
}

bool WebConfig::SaveArchiveSettings(std::string& configFilepath, const std::string& srvName,
                                    const std::string& dbname, const std::string& ownerName,
                                    const std::string& sTargetRFIDREADTNN,
                                    const std::string& sTargetContainerDetailTNN,
                                    const std::string& sTargetRFIDOrderLineTNN,
                                    const std::string& sTargetRFIDOrderHeaderTNN, const std::string& sOraDBname,
                                    const std::string& sDBLinkName) {
  return engine_->save(configFilepath,
                       archive_settings_run({srvName, dbname, ownerName, sTargetRFIDREADTNN, sTargetContainerDetailTNN,
                                             sTargetRFIDOrderLineTNN, sTargetRFIDOrderHeaderTNN, sOraDBname,
                                             sDBLinkName}));
}

bool WebConfig::SaveWebserviceUrls(std::string& configFilepath, const std::string& syncBackURl,
                                   const std::string& encodingUrl, const std::string& printURL,
                                   const std::string& compCatUrl, const std::string& sValidationfilepath) {
  return engine_->save(configFilepath,
                       webservice_urls_run({syncBackURl, encodingUrl, printURL, compCatUrl, sValidationfilepath}));
}

bool WebConfig::SaveRemotingSettings(std::string& configFilepath, const std::string& srvName,
                                     const std::string& ChnlTyp, const std::string& sHost, const std::string& sPort) {
  return engine_->save(configFilepath, remoting_settings_run({srvName, ChnlTyp, sHost, sPort}));
}

bool WebConfig::SaveDozareRuzedozClientSettings(std::string& configFilepath, const std::string& sPalletizerWebService,
                                                const std::string& sValidationLocation) {
  return engine_->save(configFilepath, dozare_ruzedoz_client_run({sPalletizerWebService, sValidationLocation}));
}

bool WebConfig::SavePalletValidatorClientSettings(std::string& configFilepath, const std::string& sURL) {
  return engine_->save(configFilepath, pallet_validator_client_run({sURL}));
}

std::string WebConfig::GetUnInstallString(const std::string& i_sDisplayName) {
  return ErrorReport(engine_->platform.notice.get(), std::string{}, [&] {
    const auto found = find_uninstall_entry(engine_->platform.registry.get(), i_sDisplayName);
    return found ? rewrite_uninstall_command(found->entry.UninstallString) : std::string{};
  });
}

}  // namespace quelvar
