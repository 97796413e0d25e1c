#pragma once

#include <string>

#include <quelvar/outcome.h>

#include "settings/section_update.h"

namespace quelvar {

// The file, sections and key tables of each Save operation.
SaveRun database_settings_run(const DatabaseSettings& s);
SaveRun archive_settings_run(const ArchiveSettings& s);
SaveRun webservice_urls_run(const WebserviceUrls& s);
SaveRun remoting_settings_run(const RemotingSettings& s);
SaveRun dozare_ruzedoz_client_run(const DozareRuzedozClientSettings& s);
SaveRun pallet_validator_client_run(const PalletValidatorClientSettings& s);
// The run of whichever operation `request` holds the values of.
SaveRun save_run(const SaveRequest& request);

// Several runs as one run a file: the runs of each file, in the order given, become one run with all
// their passes and warnings, so that the file is read, locked, patched and replaced once. The files
// keep the order of their first run.
std::vector<SaveRun> runs_by_file(const std::vector<SaveRun>& runs);

// The database type as the provider rules see it: lower case, without surrounding U+0020 spaces.
std::string normalised_db_type(const std::string& type);

}  // namespace quelvar
