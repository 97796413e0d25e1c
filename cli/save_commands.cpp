#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/report.h"
#include "component/notice.h"
#include "component/platform.h"
#include "settings/file_store.h"
#include <quelvar/web_config.h>

namespace quelvar::cli {
namespace {

using Values = std::map<std::string, std::string>;

struct Field {
  const char* flag;       // --kebab-case name
  const char* published;  // the operation's parameter name, accepted as --NAME too
  const char* help;
  bool required = true;
};

struct SaveCommand {
  const char* name;
  const char* help;
  const char* example;
  std::vector<Field> fields;
  std::function<bool(WebConfig&, std::string& folder, const Values&)> call;
};

// Keeps the description of a failure for --json while still showing it on standard error.
class RecordingNotice final : public Notice {
 public:
  explicit RecordingNotice(std::unique_ptr<Notice> next) : next_(std::move(next)) {}
  void show(const std::string& caption, const std::string& description) override {
    last = description;
    if (next_) next_->show(caption, description);
  }
  std::string last;

 private:
  std::unique_ptr<Notice> next_;
};

struct Flags {
  double wait = 30;  // seconds another save of the same file may keep this one waiting
  bool dry_run = false;
  bool json = false;
  bool quiet = false;
};

// First line of the file, without its line break; "-" is standard input.
bool read_password(const std::string& source, std::string& password) {
  std::istream* in = &std::cin;
  std::ifstream file;
  if (source != "-") {
    file.open(source, std::ios::binary);
    if (!file) return false;
    in = &file;
  }
  password.clear();
  std::getline(*in, password);
  if (in->bad()) return false;
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

const std::vector<SaveCommand>& save_commands() {
  static const std::vector<SaveCommand> commands{
      {"save-db-settings",
       "Write the database connection into databaseSettings of FOLDER/Web.config",
       "quelvar save-db-settings /srv/rfid --db-type db2 --uid rfid --pwd-file /run/secrets/db --ini-cat RFID "
       "--data-src dbhost --db2-port 50000",
       {{"--db-type", "dbType", "database type: db2, sqlserver or oracle (written as given)"},
        {"--uid", "Uid", "user id"},
        {"--ini-cat", "Ini_Cat", "database (initial catalog)"},
        {"--data-src", "DataSrc", "data source"},
        {"--db2-port", "Db2Port", "port, written for db2 only (default empty)", false}},
       [](WebConfig& web, std::string& folder, const Values& v) {
         return web.SaveDBSettings(folder, v.at("dbType"), v.at("Uid"), v.at("pwd"), v.at("Ini_Cat"),
                                   v.at("DataSrc"), v.at("Db2Port"));
       }},
      {"save-archive-settings",
       "Write the archive database into archivingSettings of FOLDER/Web.config",
       "quelvar save-archive-settings /srv/rfid --srv-name archhost --dbname RFIDArchive --owner-name dbo "
       "--target-rfid-read-tnn RFIDREAD --target-container-detail-tnn CONTAINERDETAIL "
       "--target-rfid-order-line-tnn ORDERLINE --target-rfid-order-header-tnn ORDERHEADER --ora-dbname ORCL "
       "--db-link-name ARCHLINK",
       {{"--srv-name", "srvName", "archive server name"},
        {"--dbname", "dbname", "archive database name"},
        {"--owner-name", "ownerName", "owner name"},
        {"--target-rfid-read-tnn", "sTargetRFIDREADTNN", "target table for RFID reads"},
        {"--target-container-detail-tnn", "sTargetContainerDetailTNN", "target table for container details"},
        {"--target-rfid-order-line-tnn", "sTargetRFIDOrderLineTNN", "target table for RFID order lines"},
        {"--target-rfid-order-header-tnn", "sTargetRFIDOrderHeaderTNN", "target table for RFID order headers"},
        {"--ora-dbname", "sOraDBname", "Oracle database name"},
        {"--db-link-name", "sDBLinkName", "database link name"}},
       [](WebConfig& web, std::string& folder, const Values& v) {
         return web.SaveArchiveSettings(folder, v.at("srvName"), v.at("dbname"), v.at("ownerName"),
                                        v.at("sTargetRFIDREADTNN"), v.at("sTargetContainerDetailTNN"),
                                        v.at("sTargetRFIDOrderLineTNN"), v.at("sTargetRFIDOrderHeaderTNN"),
                                        v.at("sOraDBname"), v.at("sDBLinkName"));
       }},
      {"save-webservice-urls",
       "Write the web service addresses (webserviceUrls) and the validation file path (appSettings) of "
       "FOLDER/Web.config",
       "quelvar save-webservice-urls /srv/rfid --sync-back-url http://erp/sync --encoding-url http://enc/svc "
       "--print-url http://print/svc --comp-cat-url http://cat/lookup --validation-filepath 'D:\\rfid\\valid.xml'",
       {{"--sync-back-url", "syncBackURl", "sync-back web service"},
        {"--encoding-url", "encodingUrl", "encoding web service"},
        {"--print-url", "printURL", "print web service"},
        {"--comp-cat-url", "compCatUrl", "company catalog lookup web service"},
        {"--validation-filepath", "sValidationfilepath", "validation file path"}},
       [](WebConfig& web, std::string& folder, const Values& v) {
         return web.SaveWebserviceUrls(folder, v.at("syncBackURl"), v.at("encodingUrl"), v.at("printURL"),
                                       v.at("compCatUrl"), v.at("sValidationfilepath"));
       }},
      {"save-remoting-settings",
       "Write the remoting endpoint into remotingSettings of FOLDER/Web.config",
       "quelvar save-remoting-settings /srv/rfid --srv-name RFIDService --chnl-typ tcp --host apphost --port 8085",
       {{"--srv-name", "srvName", "service name"},
        {"--chnl-typ", "ChnlTyp", "channel type"},
        {"--host", "sHost", "host"},
        {"--port", "sPort", "port"}},
       [](WebConfig& web, std::string& folder, const Values& v) {
         return web.SaveRemotingSettings(folder, v.at("srvName"), v.at("ChnlTyp"), v.at("sHost"), v.at("sPort"));
       }},
      {"save-dozare-ruzedoz-client-settings",
       "Write the pallet builder client's settings into FOLDER/ZELRFIDDozareRuzedoz.exe.Config",
       "quelvar save-dozare-ruzedoz-client-settings /opt/builder --palletizer-web-service http://app/palletizer "
       "--validation-location 'D:\\rfid\\valid.xml'",
       {{"--palletizer-web-service", "sPalletizerWebService", "palletizer web service"},
        {"--validation-location", "sValidationLocation", "validation location"}},
       [](WebConfig& web, std::string& folder, const Values& v) {
         return web.SaveDozareRuzedozClientSettings(folder, v.at("sPalletizerWebService"),
                                                    v.at("sValidationLocation"));
       }},
      {"save-pallet-validator-client-settings",
       "Write the pallet validator client's web service into FOLDER/ZazozoVaraderEza.exe.Config",
       "quelvar save-pallet-validator-client-settings /opt/validator --url http://app/composer",
       {{"--url", "sURL", "pallet composer web service"}},
       [](WebConfig& web, std::string& folder, const Values& v) {
         return web.SavePalletValidatorClientSettings(folder, v.at("sURL"));
       }},
  };
  return commands;
}

int run_save(const SaveCommand& command, std::string folder, Values values, const std::string* password_source,
             const Flags& flags) {
  if (password_source) {
    if (!read_password(*password_source, values["pwd"])) {
      std::cerr << "quelvar: cannot read the password from " << *password_source << "\n";
      return kExitFailed;
    }
  }
  Platform platform = default_platform();
  platform.files->set_lock_wait(std::chrono::milliseconds(std::llround(flags.wait * 1000)));
  auto recording = std::make_unique<RecordingNotice>(std::move(platform.notice));
  const RecordingNotice& notice = *recording;
  platform.notice = std::move(recording);
  WebConfig web(std::move(platform));
  web.set_dry_run(flags.dry_run);
  const bool ok = command.call(web, folder, values);
  if (flags.json) {
    std::cout << json_report(web.last_report(), folder, ok && !flags.dry_run, ok ? "" : notice.last);
  } else if (ok && !flags.quiet) {
    std::cout << text_report(web.last_report(), flags.dry_run);
  }
  return ok ? kExitOk : kExitFailed;
}

}  // namespace

bool refuse_password_argument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pwd" || arg.rfind("--pwd=", 0) == 0) {
      // Refused outright: a password on the command line can be read by other users of the machine.
      std::cerr << "quelvar: --pwd is not accepted: a password on the command line can be read by other users; "
                   "use --pwd-file FILE, or --pwd-file - to read it from standard input\n";
      return true;
    }
  }
  return false;
}

