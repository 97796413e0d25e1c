/*
 * Runs WebConfig saves against small config files in temporary folders and checks what a caller
 * can observe: the returned bool, the rewritten path, the notices shown, the file's text and the
 * last report. A test assembles a platform with a notice it can inspect, hands it to
 * make_web_config, and then saves. The path argument works both ways: it goes in as a folder and,
 * in a successful save, comes back as the file's full name, so it has to be set again before
 * another save in the same folder.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include <quelvar/web_config.h>
#include "settings/file_store.h"
#include "settings/xml_document.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

using test::RecordingNotice;
using test::TempDir;

// The only entry is host with value 'h'. A save passing "h" as host therefore has nothing to
// change, while one passing "new" does.
constexpr const char* kRemoting = "<c><remotingSettings><add key='host' value='h'/></remotingSettings></c>";

TEST(ErrorReport, AFailureGivesExactlyOneNoticeAndTheFailureValue) {
  auto notice = std::make_shared<RecordingNotice>();
  WebConfig web = make_web_config(test::test_platform(notice));
  TempDir dir;
  dir.write("Web.config", kRemoting);

  std::string path = dir.str();
  EXPECT_TRUE(web.SaveRemotingSettings(path, "s", "c", "h", "p"));
  EXPECT_EQ(path, dir.str() + "/Web.config");
  EXPECT_TRUE(notice->descriptions.empty());

  // The same variable again: it already names the file, so the next path lies below it.
  EXPECT_FALSE(web.SaveRemotingSettings(path, "s", "c", "h", "p"));
  EXPECT_EQ(path, dir.str() + "/Web.config/Web.config");
  // ASSERT rather than EXPECT, because the lines below index element 0. The count is 1 after two
  // saves, so the notice belongs to the second one.
  ASSERT_EQ(notice->descriptions.size(), 1u);
  EXPECT_EQ(notice->captions[0], "Quelvar");
  EXPECT_NE(notice->descriptions[0].find(path), std::string::npos);
}

// Every call must come back with a value, whatever the platform throws.
TEST(ErrorReport, NothingEscapesToTheCaller) {
  // bad_alloc does not derive from runtime_error, which the notice below throws, so the two cover
  // separate branches of std::exception.
  struct ThrowingStore : FileStore {
    std::string read(const std::string&) override { throw std::bad_alloc(); }
    void check_writable(const std::string&) override {}
    void replace(const std::string&, const std::string&) override {}
  };
  struct ThrowingNotice : Notice {
    int shown = 0;
    void show(const std::string&, const std::string&) override {
      // Counted before the throw, so an attempt to show a notice is recorded even though it fails.
      ++shown;
      throw std::runtime_error("no display");
    }
  };
  auto notice = std::make_shared<ThrowingNotice>();
  Platform platform = default_platform();
  platform.files = std::make_unique<ThrowingStore>();
  platform.notice = test::lent(notice);
  WebConfig web = make_web_config(std::move(platform));
  std::string path = "/nowhere";
  EXPECT_FALSE(web.SavePalletValidatorClientSettings(path, "u"));
  EXPECT_FALSE(web.SaveArchiveSettings(path, "", "", "", "", "", "", "", "", ""));
  // Two failed saves, one attempt each: the exception from the first notice does not stop the
  // second save from reporting.
  EXPECT_EQ(notice->shown, 2);
}

TEST(ConfigDocument, IsCreatedOnFirstUseAndReused) {
  auto notice = std::make_shared<RecordingNotice>();
  Platform platform = test::test_platform(notice);
  int created = 0;
  // The init-capture copies the original factory before the assignment replaces it. Calling
  // platform.make_document from inside the lambda instead would not reach that original.
  platform.make_document = [&created, make = platform.make_document] {
    ++created;
    return make();
  };
  WebConfig web = make_web_config(std::move(platform));
  EXPECT_EQ(created, 0);
  TempDir dir;
  dir.write("Web.config", kRemoting);
  dir.write("ZazozoVaraderEza.exe.Config", "<c><appSettings/></c>");
  for (int i = 0; i < 3; ++i) {
    // Reset in each round because the previous save left a file name in it.
    std::string path = dir.str();
    EXPECT_TRUE(web.SaveRemotingSettings(path, "s", "c", "h", "p"));  // nothing to change: no check document
    path = dir.str();
    EXPECT_TRUE(web.SavePalletValidatorClientSettings(path, "u"));
  }
  // Three rounds of two saves make six saves, all served by one document.
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(notice->descriptions.empty());
}

// A distinctive password must not reach a notice on any failure path.
TEST(Secrets, ThePasswordNeverReachesANotice) {
  const std::string password = "Zq9-unique-Pa55w0rd";
  struct Case {
    const char* name;
    std::string file;  // empty: no file at all
    std::string password;
  } cases[] = {
      {"missing file", "", password},
      {"malformed", "<c><databaseSettings><add key='password' value='x'></databaseSettings>", password},
      {"no section", "<c/>", password},
      {"no value attribute", "<c><databaseSettings><add key='password'/></databaseSettings></c>", password},
      {"value XML cannot carry", "<c><databaseSettings><add key='password' value=''/></databaseSettings></c>",
       password + "\x01"},
      {"invalid UTF-8", "<c><databaseSettings><add key='password' value=''/></databaseSettings></c>",
       password + "\xc3"},
  };
  // A new WebConfig and notice per case keep the count of one notice tied to that case. The last
  // two cases append a byte to the password: a control character that XML 1.0 forbids, and a UTF-8
  // lead byte with no continuation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto notice = std::make_shared<RecordingNotice>();
    WebConfig web = make_web_config(test::test_platform(notice));
    TempDir dir;
    if (!c.file.empty()) dir.write("Web.config", c.file);
    std::string path = dir.str();
    EXPECT_FALSE(web.SaveDBSettings(path, "db2", "user", c.password, "cat", "src"));
    ASSERT_EQ(notice->descriptions.size(), 1u);
    // Searches for the password without the appended byte, so a message that escaped or dropped
    // that byte would still be caught.
    EXPECT_EQ(notice->descriptions[0].find(password), std::string::npos) << notice->descriptions[0];
    EXPECT_TRUE(web.last_report().entries.empty());
  }
}

TEST(Secrets, TheReportNeverHoldsThePassword) {
  auto notice = std::make_shared<RecordingNotice>();
  WebConfig web = make_web_config(test::test_platform(notice));
  TempDir dir;
  dir.write("Web.config", "<c><databaseSettings><add key='password' value='old-secret'/></databaseSettings></c>");
  std::string path = dir.str();
  // A failed save would leave no entries to loop over, so the test stops here instead of passing
  // without a check.
  ASSERT_TRUE(web.SaveDBSettings(path, "db2", "user", "new-secret", "cat", "src"));
  for (const ReportEntry& entry : web.last_report().entries) {
    // Both the old and the new password contain "secret", so one search word covers either value
    // in either field.
    EXPECT_EQ(entry.old_value.find("secret"), std::string::npos);
    EXPECT_EQ(entry.new_value.find("secret"), std::string::npos);
  }
}

TEST(DryRun, ChecksEverythingAndWritesNothing) {
  auto notice = std::make_shared<RecordingNotice>();
  WebConfig web = make_web_config(test::test_platform(notice));
  web.set_dry_run(true);
  TempDir dir;
  dir.write("Web.config", kRemoting);
  std::string path = dir.str();
  // "new" differs from the stored 'h', so there is a real change to hold back.
  EXPECT_TRUE(web.SaveRemotingSettings(path, "s", "c", "new", "p"));
  EXPECT_EQ(dir.read("Web.config"), kRemoting);
  EXPECT_FALSE(web.last_report().saved);
  ASSERT_FALSE(web.last_report().entries.empty());
  // The entry reads Changed although the file is untouched; it is the saved flag that tells a dry
  // run from a written one.
  EXPECT_EQ(web.last_report().entries[0].status, EntryStatus::Changed);
}

}  // namespace
}  // namespace quelvar
