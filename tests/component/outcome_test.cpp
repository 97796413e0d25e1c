/*
 * Checks saves, shows and registry lookups that hand back their result or error as a value,
 * against real files in temporary folders and registry trees built in memory. Each test fills a
 * Platform from test_platform, moves it into make_web_config, calls the WebConfig and compares the
 * outcome with the bytes on disk. Parts of the platform must be replaced or referred to before
 * that move. The RecordingNotice shared with the platform shows whether a user would have been
 * told something: the outcome calls must leave it empty, while a published method that fails adds
 * one description.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include <quelvar/web_config.h>
#include "component/platform.h"
#include "platform/registry_files/loaded_registry.h"
#include "registry_fixtures.h"
#include "settings/file_store.h"
#include "tests/support/faulty_file_store.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

using test::RecordingNotice;
using test::TempDir;

// Holds every key a remoting save writes, so strict saves pass on it.
constexpr const char* kRemoting =
    "<c><remotingSettings><add key='service name' value='s'/><add key='channel type' value='c'/>"
    "<add key='host' value='h'/><add key='port' value='p'/></remotingSettings></c>";
// Equal to the values in kRemoting: saving it changes nothing.
const RemotingSettings kSame{"s", "c", "h", "p"};
// Differs from kRemoting in the host alone, so a save of it has exactly one value to change.
const RemotingSettings kOther{"s", "c", "other", "p"};

// Tells whether a file was replaced or written in place: a replacement gives another inode, a
// write another time. The time counts whole seconds, so two writes within one second can look
// alike and the inode is the stronger sign.
struct Stamp {
  ino_t inode;
  time_t modified;
  bool operator==(const Stamp&) const = default;
};
Stamp stamp_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return {st.st_ino, st.st_mtime};
}

// Each failure comes back as a value whose kind names what went wrong, with the composed path, no
// notice and the file as it was.
TEST(SaveOutcome, EachFailureCarriesTheKindOfItsRaiseSite) {
  // Every folder below goes wrong in one way only, so the kind that comes back can be traced to a
  // single cause.
  TempDir dir;
  dir.write("app/Web.config", kRemoting);
  dir.write("partial/Web.config", "<c><remotingSettings><add key='host' value='h'/></remotingSettings></c>");
  dir.write("nosection/Web.config", "<c><appSettings/></c>");
  dir.write("broken/Web.config", "<c><remotingSettings>");
  dir.write("locked/Web.config", kRemoting);
  // Replacing a file needs write permission in its folder, not on the file, so refusing this one
  // at mode 0444 takes a check of its own.
  dir.write("readonly/Web.config", kRemoting);
  ::chmod((dir.str() + "/readonly/Web.config").c_str(), 0444);
  dir.write("a-file", "x");

  auto notice = std::make_shared<RecordingNotice>();
  Platform platform = test::test_platform(notice);
  // Taken before the platform is moved away. The move passes on the pointer, not the store behind
  // it, so the reference stays good while `web` lives.
  FileStore& files = *platform.files;
  WebConfig web = make_web_config(std::move(platform));
  // Another save holding the file: the lock is the store's, taken as a save takes it.
  const auto held = files.lock(dir.str() + "/locked/Web.config", FileStore::LockMode::Write);

  SaveOptions strict;
  strict.strict = true;
  SaveOptions at_once;
  // With no wait allowed, the held lock gives Busy at once; otherwise the case would sit waiting
  // for a lock that this same test never lets go.
  at_once.lock_wait = std::chrono::milliseconds(0);
  // "partial" fails only because of `strict`: its section exists but has just the host key. The
  // value "bad\x01" fails because XML 1.0 has no way to carry that control character, not even as
  // a character reference.
  const struct {
    const char* folder;
    SaveRequest request;
    SaveOptions options;
    ErrorKind kind;
  } cases[] = {
      {"missing", kOther, {}, ErrorKind::NotFound},
      {"a-file", kOther, {}, ErrorKind::NotAFolder},
      {"nosection", kOther, {}, ErrorKind::SectionMissing},
      {"partial", kOther, strict, ErrorKind::SectionMissing},
      {"broken", kOther, {}, ErrorKind::NotWellFormed},
      {"app", RemotingSettings{"s", "c", "bad\x01", "p"}, {}, ErrorKind::InvalidValue},
      {"readonly", kOther, {}, ErrorKind::ReadOnly},
      {"locked", kOther, at_once, ErrorKind::Busy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string file = dir.str() + "/" + c.folder + "/Web.config";
    std::error_code ec;
    // The form with an error code returns false for "missing" and for the path that runs through
    // "a-file", where the other form could throw.
    const bool there = std::filesystem::is_regular_file(file, ec);
    const std::string before = there ? test::read_file(file) : std::string();
    const SaveOutcome outcome = web.save(dir.str() + "/" + c.folder, c.request, c.options);
    ASSERT_TRUE(outcome.error);
    // Compares the names, not the enum values, so that a failure prints readable words.
    EXPECT_EQ(error_kind_name(outcome.error->kind), error_kind_name(c.kind)) << outcome.error->message;
    // The path is filled in even when nothing could be opened, so a caller can always say which
    // file was meant.
    EXPECT_EQ(outcome.file, file);
    EXPECT_FALSE(outcome.wrote);
    if (there) EXPECT_EQ(test::read_file(file), before);
  }
  EXPECT_TRUE(notice->descriptions.empty());
}

// --if-changed and --strict are the engine's: decided on the bytes it read under its one lock.
TEST(SaveOutcome, IfChangedLeavesAnUnchangedFileAloneAndStrictPassesWhenEveryKeyIsThere) {
  TempDir dir;
  dir.write("Web.config", kRemoting);
  const std::string file = dir.str() + "/Web.config";
  auto notice = std::make_shared<RecordingNotice>();
  WebConfig web = make_web_config(test::test_platform(notice));
  SaveOptions if_changed;
  if_changed.write = WritePolicy::IfChanged;
  // Strict and if-changed together: kRemoting has all four keys, so strict has nothing to object
  // to and the unchanged values decide.
  if_changed.strict = true;

  const Stamp before = stamp_of(file);
  SaveOutcome outcome = web.save(dir.str(), kSame, if_changed);
  // The text after << is evaluated only when the check fails, so the error is dereferenced only
  // when there is one.
  ASSERT_TRUE(outcome.ok()) << outcome.error->message;
  EXPECT_FALSE(outcome.wrote);
  EXPECT_FALSE(outcome.report.saved);
  // The report still lists all four keys, although none of them was written.
  EXPECT_EQ(outcome.report.entries.size(), 4u);
  EXPECT_EQ(stamp_of(file), before);

  outcome = web.save(dir.str(), kSame, {});  // always: the same bytes, a new file
  EXPECT_TRUE(outcome.wrote);
  // The new file exists beside the old one before it takes its name, so the two cannot share an
  // inode number.
  EXPECT_NE(stamp_of(file).inode, before.inode);

  SaveOptions dry;
  dry.dry_run = true;
  dry.write = WritePolicy::IfChanged;
  const std::string same = test::read_file(file);
  // kOther would change the host, so it is the dry run and not the if-changed policy that keeps
  // the file as it is here.
  outcome = web.save(dir.str(), kOther, dry);
  EXPECT_TRUE(outcome.ok());
  EXPECT_FALSE(outcome.wrote);
  EXPECT_EQ(test::read_file(file), same);

  // The same options that wrote nothing for kSame must write now that the host differs.
  outcome = web.save(dir.str(), kOther, if_changed);
  EXPECT_TRUE(outcome.wrote);
  EXPECT_EQ(test::value_in(test::read_file(file), "remotingSettings", "host"), "other");
  EXPECT_TRUE(notice->descriptions.empty());
}

// A report without values names the same entries with the same status, and the save writes the same
// bytes; only the old and new values are left out.
TEST(SaveOutcome, AReportWithoutValuesKeepsEverythingButTheValues) {
  // Two folders with the same text, because the first save changes its file and the second has to
  // start from the same bytes.
  TempDir with_values;
  TempDir without;
  // A repeated key, an unchanged entry, a missing key (port in the database section) and a secret.
  const std::string text =
      "<c><remotingSettings><add key='service name' value='s'/><add key='host' value='h'/>"
      "<add key='host' value='other'/><add key='channel type' value='c'/></remotingSettings>"
      "<databaseSettings><add key='dbtype' value='oracle'/><add key='password' value='old'/>"
      "<add key='Provider' value='p'/></databaseSettings></c>";
  with_values.write("Web.config", text);
  without.write("Web.config", text);
  auto notice = std::make_shared<RecordingNotice>();
  WebConfig web = make_web_config(test::test_platform(notice));
  const DatabaseSettings db{"sqlserver", "u", "secret", "cat", "src", ""};
  SaveOptions quiet;
  quiet.report_values = false;
  // The database round works on what the remoting round left. That is a fair comparison because
  // the last check of each round has shown both files to be equal.
  for (const SaveRequest& request : {SaveRequest{kOther}, SaveRequest{db}}) {
    const SaveOutcome full = web.save(with_values.str(), request, {});
    const SaveOutcome bare = web.save(without.str(), request, quiet);
    ASSERT_TRUE(full.ok()) << full.error->message;
    ASSERT_TRUE(bare.ok()) << bare.error->message;
    EXPECT_EQ(bare.wrote, full.wrote);
    EXPECT_EQ(bare.warnings, full.warnings);
    ASSERT_EQ(bare.report.entries.size(), full.report.entries.size());
    // Guards the comparison: if the full report had no old values either, finding the bare one
    // empty would prove nothing.
    bool any_value = false;
    for (std::size_t i = 0; i < full.report.entries.size(); ++i) {
      const ReportEntry& f = full.report.entries[i];
      const ReportEntry& b = bare.report.entries[i];
      SCOPED_TRACE(f.section + " " + f.key);
      EXPECT_EQ(b.section, f.section);
      EXPECT_EQ(b.key, f.key);
      EXPECT_EQ(b.status, f.status);
      EXPECT_EQ(b.secret, f.secret);
      EXPECT_EQ(b.key_in_other_case, f.key_in_other_case);
      // Empty for secret and plain entries alike; the status still says what happened to the
      // entry.
      EXPECT_EQ(b.old_value, "");
      EXPECT_EQ(b.new_value, "");
      any_value = any_value || !f.old_value.empty();
    }
    EXPECT_TRUE(any_value);
    EXPECT_EQ(test::read_file(without.str() + "/Web.config"), test::read_file(with_values.str() + "/Web.config"));
  }
}

// The backups in `folder`: name -> bytes.
std::map<std::string, std::string> backups_in(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    // Everything that is not the settings file counts as a backup, so a temporary file left behind
    // would also upset the counts below.
    if (name != "Web.config") out[name] = test::read_file(entry.path());
  }
  return out;
}

// A backup keeps the very bytes a save replaced, beside the file under a dated name of its own, and
// only when the file is written; a backup that cannot be made fails the save before it replaces.
TEST(SaveOutcome, ABackupKeepsTheReplacedBytesOnlyWhenTheFileIsWritten) {
  // The stamp goes down to whole seconds, so the optional "-N" part leaves room for a second
  // backup made within the same second.
  const std::regex dated(R"(Web\.config\.20\d{6}T\d{6}Z(-\d+)?\.bak)");
  SaveOptions backup;
  backup.backup = true;
  // The other option sets are copies of `backup` with one thing changed, so each case differs from
  // "a change" by its content, its values or that one option.
  backup.write = WritePolicy::IfChanged;
  SaveOptions dry = backup;
  dry.dry_run = true;
  SaveOptions always = backup;
  always.write = WritePolicy::Always;
  SaveOptions strict = backup;
  strict.strict = true;
  const struct {
    const char* what;
    const char* content;
    SaveRequest request;
    SaveOptions options;
    // Whether a backup must exist afterwards. It follows the write, not the change: kSame makes
    // none under IfChanged but makes one under Always.
    bool made;
  } cases[] = {
      {"a change", kRemoting, kOther, backup, true},
      {"a dry run", kRemoting, kOther, dry, false},
      {"nothing to change", kRemoting, kSame, backup, false},
      {"nothing to change, written all the same", kRemoting, kSame, always, true},
      {"a strict save that fails", "<c><remotingSettings><add key='host' value='h'/></remotingSettings></c>", kOther,
       strict, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The mode set next, 0604, is an unlikely default, so finding it on the backup shows that it
    // was taken over from the original.
    const std::string file = dir.write("Web.config", c.content).string();
    ::chmod(file.c_str(), 0604);
    WebConfig web = make_web_config(test::test_platform(std::make_shared<RecordingNotice>()));
    const SaveOutcome outcome = web.save(dir.str(), c.request, c.options);
    const auto made = backups_in(dir.str());
    ASSERT_EQ(made.size(), c.made ? 1u : 0u);
    EXPECT_EQ(outcome.backup_file.empty(), !c.made);
    // The rest looks at the backup itself. This also leaves out the strict case, whose outcome is
    // a failure and must not reach the ok() check.
    if (!c.made) continue;
    ASSERT_TRUE(outcome.ok()) << outcome.error->message;
    EXPECT_EQ(outcome.backup_file, dir.str() + "/" + made.begin()->first);
    EXPECT_TRUE(std::regex_match(made.begin()->first, dated)) << made.begin()->first;
    // The content is what the file held before the save, not what the save wrote.
    EXPECT_EQ(made.begin()->second, c.content);
    struct stat st {};
    ::stat(outcome.backup_file.c_str(), &st);
    // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
  }

  // Saves in a row each keep what the one before wrote, under names that never clash.
  TempDir dir;
  const std::string file = dir.write("Web.config", kRemoting).string();
  WebConfig web = make_web_config(test::test_platform(std::make_shared<RecordingNotice>()));
  std::set<std::string> previous;
  for (const char* host : {"one", "two", "three"}) {
    // Read before each save, so the set ends up with the original and the versions with hosts
    // "one" and "two". The version with "three" is only in Web.config, because no later save
    // replaced it.
    previous.insert(test::read_file(file));
    EXPECT_TRUE(web.save(dir.str(), RemotingSettings{"s", "c", host, "p"}, backup).ok());
  }
  std::set<std::string> kept;
  for (const auto& [name, bytes] : backups_in(dir.str())) kept.insert(bytes);
  // Files are counted apart from their contents, since the set would merge two backups with equal
  // bytes.
  EXPECT_EQ(backups_in(dir.str()).size(), 3u);
  EXPECT_EQ(kept, previous);

  // The first write of the save is the backup's: when it fails, nothing is replaced and nothing stays.
  TempDir full;
  full.write("Web.config", kRemoting);
  // Stands in for the real store so that a full disk can be produced at will; it has to be in the
  // platform before make_web_config takes that over.
  auto faulty = std::make_shared<test::FaultyFileStore>();
  faulty->on_write = test::failing_with(ENOSPC);
  Platform platform = test::test_platform(std::make_shared<RecordingNotice>());
  platform.files = test::lent(faulty);
  WebConfig failing = make_web_config(std::move(platform));
  const SaveOutcome outcome = failing.save(full.str(), kOther, backup);
  ASSERT_FALSE(outcome.ok());
  // ENOSPC from the store must come out as its own kind, and the message must still say that it
  // was the backup that failed.
  EXPECT_EQ(outcome.error->kind, ErrorKind::NoSpace);
  EXPECT_NE(outcome.error->message.find("not saved, because its backup could not be made"), std::string::npos)
      << outcome.error->message;
  EXPECT_FALSE(outcome.wrote);
  // Only the original name may be left: no half-made backup and no new file waiting to replace it.
  EXPECT_EQ(full.names(), std::vector<std::string>{"Web.config"});
  EXPECT_EQ(full.read("Web.config"), kRemoting);
}

// What a save says without failing, in the one wording every face passes on: a key the section has
// only in another case, and other hard links when the file is replaced. --strict fails on each, under
// the save's lock and before anything is written.
TEST(SaveOutcome, WarningsForKeysInAnotherCaseAndHardLinksAndStrictFailsOnThemBeforeWriting) {
  // Same values as kRemoting, but the last key is written 'Port', which a case-sensitive search
  // for 'port' does not find.
  const std::string other_case =
      "<c><remotingSettings><add key='service name' value='s'/><add key='channel type' value='c'/>"
      "<add key='host' value='h'/><add key='Port' value='p'/></remotingSettings></c>";
  const std::string port_warning =
      "remotingSettings has no key port; it has Port, which differs only in case (keys are case-sensitive); it was "
      "not written";
  // Worded for a save that really replaced the file; the dry-run case below expects "would keep"
  // because nothing has happened yet.
  const std::string one_link = "1 other hard link to this file keeps the old content: a save replaces the file under "
                               "this name only";
  SaveOptions strict;
  strict.strict = true;
  SaveOptions dry;
  dry.dry_run = true;
  SaveOptions if_changed;
  if_changed.write = WritePolicy::IfChanged;
  SaveOptions strict_if_changed = if_changed;
  strict_if_changed.strict = true;
  // A plain save succeeds and lists what it noticed in `warnings`. A strict one turns the same
  // finding into `error` and leaves `warnings` empty, so nothing is said twice.
  const struct {
    const char* what;
    std::string content;
    // Counts the names besides Web.config: with 1 here the file has two links in all, and the
    // message speaks of "1 other hard link".
    int links;  // other names of the file
    RemotingSettings values;
    SaveOptions options;
    bool wrote;
    std::vector<std::string> warnings;
    const char* error;  // part of the message; null when the save succeeds
  } cases[] = {
      {"every key, one name", kRemoting, 0, kOther, {}, true, {}, nullptr},
      {"a key in another case", other_case, 0, kOther, {}, true, {port_warning}, nullptr},
      {"strict, a key in another case", other_case, 0, kOther, strict, false, {},
       "not saved, because the save is strict and the file lacks remotingSettings port (it has Port)"},
      {"a hard link", kRemoting, 1, kOther, {}, true, {one_link}, nullptr},
      {"nothing changed, replaced all the same", kRemoting, 1, kSame, {}, true, {one_link}, nullptr},
      {"two hard links, a dry run", kRemoting, 2, kOther, dry, false,
       {"2 other hard links to this file would keep the old content: a save replaces the file under this name only"},
       nullptr},
      {"strict, a hard link", kRemoting, 1, kOther, strict, false, {},
       "not saved, because the save is strict and 1 other hard link to this file would keep the old content"},
      // Nothing replaced, so no link is lost: neither a warning nor a strict failure.
      {"strict, a hard link, nothing to change", kRemoting, 1, kSame, strict_if_changed, false, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("app/Web.config", c.content);
    const std::string file = dir.str() + "/app/Web.config";
    // The links are made beside the app folder, not in it, so the folder being saved to still
    // holds Web.config alone.
    for (int i = 0; i < c.links; ++i) std::filesystem::create_hard_link(file, dir.str() + "/link" + std::to_string(i));
    const Stamp before = stamp_of(file);
    auto notice = std::make_shared<RecordingNotice>();
    WebConfig web = make_web_config(test::test_platform(notice));

    const SaveOutcome outcome = web.save(dir.str() + "/app", c.values, c.options);
    EXPECT_EQ(outcome.wrote, c.wrote);
    EXPECT_EQ(outcome.warnings, c.warnings);
    if (c.error) {
      ASSERT_TRUE(outcome.error);
      EXPECT_NE(outcome.error->message.find(c.error), std::string::npos) << outcome.error->message;
    } else {
      EXPECT_TRUE(outcome.ok()) << outcome.error->message;
    }
    // Inode and time both unchanged shows that the file was not even rewritten with the same
    // bytes, which comparing contents could not tell.
    if (!c.wrote) EXPECT_EQ(stamp_of(file), before);
    if (!c.wrote) EXPECT_EQ(test::read_file(file), c.content);
    // Holds in every case: when the file is replaced, only the name Web.config moves to the new
    // file, and the other names go on pointing to the old bytes.
    for (int i = 0; i < c.links; ++i) EXPECT_EQ(test::read_file(dir.str() + "/link" + std::to_string(i)), c.content);
    if (c.content == other_case && outcome.ok()) {
      // The entries come in the order the settings are written, with port as the last of the four.
      // The strict case does not get here, because its outcome is not ok.
      const ReportEntry& port = outcome.report.entries.back();
      EXPECT_EQ(port.key, "port");
      EXPECT_EQ(port.status, EntryStatus::NotPresent);
      EXPECT_EQ(port.key_in_other_case, "Port");
    }
    EXPECT_TRUE(notice->descriptions.empty());
  }
}

// show: a key the section has only in another case is named beside the entry not present, and a file
// not there still lists what a save writes in it, so that a caller can tell a section of it.
TEST(ShowOutcome, NamesAKeyInAnotherCaseAndListsTheEntriesOfAFileNotThere) {
  TempDir dir;
  // One key in other case, one exact and two absent, so each answer that key_in_other_case can
  // give comes up.
  dir.write("Web.config", "<c><remotingSettings><add key='HOST' value='h'/><add key='port' value='p'/></remotingSettings></c>");
  auto notice = std::make_shared<RecordingNotice>();
  WebConfig web = make_web_config(test::test_platform(notice));
  const ShowOutcome shown = web.show(dir.str());
  ASSERT_TRUE(shown.ok());
  // All three files are listed although only Web.config exists; the other two are checked below as
  // absent.
  ASSERT_EQ(shown.files.size(), 3u);
  // Holds pointers into `shown`, which is const and outlives the map, so they stay valid.
  std::map<std::string, const CurrentSetting*> remoting;
  for (const CurrentSetting& e : shown.files[0].entries) {
    // Web.config has entries of other sections too, and a key name alone would not tell them
    // apart.
    if (e.section == "remotingSettings") remoting[e.key] = &e;
  }
  // Needed before the lookups below: operator[] on a missing key would insert a null pointer, and
  // the next line would dereference it.
  ASSERT_EQ(remoting.count("host"), 1u);
  EXPECT_FALSE(remoting["host"]->present);
  EXPECT_EQ(remoting["host"]->key_in_other_case, "HOST");
  EXPECT_TRUE(remoting["port"]->present);
  EXPECT_EQ(remoting["port"]->key_in_other_case, "");
  // Missing in every spelling, so there is no other key to name.
  EXPECT_EQ(remoting["channel type"]->key_in_other_case, "");
  for (const SettingsFile& absent : {shown.files[1], shown.files[2]}) {
    SCOPED_TRACE(absent.file_name);
    EXPECT_FALSE(absent.present);
    // A file that is not there is a state to report, not a failure.
    EXPECT_FALSE(absent.error);
    ASSERT_FALSE(absent.entries.empty());
    for (const CurrentSetting& e : absent.entries) EXPECT_FALSE(e.present) << e.key;
  }
  EXPECT_EQ(shown.files[2].entries[0].key, "PalletComposerWebServiceUrl");
}

// The published method is the outcome with the one notice: the same failure, said once.
// Several requests: each file is replaced once with the sections of all its requests, and a file whose
// save fails keeps every byte while the other files are still saved.
TEST(SaveOutcome, SeveralRequestsReplaceEachFileOnceAllOrNothingPerFile) {
  TempDir dir;
  // Both sections that the requests name are here except archivingSettings. The file also has the
  // key the pallet request writes, but that request belongs to the other file.
  const std::string both =
      "<c><remotingSettings><add key='service name' value='s'/><add key='channel type' value='c'/>"
      "<add key='host' value='h'/><add key='port' value='p'/></remotingSettings>"
      "<appSettings><add key='PalletComposerWebServiceUrl' value='u'/></appSettings></c>";
  dir.write("app/Web.config", both);
  dir.write("app/ZazozoVaraderEza.exe.Config", "<c><appSettings><add key='PalletComposerWebServiceUrl' value='u'/></appSettings></c>");
  auto notice = std::make_shared<RecordingNotice>();
  WebConfig web = make_web_config(test::test_platform(notice));
  const std::string folder = dir.str() + "/app";
  // Four requests for two files: both remoting requests and the archive go to Web.config, and the
  // pallet one to ZazozoVaraderEza.exe.Config.
  const std::vector<SaveRequest> requests = {RemotingSettings{"s", "c", "h2", "p"}, PalletValidatorClientSettings{"u2"},
                                             ArchiveSettings{"a", "b", "c", "d", "e", "f", "g", "h", "i"},
                                             RemotingSettings{"s", "c", "h3", "p3"}};
  // Web.config lacks archivingSettings: its one save (both remoting requests and the archive) fails whole.
  auto outcomes = web.save(folder, requests);
  // One outcome for each file, not for each request.
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].file, folder + "/Web.config");
  ASSERT_FALSE(outcomes[0].ok());
  EXPECT_EQ(outcomes[0].error->kind, ErrorKind::SectionMissing);
  // Neither "h2" nor "h3" may have reached the file, although the remoting section alone could
  // have been saved.
  EXPECT_EQ(test::read_file(folder + "/Web.config"), both);
  EXPECT_EQ(outcomes[1].file, folder + "/ZazozoVaraderEza.exe.Config");
  EXPECT_TRUE(outcomes[1].ok());
  EXPECT_TRUE(outcomes[1].wrote);

  // The same two remoting requests without the archive now succeed, which shows that the missing
  // section alone had stopped them.
  const std::vector<SaveRequest> remoting = {RemotingSettings{"s", "c", "h2", "p"}, RemotingSettings{"s", "c", "h3", "p3"}};
  outcomes = web.save(folder, remoting);
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(outcomes[0].ok()) << outcomes[0].error->message;
  EXPECT_TRUE(outcomes[0].wrote);
  const std::string saved = test::read_file(folder + "/Web.config");
  EXPECT_EQ(test::value_in(saved, "remotingSettings", "host"), "h3");  // the later request's value wins
  EXPECT_EQ(test::value_in(saved, "remotingSettings", "port"), "p3");
  // Four keys for each of the two requests: an entry the later request overrides is still
  // reported.
  EXPECT_EQ(outcomes[0].report.entries.size(), 8u);  // both requests' entries, in their order
  EXPECT_TRUE(notice->descriptions.empty());
}

TEST(SaveOutcome, ThePublishedMethodShowsTheOutcomesErrorOnce) {
  TempDir dir;
  dir.write("Web.config", "<c><appSettings/></c>");
  auto notice = std::make_shared<RecordingNotice>();
  WebConfig web = make_web_config(test::test_platform(notice));
  // This request is for a file that the folder does not have, so it fails with NotFound, while the
  // published call below finds Web.config and fails on its missing section.
  const SaveOutcome outcome = web.save(dir.str(), PalletValidatorClientSettings{"u"});
  ASSERT_TRUE(outcome.error);
  std::string path = dir.str();
  EXPECT_FALSE(web.SaveRemotingSettings(path, "s", "c", "h", "p"));
  // One description after two failures: the outcome call stayed silent and only the published
  // method spoke.
  ASSERT_EQ(notice->descriptions.size(), 1u);
  EXPECT_EQ(notice->descriptions[0], dir.str() + "/Web.config: there is no section 'remotingSettings'");
  EXPECT_EQ(outcome.error->kind, ErrorKind::NotFound);
}

// A value a face could not convert fails the save before any file step: the path composed, the
// refusal as the error, and the one notice only when the face shows it as a published method would.
TEST(SaveOutcome, ARefusedValueFailsBeforeTheFileIsLockedOrRead) {
  // Each folder would give an error of its own if the save got that far: bad XML, a held lock or
  // no file. Getting invalid_value for all three shows that the refusal came before any of those
  // steps.
  TempDir dir;
  dir.write("broken/Web.config", "<c><remotingSettings>");
  dir.write("locked/Web.config", kRemoting);
  auto notice = std::make_shared<RecordingNotice>();
  Platform platform = test::test_platform(notice);
  FileStore& files = *platform.files;
  WebConfig web = make_web_config(std::move(platform));
  const auto held = files.lock(dir.str() + "/locked/Web.config", FileStore::LockMode::Write);
  const OperationError refusal{ErrorKind::InvalidValue, "The value of parameter 'sHost' is not valid UTF-16 (character 2)"};

  for (const char* folder : {"broken", "locked", "missing"}) {
    SCOPED_TRACE(folder);
    const std::string file = dir.str() + "/" + folder + "/Web.config";
    std::error_code ec;
    const std::string before = std::filesystem::exists(file, ec) ? test::read_file(file) : std::string();
    // kOther could be saved as it stands; what fails the save is the refusal passed along with it.
    const SaveOutcome outcome = refused_save(web, dir.str() + "/" + folder, kOther, refusal);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(error_kind_name(outcome.error->kind), "invalid_value");
    EXPECT_EQ(outcome.error->message, refusal.message);
    EXPECT_EQ(outcome.file, file);
    EXPECT_FALSE(outcome.wrote);
    EXPECT_EQ(std::filesystem::exists(file, ec) ? test::read_file(file) : std::string(), before);
  }
  EXPECT_TRUE(notice->descriptions.empty());

  // Without an error the call returns true and shows nothing, so the single description counted
  // below comes from the second call.
  EXPECT_TRUE(show_outcome_failure(web, std::nullopt));
  EXPECT_FALSE(show_outcome_failure(web, refused_save(web, dir.str(), kOther, refusal).error));
  ASSERT_EQ(notice->descriptions.size(), 1u);
  EXPECT_EQ(notice->descriptions[0], refusal.message);
}

// An empty `command` leaves the UninstallString value out altogether instead of storing an empty
// one, which makes a product that has a name but no command.
test::FixtureKey named(const std::u16string& subkey, const std::u16string& name, const std::u16string& command) {
  std::vector<test::FixtureValue> values = {test::sz(u"DisplayName", name)};
  if (!command.empty()) values.push_back(test::sz(u"UninstallString", command));
  return test::product(subkey, std::move(values));
}

// A WebConfig over two registry trees in memory: `chosen` is the view that is searched, `other`
// the one consulted only for a hint. Keeping the notice here lets a test check that the lookups
// stayed silent.
struct Lookup {
  Lookup(const test::Fixture& chosen, const test::Fixture& other) {
    auto tree = std::make_unique<RegistryTree>();
    test::fill_tree(chosen, *tree);
    Platform platform = test::test_platform(notice);
    platform.registry = std::move(tree);
    auto other_tree = std::make_unique<RegistryTree>();
    test::fill_tree(other, *other_tree);
    platform.other_view = std::move(other_tree);
    // The returned object is built directly in the memory from new, so no copy or move of a
    // WebConfig is needed.
    web = std::unique_ptr<WebConfig>(new WebConfig(make_web_config(std::move(platform))));
  }
  // This initializer runs before the constructor's body, so the notice already exists when
  // test_platform is given it.
  std::shared_ptr<RecordingNotice> notice = std::make_shared<RecordingNotice>();
  std::unique_ptr<WebConfig> web;
};

TEST(LookupOutcome, OneWalkGivesTheMatchTheExplanationAndTheOtherViewsHint) {
  // Seen from a search for "App": {A} is the match, {C} has the same name but comes later, {B}
  // differs by a leading space and by case, and {D} has no command at all.
  Lookup lookup({named(u"{A}", u"App", u"MsiExec.exe /I{A}"), named(u"{B}", u" app", u"x"),
                 named(u"{C}", u"App", u"y"), named(u"{D}", u"Bare", u"")},
                {named(u"{E}", u"Other", u"MsiExec.exe /I{E}"), named(u"{F}", u"Bare", u"z /I")});
  WebConfig& web = *lookup.web;

  LookupOutcome found = web.lookup("App", {.explain = true, .other_view = true});
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found.match);
  EXPECT_EQ(found.match->subkey, "{A}");
  // The "/I" is replaced by "/q /x", so "MsiExec.exe /I{A}" becomes "MsiExec.exe /q /x{A}", and
  // that one change is the count checked next.
  EXPECT_EQ(found.match->quiet_command, "MsiExec.exe /q /x{A}");
  EXPECT_EQ(found.match->replacements, 1u);
  ASSERT_TRUE(found.explanation);
  // Counts the keys of the chosen view alone, {D} included; the two of the other view are not
  // added.
  EXPECT_EQ(found.explanation->sub_keys, 4u);
  ASSERT_EQ(found.explanation->same_name.size(), 1u);
  EXPECT_EQ(found.explanation->same_name[0].subkey, "{C}");
  ASSERT_EQ(found.explanation->near_misses.size(), 1u);
  EXPECT_EQ(found.explanation->near_misses[0].subkey, "{B}");
  EXPECT_FALSE(found.in_other_view);  // a command was found: the other view is not read

  found = web.lookup("Other", {.other_view = true});
  EXPECT_FALSE(found.match);
  // An explanation is given only on request, even when nothing matched.
  EXPECT_FALSE(found.explanation);
  ASSERT_TRUE(found.in_other_view);
  EXPECT_EQ(found.in_other_view->subkey, "{E}");

  // A match without a command gives none, so the other view's is looked for.
  found = web.lookup("Bare", {.other_view = true});
  ASSERT_TRUE(found.match);
  // {D} is still returned as the match, so a caller can tell "installed without a command" from
  // "not found".
  EXPECT_FALSE(found.match->has_uninstall_string);
  ASSERT_TRUE(found.in_other_view);
  EXPECT_EQ(found.in_other_view->subkey, "{F}");

  EXPECT_FALSE(web.lookup("Other").in_other_view);  // only when asked
  // The published method returns just the quiet command of the same match that the outcome
  // described in full.
  EXPECT_EQ(web.GetUnInstallString("App"), "MsiExec.exe /q /x{A}");
  EXPECT_TRUE(lookup.notice->descriptions.empty());
}

TEST(LookupOutcome, ARegistryThatCannotBeReadIsAnErrorWithItsKindAndOneNoticeFromThePublishedMethod) {
  auto notice = std::make_shared<RecordingNotice>();
  Platform platform = test::test_platform(notice);
  TempDir dir;
  const std::string missing = dir.str() + "/none.reg";
  // The source is given a function that loads the file, with the path copied into it, so the
  // missing file has to surface as the error of a lookup.
  platform.registry = std::make_unique<RegistryFileSource>([missing] {
    return load_registry_file(missing, RegistryView::Bits64);
  });
  WebConfig web = make_web_config(std::move(platform));
  const LookupOutcome found = web.lookup("App", {.explain = true});
  ASSERT_TRUE(found.error);
  EXPECT_EQ(error_kind_name(found.error->kind), "not_found");
  EXPECT_FALSE(found.match);
  // Checked before the published call, so that the one description found afterwards must come from
  // that call.
  EXPECT_TRUE(notice->descriptions.empty());
  // The published method can only return an empty string for a failure; the reason reaches the
  // user through the notice, in the same words as the outcome's message.
  EXPECT_EQ(web.GetUnInstallString("App"), "");
  ASSERT_EQ(notice->descriptions.size(), 1u);
  EXPECT_EQ(notice->descriptions[0], found.error->message);
}

}  // namespace
}  // namespace quelvar
