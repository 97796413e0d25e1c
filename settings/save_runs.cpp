/*
 * Turns the values of a save request into a SaveRun, the plain data that section_update applies to
 * an XML file: a file name, then passes that each pair a section with its key rules. save_run
 * picks the builder for the request's type, and runs_by_file can then fold runs that share a file
 * into one. Nothing here reads or writes a file. Keys are matched exactly, case included, so the
 * spellings in these tables must be those the files use.
 */
#include "settings/save_runs.h"

#include <algorithm>
#include <optional>
#include <variant>

namespace quelvar {
namespace {

constexpr const char* kWebConfig = "Web.config";

}  // namespace

std::string normalised_db_type(const std::string& type) {
  // Only ASCII letters can turn into the recognised names, so ASCII lower-casing is enough.
  std::string lower = type;
  // Bytes outside A-Z, including those of multi-byte UTF-8 characters, pass through unchanged.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto first = lower.find_first_not_of(' ');
  // Empty or all-space input ends here; substr would throw if given npos as its start.
  if (first == std::string::npos) return {};
  const auto last = lower.find_last_not_of(' ');
  // " DB2 " has first 1 and last 3, so three characters remain: "db2". A tab is not trimmed and
  // keeps a type from being recognised.
  return lower.substr(first, last - first + 1);
}

std::vector<SaveRun> runs_by_file(const std::vector<SaveRun>& runs) {
  std::vector<SaveRun> files;
  for (const SaveRun& run : runs) {
    auto file = std::find_if(files.begin(), files.end(), [&](const SaveRun& f) { return f.file_name == run.file_name; });
    // insert may reallocate, so `file` takes the iterator it returns.
    if (file == files.end()) file = files.insert(files.end(), SaveRun{run.file_name, {}});
    // Passes are appended, not merged: a section named by two runs is walked twice, in the order
    // given.
    file->passes.insert(file->passes.end(), run.passes.begin(), run.passes.end());
    file->warnings.insert(file->warnings.end(), run.warnings.begin(), run.warnings.end());
  }
  return files;
}

SaveRun database_settings_run(const DatabaseSettings& s) {
  const std::string type = normalised_db_type(s.type);
  // Stays without a value for an unrecognised type, and a rule without a value leaves its entry as
  // the file has it.
  std::optional<std::string> provider;
  if (type == "db2") provider = "ibmdadb2";
  if (type == "sqlserver") provider = "sqloledb";
  if (type == "oracle") provider = "msdaora";
  const bool db2 = type == "db2";
  // The normalised type only selects values; `dbtype` is written as the caller gave it. For
  // "Oracle" the provider becomes msdaora, while protocol and port keep what the file holds. The
  // `true` marks the password as secret, which keeps its old and new values out of the report.
  SaveRun run{kWebConfig,
          {{"databaseSettings",
            {{"dbtype", s.type},
             {"user id", s.user},
             {"password", s.password, true},
             {"database", s.catalog},
             {"data source", s.data_source},
             {"provider", provider},
             {"protocol", db2 ? std::optional<std::string>("TCPIP") : std::nullopt},
             {"port", db2 ? std::optional<std::string>(s.db2_port) : std::nullopt}}}}};
  // Only a warning: the other keys, `dbtype` included, are still written.
  if (!provider) {
    run.warnings.push_back(
        "the database type is not db2, sqlserver or oracle: no provider is written (provider, protocol and port "
        "keep what the file holds)");
  }
  return run;
}

SaveRun archive_settings_run(const ArchiveSettings& s) {
  return {kWebConfig,
          {{"archivingSettings",
            {{"servername", s.server},
             {"sqldbname", s.sql_database},
             {"ownername", s.owner},
             {"targetRFIDREADTNN", s.rfid_read_table},
             {"targetContainerDetailTNN", s.container_detail_table},
             {"targetRFIDOrderLineTNN", s.order_line_table},
             {"targetRFIDOrderHeaderTNN", s.order_header_table},
             {"oradbname", s.oracle_database},
             {"dbLinkName", s.database_link}}}}};
}

// Both sections belong to one run, so if either is missing the save fails before anything is
// written.
SaveRun webservice_urls_run(const WebserviceUrls& s) {
  return {kWebConfig,
          {{"webserviceUrls",
            {{"syncback", s.sync_back},
             {"encoding", s.encoding},
             {"print", s.print},
             {"companycataloglookup", s.company_catalog}}},
           {"appSettings", {{"validationfilepath", s.validation_file}}}}};
}

SaveRun remoting_settings_run(const RemotingSettings& s) {
  return {kWebConfig,
          {{"remotingSettings",
            {{"service name", s.service_name}, {"channel type", s.channel_type}, {"host", s.host}, {"port", s.port}}}}};
}

// Three of these values are constants, not taken from `s`, so a save replaces whatever the file
// held for them.
SaveRun dozare_ruzedoz_client_run(const DozareRuzedozClientSettings& s) {
  return {"ZELRFIDDozareRuzedoz.exe.Config",
          {{"appSettings",
            {{"backendinstanceid", std::string()},
             {"zeldozareruzedozwebservice", s.palletizer_web_service},
             {"validationfilepath", s.validation_location},
             {"palletvalidatorpath", std::string("DozareRuzedoz.exe")},
             {"errorlogfilepath", std::string("DozareRuzedozErrorLog.txt")}}}}};
}

SaveRun pallet_validator_client_run(const PalletValidatorClientSettings& s) {
  return {"ZazozoVaraderEza.exe.Config", {{"appSettings", {{"PalletComposerWebServiceUrl", s.url}}}}};
}

SaveRun save_run(const SaveRequest& request) {
  // std::visit needs a call that accepts each alternative, so a new kind of request needs its
  // overload here to compile.
  struct Runs {
    SaveRun operator()(const DatabaseSettings& s) const { return database_settings_run(s); }
    SaveRun operator()(const ArchiveSettings& s) const { return archive_settings_run(s); }
    SaveRun operator()(const WebserviceUrls& s) const { return webservice_urls_run(s); }
    SaveRun operator()(const RemotingSettings& s) const { return remoting_settings_run(s); }
    SaveRun operator()(const DozareRuzedozClientSettings& s) const { return dozare_ruzedoz_client_run(s); }
    SaveRun operator()(const PalletValidatorClientSettings& s) const { return pallet_validator_client_run(s); }
  };
  return std::visit(Runs{}, request);
}

}  // namespace quelvar
