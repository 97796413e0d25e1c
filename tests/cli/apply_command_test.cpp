// quelvar apply end to end: the built binary on the three example files gathered in one folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "command_fixture.h"

namespace quelvar::test {
namespace {

using nlohmann::json;

// Unlike any other text in the inputs, so finding it in the output means that the password was
// shown.
const std::string kSecret = "Qz9-apply-distinctive-S3cret";

// Each fragment is one member of the operations object, without the outer braces, so tests can
// join them with commas. The database one has no password, which has to come from --pwd-file
// unless a test writes its own object.
const char* const kRemoting = R"("remoting_settings": {"srv_name": "svc", "chnl_typ": "http", "host": "h1", "port": 9090})";
const char* const kDatabase =
    R"("db_settings": {"db_type": "db2", "uid": "rfid", "ini_cat": "RFID", "data_src": "dbhost", "db2_port": "50000"})";
const char* const kValidator = R"("pallet_validator_client_settings": {"url": "http://composer"})";

class Apply : public CommandTest {
 protected:
  // The base SetUp runs first because the files copied here must already be under `dir`. Only the
  // file name is kept, so "web-app/Web.config" lands at "all/Web.config" beside the other two.
  void SetUp() override {
    CommandTest::SetUp();
    std::filesystem::create_directories(folder());
    for (const char* from : {"web-app/Web.config", "dozare-ruzedoz-client/ZELRFIDDozareRuzedoz.exe.Config",
                             "pallet-validator-client/ZazozoVaraderEza.exe.Config"}) {
      const std::filesystem::path source = dir.path() / from;
      std::filesystem::copy(source, folder() + "/" + source.filename().string());
    }
  }
  std::string folder() const { return dir.str() + "/all"; }
  std::string file(const std::string& name) const { return read_file(folder() + "/" + name); }
  // Every file of the folder, name -> bytes, to see that nothing changed.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
      out[entry.path().filename()] = read_file(entry.path());
    return out;
  }
  // Writes the same apply.json on each call, so a later call replaces what an earlier returned
  // path holds. The chmod sets the exact mode whatever the umask is; the test of the warning about
  // a readable FILE depends on that.
  std::string object_file(const std::string& body, mode_t mode = 0600) const {
    const std::string path = dir.write("apply.json", body).string();
    ::chmod(path.c_str(), mode);
    return path;
  }
  // The line end is not part of the password: tests expect the saved value to be kSecret alone.
  std::string password_file() const { return dir.write("pw", kSecret + "\n").string(); }
};

TEST_F(Apply, WritesEveryFileOnceWithAllItsOperations) {
  // Three operations for two files: db_settings and remoting_settings both go to Web.config, which
  // is reported once. The report lists db_settings first although remoting_settings comes first
  // here, so the order is not that of FILE.
  const std::string operations = "{" + std::string(kRemoting) + ", " + kDatabase + ", " + kValidator + "}";
  auto r = quelvar({"apply", folder(), object_file(operations), "--pwd-file", password_file(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const json report = json_of(r);
  EXPECT_EQ(report["schema_version"], 1);
  EXPECT_EQ(report["folder"], folder());
  EXPECT_EQ(report["changed"], true);
  ASSERT_EQ(report["files"].size(), 2u);  // Web.config first: its first operation comes first
  EXPECT_EQ(report["files"][0]["file"], folder() + "/Web.config");
  EXPECT_EQ(report["files"][0]["operations"], json::parse(R"(["db_settings", "remoting_settings"])"));
  EXPECT_EQ(report["files"][0]["saved"], true);
  EXPECT_EQ(report["files"][1]["operations"], json::parse(R"(["pallet_validator_client_settings"])"));
  EXPECT_FALSE(report.contains("error"));
  const std::string web = file("Web.config");
  EXPECT_EQ(value_in(web, "remotingSettings", "host"), "h1");
  EXPECT_EQ(value_in(web, "remotingSettings", "port"), "9090");
  EXPECT_EQ(value_in(web, "databaseSettings", "password"), kSecret);
  EXPECT_EQ(value_in(web, "databaseSettings", "port"), "50000");
  EXPECT_EQ(value_in(file("ZazozoVaraderEza.exe.Config"), "appSettings", "PalletComposerWebServiceUrl"), "http://composer");
  EXPECT_EQ(r.out.find(kSecret), std::string::npos);

  // Again, as text: nothing to change, nothing written.
  r = quelvar({"apply", folder(), object_file(operations), "--pwd-file", password_file()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // rfind with position 0 matches only at the start, so this asks that the output begins with the
  // Web.config line.
  EXPECT_EQ(r.out.rfind("unchanged, not written: " + folder() + "/Web.config\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nunchanged, not written: " + folder() + "/ZazozoVaraderEza.exe.Config\n"), std::string::npos);
}

// Every mistake in FILE or in the call is a usage error that names it, before any file is read.
TEST_F(Apply, AMistakeInTheFileOrTheCallIsAUsageErrorNamingIt) {
  const std::string remoting = std::string("{") + kRemoting + "}";
  const std::string database = std::string("{") + kDatabase + "}";
  // `body` is the text of FILE, "-" to read FILE from standard input, or empty to leave the
  // argument out. "@pw" in `extra` becomes the password file's path, and "@file" in `in_err`
  // becomes the path of FILE. `input` goes to standard input.
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> extra;
    std::string input;
    const char* in_err;
  } cases[] = {
      {"an unknown operation", R"({"remoting": {}})", {}, "", "unsupported parameters in @file: remoting; supported: "},
      {"an unknown key", R"({"remoting_settings": {"srv_name": "s", "chnl_typ": "c", "hots": "h", "port": "p"}})",
       {}, "", "unsupported parameters in remoting_settings: hots; supported: chnl_typ, host, port, srv_name"},
      {"a missing value", R"({"remoting_settings": {"srv_name": "s", "chnl_typ": "c", "port": "p"}})", {}, "",
       "remoting_settings needs host"},
      {"a value that is not a string", R"({"pallet_validator_client_settings": {"url": true}})", {}, "",
       "pallet_validator_client_settings.url is a boolean, not a string"},
      {"an operation that is not an object", R"({"pallet_validator_client_settings": "http://x"})", {}, "",
       "pallet_validator_client_settings is a string, not a dictionary"},
      {"no operation", "{}", {}, "", "nothing to do: give at least one of db_settings, "},
      {"not JSON", "{\"remoting_settings\": {\"host\": \"h\"", {}, "", "@file is not valid JSON (at byte "},
      {"not an object", "[1]", {}, "", "@file does not hold a JSON object of operations"},
      {"a key twice", R"({"pallet_validator_client_settings": {"url": "a", "url": "b"}})", {}, "",
       "@file gives the key url twice in one object"},
      {"db2 without its port",
       R"({"db_settings": {"db_type": "db2", "uid": "u", "ini_cat": "c", "data_src": "s"}})",
       {"--pwd-file", "@pw"}, "", "db_settings: a db2 database needs db2_port"},
      {"no password", database, {}, "", "db_settings has no password: give --pwd-file PWFILE"},
      {"the password twice",
       R"({"db_settings": {"db_type": "db2", "uid": "u", "password": "p", "ini_cat": "c", "data_src": "s",
                           "db2_port": "1"}})",
       {"--pwd-file", "@pw"}, "", "the password is given twice"},
      {"an empty password", database, {"--pwd-file", "-"}, "\n", "db_settings: the password is empty"},
      {"a password but no database", remoting, {"--pwd-file", "@pw"}, "", "FILE has no db_settings"},
      {"the password on the command line", database, {"--pwd=x"}, "", "--pwd is not accepted"},
      {"FILE and the password both on standard input", "-", {"--pwd-file", "-"}, database,
       "FILE and --pwd-file cannot both be standard input"},
      {"an unknown option", remoting, {"--bakup"}, "", "apply has no option --bakup; did you mean --backup?"},
      {"no FILE", "", {}, "", "apply needs FILE"},
  };
  const auto before = files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.body == "-" ? "-" : object_file(c.body);
    std::vector<std::string> args = {"apply", folder()};
    // An empty body still writes an empty file above, but its path is not passed, which makes the
    // call the one without FILE.
    if (!c.body.empty()) args.push_back(path);
    for (const std::string& arg : c.extra) args.push_back(arg == "@pw" ? password_file() : arg);
    // Each mistake is tried as text and with --json: the message on standard error and exit code 2
    // are expected both times, and only standard output differs, empty or an object of kind
    // "usage".
    for (const bool as_json : {false, true}) {
      auto with = args;
      if (as_json) with.push_back("--json");
      const auto r = quelvar(with, c.input);
      EXPECT_EQ(r.exit_code, 2) << r.err;
      std::string expected = c.in_err;
      if (const auto at = expected.find("@file"); at != std::string::npos) expected.replace(at, 5, path);
      EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
      EXPECT_TRUE(in_one_voice(r.err)) << r.err;
      if (as_json) {
        EXPECT_EQ(json_of(r)["kind"], "usage") << r.out;
      } else {
        EXPECT_EQ(r.out, "");
      }
    }
    // Compares names as well as bytes, so a stray new file in the folder would show too.
    EXPECT_EQ(files(), before);
  }
}

TEST_F(Apply, ThePasswordComesFromAFileStandardInputOrAFileOnlyItsOwnerReads) {
  const std::string database = std::string("{") + kDatabase + "}";
  const std::string with_password =
      R"({"db_settings": {"db_type": "db2", "uid": "rfid", "password": ")" + kSecret +
      R"(", "ini_cat": "RFID", "data_src": "dbhost", "db2_port": "50000"}})";
  // `mode` is the permission of FILE and has no effect when `body` is "-". `warned` is true for
  // one case only: FILE holds the password and its mode is 0644. The same mode without a password
  // inside brings no warning.
  struct Case {
    const char* what;
    std::string body;
    mode_t mode;
    std::vector<std::string> extra;
    std::string input;
    bool warned;
  } cases[] = {
      {"from a file", database, 0644, {"--pwd-file", "@pw"}, "", false},
      {"from standard input", database, 0644, {"--pwd-file", "-"}, kSecret + "\n", false},
      {"in FILE, which only its owner reads", with_password, 0600, {}, "", false},
      {"in FILE, which every account reads", with_password, 0644, {}, "", true},
      {"in FILE on standard input", "-", 0600, {}, with_password, false},
  };
  const auto before = files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the example bytes. Without this the second one would find the password
    // already saved, and the line "password: changed" expected below would not appear.
    for (const auto& [name, bytes] : before) dir.write("all/" + name, bytes);
    const std::string path = c.body == "-" ? "-" : object_file(c.body, c.mode);
    std::vector<std::string> args = {"apply", folder(), path};
    for (const std::string& arg : c.extra) args.push_back(arg == "@pw" ? password_file() : arg);
    const auto r = quelvar(args, c.input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(value_in(file("Web.config"), "databaseSettings", "password"), kSecret);
    EXPECT_EQ((r.out + r.err).find(kSecret), std::string::npos);
    EXPECT_NE(r.out.find("databaseSettings password: changed\n"), std::string::npos) << r.out;
    // Compares whether the warning was found with whether it is expected, so a missing and an
    // unwanted one both fail. The exit code is 0 either way.
    EXPECT_EQ(r.err.find("every account can read it (mode 0644); make it readable by its owner only") !=
                  std::string::npos,
              c.warned)
        << r.err;
  }
}

