// The save commands end to end: the built binary on a copy of examples/.
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <set>

#include "command_fixture.h"
#include "help_options.h"

namespace quelvar::test {
namespace {

using nlohmann::json;

// The test that the password is never shown searches both output streams for this exact text, so
// it has to be something no report would contain by chance. It holds neither spaces nor line
// breaks, so its callers can add their own line ending.
const std::string kSecret = "Xy7-distinctive-S3cret";

// Tests that cover all the saves loop over this list. A command added here also needs its folder
// in folder_of, which otherwise answers web(), and options that valid_options can fill.
const std::vector<std::string> kSaves = {"save-db-settings",
                                         "save-archive-settings",
                                         "save-webservice-urls",
                                         "save-remoting-settings",
                                         "save-dozare-ruzedoz-client-settings",
                                         "save-pallet-validator-client-settings"};

// Lets a test drive a command in kSaves from its name alone: folder_of says where to point it,
// valid_options supplies arguments built from its own help, and file_of reads back what it left on
// disk. Two commands have a client folder each, and the other four share web().
class SaveCommand : public CommandTest {
 protected:
  std::string folder_of(const std::string& command) const {
    if (command == "save-dozare-ruzedoz-client-settings") return dir.str() + "/dozare-ruzedoz-client";
    if (command == "save-pallet-validator-client-settings") return dir.str() + "/pallet-validator-client";
    return web();
  }
  // Returns the content of whichever entry the directory iterator gives first, and that order is
  // unspecified, so the answer is dependable only while the folder holds a single file. An empty
  // folder gives an empty string.
  std::string file_of(const std::string& command) const {
    for (const auto& entry : std::filesystem::directory_iterator(folder_of(command))) return read_file(entry.path());
    return {};
  }
  // Writes the file anew at each call and returns its path. The newline ends the line and is not
  // part of the password.
  std::string password_file() const { return dir.write("pw", kSecret + "\n").string(); }

