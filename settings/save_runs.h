#pragma once

#include <string>

#include "settings/section_update.h"

namespace quelvar {

// The file, sections and key tables of each Save operation.
SaveRun db_settings_run(const std::string& dbType, const std::string& Uid, const std::string& pwd,
                        const std::string& Ini_Cat, const std::string& DataSrc, const std::string& Db2Port);
SaveRun archive_settings_run(const std::string& srvName, const std::string& dbname, const std::string& ownerName,
                             const std::string& sTargetRFIDREADTNN, const std::string& sTargetContainerDetailTNN,
                             const std::string& sTargetRFIDOrderLineTNN, const std::string& sTargetRFIDOrderHeaderTNN,
                             const std::string& sOraDBname, const std::string& sDBLinkName);
SaveRun webservice_urls_run(const std::string& syncBackURl, const std::string& encodingUrl,
                            const std::string& printURL, const std::string& compCatUrl,
                            const std::string& sValidationfilepath);
SaveRun remoting_settings_run(const std::string& srvName, const std::string& ChnlTyp, const std::string& sHost,
                              const std::string& sPort);
SaveRun dozare_ruzedoz_client_run(const std::string& sPalletizerWebService, const std::string& sValidationLocation);
SaveRun pallet_validator_client_run(const std::string& sURL);

// The database type as the provider rules see it: lower case, without surrounding U+0020 spaces.
std::string normalised_db_type(const std::string& dbType);

}  // namespace quelvar