// A file whose save fails keeps every byte, even of the operations that alone would have worked; the
// other files are still saved, and the exit code and the JSON say which failed.
TEST_F(Apply, EachFileIsAllOrNothingAndTheOthersAreStillSaved) {
  // Has remotingSettings but no archivingSettings, so of the two operations for this file one
  // could work and the other cannot. Were the first written alone, the byte comparison below would
  // fail.
  const std::string web_before =
      "<configuration><remotingSettings><add key=\"service name\" value=\"s\"/><add key=\"channel type\" value=\"c\"/>"
      "<add key=\"host\" value=\"h\"/><add key=\"port\" value=\"p\"/></remotingSettings></configuration>";
  dir.write("all/Web.config", web_before);
  // Put back before the second run: the first run saves this file, and with the values already in
  // place the text would say unchanged instead of saved.
  const std::string validator_before = file("ZazozoVaraderEza.exe.Config");
  const std::string operations =
      "{" + std::string(kRemoting) + ", " + kValidator +
      R"(, "archive_settings": {"srv_name": "a", "dbname": "b", "owner_name": "c", "target_rfid_read_tnn": "d",
          "target_container_detail_tnn": "e", "target_rfid_order_line_tnn": "f",
          "target_rfid_order_header_tnn": "g", "ora_dbname": "h", "db_link_name": "i"}})";
  const std::string path = object_file(operations);

  auto r = quelvar({"apply", folder(), path, "--json"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("quelvar: " + folder() + "/Web.config: there is no section 'archivingSettings'\n"),
            std::string::npos)
      << r.err;
  json report = json_of(r);
  // The report as a whole takes the kind of the one failure, and its error counts 1 of 2 files,
  // while the entry that was saved has no error of its own.
  EXPECT_EQ(report["kind"], "section_missing");
  EXPECT_EQ(report["error"].get<std::string>().rfind("1 of 2 files not saved: ", 0), 0u) << report["error"];
  ASSERT_EQ(report["files"].size(), 2u);
  EXPECT_EQ(report["files"][0]["kind"], "section_missing");
  EXPECT_EQ(report["files"][0]["saved"], false);
  EXPECT_EQ(report["files"][0]["operations"], json::parse(R"(["archive_settings", "remoting_settings"])"));
  EXPECT_EQ(report["files"][1]["saved"], true);
  EXPECT_FALSE(report["files"][1].contains("error"));
  EXPECT_EQ(file("Web.config"), web_before);
  EXPECT_EQ(value_in(file("ZazozoVaraderEza.exe.Config"), "appSettings", "PalletComposerWebServiceUrl"), "http://composer");

  // As text: a line for the file that failed, the other's report as a save gives it.
  dir.write("all/ZazozoVaraderEza.exe.Config", validator_before);
  r = quelvar({"apply", folder(), path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("not saved: " + folder() + "/Web.config\nsaved " + folder() + "/ZazozoVaraderEza.exe.Config\n", 0),
            0u)
      << r.out;

  // Busy when every file that failed was busy: trying again may succeed.
  const std::string remoting = object_file("{" + std::string(kRemoting) + ", " + kValidator + "}");
  dir.write("all/Web.config", web_before);
  // A flock lock belongs to an open file description, so the one held here conflicts with one that
  // another process asks for, and a read-only descriptor is enough for LOCK_EX. The file is opened
  // after the write above, so the lock is on the file now in place.
  const int fd = ::open((folder() + "/Web.config").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // The lock has to be held until the command has returned; closing the descriptor then lets it
  // go. With --wait 0 the command does not sit waiting for a lock that this test holds throughout.
  r = quelvar({"apply", folder(), remoting, "--wait", "0", "--json"});
  ::close(fd);
  EXPECT_EQ(r.exit_code, 75) << r.err;
  report = json_of(r);
  EXPECT_EQ(report["kind"], "busy");
  EXPECT_EQ(report["files"][0]["kind"], "busy");
  EXPECT_EQ(file("Web.config"), web_before);
}

TEST_F(Apply, ADryRunWritesNothingAndABackupIsReportedPerFile) {
  const std::string path = object_file("{" + std::string(kRemoting) + ", " + kValidator + "}");
  const auto before = files();
  // With -n, --backup has no effect: the report says that something would change, but no file is
  // saved, no backup is named, and the folder stays as it was, so the real run below starts from
  // the same bytes.
  auto r = quelvar({"apply", folder(), path, "-n", "--backup", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  json report = json_of(r);
  EXPECT_EQ(report["dry_run"], true);
  EXPECT_EQ(report["changed"], true);
  for (const json& f : report["files"]) {
    EXPECT_EQ(f["saved"], false);
    EXPECT_FALSE(f.contains("backup_file"));
  }
  EXPECT_EQ(files(), before);

  r = quelvar({"apply", folder(), path, "--backup", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  report = json_of(r);
  ASSERT_EQ(report["files"].size(), 2u);
  for (const json& f : report["files"]) {
    SCOPED_TRACE(f["file"].get<std::string>());
    ASSERT_TRUE(f.contains("backup_file")) << f;
    const std::string backup = f["backup_file"];
    const std::string name = std::filesystem::path(f["file"].get<std::string>()).filename();
    // The backup holds the bytes from before the save. They are looked up by file name in the
    // snapshot, because the file itself has changed by now.
    EXPECT_EQ(read_file(backup), before.at(name));
  }
  // One backup for each of the two saved files, in the same folder: three entries become five.
  EXPECT_EQ(files().size(), before.size() + 2);
}

}  // namespace
}  // namespace quelvar::test