  // Every required option of `command` with a value of its own ("value-3"), a real password file,
  // and db2 with its port for the database, keyed by each option's first name in --help.
  std::vector<std::pair<HelpOption, std::string>> valid_options(const std::string& command) const {
    std::vector<std::pair<HelpOption, std::string>> out;
    // Counts only the made-up values, so they run value-0, value-1 and so on with no gap where the
    // password file or the database type was filled in. Because each is distinct, an entry in a
    // report can be traced to one option.
    int n = 0;
    for (const HelpOption& option : help_options(command)) {
      // The folder operand is left out because callers place it themselves, and flags are left out
      // because they have no value to give.
      if (option.operand || !option.takes_value) continue;
      const std::string& name = option.names[0];
      if (name == "--pwd-file") {
        out.push_back({option, password_file()});
      } else if (name == "--db-type") {
        // The type that demands a port, so the result also exercises that rule; it works only
        // because --db2-port is added below.
        out.push_back({option, "db2"});
      } else if (option.required || name == "--db2-port") {
        // --db2-port is added by name, whether or not the help marks it as required, since a db2
        // save without it is refused.
        out.push_back({option, "value-" + std::to_string(n++)});
      }
    }
    return out;
  }
};

// Each row gives a command line, the file it must write relative to the test directory, and one
// entry to find there afterwards. The rows also vary how the folder is given: as an operand,
// through --configFilepath, or with a trailing slash. The palletvalidatorpath row expects a value
// that none of its arguments supplies.
TEST_F(SaveCommand, EachWritesItsFile) {
  struct Case {
    std::vector<std::string> args;
    std::string file, section, key, expected;
  } cases[] = {
      {{"save-archive-settings",
        "@web",
        "--srv-name",
        "arch",
        "--dbname",
        "d",
        "--owner-name",
        "o",
        "--target-rfid-read-tnn",
        "r",
        "--target-container-detail-tnn",
        "c",
        "--target-rfid-order-line-tnn",
        "l",
        "--target-rfid-order-header-tnn",
        "h",
        "--ora-dbname",
        "ora",
        "--db-link-name",
        "link"},
       "web-app/Web.config",
       "archivingSettings",
       "dbLinkName",
       "link"},
      {{"save-webservice-urls", "--configFilepath", "@web", "--syncBackURl", "s", "--encoding-url", "e", "--print-url",
        "p", "--comp-cat-url", "c&d", "--validation-filepath", "D:\\v.xml"},
       "web-app/Web.config",
       "appSettings",
       "validationfilepath",
       "D:\\v.xml"},
      {{"save-remoting-settings", "@web", "--srvName", "svc", "--chnl-typ", "http", "--sHost", "h1", "--port", "1"},
       "web-app/Web.config",
       "remotingSettings",
       "host",
       "h1"},
      {{"save-dozare-ruzedoz-client-settings", "@dir/dozare-ruzedoz-client", "--palletizer-web-service", "http://p",
        "--validation-location", "v"},
       "dozare-ruzedoz-client/ZELRFIDDozareRuzedoz.exe.Config",
       "appSettings",
       "palletvalidatorpath",
       "DozareRuzedoz.exe"},
      {{"save-pallet-validator-client-settings", "@dir/pallet-validator-client/", "--sURL", "http://composer"},
       "pallet-validator-client/ZazozoVaraderEza.exe.Config",
       "appSettings",
       "PalletComposerWebServiceUrl",
       "http://composer"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    for (std::string& arg : c.args) {
      if (arg == "@web") arg = web();
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // Dropping the four characters of "@dir" turns "@dir/pallet-validator-client/" into the test
      // directory followed by "/pallet-validator-client/".
      if (arg.rfind("@dir", 0) == 0) arg = dir.str() + arg.substr(4);
    }
    const auto result = quelvar(c.args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Only the first line is fixed here; the entries may follow it. The expected path has a single
    // slash before the file name, so the row whose folder ends in a slash must not produce two.
    EXPECT_EQ(result.out.rfind("saved " + dir.str() + "/" + c.file + "\n", 0), 0u) << result.out;
    EXPECT_EQ(value_in(dir.read(c.file), c.section, c.key), c.expected);
  }
}

// `--opt=` is an empty value, `--opt VALUE` and `--opt=VALUE` are values, and `--opt -x` is refused:
// a forgotten value never takes the next option, so it can never turn a dry run into a write.
TEST_F(SaveCommand, EveryOptionInEverySpellingTakesOnlyItsOwnValue) {
  for (const std::string& command : kSaves) {
    // The options come from the command's own help, so a new required option is tested in all its
    // spellings without a change here.
    const auto valid = valid_options(command);
    // With nothing to fill in, the loops below would skip every ordinary option and still pass.
    ASSERT_FALSE(valid.empty()) << command << " --help lists no option";
    std::vector<HelpOption> tested;
    // The operand is added separately below because valid_options leaves it out; together the two
    // loops list each tested option once.
    for (const auto& [option, value] : valid) tested.push_back(option);
    for (const HelpOption& option : help_options(command)) {
      if (option.operand) tested.push_back(option);
    }
    for (const HelpOption& option : tested) {
      for (const std::string& spelling : option.names) {
        // This is the operand's name in the help, not something typed on a command line. Its
        // remaining spellings are still tested.
        if (spelling == "FOLDER") continue;
        const bool is_folder = option.operand;
        const bool is_file = spelling == "--pwd-file";
        // Everything but the option under test, then the option as `tail` gives it.
        auto run = [&](std::vector<std::string> tail) {
          std::vector<std::string> args = {command};
          // When the folder itself is under test, the tail supplies it, and a second one here
          // would blur what is being checked.
          if (!is_folder) args.push_back(folder_of(command));
          for (const auto& [other, value] : valid) {
            // Comparing first names removes the option whichever spelling is being tried, so it
            // reaches the command only through the tail.
            if (other.names[0] == option.names[0]) continue;
            args.insert(args.end(), {other.names[0], value});
          }
          args.insert(args.end(), tail.begin(), tail.end());
          return quelvar(args);
        };
        auto has_new_value = [](const json& report, const std::string& value) {
          // A report without entries counts as not having the value, so the check fails cleanly
          // instead of indexing a missing field. An entry without "new", such as the password's,
          // reads as null and equals no string.
          if (!report.contains("entries")) return false;
          for (const json& entry : report["entries"])
            if (entry.value("new", json()) == value) return true;
          return false;
        };
        SCOPED_TRACE(command + " " + spelling);
        // Every run below is meant to be a dry run or a refusal, so this content must still be
        // there after the last of them.
        const std::string before = file_of(command);

        // An empty value means three different things: an empty folder is a usage error, an empty
        // password path is a file that cannot be opened, and for the other options it is a
        // legitimate value that must appear in the report.
        auto r = run({spelling + "=", "-n", "--json"});
        if (is_folder) {
          EXPECT_EQ(r.exit_code, 2) << r.err;
        } else if (is_file) {
          EXPECT_EQ(r.exit_code, 1) << r.err;
          // The empty path is what sits between "from " and the colon, which shows that the value
          // arrived as empty and was not replaced by the next argument.
          EXPECT_NE(r.err.find("cannot read the password from : No such file or directory"), std::string::npos);
        } else {
          EXPECT_EQ(r.exit_code, 0) << r.err;
          EXPECT_EQ(json_of(r)["dry_run"], true);
          EXPECT_TRUE(has_new_value(json_of(r), "")) << r.out;
        }

        // Nothing may reach standard output, because the command has to stop before it reports.
        // The message must repeat the spelling that was typed, not the option's first name.
        r = run({spelling, "-n"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("write " + spelling + "=VALUE"), std::string::npos) << r.err;

        // Here "-n" is consumed as the value and no longer asks for a dry run, so --dry-run is
        // passed in full. Without it this run would write the file and break the comparison at the
        // end of the loop.
        r = run({spelling + "=-n", "--dry-run", "--json"});
        if (is_folder || is_file) {
          EXPECT_EQ(r.exit_code, 1) << r.err;  // no folder and no file is named "-n"
        } else {
          EXPECT_EQ(r.exit_code, 0) << r.err;
          EXPECT_TRUE(has_new_value(json_of(r), "-n")) << r.out;
        }

        // The folder and the password file must exist for the run to succeed, while any text will
        // do for the rest. The space in "given value" also checks that one argument stays one
        // value.
        const std::string given = is_folder ? folder_of(command) : is_file ? password_file() : "given value";
        r = run({spelling, given, "-n", "--json"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The password is left out of this check because the report never carries its value.
        if (!is_folder && !is_file) EXPECT_TRUE(has_new_value(json_of(r), given)) << r.out;
        EXPECT_EQ(file_of(command), before);
      }
    }
    for (const HelpOption& option : help_options(command)) {
      if (option.takes_value || option.names[0] == "-h") continue;
      for (const std::string& spelling : option.names) {
        SCOPED_TRACE(command + " " + spelling);
        // The required options are absent as well, so the exit code alone would not tie the
        // refusal to the flag; the message below does.
        const auto r = quelvar({command, folder_of(command), spelling + "=yes"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find(spelling + " takes no value"), std::string::npos) << r.err;
      }
    }
  }
}

// Every row feeds its password through standard input, which "--pwd-file -" selects, and then
// checks either the refusal or the port left in the file.
TEST_F(SaveCommand, TheDatabaseNeedsItsPortForDb2AndARealPassword) {
  struct Case {
    const char* what;
    // The " DB2 " row shows that letter case and surrounding spaces do not hide the need for a
    // port.
    std::string type;
    std::vector<std::string> extra;
    std::string password_input;
    int exit_code;
    // An empty string is found at position 0 of any text, so rows that expect no message pass this
    // check whatever was printed.
    const char* in_err;
    // Looked at only on rows that exit with 0; on the others the whole file is compared with the
    // original instead.
    std::optional<std::string> port;  // what the file then holds
  } cases[] = {
      {"db2 without a port", " DB2 ", {}, kSecret + "\n", 2, "pass --db2-port \"\" to write an empty port", ""},
      {"db2 with an empty port on purpose", "db2", {"--db2-port", ""}, kSecret + "\n", 0, "", ""},
      {"db2 with a port", "db2", {"--db2-port=50000"}, kSecret + "\n", 0, "", "50000"},
      {"sqlserver needs no port", "sqlserver", {}, kSecret + "\n", 0, "", ""},
      {"an empty password", "sqlserver", {}, "\n", 2, "--allow-empty-password", ""},
      {"nothing on standard input", "sqlserver", {}, "", 2, "the password is empty", ""},
      {"an empty password on purpose", "sqlserver", {"--allow-empty-password"}, "", 0, "", ""},
  };
  const std::string original = web_config();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A successful row rewrites the file, so each row starts again from the original, and a
    // refused one can be compared with it byte for byte.
    dir.write("web-app/Web.config", original);
    std::vector<std::string> args = {"save-db-settings", web(), "--db-type",  c.type, "--uid",      "u",
                                     "--ini-cat",        "c",   "--data-src", "s",    "--pwd-file", "-"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = quelvar(args, c.password_input);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
    if (c.exit_code != 0) {
      EXPECT_EQ(web_config(), original);
    } else {
      EXPECT_EQ(value_in(web_config(), "databaseSettings", "port"), c.port);
    }
  }
}

TEST_F(SaveCommand, ThePasswordComesFromAFileOrStandardInputAndIsNeverShown) {
  // Only the first line counts, without its carriage return and newline, so this file and the
  // plain standard input below must both yield exactly kSecret.
  dir.write("pw", kSecret + "\r\nsecond line");
  const std::string original = web_config();
  for (const std::string source : {dir.str() + "/pw", std::string("-")}) {
    for (const std::string format : {"text", "json"}) {
      SCOPED_TRACE(source + " " + format);
      // Without this reset the second pass would find the password already saved, and its entry
      // would no longer be reported as changed.
      dir.write("web-app/Web.config", original);
      std::vector<std::string> args = {"save-db-settings", web(), "--dbType",   "db2", "--uid",     "u",
                                       "--Ini_Cat",        "c",   "--data-src", "s",   "--Db2Port", "1",
                                       "--pwd-file",       source};
      if (format == "json") args.push_back("--json");
      const auto r = quelvar(args, kSecret + "\n");
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(value_in(web_config(), "databaseSettings", "password"), kSecret);
      // Joining the two streams covers standard error with the same search.
      EXPECT_EQ((r.out + r.err).find(kSecret), std::string::npos);
      if (format == "text") {
        EXPECT_NE(r.out.find("databaseSettings password: changed\n"), std::string::npos) << r.out;
      } else {
        const json report = json_of(r);
        for (const json& entry : report["entries"]) {
          if (entry["key"] != "password") continue;
          // The whole object is compared, so an added "old" or "new" field would fail the test
          // even if it held a masked value.
          EXPECT_EQ(entry, json::parse(R"({"section": "databaseSettings", "key": "password", "status": "changed",
                                           "secret": true})"));
        }
      }
    }
  }
}

TEST_F(SaveCommand, StrictRefusesMissingKeysAndIfChangedKeepsAnUnchangedFile) {
  // Holds one of the four keys, and its value "svc" equals the service name in `other`. Saving
  // `other` here without --strict therefore has three keys to warn about and nothing to change,
  // which is why that row expects an unchanged file.
  dir.write("partial/Web.config",
            "<configuration><remotingSettings><add key=\"service name\" value=\"svc\"/>"
            "</remotingSettings></configuration>");
  const std::string partial = dir.str() + "/partial";
  const std::string password = dir.write("pw", "p\n").string();
  // These are the values the example Web.config already holds, so saving them changes nothing.
  const std::vector<std::string> same = {"--srv-name", "RFIDReaderService", "--chnl-typ", "tcp",
                                         "--host",     "localhost",         "--port",     "8085"};
  const std::vector<std::string> other = {"--srv-name", "svc", "--chnl-typ", "http", "--host", "h", "--port", "1"};
  struct Case {
    const char* what;
    std::string folder;
    // Empty values select the database command in the loop below, with a type that is none of the
    // three known ones.
    std::vector<std::string> values, flags;
    int exit_code;
    const char* out_start;
    const char* in_err;
    bool rewritten;  // a new file replaced the old one
  } cases[] = {
      {"strict with missing keys",
       partial,
       other,
       {"--strict"},
       1,
       "",
       "not saved, because the save is strict and the file lacks remotingSettings channel type, remotingSettings host, "
       "remotingSettings port",
       false},
      {"strict with every key", web(), other, {"--strict"}, 0, "saved ", "", true},
      {"without strict, a warning for each missing key", partial, other, {}, 0, "unchanged, not written: ",
       "quelvar: warning: " , false},
      {"nothing to change", web(), same, {}, 0, "unchanged, not written: ", "", false},
      {"if-changed, still accepted, with nothing to change", web(), same, {"--if-changed"}, 0,
       "unchanged, not written: ", "", false},
      {"a change", web(), other, {}, 0, "saved ", "", true},
      {"always-write with nothing to change", web(), same, {"--always-write"}, 0, "saved ", "", true},
      {"a database type no provider is known for: saved, with a warning", web(), {}, {}, 0, "saved ",
       "quelvar: warning: " , true},
      {"strict with a database type no provider is known for", web(), {}, {"--strict"}, 1, "",
       "not saved, because the save is strict and the database type is not db2, sqlserver or oracle", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = c.folder + "/Web.config";
    const std::string before = read_file(file);
    // A time far in the past makes a rewrite visible even when it happens within the same second
    // as the setup.
    const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), long_ago, 0), 0);
    struct stat was {};
    ::stat(file.c_str(), &was);

    std::vector<std::string> args = {"save-remoting-settings", c.folder};
    if (c.values.empty()) {
      args = {"save-db-settings", c.folder, "--db-type", "sqlsever", "--uid", "u", "--pwd-file", password,
              "--ini-cat", "c", "--data-src", "s"};
    }
    args.insert(args.end(), c.values.begin(), c.values.end());
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = quelvar(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << r.out;
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
    struct stat is {};
    ::stat(file.c_str(), &is);
    // Replacing the file by another normally gives a new inode, and writing in place gives a new
    // modification time. Checking both also covers an inode number that is reused.
    EXPECT_EQ(is.st_ino != was.st_ino || is.st_mtime != was.st_mtime, c.rewritten);
    if (c.exit_code != 0) EXPECT_EQ(read_file(file), before);

    // The same command is repeated as a dry run with JSON. Rows that failed must fail again with
    // an error in the report, and rows that succeeded must report none, even though their values
    // may already be in the file.
    args.push_back("--json");
    args.push_back("-n");
    r = quelvar(args);
    const json report = json_of(r);
    EXPECT_EQ(report["saved"], false);
    EXPECT_EQ(report["dry_run"], true);
    EXPECT_EQ(report.contains("error"), c.exit_code != 0) << r.out;
    // A missing key is reported with the same kind as a missing section; only the unknown database
    // type counts as an invalid value.
    if (c.exit_code != 0) EXPECT_EQ(report["kind"], c.values.empty() ? "invalid_value" : "section_missing") << r.out;
    // Cutting off the test directory and its slash turns the full path into the relative one
    // dir.write takes, such as "partial/Web.config". Later rows depend on this, since the
    // unchanged ones need the example's own values.
    dir.write(file.substr(dir.str().size() + 1), before);
  }
}

TEST_F(SaveCommand, TheReportTellsEverythingInTextAndJson) {
  const std::string before = web_config();
  // The service name matches the example and the other three values differ, so one save shows both
  // statuses. The tab in the host checks how each format escapes it.
  const std::vector<std::string> args{"save-remoting-settings",
                                      web(),
                                      "--srv-name",
                                      "RFIDReaderService",
                                      "--chnl-typ",
                                      "http",
                                      "--host",
                                      "h\tx",
                                      "--port",
                                      "1",
                                      "-n"};
  auto with = [&](std::vector<std::string> extra) {
    auto all = args;
    all.insert(all.end(), extra.begin(), extra.end());
    return quelvar(all);
  };
  auto r = with({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "would save " + web() +
                       "/Web.config\n"
                       "  remotingSettings service name: unchanged \"RFIDReaderService\"\n"
                       "  remotingSettings channel type: changed \"tcp\" -> \"http\"\n"
                       "  remotingSettings host: changed \"localhost\" -> \"h\\tx\"\n"
                       "  remotingSettings port: changed \"8085\" -> \"1\"\n");
  r = with({"--json"});
  // The diff holds only the three changed keys, while the entries list all four. In this raw
  // string \t and \n are JSON escapes, so parsing gives a real tab and real line breaks.
  EXPECT_EQ(json_of(r), json::parse(R"({"schema_version": 1, "file": ")" + web() + R"(/Web.config", "dry_run": true, "saved": false,
      "changed": true, "warnings": [],
      "diff": {"before": "remotingSettings/channel type = tcp\nremotingSettings/host = localhost\nremotingSettings/port = 8085\n",
               "after": "remotingSettings/channel type = http\nremotingSettings/host = h\tx\nremotingSettings/port = 1\n"},
      "entries": [
      {"section": "remotingSettings", "key": "service name", "status": "unchanged", "old": "RFIDReaderService",
       "new": "RFIDReaderService"},
      {"section": "remotingSettings", "key": "channel type", "status": "changed", "old": "tcp", "new": "http"},
      {"section": "remotingSettings", "key": "host", "status": "changed", "old": "localhost", "new": "h\tx"},
      {"section": "remotingSettings", "key": "port", "status": "changed", "old": "8085", "new": "1"}]})"));
  const json full = json_of(r);
  r = with({"--json", "-q"});  // --json prints its report, values and diff, whatever --quiet says
  EXPECT_EQ(json_of(r), full);
  r = with({"-q"});
  EXPECT_EQ(r.out, "");
  // All the runs so far carried -n, in text, JSON and quiet form, and none may have touched the
  // file.
  EXPECT_EQ(web_config(), before);

  // A failure still prints one object, with the message said on standard error.
  dir.write("broken/Web.config", "<configuration><appSettings/></configuration>");
  r = quelvar({"save-remoting-settings", dir.str() + "/broken", "--srv-name", "a", "--chnl-typ", "b", "--host", "c",
               "--port", "d", "--json"});
  EXPECT_EQ(r.exit_code, 1);
  const std::string message = dir.str() + "/broken/Web.config: there is no section 'remotingSettings'";
  EXPECT_EQ(r.err, "quelvar: " + message + "\n");
  // A failed report keeps the usual fields, empty or false, and adds "error" and "kind", so a
  // reader can rely on the same shape either way. The error text is the standard error line
  // without its "quelvar: " prefix.
  EXPECT_EQ(json_of(r), json::parse(R"({"schema_version": 1, "file": ")" + dir.str() + R"(/broken/Web.config", "dry_run": false,
      "saved": false, "changed": false, "entries": [], "warnings": [], "diff": {"before": "", "after": ""}, "error": ")" +
                                    message + R"(", "kind": "section_missing"})"));

  // A path that is not UTF-8 still gives valid UTF-8 JSON: the stray byte becomes U+FFFD.
  const std::string latin1 = dir.str() + "/caf\xe9";
  // This needs a file system that accepts arbitrary bytes in names.
  std::filesystem::create_directories(latin1);
  std::filesystem::copy(web() + "/Web.config", latin1 + "/Web.config");
  r = quelvar(
      {"save-remoting-settings", latin1, "--srv-name", "a", "--chnl-typ", "b", "--host", "c", "--port", "d", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The save works on the folder with its raw byte; only the path in the report is altered, so it
  // cannot be used to open the file again.
  EXPECT_EQ(json_of(r)["file"], dir.str() + "/caf\xef\xbf\xbd/Web.config");
}

// --backup: the previous bytes beside the file, said in the report and the JSON, and only when the
// file is written.
TEST_F(SaveCommand, ABackupIsMadeOnlyWhenTheFileIsWrittenAndReported) {
  const std::string before = web_config();
  const std::vector<std::string> save = {"save-remoting-settings", web(), "--srv-name", "svc", "--chnl-typ", "http",
                                         "--host", "h", "--port", "1", "--backup"};
  auto with = [&](std::vector<std::string> extra) {
    auto all = save;
    all.insert(all.end(), extra.begin(), extra.end());
    return quelvar(all);
  };
  // Counts anything in the folder other than Web.config as a backup, so the folder must start with
  // that one file. The empty result after the dry run confirms it.
  auto backups = [&] {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(web()))
      if (entry.path().filename() != "Web.config") out.push_back(entry.path().string());
    return out;
  };
  auto r = with({"-n", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A dry run must not name a backup either, since none was made.
  EXPECT_FALSE(json_of(r).contains("backup_file"));
  EXPECT_TRUE(backups().empty());

  r = with({});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // This stops the test on a wrong count, because the next line takes the first element.
  ASSERT_EQ(backups().size(), 1u);
  const std::string backup = backups()[0];
  EXPECT_TRUE(std::regex_match(backup, std::regex(".*/Web\\.config\\.20\\d{6}T\\d{6}Z\\.bak"))) << backup;
  EXPECT_EQ(read_file(backup), before);
  EXPECT_EQ(r.out.rfind("saved " + web() + "/Web.config\n  backup: " + backup + "\n", 0), 0u) << r.out;

  r = with({"--json"});  // the same values again: unchanged, not written, no backup
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(json_of(r).contains("backup_file"));
  EXPECT_EQ(backups().size(), 1u);

  // The content after the first save, which the second backup must hold; the original is already
  // in the first one.
  const std::string saved = web_config();
  r = with({"--json", "--always-write"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(backups().size(), 2u);
  const std::string second = json_of(r)["backup_file"];
  // Both saves can fall within the same second, and the time in the name goes no finer than that,
  // so the second backup must get a name of its own and not overwrite the first.
  EXPECT_NE(second, backup);
  EXPECT_EQ(read_file(second), saved);
}

// The values a save writes that no option gives are named in its --help.
TEST_F(SaveCommand, ItsHelpNamesEveryFixedValueItWrites) {
  for (const std::string& command : kSaves) {
    for (const std::string type : {"db2", "sqlserver", "oracle"}) {
      // Only the database command takes a type, so the others run once.
      if (command != "save-db-settings" && type != "db2") continue;
      SCOPED_TRACE(command + " " + type);
      std::vector<std::string> args = {command, folder_of(command), "-n", "--json"};
      std::set<std::string> given;
      for (const auto& [option, value] : valid_options(command)) {
        args.insert(args.end(), {option.names[0], option.names[0] == "--db-type" ? type : value});
        // The last argument is the value just added, with the type already swapped in. Entries
        // that hold one of these values are treated as given by an option.
        given.insert(args.back());
      }
      const auto r = quelvar(args);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const std::string help = help_text(command);
      int fixed = 0;
      const json report = json_of(r);
      for (const json& entry : report["entries"]) {
        // What is left after this is a value the command chose itself. Entries with no new value,
        // such as the password's, have nothing to look up.
        if (!entry.contains("new") || entry["new"].is_null() || given.count(entry["new"].get<std::string>())) continue;
        // The help has to give the key and its value together, for example palletvalidatorpath
        // "DozareRuzedoz.exe".
        const std::string said = entry["key"].get<std::string>() + " \"" + entry["new"].get<std::string>() + "\"";
        std::string flowing = help;  // a note may break its line anywhere
        for (char& c : flowing) c = c == '\n' ? ' ' : c;
        EXPECT_NE(flowing.find(said), std::string::npos) << said << "\n" << help;
        ++fixed;
      }
      // The loop passes when it finds no fixed value at all, so this count proves that it really
      // had some to check.
      if (command == "save-dozare-ruzedoz-client-settings") EXPECT_EQ(fixed, 3);
    }
  }
}

}  // namespace
}  // namespace quelvar::test
