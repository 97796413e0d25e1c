#pragma once

#include <string>
#include <vector>

#include <quelvar/outcome.h>

#include "requests/json_params.h"

namespace quelvar::requests {

// One operation named in a JSON object: its name ("db_settings", ...), the request its values make
// and the name of the file it writes.
struct NamedRequest {
  std::string operation;
  SaveRequest request;
  std::string file_name;
};

// The six operations' names, in the order their files are written: db_settings, archive_settings,
// webservice_urls, remoting_settings, dozare_ruzedoz_client_settings, pallet_validator_client_settings.
const std::vector<std::string>& operation_names();

// The operations `object` names, each an object of its values under the names of the save commands'
// options, with _ for - (srv_name, chnl_typ, ...; db_settings also takes allow_empty_password).
// Throws ArgumentError for a key an operation does not take, a value missing or not a string, a db2
// database without db2_port, an empty password without allow_empty_password, and when no operation is
// named. Other keys of `object` are the caller's to check.
std::vector<NamedRequest> named_requests(const Params& object);

}  // namespace quelvar::requests
