/*
 * Defines the commands that save settings, each as a table row that pairs its command-line
 * definition with a call turning parsed arguments into one SaveRequest. The table is built on
 * first use, and save_commands wraps each row into a Command whose run function hands the row's
 * name, call and password flag to run_save. Option names appear twice, in the definition and in
 * the call that looks them up, and must be changed together. The check for a password argument
 * works on the raw arguments, before any of this is parsed.
 */
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/save_report.h"
#include "cli/save_run.h"
#include <quelvar/outcome.h>

namespace quelvar::cli {
namespace {

// One row of the table. `call` only builds the request from the arguments and the password;
// run_save receives it as a function and so decides when it is made.
struct SaveCommand {
  CommandDef def;
  SaveCall call;
  // Rows that end after their call keep this default; the database settings are the one row that
  // sets it.
  bool takes_password = false;
};

// An option every save requires, with its published parameter name as the alias.
OptionDef required_value(const std::string& name, const std::string& published, const char* value_name,
                         const char* help) {
  std::vector<std::string> names = {name};
  // The alias is added only when it differs: "--uid" also gets "--Uid", while "--dbname" is its
  // own published name and would otherwise stand in the list twice.
  if (published != name) names.push_back(published);
  return {names, value_name, help, true};
}

// Puts together one command's definition. The command's own options come first and the flags
// shared by the saves follow, so a new shared flag is added in save_flags and not in each row.
CommandDef save_command(const char* name, const char* summary, const char* what, const char* file,
                        std::vector<OptionDef> values, std::vector<std::string> notes, const char* example) {
  CommandDef def;
  def.name = name;
  def.summary = summary;
  // `file` serves the help text alone, here and in the operand's help. Neither the call nor
  // run_save is given it, so another name here changes what the user is told and not, by itself,
  // what is written.
  def.description = std::string(what) + ".\nThe file is " + file +
                    " in FOLDER; only the value attributes of the keys below change, and the file is\n"
                    "replaced atomically. Every option is required, so that a forgotten one cannot blank a "
                    "setting;\nto write an empty value, pass it empty (--host= or --host \"\").";
  def.operand = {{"FOLDER", "--configFilepath"}, "FOLDER", std::string("the folder that holds ") + file, true};
  def.options = std::move(values);
  // save_flags returns a new vector at each call and the loop keeps it alive, so its elements can
  // be moved out without affecting another command's flags.
  for (OptionDef& option : save_flags()) def.options.push_back(std::move(option));
  def.notes = std::move(notes);
  def.example = example;
  return def;
}

// The rows stay at the same addresses once built, because the vector is const and lives until the
// program ends. save_commands depends on this: its run functions keep references to the rows.
const std::vector<SaveCommand>& commands() {
  static const std::vector<SaveCommand> all = [] {
    std::vector<SaveCommand> c;
    {
      // The options written out in full are the ones required_value does not fit: --pwd-file has
      // no published alias, and --db2-port and --allow-empty-password may be left out, so they
      // lack the final true.
      auto options = std::vector<OptionDef>{
          required_value("--db-type", "--dbType", "TYPE", "database type: db2, sqlserver or oracle (written as given)"),
          required_value("--uid", "--Uid", "USER", "user id"),
          {{"--pwd-file"}, "FILE", "file whose first line is the password; - reads standard input", true},
          required_value("--ini-cat", "--Ini_Cat", "DATABASE", "database (initial catalog)"),
          required_value("--data-src", "--DataSrc", "SOURCE", "data source"),
          {{"--db2-port", "--Db2Port"}, "PORT", "port, written for db2 only, and then required"},
          {{"--allow-empty-password"}, "", "write an empty password instead of refusing it"},
      };
      c.push_back(
          {save_command(
               "save-db-settings", "write the database connection (Web.config)",
               "Write the database connection into databaseSettings of Web.config", "Web.config", std::move(options),
               {"Also writes provider \"ibmdadb2\" and protocol \"TCPIP\" (with the port) for db2, provider\n"
                "\"sqloledb\" for sqlserver and provider \"msdaora\" for oracle; the type is recognised whatever\n"
                "its case and surrounding spaces, and another type leaves provider, protocol and port alone.\n"
                "For db2, --db2-port is required: pass --db2-port \"\" to write an empty port on purpose.",
                "The password never comes from the command line (--pwd is refused: other users can read a\n"
                "command line) and is never shown. On a terminal, --pwd-file - asks for it with echo off."},
               "quelvar save-db-settings /srv/rfid --db-type db2 --uid rfid --pwd-file /run/secrets/db --ini-cat "
               "RFID --data-src dbhost --db2-port 50000"),
           [](const Arguments& a, const std::string& password) -> SaveRequest {
             // The values go by position into the fields of DatabaseSettings. The looked-up values
             // share one type, so two swapped lines would still compile and put a value under the
             // wrong setting. The port is handed on without a check here that db2 was given one.
             return DatabaseSettings{a.value("--db-type"), a.value("--uid"), password, a.value("--ini-cat"),
                                     a.value("--data-src"), a.value("--db2-port")};
           },
           true});
    }
    // No password is involved, so the row ends after its call and the call leaves its second
    // parameter unnamed.
    c.push_back(
        {save_command(
             "save-archive-settings", "write the archive database (Web.config)",
             "Write the archive database into archivingSettings of Web.config", "Web.config",
             {required_value("--srv-name", "--srvName", "SERVER", "archive server name"),
              required_value("--dbname", "--dbname", "DATABASE", "archive database name"),
              required_value("--owner-name", "--ownerName", "OWNER", "owner name"),
              required_value("--target-rfid-read-tnn", "--sTargetRFIDREADTNN", "TABLE", "target table of RFID reads"),
              required_value("--target-container-detail-tnn", "--sTargetContainerDetailTNN", "TABLE",
                             "target table of container details"),
              required_value("--target-rfid-order-line-tnn", "--sTargetRFIDOrderLineTNN", "TABLE",
                             "target table of RFID order lines"),
              required_value("--target-rfid-order-header-tnn", "--sTargetRFIDOrderHeaderTNN", "TABLE",
                             "target table of RFID order headers"),
              required_value("--ora-dbname", "--sOraDBname", "DATABASE", "Oracle database name"),
              required_value("--db-link-name", "--sDBLinkName", "LINK", "database link name")},
             {},
             "quelvar save-archive-settings /srv/rfid --srv-name archhost --dbname RFIDArchive --owner-name dbo "
             "--target-rfid-read-tnn RFIDREAD --target-container-detail-tnn CONTAINERDETAIL "
             "--target-rfid-order-line-tnn ORDERLINE --target-rfid-order-header-tnn ORDERHEADER "
             "--ora-dbname ORCL --db-link-name ARCHLINK"),
         [](const Arguments& a, const std::string&) -> SaveRequest {
           // Nine values by position, in the order of the options above. Two of them are database
           // names, --dbname for the archive and --ora-dbname for Oracle, and the four table names
           // look alike, so compare both lists when adding or moving one.
           return ArchiveSettings{a.value("--srv-name"), a.value("--dbname"), a.value("--owner-name"),
                                          a.value("--target-rfid-read-tnn"), a.value("--target-container-detail-tnn"),
                                          a.value("--target-rfid-order-line-tnn"),
                                          a.value("--target-rfid-order-header-tnn"), a.value("--ora-dbname"),
                                          a.value("--db-link-name")};
         }});
    // One request carries values for two sections of the same file, the addresses and the
    // validation path, so a user gives them all in one command.
    c.push_back({save_command(
                     "save-webservice-urls", "write the web service addresses and the validation file (Web.config)",
                     "Write the web service addresses (webserviceUrls) and the validation file (appSettings) of "
                     "Web.config",
                     "Web.config",
                     {required_value("--sync-back-url", "--syncBackURl", "URL", "sync-back web service"),
                      required_value("--encoding-url", "--encodingUrl", "URL", "encoding web service"),
                      required_value("--print-url", "--printURL", "URL", "print web service"),
                      required_value("--comp-cat-url", "--compCatUrl", "URL", "company catalog lookup web service"),
                      required_value("--validation-filepath", "--sValidationfilepath", "PATH", "validation file path")},
                     {},
                     "quelvar save-webservice-urls /srv/rfid --sync-back-url http://erp/sync --encoding-url "
                     "http://enc/svc --print-url http://print/svc --comp-cat-url http://cat/lookup "
                     "--validation-filepath 'D:\\rfid\\valid.xml'"),
                 [](const Arguments& a, const std::string&) -> SaveRequest {
                   return WebserviceUrls{a.value("--sync-back-url"), a.value("--encoding-url"),
                                         a.value("--print-url"), a.value("--comp-cat-url"),
                                         a.value("--validation-filepath")};
                 }});
    // --srv-name means the service here and the archive server in save-archive-settings. Each
    // command has its own definition, so the shared spelling does not mix them up.
    c.push_back(
        {save_command(
             "save-remoting-settings", "write the remoting endpoint (Web.config)",
             "Write the remoting endpoint into remotingSettings of Web.config", "Web.config",
             {required_value("--srv-name", "--srvName", "NAME", "service name"),
              required_value("--chnl-typ", "--ChnlTyp", "TYPE", "channel type"),
              required_value("--host", "--sHost", "HOST", "host"), required_value("--port", "--sPort", "PORT", "port")},
             {},
             "quelvar save-remoting-settings /srv/rfid --srv-name RFIDService --chnl-typ tcp --host apphost "
             "--port 8085"),
         [](const Arguments& a, const std::string&) -> SaveRequest {
           // The port goes on as the text that was typed; nothing here checks that it is a number.
           return RemotingSettings{a.value("--srv-name"), a.value("--chnl-typ"), a.value("--host"),
                                   a.value("--port")};
         }});
    // The three fixed values in the note are not options and the call does not pass them: the
    // request holds just the two values from the command line. The note repeats them for the user
    // and has to be kept in step with what is written.
    c.push_back(
        {save_command(
             "save-dozare-ruzedoz-client-settings", "write the pallet builder client's settings",
             "Write the pallet builder client's settings into ZELRFIDDozareRuzedoz.exe.Config",
             "ZELRFIDDozareRuzedoz.exe.Config",
             {required_value("--palletizer-web-service", "--sPalletizerWebService", "URL", "palletizer web service"),
              required_value("--validation-location", "--sValidationLocation", "PATH", "validation location")},
             {"Also writes three fixed values into appSettings: backendinstanceid \"\", palletvalidatorpath\n"
              "\"DozareRuzedoz.exe\" and errorlogfilepath \"DozareRuzedozErrorLog.txt\"."},
             "quelvar save-dozare-ruzedoz-client-settings /opt/builder --palletizer-web-service "
             "http://app/palletizer --validation-location 'D:\\rfid\\valid.xml'"),
         [](const Arguments& a, const std::string&) -> SaveRequest {
           return DozareRuzedozClientSettings{a.value("--palletizer-web-service"), a.value("--validation-location")};
         }});
    c.push_back(
        {save_command("save-pallet-validator-client-settings", "write the pallet validator client's web service",
                      "Write the pallet validator client's web service into ZazozoVaraderEza.exe.Config",
                      "ZazozoVaraderEza.exe.Config",
                      {required_value("--url", "--sURL", "URL", "pallet composer web service")},
                      {"Writes no fixed value: PalletComposerWebServiceUrl in appSettings is its one key."},
                      "quelvar save-pallet-validator-client-settings /opt/validator --url http://app/composer"),
         [](const Arguments& a, const std::string&) -> SaveRequest {
           return PalletValidatorClientSettings{a.value("--url")};
         }});
    return c;
  }();
  return all;
}

}  // namespace

// --wait is the one flag here that takes a value; the others are switches. The 30 seconds in its
// help are only text, so a change of the default needs a change here too.
std::vector<OptionDef> save_flags() {
  return {
      {{"--wait"}, "SECONDS", "wait this long while another save of the file runs (default 30)"},
      {{"--dry-run", "-n"}, "", "load, check and report, but write nothing"},
      {{"--always-write"}, "", "replace the file even when no value changes (it gets a new time)"},
      {{"--if-changed"}, "", "write nothing when no value changes: the default, kept for scripts"},
      {{"--strict"}, "", "fail, writing nothing, when a key it sets is not in the file"},
      {{"--backup"}, "", "keep the previous bytes beside the file when it is written (NAME.DATE.bak)"},
      {{"--json"}, "", "print the report as one JSON object"},
      {{"--quiet", "-q"}, "", "print no report (failures are still said)"},
  };
}

// Each Command gets its own copy of the definition, while its run function holds a reference to
// the table row. The reference outlives this loop because the row belongs to the static table;
// taking the rows by value in the loop would leave it dangling.
std::vector<Command> save_commands() {
  std::vector<Command> out;
  for (const SaveCommand& command : commands()) {
    out.push_back({command.def,
                   [&command](const Arguments& args) {
                     return run_save(command.def.name, command.call, command.takes_password, args);
                   },
                   [](const CommandFailure& failure) {
                     // Arguments are refused before any save has an outcome, so an empty
                     // SaveOutcome goes into the report and the failure supplies the message.
                     const SaveOutcome outcome;
                     return json_report({outcome}, &failure);
                   }});
  }
  return out;
}

// Fills `why` only when it returns true. run asks this for whichever command was chosen, so --pwd
// is refused with this advice even by commands that take no password.
bool refuses_password_argument(const std::vector<std::string>& args, std::string& why) {
  for (const std::string& arg : args) {
    // What follows "--" is no longer an option, so a folder of that name can still be given.
    if (arg == "--") break;
    // Matches "--pwd" and "--pwd=x" but not "--pwd-file", because the prefix compared includes the
    // equals sign. The message is fixed text and does not repeat the argument, which may hold the
    // password.
    if (arg == "--pwd" || arg.rfind("--pwd=", 0) == 0) {
      why =
          "--pwd is not accepted: other users can read a command line; use --pwd-file FILE, or --pwd-file - to "
          "read the password from standard input";
      return true;
    }
  }
  return false;
}

}  // namespace quelvar::cli
