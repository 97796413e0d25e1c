// The commands that only read: show, list-products, and get-uninstall-string's JSON and its hint.
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "command_fixture.h"
#include "registry_fixtures.h"

namespace quelvar::test {
namespace {

using nlohmann::json;

// Distinctive text, so that finding it in an output means the password itself was printed and not
// some ordinary word.
const std::string kSecret = "Xy7-distinctive-S3cret";

TEST_F(CommandTest, ShowListsWhatEachFileHoldsAndNeverThePassword) {
  // --pwd-file with - takes the password from standard input, which is quelvar's second argument
  // here. The save has to succeed first: without the password in Web.config the searches for it
  // below would prove nothing.
  ASSERT_EQ(quelvar({"save-db-settings", web(), "--db-type", "sqlserver", "--uid", "u", "--ini-cat", "c", "--data-src",
                     "s", "--pwd-file", "-", "-q"},
                    kSecret + "\n")
                .exit_code,
            0);
  // All three files in one folder, one of them lacking a key and one not well-formed.
  const std::string all = dir.str() + "/all";
  std::filesystem::create_directories(all);
  // Copied after the save, so this Web.config holds the password as well.
  std::filesystem::copy(web() + "/Web.config", all + "/Web.config");
  dir.write("all/ZazozoVaraderEza.exe.Config", "<configuration><appSettings/></configuration>");
  dir.write("all/ZELRFIDDozareRuzedoz.exe.Config", "<configuration>\n<appSettings>\n</configuration>");
  struct Case {
    const char* what;
    std::string folder;
    int exit_code;
    std::vector<std::string> in_out, in_err;
  } cases[] = {
      {"the application folder",
       web(),
       0,
       {web() + "/Web.config\n", "  databaseSettings password: (hidden)\n", "  databaseSettings user id: \"u\"\n",
        "  remotingSettings host: \"localhost\"\n", "  appSettings validationfilepath: \"C:\\\\RFID\\\\Validation"},
       {}},
      {"a client folder",
       dir.str() + "/dozare-ruzedoz-client",
       0,
       {"  appSettings backendinstanceid: \"7f3c2a10\"\n"},
       {}},
      {"three files, one broken",
       all,
       1,
       {all + "/Web.config\n", all + "/ZazozoVaraderEza.exe.Config\n",
        "  appSettings PalletComposerWebServiceUrl: not present\n"},
       {"quelvar: " + all + "/ZELRFIDDozareRuzedoz.exe.Config:3:"}},
      {"a folder without them",
       dir.str() + "/registry",
       1,
       {},
       {"quelvar: the folder " + dir.str() + "/registry holds none of Web.config"}},
      {"the file instead of its folder",
       web() + "/Web.config",
       1,
       {},
       {"quelvar: FOLDER is the folder that holds Web.config; did you mean " + web() + "?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The example's Web.config is watched in every case, whichever folder is shown. Its inode and
    // the nanoseconds of its modification time are compared after both runs: replacing the file
    // would show in the first, writing it in place in the second.
    struct stat was {};
    ::stat((web() + "/Web.config").c_str(), &was);
    const auto r = quelvar({"show", c.folder});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    for (const std::string& part : c.in_out) EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    for (const std::string& part : c.in_err) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
    EXPECT_TRUE(in_one_voice(r.err)) << r.err;
    EXPECT_EQ((r.out + r.err).find(kSecret), std::string::npos);

    const auto j = quelvar({"show", c.folder, "--json"});
    EXPECT_EQ(j.exit_code, c.exit_code);
    EXPECT_EQ(j.out.find(kSecret), std::string::npos);
    const json shown = json_of(j);
    EXPECT_EQ(shown["folder"], c.folder);
    // A top-level "error" is expected only when the command showed nothing at all. The case with
    // one broken file exits with 1 too, but its in_out is not empty: there the error belongs to
    // that file's own object, as partial shows below.
    EXPECT_EQ(shown.contains("error"), c.exit_code != 0 && c.in_out.empty());
    struct stat is {};
    ::stat((web() + "/Web.config").c_str(), &is);
    EXPECT_EQ(is.st_ino, was.st_ino);
    EXPECT_EQ(is.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
  }
  const json shown = json_of(quelvar({"show", web(), "--json"}));
  const json& entries = shown["files"][0]["entries"];
  EXPECT_EQ(entries[0], json::parse(R"({"section": "databaseSettings", "key": "dbtype", "status": "present",
                                       "value": "sqlserver"})"));
  for (const json& entry : entries) {
    // Comparing the whole object, rather than field by field, proves that no "value" stands beside
    // "secret".
    if (entry["key"] == "password")
      EXPECT_EQ(entry, json::parse(R"({"section": "databaseSettings", "key": "password", "status": "present",
                                      "secret": true})"));
  }
  const json partial = json_of(quelvar({"show", all, "--json"}));
  // rfind from position 0 returns 0 just when the text starts with the prefix. The file that does
  // not parse keeps its place, index 1, and the one after it is still read.
  EXPECT_EQ(partial["files"][1]["error"].get<std::string>().rfind(all + "/ZELRFIDDozareRuzedoz.exe.Config:3:", 0), 0u);
  EXPECT_EQ(partial["files"][2]["entries"][0], json::parse(R"({"section": "appSettings",
      "key": "PalletComposerWebServiceUrl", "status": "not present", "value": null})"));
}

// Keys and file names are matched exactly; one that differs only in case is named where the exact
// one is missed, by each command in its own place.
TEST_F(CommandTest, NamesThatDifferOnlyInCaseAreNamed) {
  std::string example = web_config();
  const std::string port = "<add key=\"port\" value=\"8085\"";
  ASSERT_NE(example.find(port), std::string::npos);
  // Written before the key is changed, so lower differs from the example only in the file's name,
  // while mixed has a rightly named Web.config with the key Port and a client file in lower case.
  dir.write("lower/web.config", example);
  example.replace(example.find(port), port.size(), "<add key=\"Port\" value=\"8085\"");
  dir.write("mixed/Web.config", example);
  dir.write("mixed/zazozovaradereza.exe.config", "<configuration><appSettings/></configuration>");
  const std::string lower = dir.str() + "/lower", mixed = dir.str() + "/mixed";
  const std::string names_note = " (names are case-sensitive here)";
  // One mismatch ends differently by command. For the key port, show reports it and exits with 0,
  // a save warns and exits with 0, and get exits with 3, as the value asked for is absent. For a
  // file name, get and a save that needs the file exit with 1, while show does so only when the
  // folder has no other file to show. The cases share their folders and run in order, so what a
  // save does to mixed stays for those after it.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string in_out, in_err;
  } cases[] = {
      {{"show", lower},
       1,
       "",
       "quelvar: the folder " + lower + " holds none of Web.config, ZELRFIDDozareRuzedoz.exe.Config, "
       "ZazozoVaraderEza.exe.Config\nquelvar: it holds web.config, which differs only in case from Web.config" +
           names_note + "\n"},
      {{"show", mixed},
       0,
       "  remotingSettings port: not present (the section has Port, which differs only in case)\n",
       "quelvar: warning: the folder " + mixed + ": it holds zazozovaradereza.exe.config, which differs only in case "
       "from ZazozoVaraderEza.exe.Config" + names_note + "; it is not shown\n"},
      {{"get", mixed, "remotingSettings", "port"},
       3,
       "",
       "remotingSettings port is not present; the section has Port, which differs only in case (keys are "
       "case-sensitive)\n"},
      {{"get", lower, "remotingSettings", "host"},
       1,
       "",
       "holds no file with remotingSettings; it holds web.config, which differs only in case from Web.config"},
      {{"get", mixed, "ZazozoVaraderEza.exe.Config", "PalletComposerWebServiceUrl"},
       1,
       "",
       "holds no file with ZazozoVaraderEza.exe.Config; it holds zazozovaradereza.exe.config, which differs"},
      {{"save-remoting-settings", mixed, "--srv-name", "a", "--chnl-typ", "b", "--host", "c", "--port", "d"},
       0,
       "  remotingSettings port: not present\n",
       "quelvar: warning: " + mixed + "/Web.config: remotingSettings has no key port; it has Port, which differs "
       "only in case (keys are case-sensitive); it was not written\n"},
      {{"save-pallet-validator-client-settings", mixed, "--url", "u"},
       1,
       "",
       "quelvar: the folder " + mixed + " holds no ZazozoVaraderEza.exe.Config (No such file or directory); it holds "
       "zazozovaradereza.exe.config, which differs only in case from ZazozoVaraderEza.exe.Config" + names_note + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const auto r = quelvar(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.out.find(c.in_out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
    EXPECT_TRUE(in_one_voice(r.err)) << r.err;
  }
  // The JSON names the other spelling beside the entry, and show's warnings are its own.
  const json shown = json_of(quelvar({"show", mixed, "--json"}));
  // Just one warning, for the client file's name: in show the key Port is told beside its entry
  // and adds no second one. The ASSERT also guards the index below, which must lie inside the
  // array.
  ASSERT_EQ(shown["warnings"].size(), 1u);
  EXPECT_NE(shown["warnings"][0].get<std::string>().find("zazozovaradereza.exe.config"), std::string::npos);
  const json saved = json_of(quelvar({"save-remoting-settings", mixed, "--srv-name", "a", "--chnl-typ", "b", "--host",
                                      "c", "--port", "d", "--json", "-n"}));
  // Both reports must give the other spelling at the port of remotingSettings and at no other
  // entry. The section is compared too, as databaseSettings can have a port of its own. The count
  // makes a report without the entry fail instead of passing unnoticed.
  for (const json& report : {shown["files"][0]["entries"], saved["entries"]}) {
    int named = 0;
    for (const json& entry : report) {
      if (entry["section"] == "remotingSettings" && entry["key"] == "port") {
        EXPECT_EQ(entry["status"], "not present");
        EXPECT_EQ(entry["key_in_other_case"], "Port");
        ++named;
      } else {
        EXPECT_FALSE(entry.contains("key_in_other_case")) << entry;
      }
    }
    EXPECT_EQ(named, 1);
  }
  ASSERT_EQ(saved["warnings"].size(), 1u);
  EXPECT_NE(saved["warnings"][0].get<std::string>().find("it has Port"), std::string::npos);
}

// Adds a system.reg to the copied examples. A and B share a display name, to show which one a
// lookup takes; C has a tab in its name and a command without /I; D is in the 32-bit view alone.
class RegistryCommand : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    const Fixture fixture = {
        product(u"A", {sz(u"DisplayName", u"Twin"), sz(u"UninstallString", u"a.exe /I{A}")}),
        product(u"B", {sz(u"DisplayName", u"Twin"), sz(u"UninstallString", u"b.exe")}),
        product(u"C", {sz(u"DisplayName", u"Tab\tName"), sz(u"UninstallString", u"C:\\c.exe")}),
        {kUninstallPath32 + u"\\D", {sz(u"DisplayName", u"Only32"), sz(u"UninstallString", u"d.exe /I")}},
    };
    file = dir.write("system.reg", system_reg_text(fixture)).string();
  }
  std::string file;
};

TEST_F(RegistryCommand, ListProductsGivesEveryEntryInTheLookupsOrder) {
  const auto r = quelvar({"list-products", "--registry", file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The test fixes no order of its own: the content is compared sorted, and the order as printed
  // is then held against the lookup and the JSON. The tab inside C's name is printed as \t, so
  // that real tabs only separate columns.
  std::vector<std::string> sorted = lines;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"A\tTwin\ta.exe /I{A}", "B\tTwin\tb.exe", "C\tTab\\tName\tC:\\c.exe"}));
  // The first "Twin" listed is the one the lookup takes.
  const auto first_twin = std::find_if(lines.begin(), lines.end(),
                                       [](const std::string& l) { return l.find("\tTwin\t") != std::string::npos; });
  ASSERT_NE(first_twin, lines.end());
  const json match = json_of(quelvar({"get-uninstall-string", "Twin", "--registry", file, "--json"}))["match"];
  EXPECT_EQ(first_twin->substr(0, first_twin->find('\t')), match["subkey"]);

  const json listed = json_of(quelvar({"list-products", "--registry", file, "--json"}));
  // Equal sizes first, since the loop uses the index of a line for the JSON array too.
  ASSERT_EQ(listed["products"].size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, lines[i].find('\t')), listed["products"][i]["subkey"]);
  }
  EXPECT_EQ(quelvar({"list-products", "--registry", file, "--view", "32"}).out, "D\tOnly32\td.exe /I\n");
}

TEST_F(RegistryCommand, TheLookupTellsEverythingInJsonAndNamesTheOtherView) {
  const std::string broken =
      dir.write("broken.reg", "WINE REGISTRY Version 2\n\n[Software\\\\K] 0\n\"A\"=\"open\n").string();
  // Each case runs twice, plain and with --json. In the stored command /I gives way to /q /x, so
  // "a.exe /I{A}" is expected as "a.exe /q /x{A}". In the braces for fields, nlohmann::json makes
  // an object of a list of pairs that each begin with a string, and an array of any other list:
  // the text after "warnings" is thus an array of one string.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    std::string out;     // without --json
    std::string in_err;  // without --json
    json fields;         // of the --json object
  } cases[] = {
      {"a match",
       {"Twin", "--registry", file},
       0,
       "a.exe /q /x{A}\n",
       "",
       {{"view", 64},
        {"match",
         {{"subkey", "A"},
          {"display_name", "Twin"},
          {"uninstall_string", "a.exe /I{A}"},
          {"command", "a.exe /q /x{A}"},
          {"rewritten", true}}},
        {"other_view", nullptr},
        {"warnings", json::array()},
        {"schema_version", 1}}},
      {"a command without /I: printed as stored, with a warning",
       {"Tab\tName", "--registry", file},
       0,
       "C:\\c.exe\n",
       "quelvar: warning: the command of \"Tab\\tName\" has no \"/I\" and is returned unrewritten",
       {{"match", {{"subkey", "C"}, {"display_name", "Tab\tName"}, {"uninstall_string", "C:\\c.exe"},
                   {"command", "C:\\c.exe"}, {"rewritten", false}}},
        {"warnings", {"the command of \"Tab\\tName\" has no \"/I\" and is returned unrewritten: it may not uninstall quietly"}}}},
      {"... and with --strict, a failure",
       {"Tab\tName", "--registry", file, "--strict"},
       1,
       "",
       "returned unrewritten: it may not uninstall quietly; not printed, because --strict is given",
       {{"kind", "invalid_value"}}},
      {"only in the 32-bit view",
       {"Only32", "--registry", file},
       3,
       "",
       "quelvar: no product named \"Only32\" in the 64-bit view, but the 32-bit view has one (subkey \"D\"): pass "
       "--view 32\n",
       {{"match", nullptr}, {"other_view", {{"view", 32}, {"subkey", "D"}}}}},
      {"found in the 32-bit view",
       {"Only32", "--registry", file, "--view", "32"},
       0,
       "d.exe /q /x\n",
       "",
       {{"view", 32}, {"other_view", nullptr}}},
      {"in neither view", {"Nothing", "--registry", file}, 3, "", "", {{"match", nullptr}, {"other_view", nullptr}}},
      {"a file that does not read",
       {"Twin", "--registry", broken},
       1,
       "",
       "broken.reg:4: unterminated string",
       {{"match", nullptr}, {"kind", "not_well_formed"}}},
      {"a file that is not there",
       {"Twin", "--registry", broken + ".missing"},
       1,
       "",
       "broken.reg.missing: cannot open",
       {{"match", nullptr}, {"kind", "not_found"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"get-uninstall-string"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = quelvar(args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    // An empty fragment is found in any text, so the find below would let unexpected messages
    // through; this line demands silence instead.
    if (c.in_err.empty()) EXPECT_EQ(r.err, "");
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
    EXPECT_TRUE(in_one_voice(r.err)) << r.err;

    args.push_back("--json");
    r = quelvar(args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    const json out = json_of(r);
    // Index 3 is the registry file only because every case begins with the name, --registry and
    // the file; further options, --json among them, must come after these.
    EXPECT_EQ(out["source"], args[3]);
    for (const auto& [key, value] : c.fields.items()) EXPECT_EQ(out[key], value) << key;
    // Exit code 3, no such product in the view, is an answer and not an error: "match" is null and
    // "error" is absent. Only the cases that exit with 1 have one.
    EXPECT_EQ(out.contains("error"), c.exit_code == 1);
  }
}

// --explain says which key each view reads, and that a 32-bit system has only one.
TEST_F(RegistryCommand, ExplainNamesTheKeyOfTheViewRead) {
  const std::string prefix32 =
      dir.write("system32.reg",
                "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n\n"
                "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\P] 0\n"
                "\"DisplayName\"=\"P32\"\n\"UninstallString\"=\"p /I\"\n")
          .string();
  const std::string plain =
      "quelvar: key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\n";
  const std::string wow =
      "quelvar: key: HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\n";
  const std::string one_view = "quelvar: a 32-bit system has one view";
  // In system.reg the view picks the key: 64 reads the plain one, 32 the one under WOW6432Node. In
  // system32.reg, marked #arch=win32, both views read the plain key and both bring the note. Each
  // name exists in the view asked for, so that every run exits with 0.
  struct Case {
    std::string file, view, name;
    std::string key;
    bool note;
  } cases[] = {
      {file, "64", "Twin", plain, false},
      {file, "32", "Only32", wow, false},
      {prefix32, "32", "P32", plain, true},
      {prefix32, "64", "P32", plain, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " --view " + c.view);
    const auto r = quelvar({"get-uninstall-string", c.name, "--registry", c.file, "--view", c.view, "--explain"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(c.key), std::string::npos) << r.err;
    // Compared as two booleans, so a note that appears where none is due fails as well as a
    // missing one.
    EXPECT_EQ(r.err.find(one_view) != std::string::npos, c.note) << r.err;
  }
}

TEST_F(CommandTest, GetPrintsOneValueRawAndSaysWhatIsMissing) {
  // port is in two sections, so Web.config port is ambiguous, while service name is in one and
  // needs no section. host has no value attribute, and the ampersand is escaped in the XML but
  // must be printed bare.
  dir.write("get/Web.config",
            "<configuration><appSettings><add key=\"validationfilepath\" value=\"C:\\RFID\\a&amp;b.xml\"/></appSettings>"
            "<remotingSettings><add key=\"service name\" value=\"svc\"/><add key=\"host\"/>"
            "<add key=\"port\" value=\"8085\"/></remotingSettings>"
            "<databaseSettings><add key=\"password\" value=\"" + kSecret + "\"/><add key=\"port\" value=\"50000\"/>"
            "</databaseSettings></configuration>");
  const std::string folder = dir.str() + "/get";
  // The exit codes part four outcomes: 0 prints the value and a newline; 1 means that the folder
  // has no file for the name given; 2 refuses the request itself, as for an ambiguous key, a name
  // in the wrong case or the password; 3 means that the request was good but the file has no such
  // value. So Port is refused with 2 here, while a rightly spelled port that the file lacks gives
  // 3 in the test of names above.
  struct Case {
    std::vector<std::string> where_key;
    int exit_code;
    std::string out;
    const char* in_err;
  } cases[] = {
      {{"appSettings", "validationfilepath"}, 0, "C:\\RFID\\a&b.xml\n", ""},
      {{"remotingSettings", "port"}, 0, "8085\n", ""},
      {{"databaseSettings", "port"}, 0, "50000\n", ""},
      {{"Web.config", "service name"}, 0, "svc\n", ""},
      {{"remotingSettings", "channel type"}, 3, "", "remotingSettings channel type is not present"},
      {{"remotingSettings", "host"}, 3, "", "remotingSettings host has no value attribute"},
      {{"Web.config", "port"}, 2, "", "name the section"},
      {{"remotingSettings", "Port"}, 2, "", "did you mean port?"},
      {{"web.config", "port"}, 2, "", "did you mean Web.config?"},
      {{"remotingsettings", "port"}, 2, "", "did you mean remotingSettings?"},
      {{"databaseSettings", "password"}, 2, "", "is never shown"},
      {{"ZazozoVaraderEza.exe.Config", "PalletComposerWebServiceUrl"}, 1, "", "holds no file with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where_key[0] + " " + c.where_key[1]);
    const auto r = quelvar({"get", folder, c.where_key[0], c.where_key[1]});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
    EXPECT_TRUE(in_one_voice(r.err)) << r.err;
    EXPECT_EQ(r.out.find(kSecret), std::string::npos);
    EXPECT_EQ(r.err.find(kSecret), std::string::npos);
  }
  // show --raw: the same values as the file holds them, the password still hidden.
  const auto shown = quelvar({"show", folder, "--raw"});
  EXPECT_NE(shown.out.find("  appSettings validationfilepath: C:\\RFID\\a&b.xml\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  databaseSettings password: (hidden)\n"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find(kSecret), std::string::npos);
  // Without --raw the value is quoted and its backslashes are doubled: C:\RFID is shown as
  // C:\\RFID, which this literal has to double once more.
  EXPECT_NE(quelvar({"show", folder}).out.find("validationfilepath: \"C:\\\\RFID\\\\a&b.xml\""), std::string::npos);
  // get wants exactly three operands: two or four are refused alike.
  EXPECT_EQ(quelvar({"get", folder, "remotingSettings"}).exit_code, 2);
  EXPECT_EQ(quelvar({"get", folder, "remotingSettings", "port", "extra"}).exit_code, 2);
}

// The command carries its own libxml2, which reads an encoding that iconv lacks through ICU, loaded
// only then: such a file reads as before, and a name neither knows is refused as before.
TEST_F(CommandTest, AnEncodingOnlyIcuKnowsIsReadAndAnUnknownOneRefused) {
  // The position 1:48 follows from the declaration written below: 30 characters up to and
  // including the opening quote of the encoding, 16 for no-such-encoding and one for the closing
  // quote put the next character in column 48. Changing that text moves the number.
  struct Case {
    const char* encoding;
    int exit_code;
    const char* in_out;
    const char* in_err;
  } cases[] = {
      {"ibm-5348_P100-1997", 0, "remotingSettings host: \"caf\xC3\xA9 \xE2\x82\xAC\"\n", ""},
      {"no-such-encoding", 1, "", "Web.config:1:48: Unsupported encoding no-such-encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::string folder = std::string("encoding-") + c.encoding;
    // The value is written in single bytes, E9 and 80, and must come out in UTF-8 as C3 A9 and E2
    // 82 AC, which shows that it was converted and not just copied. A hex escape runs on through
    // any hex digits after it, so a space or a backslash has to follow each one.
    dir.write(folder + "/Web.config", std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding +
                                          "\"?>\r\n<configuration><remotingSettings><add key=\"host\" "
                                          "value=\"caf\xE9 \x80\"/></remotingSettings></configuration>\r\n");
    const auto r = quelvar({"show", dir.str() + "/" + folder});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.out.find(c.in_out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace quelvar::test
