/*
 * Runs the built quelvar binary and judges it by exit code, standard output, standard error and
 * the files it leaves. Each test gets its own temporary copy of the example folders, so a save
 * changes neither the examples nor what another test sees. One test runs save commands on their
 * example files; the others look at where the password comes from, calls that must change nothing,
 * a failed save, the dry-run, JSON and quiet forms, and the help.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

namespace fs = std::filesystem;
using test::run_command;
using test::TempDir;
using test::value_in;

const std::string kQuelvar = QUELVAR_BINARY;
const std::string kSecret = "Xy7-distinctive-S3cret";

class Command : public ::testing::Test {
 protected:
  TempDir dir;
  std::string web() const { return dir.str() + "/web-app"; }
  std::string web_config() const { return test::read_file(web() + "/Web.config"); }
  void SetUp() override { fs::copy(QUELVAR_EXAMPLES, dir.path(), fs::copy_options::recursive); }
  test::CommandResult quelvar(const std::vector<std::string>& args, const std::string& input = {}) {
    return run_command(kQuelvar, args, input);
  }
};

TEST_F(Command, EachSaveCommandWritesItsFile) {
  // "@web" becomes the folder of Web.config, and a leading "@dir" is replaced by the temporary
  // folder, so "@dir/pallet-validator-client" keeps what follows its first four characters. The
  // cases also mix option spellings, such as --srvName for --srv-name, and give the folder by
  // position or as --configFilepath.
  struct Case {
    std::vector<std::string> args;
    std::string file, section, key, expected;
  } cases[] = {
      {{"save-archive-settings", "@web", "--srv-name", "arch", "--dbname", "d", "--owner-name", "o",
        "--target-rfid-read-tnn", "r", "--target-container-detail-tnn", "c", "--target-rfid-order-line-tnn", "l",
        "--target-rfid-order-header-tnn", "h", "--ora-dbname", "ora", "--db-link-name", "link"},
       "web-app/Web.config", "archivingSettings", "dbLinkName", "link"},
      {{"save-webservice-urls", "--configFilepath", "@web", "--syncBackURl", "s", "--encoding-url", "e",
        "--print-url", "p", "--comp-cat-url", "c&d", "--validation-filepath", "D:\\v.xml"},
       "web-app/Web.config", "appSettings", "validationfilepath", "D:\\v.xml"},
      {{"save-remoting-settings", "@web", "--srvName", "svc", "--chnl-typ", "http", "--sHost", "h1", "--port", "1"},
       "web-app/Web.config", "remotingSettings", "host", "h1"},
      {{"save-dozare-ruzedoz-client-settings", "@dir/dozare-ruzedoz-client", "--palletizer-web-service", "http://p",
        "--validation-location", "v"},
       "dozare-ruzedoz-client/ZELRFIDDozareRuzedoz.exe.Config", "appSettings", "palletvalidatorpath",
       "DozareRuzedoz.exe"},
      {{"save-pallet-validator-client-settings", "@dir/pallet-validator-client", "--sURL", "http://composer"},
       "pallet-validator-client/ZazozoVaraderEza.exe.Config", "appSettings", "PalletComposerWebServiceUrl",
       "http://composer"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    for (std::string& arg : c.args) {
      if (arg == "@web") arg = web();
      if (arg.rfind("@dir", 0) == 0) arg = dir.str() + arg.substr(4);
    }
    const auto result = quelvar(c.args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out.rfind("saved " + dir.str() + "/" + c.file + "\n", 0), 0u) << result.out;
    // One key stands for each save. In the dozare case the expected "DozareRuzedoz.exe" is not
    // among the arguments: no option gave it.
    EXPECT_EQ(value_in(dir.read(c.file), c.section, c.key), c.expected);
  }
}

TEST_F(Command, ThePasswordComesFromAFileOrStandardInputAndIsNeverShown) {
  // Only the first line counts, without its line end: the file has CR LF and a second line,
  // standard input below a plain LF, and both have to save kSecret exactly.
  dir.write("pw", kSecret + "\r\nsecond line");
  const std::vector<std::string> common{"save-db-settings", web(), "--dbType", "db2", "--uid", "u", "--Ini_Cat", "c",
                                        "--data-src", "s"};
  const std::string original = web_config();
  for (const std::string source : {dir.str() + "/pw", std::string("-")}) {
    SCOPED_TRACE(source);
    // Puts the example back, since a second save of the same password would not be reported as
    // changed.
    dir.write("web-app/Web.config", original);
    auto args = common;
    args.insert(args.end(), {"--pwd-file", source});
    const auto result = quelvar(args, kSecret + "\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(value_in(web_config(), "databaseSettings", "password"), kSecret);
    // The password is reported as changed without a value, while user id shows its old and new
    // ones. A line for port is expected although the call gives no port.
    EXPECT_NE(result.out.find("databaseSettings password: changed\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("databaseSettings user id: changed \"sa\" -> \"u\"\n"), std::string::npos);
    EXPECT_NE(result.out.find("databaseSettings port: "), std::string::npos);
    EXPECT_EQ((result.out + result.err).find(kSecret), std::string::npos);
  }
}

TEST_F(Command, UsageErrorsChangeNothing) {
  const std::string before = web_config();
  // Each case expects `message` somewhere in the output: the option to use instead, the option or
  // argument left out, or the subcommand that is not known.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"--pwd refused", {"save-db-settings", web(), "--db-type", "db2", "--uid", "u", "--pwd", kSecret, "--ini-cat",
                         "c", "--data-src", "s", "--pwd-file", "-"}, "--pwd-file"},
      {"forgotten option", {"save-remoting-settings", web(), "--srv-name", "a", "--chnl-typ", "b", "--host", "c"},
       "--port"},
      {"no folder", {"save-pallet-validator-client-settings", "--url", "u"}, "configFilepath"},
      {"unknown subcommand", {"save-everything", web()}, "save-everything"},
      {"nothing", {}, "subcommand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = quelvar(c.args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE((result.out + result.err).find(c.message), std::string::npos) << result.out << result.err;
    // Matters for the first case, which passes the secret as the value of --pwd: the refusal must
    // not print it back.
    EXPECT_EQ((result.out + result.err).find(kSecret), std::string::npos);
    EXPECT_EQ(web_config(), before);
  }
}

TEST_F(Command, AFailedSaveExitsWithOneAndTheNotice) {
  // The arguments and password are complete and only the section is missing, so the exit code is
  // 1, not the 2 of a usage error, and the notice is all that is printed.
  dir.write("broken/Web.config", "<configuration><appSettings/></configuration>");
  const auto result = quelvar({"save-db-settings", dir.str() + "/broken", "--db-type", "db2", "--uid", "u",
                               "--pwd-file", "-", "--ini-cat", "c", "--data-src", "s"},
                              kSecret + "\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Quelvar: " + dir.str() + "/broken/Web.config: there is no section 'databaseSettings'\n");
}

TEST_F(Command, DryRunJsonAndQuiet) {
  const std::string before = web_config();
  // The service name is the one the example already holds, so the report has an unchanged entry
  // beside the changed ones.
  const std::vector<std::string> args{"save-remoting-settings", web(), "--srv-name", "RFIDReaderService",
                                      "--chnl-typ", "http", "--host", "h", "--port", "1"};
  auto with = [&](std::vector<std::string> extra) {
    auto all = args;
    all.insert(all.end(), extra.begin(), extra.end());
    return quelvar(all);
  };

  auto result = with({"--dry-run"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "would save " + web() + "/Web.config\n"
                        "  remotingSettings service name: unchanged \"RFIDReaderService\"\n"
                        "  remotingSettings channel type: changed \"tcp\" -> \"http\"\n"
                        "  remotingSettings host: changed \"localhost\" -> \"h\"\n"
                        "  remotingSettings port: changed \"8085\" -> \"1\"\n");
  EXPECT_EQ(web_config(), before);

  result = with({"--dry-run", "--json"});
  // Compared as text, which fixes key order and spacing too. The entries give a status but no
  // values, unlike the plain report above.
  EXPECT_EQ(result.out, "{\"file\": \"" + web() + "/Web.config\", \"saved\": false, \"entries\": ["
                        "{\"section\": \"remotingSettings\", \"key\": \"service name\", \"status\": \"unchanged\"}, "
                        "{\"section\": \"remotingSettings\", \"key\": \"channel type\", \"status\": \"changed\"}, "
                        "{\"section\": \"remotingSettings\", \"key\": \"host\", \"status\": \"changed\"}, "
                        "{\"section\": \"remotingSettings\", \"key\": \"port\", \"status\": \"changed\"}]}\n");
  EXPECT_EQ(web_config(), before);

  result = with({"--quiet"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  // The dry runs left the file alone, so this value comes from the quiet run.
  EXPECT_EQ(value_in(web_config(), "remotingSettings", "host"), "h");
}

TEST_F(Command, HelpAndVersion) {
  auto result = quelvar({"--version"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("1.0.0"), std::string::npos);
  result = quelvar({"save-db-settings", "--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("Example:\n  quelvar save-db-settings"), std::string::npos) << result.out;
  // Another spelling of --ini-cat, which the help has to show as well.
  EXPECT_NE(result.out.find("--Ini_Cat"), std::string::npos);
}

}  // namespace
}  // namespace quelvar