void add_save_commands(CLI::App& app, Runner& run) {
  for (const SaveCommand& command : save_commands()) {
    CLI::App* sub = app.add_subcommand(command.name, command.help);
    sub->footer(std::string("Example:\n  ") + command.example);
    auto folder = std::make_shared<std::string>();
    auto values = std::make_shared<Values>();
    auto flags = std::make_shared<Flags>();
    sub->add_option("FOLDER,--configFilepath", *folder, "folder that holds the file")->required();
    for (const Field& field : command.fields) {
      (*values)[field.published];  // present (empty) even when an optional field is not given
      auto* option = sub->add_option(std::string(field.flag) + ",--" + field.published, (*values)[field.published],
                                     field.help);
      if (field.required) option->required();
    }
    std::shared_ptr<std::string> password_source;
    if (std::string(command.name) == "save-db-settings") {
      password_source = std::make_shared<std::string>();
      sub->add_option("--pwd-file", *password_source, "file whose first line is the password; - reads standard input")
          ->required();
    }
    sub->add_option("--wait", flags->wait,
                    "seconds to wait while another save of the same file runs (default 30; 0: fail at once)")
        ->check(CLI::Range(0.0, 86400.0));
    sub->add_flag("--dry-run", flags->dry_run, "load, check and report, but write nothing");
    sub->add_flag("--json", flags->json, "print the report as one JSON object");
    sub->add_flag("--quiet", flags->quiet, "print no report");
    sub->callback([&run, &command, folder, values, flags, password_source] {
      run = [&command, folder, values, flags, password_source] {
        return run_save(command, *folder, *values, password_source.get(), *flags);
      };
    });
  }
}

}  // namespace quelvar::cli
