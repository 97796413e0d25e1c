#pragma once

#include <string>

#include "settings/section_update.h"

namespace quelvar {

// The values of each Save operation, named for what they are.
struct DatabaseSettings {
  std::string type;  // db2, sqlserver or oracle, as the caller wrote it
  std::string user;
  std::string password;
  std::string catalog;
  std::string data_source;
  std::string db2_port;
};

struct ArchiveSettings {
  std::string server;
  std::string sql_database;
  std::string owner;
  std::string rfid_read_table;
  std::string container_detail_table;
  std::string order_line_table;
  std::string order_header_table;
  std::string oracle_database;
  std::string database_link;
};

struct WebserviceUrls {
  std::string sync_back;
  std::string encoding;
  std::string print;
  std::string company_catalog;
  std::string validation_file;
};

struct RemotingSettings {
  std::string service_name;
  std::string channel_type;
  std::string host;
  std::string port;
};

struct DozareRuzedozClientSettings {
  std::string palletizer_web_service;
  std::string validation_location;
};

struct PalletValidatorClientSettings {
  std::string url;
};

// The file, sections and key tables of each Save operation.
SaveRun database_settings_run(const DatabaseSettings& s);
SaveRun archive_settings_run(const ArchiveSettings& s);
SaveRun webservice_urls_run(const WebserviceUrls& s);
SaveRun remoting_settings_run(const RemotingSettings& s);
SaveRun dozare_ruzedoz_client_run(const DozareRuzedozClientSettings& s);
SaveRun pallet_validator_client_run(const PalletValidatorClientSettings& s);

// The database type as the provider rules see it: lower case, without surrounding U+0020 spaces.
std::string normalised_db_type(const std::string& type);

}  // namespace quelvar
