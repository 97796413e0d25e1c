// A distinctive password sent down every failure path of SaveDBSettings and of `quelvar
// save-db-settings`: it may end up in the saved Web.config and nowhere else: not in a notice, on
// standard output or error, in a report or a left-over file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>

#include <quelvar/web_config.h>
#include "tests/support/faulty_file_store.h"
#include "reliability_support.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

namespace fs = std::filesystem;
using test::RecordingNotice;
using test::TempDir;

// Characters that need escaping in XML and JSON, so that an escaped copy would be caught too.
const std::string kPassword = "Qv7-S3cr3t&<\"'>-Zx91";
// The leading part of the password, free of characters that XML or JSON escape. It reads the same
// in a raw and an escaped copy, so one search finds both.
const std::string kCore = "Qv7-S3cr3t";

bool leaks(const std::string& text) { return text.find(kCore) != std::string::npos; }

// The password entry starts empty, so a file that a failed save left alone cannot hold the secret.
const std::string kWebConfig =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n  <databaseSettings>\n"
    "    <add key=\"dbtype\" value=\"sqlserver\" />\n    <add key=\"provider\" value=\"sqloledb\" />\n"
    "    <add key=\"data source\" value=\"localhost\" />\n    <add key=\"database\" value=\"RFID\" />\n"
    "    <add key=\"user id\" value=\"sa\" />\n    <add key=\"password\" value=\"\" />\n"
    "    <add key=\"protocol\" value=\"\" />\n    <add key=\"port\" value=\"\" />\n"
    "  </databaseSettings>\n</configuration>\n";

// Changes the first match only. The text to replace must be present: otherwise find gives npos and
// replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Adds 32,768 comments, numbered 0 to 32767, to the section. Its add entries stay as they were, so
// only the number of nodes in the section changes.
std::string overflowing() {
  std::string entries;
  for (int i = 0; i < 32768; ++i) entries += "<!-- " + std::to_string(i) + " -->";
  return replaced(kWebConfig, "  </databaseSettings>", entries + "</databaseSettings>");
}

// Every file below `root` whose bytes hold the password, Web.config excepted.
std::vector<std::string> files_holding_secret(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Web.config is where the password belongs, and pwd is the input file the command test writes
    // itself. The match is on the whole file name, so a temporary whose name merely contains
    // Web.config is still searched.
    if (!entry.is_regular_file() || entry.path().filename() == "Web.config" || entry.path().filename() == "pwd") {
      continue;
    }
    if (leaks(test::read_file(entry.path()))) found.push_back(entry.path());
  }
  return found;
}

enum class Step { Write, Flush, Rename };

// Sets one hook and leaves the others alone, so a save gets as far as the chosen step before it
// fails.
std::shared_ptr<FileStore> failing_at(Step step) {
  auto store = std::make_shared<test::FaultyFileStore>();
  switch (step) {
    case Step::Write:
      // Half of the data really goes to the file before the error: of 900 bytes, 450 are written.
      // A temporary that was not cleaned up could then hold the password and be found by
      // files_holding_secret.
      store->on_write = [](int fd, const char* data, std::size_t size) -> ssize_t {
        (void)!::write(fd, data, size / 2);  // part of the new text reaches the disk first
        return test::failing_with(ENOSPC)();
      };
      break;
    case Step::Flush:
      store->on_flush = test::failing_with(EIO);
      break;
    case Step::Rename:
      store->on_rename = test::failing_with(EACCES);
      break;
  }
  return store;
}

// One way for a save to fail. The tests call prepare on a fresh folder, then save with this
// password.
struct SecretCase {
  const char* name;
  std::function<void(const TempDir&)> prepare;  // writes the folder "app"
  std::string password = kPassword;
  // Null means the usual file store. The command test also uses it to choose cases, since it can
  // run only those without a store.
  std::shared_ptr<FileStore> store;
};

