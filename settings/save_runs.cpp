#include "settings/save_runs.h"

#include <optional>

namespace quelvar {
namespace {

constexpr const char* kWebConfig = "Web.config";

}  // namespace

std::string normalised_db_type(const std::string& dbType) {
  // Only ASCII letters can turn into the recognised names, so ASCII lower-casing is enough.
  std::string lower = dbType;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto first = lower.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = lower.find_last_not_of(' ');
  return lower.substr(first, last - first + 1);
}

SaveRun db_settings_run(const std::string& dbType, const std::string& Uid, const std::string& pwd,
                        const std::string& Ini_Cat, const std::string& DataSrc, const std::string& Db2Port) {
  const std::string type = normalised_db_type(dbType);
  std::optional<std::string> provider;
  if (type == "db2") provider = "ibmdadb2";
  if (type == "sqlserver") provider = "sqloledb";
  if (type == "oracle") provider = "msdaora";
  const bool db2 = type == "db2";
  return {kWebConfig,
          {{"databaseSettings",
            {{"dbtype", dbType},
             {"user id", Uid},
             {"password", pwd, true},
             {"database", Ini_Cat},
             {"data source", DataSrc},
             {"provider", provider},
             {"protocol", db2 ? std::optional<std::string>("TCPIP") : std::nullopt},
             {"port", db2 ? std::optional<std::string>(Db2Port) : std::nullopt}}}}};
}

SaveRun archive_settings_run(const std::string& srvName, const std::string& dbname, const std::string& ownerName,
                             const std::string& sTargetRFIDREADTNN, const std::string& sTargetContainerDetailTNN,
                             const std::string& sTargetRFIDOrderLineTNN, const std::string& sTargetRFIDOrderHeaderTNN,
                             const std::string& sOraDBname, const std::string& sDBLinkName) {
  return {kWebConfig,
          {{"archivingSettings",
            {{"servername", srvName},
             {"sqldbname", dbname},
             {"ownername", ownerName},
             {"targetRFIDREADTNN", sTargetRFIDREADTNN},
             {"targetContainerDetailTNN", sTargetContainerDetailTNN},
             {"targetRFIDOrderLineTNN", sTargetRFIDOrderLineTNN},
             {"targetRFIDOrderHeaderTNN", sTargetRFIDOrderHeaderTNN},
             {"oradbname", sOraDBname},
             {"dbLinkName", sDBLinkName}}}}};
}

SaveRun webservice_urls_run(const std::string& syncBackURl, const std::string& encodingUrl,
                            const std::string& printURL, const std::string& compCatUrl,
                            const std::string& sValidationfilepath) {
  return {kWebConfig,
          {{"webserviceUrls",
            {{"syncback", syncBackURl},
             {"encoding", encodingUrl},
             {"print", printURL},
             {"companycataloglookup", compCatUrl}}},
           {"appSettings", {{"validationfilepath", sValidationfilepath}}}}};
}

SaveRun remoting_settings_run(const std::string& srvName, const std::string& ChnlTyp, const std::string& sHost,
                              const std::string& sPort) {
  return {kWebConfig,
          {{"remotingSettings",
            {{"service name", srvName}, {"channel type", ChnlTyp}, {"host", sHost}, {"port", sPort}}}}};
}

SaveRun dozare_ruzedoz_client_run(const std::string& sPalletizerWebService, const std::string& sValidationLocation) {
  return {"ZELRFIDDozareRuzedoz.exe.Config",
          {{"appSettings",
            {{"backendinstanceid", std::string()},
             {"zeldozareruzedozwebservice", sPalletizerWebService},
             {"validationfilepath", sValidationLocation},
             {"palletvalidatorpath", std::string("DozareRuzedoz.exe")},
             {"errorlogfilepath", std::string("DozareRuzedozErrorLog.txt")}}}}};
}

SaveRun pallet_validator_client_run(const std::string& sURL) {
  return {"ZazozoVaraderEza.exe.Config", {{"appSettings", {{"PalletComposerWebServiceUrl", sURL}}}}};
}

}  // namespace quelvar
