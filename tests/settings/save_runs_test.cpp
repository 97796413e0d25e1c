/*
 * Runs the save calls of WebConfig against real files in a temporary folder and reads the values
 * back by section and key. Each test writes a small config file, sets a path variable to the
 * folder, calls one save and compares both the values that should change and look-alikes that
 * should not. Together they pin down which keys a save writes, that keys match exactly and only
 * within their section, and when a save fails.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <quelvar/web_config.h>
#include "settings/save_runs.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

using test::RecordingNotice;
using test::TempDir;
using test::value_in;

// Every value starts as "-", so a key left alone can be told from one written, even one written
// empty. Password, Data Source and the port in remotingSettings are look-alikes that a database
// save must not touch.
constexpr const char* kDatabaseSection =
    "<configuration><databaseSettings>"
    "<add key='dbtype' value='-'/><add key='user id' value='-'/><add key='password' value='-'/>"
    "<add key='database' value='-'/><add key='data source' value='-'/><add key='provider' value='-'/>"
    "<add key='protocol' value='-'/><add key='port' value='-'/>"
    "<add key='Password' value='-'/><add key='Data Source' value='-'/>"
    "</databaseSettings><remotingSettings><add key='port' value='-'/></remotingSettings></configuration>";

class SaveOperations : public ::testing::Test {
 protected:
  // Must be declared before web, because members are initialised in order and web's initialiser
  // uses it.
  std::shared_ptr<RecordingNotice> notice = std::make_shared<RecordingNotice>();
  WebConfig web = make_web_config(test::test_platform(notice));
  TempDir dir;
  std::string folder() const { return dir.str(); }
  std::string file(const std::string& name) const { return dir.read(name); }
  // Joins the recorded descriptions, one on each line, for a failed assertion to print.
  std::string notices() const {
    std::string all;
    for (const auto& d : notice->descriptions) all += d + "\n";
    return all;
  }
};

TEST_F(SaveOperations, DatabaseTypeDecidesProviderProtocolAndPort) {
  // The type is matched without regard to case or to spaces around it, as " DB2 " shows, but a
  // leading tab is not stripped, so "\tdb2" counts as unknown. Only DB2 gets a protocol and port;
  // for SqlServer and oracle the port passed in is ignored.
  struct Case {
    std::string db_type;
    std::string provider, protocol, port;  // "-" is the old value, left alone
  } cases[] = {
      {" DB2 ", "ibmdadb2", "TCPIP", "50000"}, {"SqlServer", "sqloledb", "-", "-"}, {"oracle", "msdaora", "-", "-"},
      {"mysql", "-", "-", "-"},                {"", "-", "-", "-"},                 {"\tdb2", "-", "-", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("dbType '" + c.db_type + "'");
    // Written anew for each case, so that no value from the case before can pass for an untouched
    // one.
    dir.write("Web.config", kDatabaseSection);
    std::string path = folder();
    ASSERT_TRUE(web.SaveDBSettings(path, c.db_type, "rfid", "S3cret!", "RFID", "dbhost", "50000"));
    const std::string out = file("Web.config");
    // The type is stored exactly as given, spaces included; trimming serves only to choose the
    // provider.
    EXPECT_EQ(value_in(out, "databaseSettings", "dbtype"), c.db_type);
    EXPECT_EQ(value_in(out, "databaseSettings", "user id"), "rfid");
    EXPECT_EQ(value_in(out, "databaseSettings", "password"), "S3cret!");
    EXPECT_EQ(value_in(out, "databaseSettings", "database"), "RFID");
    EXPECT_EQ(value_in(out, "databaseSettings", "data source"), "dbhost");
    EXPECT_EQ(value_in(out, "databaseSettings", "provider"), c.provider);
    EXPECT_EQ(value_in(out, "databaseSettings", "protocol"), c.protocol);
    EXPECT_EQ(value_in(out, "databaseSettings", "port"), c.port);
    // Differs from the password key just by its capital letter and must keep the old value.
    EXPECT_EQ(value_in(out, "databaseSettings", "Password"), "-");
    // A type no provider is known for is said, for every face to pass on, without its value.
    const auto warnings = database_settings_run({c.db_type, "rfid", "S3cret!", "RFID", "dbhost", "50000"}).warnings;
    // Asks the function behind the save directly. An unchanged provider stands for an unknown type
    // and must bring exactly one warning; a known type brings none.
    EXPECT_EQ(warnings.size(), c.provider == "-" ? 1u : 0u);
    for (const std::string& w : warnings) EXPECT_NE(w.find("no provider is written"), std::string::npos) << w;
    EXPECT_EQ(value_in(out, "databaseSettings", "Data Source"), "-");
    EXPECT_EQ(value_in(out, "remotingSettings", "port"), "-");
  }
}

TEST_F(SaveOperations, OmittedDb2PortWritesAnEmptyPortAndLeftAloneKeysNeedNoValue) {
  // The section has only two of the keys, and the save still succeeds: keys that are not there are
  // passed over. With no port argument the old 1 is replaced by an empty value.
  dir.write("Web.config", "<c><databaseSettings><add key='port' value='1'/><add key='provider' value=''/>"
                          "</databaseSettings></c>");
  std::string path = folder();
  ASSERT_TRUE(web.SaveDBSettings(path, "db2", "u", "p", "i", "d"));
  EXPECT_EQ(value_in(file("Web.config"), "databaseSettings", "port"), "");

  // These add elements have no value attribute. That does no harm for mysql, which writes none of
  // the three keys, but db2 has to write them and must fail.
  dir.write("Web.config", "<c><databaseSettings><add key='provider'/><add key='protocol'/><add key='port'/>"
                          "</databaseSettings></c>");
  // The save takes the path by reference and may replace it with the file's own path, as the
  // client settings test checks, so it is set back to the folder before each call.
  path = folder();
  EXPECT_TRUE(web.SaveDBSettings(path, "mysql", "u", "p", "i", "d")) << notices();
  path = folder();
  EXPECT_FALSE(web.SaveDBSettings(path, "db2", "u", "p", "i", "d"));
}

TEST_F(SaveOperations, ArchiveSettingsWriteTheirNineKeys) {
  // dbLinkName and dblinkname differ in case alone; only the first belongs to the nine.
  dir.write("Web.config",
            "<c><archivingSettings><add key='servername' value=''/><add key='sqldbname' value=''/>"
            "<add key='ownername' value=''/><add key='targetRFIDREADTNN' value=''/>"
            "<add key='targetContainerDetailTNN' value=''/><add key='targetRFIDOrderLineTNN' value=''/>"
            "<add key='targetRFIDOrderHeaderTNN' value=''/><add key='oradbname' value=''/>"
            "<add key='dbLinkName' value=''/><add key='dblinkname' value='keep'/></archivingSettings></c>");
  std::string path = folder();
  ASSERT_TRUE(web.SaveArchiveSettings(path, "1", "2", "3", "4", "5", "6", "7", "8", "9"));
  const std::string out = file("Web.config");
  const char* keys[] = {"servername", "sqldbname", "ownername", "targetRFIDREADTNN", "targetContainerDetailTNN",
                        "targetRFIDOrderLineTNN", "targetRFIDOrderHeaderTNN", "oradbname", "dbLinkName"};
  // The keys are listed in argument order, and each argument is its own position, so two swapped
  // arguments would show up here.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(value_in(out, "archivingSettings", keys[i]), std::to_string(i + 1));
  EXPECT_EQ(value_in(out, "archivingSettings", "dblinkname"), "keep");

  // A section holding none of the nine keys is still a successful save.
  dir.write("Web.config", "<c><archivingSettings><add key='other' value='x'/></archivingSettings></c>");
  path = folder();
  EXPECT_TRUE(web.SaveArchiveSettings(path, "1", "2", "3", "4", "5", "6", "7", "8", "9"));
}

TEST_F(SaveOperations, WebserviceUrlsWriteTwoSectionsInOneSave) {
  // Both sections hold syncback and validationfilepath. The save writes syncback only under
  // webserviceUrls and validationfilepath only under appSettings, so w and a must survive.
  const std::string both =
      "<c><webserviceUrls><add key='syncback' value=''/><add key='encoding' value=''/><add key='print' value=''/>"
      "<add key='companycataloglookup' value=''/><add key='validationfilepath' value='w'/></webserviceUrls>"
      "<appSettings><add key='validationfilepath' value=''/><add key='syncback' value='a'/></appSettings></c>";
  dir.write("Web.config", both);
  std::string path = folder();
  ASSERT_TRUE(web.SaveWebserviceUrls(path, "s", "e", "p", "c", "v"));
  std::string out = file("Web.config");
  EXPECT_EQ(value_in(out, "webserviceUrls", "syncback"), "s");
  EXPECT_EQ(value_in(out, "webserviceUrls", "encoding"), "e");
  EXPECT_EQ(value_in(out, "webserviceUrls", "print"), "p");
  EXPECT_EQ(value_in(out, "webserviceUrls", "companycataloglookup"), "c");
  EXPECT_EQ(value_in(out, "webserviceUrls", "validationfilepath"), "w");
  EXPECT_EQ(value_in(out, "appSettings", "validationfilepath"), "v");
  EXPECT_EQ(value_in(out, "appSettings", "syncback"), "a");

  // The second section missing fails the whole save, first section included.
  const std::string no_app = "<c><webserviceUrls><add key='syncback' value='old'/></webserviceUrls></c>";
  dir.write("Web.config", no_app);
  path = folder();
  EXPECT_FALSE(web.SaveWebserviceUrls(path, "s", "e", "p", "c", "v"));
  // Compares the whole file, so a partly applied save would be noticed.
  EXPECT_EQ(file("Web.config"), no_app);

  // An empty webserviceUrls element is enough: the section must exist, but its keys need not.
  dir.write("Web.config", "<c><webserviceUrls/><appSettings><add key='validationfilepath' value=''/></appSettings></c>");
  path = folder();
  EXPECT_TRUE(web.SaveWebserviceUrls(path, "s", "e", "p", "c", "v"));
  EXPECT_EQ(value_in(file("Web.config"), "appSettings", "validationfilepath"), "v");
}

TEST_F(SaveOperations, RemotingKeysMatchOnlyWithOneSpace) {
  // The second key has two spaces and Host a capital letter, so neither matches. No key takes the
  // host or the port, and the save succeeds all the same.
  dir.write("Web.config", "<c><remotingSettings><add key='service name' value=''/><add key='service  name' value='x'/>"
                          "<add key='channel type' value=''/><add key='Host' value='x'/></remotingSettings></c>");
  std::string path = folder();
  ASSERT_TRUE(web.SaveRemotingSettings(path, "svc", "tcp", "h", "1"));
  const std::string out = file("Web.config");
  EXPECT_EQ(value_in(out, "remotingSettings", "service name"), "svc");
  EXPECT_EQ(value_in(out, "remotingSettings", "service  name"), "x");
  EXPECT_EQ(value_in(out, "remotingSettings", "channel type"), "tcp");
  EXPECT_EQ(value_in(out, "remotingSettings", "Host"), "x");
}

TEST_F(SaveOperations, ClientSettingsWriteConstantsAndTheirOwnFile) {
  dir.write("ZELRFIDDozareRuzedoz.exe.Config",
            "<configuration><appSettings><add key='backendinstanceid' value='42'/>"
            "<add key='zeldozareruzedozwebservice' value=''/><add key='validationfilepath' value=''/>"
            "<add key='palletvalidatorpath' value='C:\\old\\x.exe'/><add key='errorlogfilepath' value='C:\\log'/>"
            "</appSettings></configuration>");
  // Ends in a slash here and without one further down; both must give a path with a single slash
  // before the file name.
  std::string path = folder() + "/";
  ASSERT_TRUE(web.SaveDozareRuzedozClientSettings(path, "http://ws", "D:\\v.xml"));
  EXPECT_EQ(path, folder() + "/ZELRFIDDozareRuzedoz.exe.Config");
  const std::string out = file("ZELRFIDDozareRuzedoz.exe.Config");
  // The old 42 is emptied although the caller passes nothing for this key. The pallet validator
  // and error log values below are likewise constants that replace whatever was there.
  EXPECT_EQ(value_in(out, "appSettings", "backendinstanceid"), "");
  EXPECT_EQ(value_in(out, "appSettings", "zeldozareruzedozwebservice"), "http://ws");
  EXPECT_EQ(value_in(out, "appSettings", "validationfilepath"), "D:\\v.xml");
  EXPECT_EQ(value_in(out, "appSettings", "palletvalidatorpath"), "DozareRuzedoz.exe");
  EXPECT_EQ(value_in(out, "appSettings", "errorlogfilepath"), "DozareRuzedozErrorLog.txt");

  dir.write("ZazozoVaraderEza.exe.Config",
            "<configuration><appSettings><add key='PalletComposerWebServiceUrl' value=''/>"
            "<add key='palletcomposerwebserviceurl' value='keep'/></appSettings></configuration>");
  // By now path names the first client file, so it has to be set back to the folder before the
  // second save.
  path = folder();
  ASSERT_TRUE(web.SavePalletValidatorClientSettings(path, "http://composer"));
  EXPECT_EQ(path, folder() + "/ZazozoVaraderEza.exe.Config");
  EXPECT_EQ(value_in(file("ZazozoVaraderEza.exe.Config"), "appSettings", "PalletComposerWebServiceUrl"),
            "http://composer");
  // The all-lowercase twin of the key must keep its value.
  EXPECT_EQ(value_in(file("ZazozoVaraderEza.exe.Config"), "appSettings", "palletcomposerwebserviceurl"), "keep");
}

}  // namespace
}  // namespace quelvar
