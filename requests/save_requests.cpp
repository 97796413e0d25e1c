/*
 * Turns a JSON object into save requests by walking one table, whose rows tie an operation's name
 * to its file, the keys it takes and the function that builds its request. The same table supplies
 * the list of names, so its order is the order of both results. An operation's values are wrapped
 * in their own Params, which refuses unknown keys before the builder reads the known ones.
 */
#include "requests/save_requests.h"

#include <set>

namespace quelvar::requests {
namespace {

DatabaseSettings database(const Params& p) {
  DatabaseSettings s{p.text("db_type"), p.text("uid"), p.text("password"), p.text("ini_cat"), p.text("data_src"),
                     p.text_or("db2_port", "")};
  // text_or() gives "" both for a missing port and for one written as "", so has() is what tells
  // them apart.
  if (is_db2_type(s.type) && !p.has("db2_port")) {
    throw ArgumentError("db_settings: a db2 database needs db2_port (\"\" writes an empty port on purpose)");
  }
  // A missing password has already failed in text(); only one written as "" gets here. The flag is
  // read only in that case.
  if (s.password.empty() && !p.flag("allow_empty_password", false)) {
    throw ArgumentError("db_settings: the password is empty; set allow_empty_password to write it so on purpose");
  }
  return s;
}

// `keys` must list whatever `make` reads: a key left out is refused by the Params constructor
// before `make` runs.
struct Kind {
  const char* name;
  const char* file_name;
  std::set<std::string> keys;
  SaveRequest (*make)(const Params&);
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"db_settings", "Web.config",
       {"db_type", "uid", "password", "ini_cat", "data_src", "db2_port", "allow_empty_password"},
       [](const Params& p) -> SaveRequest { return database(p); }},
      {"archive_settings", "Web.config",
       {"srv_name", "dbname", "owner_name", "target_rfid_read_tnn", "target_container_detail_tnn",
        "target_rfid_order_line_tnn", "target_rfid_order_header_tnn", "ora_dbname", "db_link_name"},
       [](const Params& p) -> SaveRequest {
         // The values are matched by position, and as they are all strings, two in the wrong order
         // would still compile.
         return ArchiveSettings{p.text("srv_name"), p.text("dbname"), p.text("owner_name"),
                                p.text("target_rfid_read_tnn"), p.text("target_container_detail_tnn"),
                                p.text("target_rfid_order_line_tnn"), p.text("target_rfid_order_header_tnn"),
                                p.text("ora_dbname"), p.text("db_link_name")};
       }},
      {"webservice_urls", "Web.config",
       {"sync_back_url", "encoding_url", "print_url", "comp_cat_url", "validation_filepath"},
       [](const Params& p) -> SaveRequest {
         return WebserviceUrls{p.text("sync_back_url"), p.text("encoding_url"), p.text("print_url"),
                               p.text("comp_cat_url"), p.text("validation_filepath")};
       }},
      {"remoting_settings", "Web.config",
       {"srv_name", "chnl_typ", "host", "port"},
       [](const Params& p) -> SaveRequest {
         return RemotingSettings{p.text("srv_name"), p.text("chnl_typ"), p.text("host"), p.text("port")};
       }},
      {"dozare_ruzedoz_client_settings", "ZELRFIDDozareRuzedoz.exe.Config",
       {"palletizer_web_service", "validation_location"},
       [](const Params& p) -> SaveRequest {
         return DozareRuzedozClientSettings{p.text("palletizer_web_service"), p.text("validation_location")};
       }},
      {"pallet_validator_client_settings", "ZazozoVaraderEza.exe.Config",
       {"url"},
       [](const Params& p) -> SaveRequest { return PalletValidatorClientSettings{p.text("url")}; }},
  };
  return all;
}

}  // namespace

const std::vector<std::string>& operation_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const Kind& kind : kinds()) out.push_back(kind.name);
    return out;
  }();
  return names;
}

std::vector<NamedRequest> named_requests(const Params& object) {
  std::vector<NamedRequest> out;
  for (const Kind& kind : kinds()) {
    const Json& values = object.object(kind.name);
    // An operation that is absent or null is skipped, but an empty object {} is not: it reaches
    // its builder and fails on the first required key.
    if (values.is_null()) continue;
    // The name goes in as `where`, so an error reads like "remoting_settings needs host". One bad
    // operation throws away the requests built before it.
    out.push_back({kind.name, kind.make(Params(values, kind.name, kind.keys)), kind.file_name});
  }
  if (out.empty()) {
    std::string names;
    for (const Kind& kind : kinds()) names += (names.empty() ? "" : ", ") + std::string(kind.name);
    throw ArgumentError("nothing to do: give at least one of " + names);
  }
  return out;
}

}  // namespace quelvar::requests