std::vector<SecretCase> failure_paths() {
  // Returns a function that keeps its own copy of the text, because it is called only after this
  // function has returned.
  auto web = [](std::string text) { return [text](const TempDir& d) { d.write("app/Web.config", text); }; };
  return {
      {"no folder", [](const TempDir&) {}},
      {"no file", [](const TempDir& d) { fs::create_directories(d.path() / "app"); }},
      {"not XML", web("<configuration><databaseSettings>")},
      {"no section", web(replaced(kWebConfig, "databaseSettings>", "otherSettings>"))},
      {"entry without a key", web(replaced(kWebConfig, "<add key=\"port\"", "<add name=\"port\""))},
      {"password entry without a value", web(replaced(kWebConfig, "key=\"password\" value=\"\"", "key=\"password\""))},
      {"text inside the section", web(replaced(kWebConfig, "  </databaseSettings>", "stray</databaseSettings>"))},
      {"too many entries", web(overflowing())},
      {"read-only file",
       [](const TempDir& d) {
         // The content is written before the write permission is taken away.
         d.write("app/Web.config", kWebConfig);
         ::chmod((d.path() / "app/Web.config").c_str(), 0444);
       }},
      {"a control character in the password", web(kWebConfig), kPassword + "\x01"},
      {"invalid UTF-8 in the password", web(kWebConfig), kPassword + "\xC3"},
      {"disk full", web(kWebConfig), kPassword, failing_at(Step::Write)},
      {"failing flush", web(kWebConfig), kPassword, failing_at(Step::Flush)},
      {"failing rename", web(kWebConfig), kPassword, failing_at(Step::Rename)},
  };
}

// Runs each failure through the library itself and looks for the password in everything a caller
// can see: the notice, the folder argument, the report and the files on disk.
TEST(Secrets, NoFailureOfSaveDBSettingsShowsThePassword) {
  for (const SecretCase& c : failure_paths()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    const fs::path file = dir.path() / "app/Web.config";
    // The cases without a folder or a file have no content to compare after the save.
    const bool existed = fs::exists(file);
    const std::string before = existed ? test::read_file(file) : "";
    auto notice = std::make_shared<RecordingNotice>();
    Platform platform = test::test_platform(notice);
    // Replaces the store that test_platform supplied, and only for the cases that bring a faulty
    // one.
    if (c.store) platform.files = test::lent(c.store);
    WebConfig web = make_web_config(std::move(platform));
    std::string folder = (dir.path() / "app").string();
    EXPECT_FALSE(web.SaveDBSettings(folder, "db2", "rfid", c.password, "RFID", "dbhost", "50000"));
    // Each failure must give exactly one notice. This is an ASSERT because the next line reads
    // element 0, which an empty list does not have.
    ASSERT_EQ(notice->descriptions.size(), 1u);
    EXPECT_FALSE(leaks(notice->descriptions[0])) << notice->descriptions[0];
    EXPECT_FALSE(leaks(folder));
    for (const ReportEntry& entry : web.last_report().entries) {
      // Both values are searched in one go; the report has to hide the new password as well as the
      // old one.
      EXPECT_FALSE(leaks(entry.old_value + entry.new_value));
    }
    if (existed) {
      ::chmod(file.c_str(), 0644);
      EXPECT_EQ(test::read_file(file), before);
    }
    // Searches the whole temporary folder, so a partly written file left beside Web.config is
    // found too.
    EXPECT_EQ(files_holding_secret(dir.path()), std::vector<std::string>{});
  }
}

TEST(Secrets, ASuccessfulSaveWritesThePasswordIntoWebConfigOnly) {
  TempDir dir;
  dir.write("app/Web.config", kWebConfig);
  auto notice = std::make_shared<RecordingNotice>();
  WebConfig web = make_web_config(test::test_platform(notice));
  std::string folder = (dir.path() / "app").string();
  ASSERT_TRUE(web.SaveDBSettings(folder, "db2", "rfid", kPassword, "RFID", "dbhost", "50000"));
  // The comparison is with the unescaped password, so its XML special characters must survive
  // being written and read back.
  EXPECT_EQ(test::value_in(dir.read("app/Web.config"), "databaseSettings", "password"), kPassword);
  EXPECT_TRUE(notice->descriptions.empty());
  // The report must hide the password after a successful save as well.
  for (const ReportEntry& entry : web.last_report().entries) EXPECT_FALSE(leaks(entry.old_value + entry.new_value));
  EXPECT_EQ(files_holding_secret(dir.path()), std::vector<std::string>{});
}

// The command line: the password comes from a file or standard input and must not come back out.
TEST(Secrets, NoFailureOfTheCommandShowsThePassword) {
  struct Run {
    std::string name;
    std::vector<std::string> extra;  // after the save-db-settings arguments
    // When set, --pwd-file gets "-" and the password is sent through standard input instead of
    // being read from the pwd file.
    bool from_stdin = false;
  };
  const std::vector<Run> runs = {
      {"plain", {}},
      {"--json", {"--json"}},
      {"--dry-run", {"--dry-run"}},
      {"--dry-run --json", {"--dry-run", "--json"}},
      {"from standard input --json", {"--json"}, true},
      {"with --explain", {"--explain"}},
  };
  // Ends at 70: the 11 cases without a faulty store, each run 6 ways, make 66, and the 4 refused
  // command lines below add the rest.
  int checked = 0;
  for (const SecretCase& c : failure_paths()) {
    if (c.store) continue;  // the command has no seam for write faults; the API test covers them
    for (const Run& run : runs) {
      SCOPED_TRACE(std::string(c.name) + ", " + run.name);
      TempDir dir;
      c.prepare(dir);
      const fs::path file = dir.path() / "app/Web.config";
      // An empty string stands for a missing file here, which works because every case that writes
      // Web.config gives it some text.
      const std::string before = fs::exists(file) ? test::read_file(file) : "";
      const auto pwd = dir.write("pwd", c.password + "\n");
      std::vector<std::string> args = {"save-db-settings", (dir.path() / "app").string(), "--db-type", "db2",
                                       "--uid", "rfid", "--ini-cat", "RFID", "--data-src", "dbhost",
                                       "--db2-port", "50000", "--pwd-file", run.from_stdin ? "-" : pwd.string()};
      args.insert(args.end(), run.extra.begin(), run.extra.end());
      const auto result = test::run_command(QUELVAR_BINARY, args, run.from_stdin ? c.password + "\n" : "");
      EXPECT_NE(result.exit_code, 0);
      EXPECT_FALSE(leaks(result.out)) << result.out;
      EXPECT_FALSE(leaks(result.err)) << result.err;
      if (!before.empty()) {
        ::chmod(file.c_str(), 0644);
        EXPECT_EQ(test::read_file(file), before);
      }
      EXPECT_EQ(files_holding_secret(dir.path()), std::vector<std::string>{});
      ++checked;
    }
  }
  // The password where it must not be: refused, and not repeated.
  TempDir dir;
  dir.write("app/Web.config", kWebConfig);
  // Three of these pass the password as an argument, separately or joined with "=", where an error
  // message that quotes its arguments would repeat it. The last names a password file that does
  // not exist.
  const std::vector<std::vector<std::string>> refused = {
      {"save-db-settings", (dir.path() / "app").string(), "--pwd", kPassword},
      {"save-db-settings", (dir.path() / "app").string(), "--pwd=" + kPassword},
      {"save-db-settings", (dir.path() / "app").string(), "--db-type", "db2", "--pwd", kPassword, "--json"},
      {"save-db-settings", (dir.path() / "app").string(), "--pwd-file", (dir.path() / "missing").string()},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args[2]);
    const auto result = test::run_command(QUELVAR_BINARY, args);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_FALSE(leaks(result.out)) << result.out;
    EXPECT_FALSE(leaks(result.err)) << result.err;
    ++checked;
  }
  // One folder serves all the refused runs, so a single comparison at the end shows that none of
  // them wrote to the file.
  EXPECT_EQ(test::read_file(dir.path() / "app/Web.config"), kWebConfig);
  std::printf("    %d failing command runs checked for the password\n", checked);
}

TEST(Secrets, ASuccessfulCommandPrintsNoPassword) {
  for (const std::string flag : {"", "--json", "--dry-run"}) {
    SCOPED_TRACE(flag);
    TempDir dir;
    dir.write("app/Web.config", kWebConfig);
    std::vector<std::string> args = {"save-db-settings", (dir.path() / "app").string(), "--db-type", "db2", "--uid",
                                     "rfid", "--ini-cat", "RFID", "--data-src", "dbhost", "--db2-port", "50000",
                                     "--pwd-file", "-"};
    // The empty flag stands for a plain run; pushing it would hand the command an extra, empty
    // argument.
    if (!flag.empty()) args.push_back(flag);
    // The newline only ends the input line. It must not become part of the password, as the value
    // read back below is compared with kPassword alone.
    const auto result = test::run_command(QUELVAR_BINARY, args, kPassword + "\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(leaks(result.out)) << result.out;
    EXPECT_FALSE(leaks(result.err)) << result.err;
    EXPECT_EQ(files_holding_secret(dir.path()), std::vector<std::string>{});
    // A dry run also exits with 0 but saves nothing, so there is no password to look for in the
    // file.
    if (flag != "--dry-run") {
      EXPECT_EQ(test::value_in(dir.read("app/Web.config"), "databaseSettings", "password"), kPassword);
    }
  }
}

}  // namespace
}  // namespace quelvar
