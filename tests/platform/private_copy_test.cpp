// A large file is saved from a private copy of it, mapped, instead of from memory: the saves through
// either way must be the same in every byte written, kept and said.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/posix/iconv_encoder.h"
#include "platform/posix/libxml_document.h"
#include "settings/section_update.h"
#include "tests/support/faulty_file_store.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

using test::FaultyFileStore;
using test::TempDir;

// Runs the same save through two stores that differ in the size from which a file is copied, and
// compares what each left behind. A Case gives the file and its rules; save_through writes the
// file into a fresh folder, runs section_update and packs files, error, report and warnings into
// an Outcome, and expect_same compares two of those. The first test goes through kinds of file and
// options. The second makes single steps of the copy fail through the store's hooks and expects
// the outcome of a plain save each time. Mapping calls are counted to show which way was taken.
struct Case {
  const char* name;
  std::string before;
  std::vector<Pass> passes;
  SaveOptions options = {};
};

// What a save did, with the folder's path and the backup's time taken out.
struct Outcome {
  std::string error;
  std::string saved;
  std::vector<std::string> names;    // the folder's, a backup's as "BACKUP"
  std::vector<std::string> backups;  // their content
  std::string report;
  std::vector<std::string> warnings;
};

// Searches again from the start after each replacement, so it ends only if `part` is not empty and
// does not occur in "DIR"; an empty part would be found at 0 for ever.
std::string without(std::string text, const std::string& part) {
  for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.replace(at, part.size(), "DIR");
  return text;
}

// The folder lives only as long as this call, so everything to compare is copied into the Outcome
// before it returns. An Error from the save is part of the result; any other exception passes
// through and fails the test.
Outcome save_through(FaultyFileStore& store, const Case& c) {
  TempDir dir;
  dir.write("Web.config", c.before);
  LibxmlDocument document;
  IconvEncoder encoder;
  const EngineParts parts{[&]() -> XmlDocument& { return document; },
                          [] { return std::make_unique<LibxmlDocument>(); }, store, encoder};
  Outcome out;
  try {
    // Warnings go straight into `out`, so those added before an Error are kept, while the report
    // stays empty.
    const UpdateReport report =
        section_update(dir.str() + "/Web.config", {"Web.config", c.passes}, parts, c.options, &out.warnings);
    out.report = "saved " + std::to_string(report.saved) + ", other names " + std::to_string(report.other_names) +
                 ", backup " + std::to_string(!report.backup_file.empty());
    for (const ReportEntry& e : report.entries) {
      out.report += "\n" + e.section + " " + e.key + " " + std::to_string(static_cast<int>(e.status)) + " [" +
                    e.old_value + "] [" + e.new_value + "] " + e.key_in_other_case;
    }
  } catch (const Error& e) {
    out.error = without(e.what(), dir.str());
  }
  out.saved = dir.read("Web.config");
  for (const std::string& name : dir.names()) {
    const bool backup = name.ends_with(".bak");
    out.names.push_back(backup ? "BACKUP" : name);
    if (backup) out.backups.push_back(dir.read(name));
  }
  return out;
}

// File contents are compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a
// difference, about 9 MB each for the large cases.
void expect_same(const Outcome& copied, const Outcome& read) {
  EXPECT_EQ(copied.error, read.error);
  EXPECT_TRUE(copied.saved == read.saved) << "the saved bytes differ";
  EXPECT_EQ(copied.names, read.names);
  EXPECT_TRUE(copied.backups == read.backups) << "the backups differ";
  EXPECT_EQ(copied.report, read.report);
  EXPECT_EQ(copied.warnings, read.warnings);
}

// Puts a zero byte after each character, so 'A' becomes 41 00, which is right for ASCII only. The
// braces append two chars as a list, which keeps the zero.
std::string utf16le(const std::string& ascii, bool bom) {
  std::string out = bom ? "\xFF\xFE" : "";
  for (char c : ascii) out.append({c, '\0'});
  return out;
}

// Entries `key0` to `keyN-1` of values `size` letters long, in <remotingSettings>, CRLF between them.
std::string section_of(int entries, std::size_t size) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n  <remotingSettings>\r\n";
  for (int i = 0; i < entries; ++i) {
    // The letter goes round the alphabet: key0 holds a's, key25 z's and key26 a's again, so
    // neighbouring values differ.
    text += "    <add key=\"key" + std::to_string(i) + "\" value=\"" + std::string(size, 'a' + i % 26) + "\" />\r\n";
  }
  return text + "  </remotingSettings>\r\n</configuration>\r\n";
}

Pass remoting(std::vector<KeyRule> rules) { return {"remotingSettings", std::move(rules)}; }

std::vector<Case> cases() {
  const std::string small = "<?xml version='1.0'?>\r\n<c>\r\n<remotingSettings>\r\n  <add key='host' value='old'/>\r\n"
                            "  <add key=\"port\" value=\"1\" />\r\n</remotingSettings>\r\n</c>\r\n";
  const Pass host_port = remoting({{"host", "new&host"}, {"port", "9000"}});
  SaveOptions dry;
  dry.dry_run = true;
  SaveOptions backup;
  backup.backup = true;
  SaveOptions strict;
  strict.strict = true;
  SaveOptions quiet;
  quiet.report_values = false;
  quiet.backup = true;
  // More than the few MB a step holds of a large text, so that each step gives memory back on its way.
  const std::string large = section_of(3000, 3000);
  std::vector<KeyRule> every_tenth;
  for (int i = 0; i < 3000; i += 10) every_tenth.push_back({"key" + std::to_string(i), "changed " + std::to_string(i)});
  every_tenth.push_back({"Key7", "absent"});
  // The file that is not well-formed is `small` without its last six bytes, the four of </c> and
  // the CRLF, so its root element is never closed. The strict case and the one after it ask for
  // Port and PORT where the file has port.
  return {
      {"UTF-8 with CRLF", small, {host_port}},
      {"UTF-8 with a BOM", "\xEF\xBB\xBF" + small, {host_port}},
      {"UTF-16 with a BOM", utf16le("<?xml version='1.0' encoding='UTF-16'?>" + small, true), {host_port}},
      {"an entity in the file", "<!DOCTYPE c [<!ENTITY e 'ent'>]>\n<c><remotingSettings><add key='host' value='&e;'/>"
                                "<add key='port' value='&e;2'/></remotingSettings></c>", {host_port}},
      {"a value the file cannot hold", small, {remoting({{"host", "bad\x01"}})}},
      {"a file that is not well-formed", small.substr(0, small.size() - 6), {host_port}},
      {"a dry run", small, {host_port}, dry},
      {"a backup", small, {host_port}, backup},
      {"a strict save of a file without a key", small, {remoting({{"host", "h"}, {"Port", "1"}})}, strict},
      {"a key the file lacks", small, {remoting({{"host", "h"}, {"PORT", "1"}, {"service", "s"}})}},
      {"a large text, every tenth entry, a backup", large, {remoting(every_tenth)}, backup},
      {"a large text, in two passes, no values reported", large,
       {remoting({{"key0", "one"}, {"key2999", "last"}}), remoting({{"key1500", std::string(5000, 'z')}})}, quiet},
  };
}

TEST(PrivateCopy, SavesTheSameAsTheFileReadIntoMemory) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    FaultyFileStore read;  // every test file is below the size from which a copy is made
    int read_mapped = 0;
    read.on_map_file = [&](int fd, std::size_t size) {
      ++read_mapped;
      return read.real_map_file(fd, size);
    };
    FaultyFileStore copied;
    copied.set_copied_from(1);
    int copied_mapped = 0;
    copied.on_map_file = [&](int fd, std::size_t size) {
      ++copied_mapped;
      return copied.real_map_file(fd, size);
    };
    const Outcome through_memory = save_through(read, c);
    const Outcome through_copy = save_through(copied, c);
    EXPECT_EQ(read_mapped, 0);
    // Exactly one mapping is expected, also for a dry run, for two passes and for a save that ends
    // in an error.
    EXPECT_EQ(copied_mapped, 1);
    expect_same(through_copy, through_memory);
    // Two equal outcomes could both be wrong, so one case is also held against known content: the
    // backup has the old bytes, and the & is escaped.
    if (std::string(c.name) == "a backup") {
      EXPECT_EQ(through_copy.backups, std::vector<std::string>{c.before});
      EXPECT_NE(through_copy.saved.find("new&amp;host"), std::string::npos);
    }
  }
}

TEST(PrivateCopy, WhereACopyIsRefusedTheFileIsReadIntoMemoryAndSavedTheSame) {
  Case c{"", section_of(200, 500), {remoting({{"key3", "three"}, {"key150", "one fifty"}})}};
  c.options.backup = true;
  FaultyFileStore plain;
  const Outcome expected = save_through(plain, c);
  // If the plain save failed, a fault below could pass by failing in the same way.
  ASSERT_EQ(expected.error, "");

  struct Fault {
    const char* name;
    // The counter starts at 0 for each fault. A hook may keep a reference to it, so it must live
    // until the save is done.
    std::function<void(FaultyFileStore&, int& opened)> apply;
    int mapped;  // whether the copy was made after all
  } faults[] = {
      {"no unnamed files", [](FaultyFileStore& s, int&) { s.on_open_unnamed = test::failing_with(EOPNOTSUPP); }, 0},
      {"no room for the copy, the first unnamed file refused",
       [](FaultyFileStore& s, int& opened) {
         // Only the first call is refused: `opened` is 0 then and 1 at the next call, which goes
         // to the real store.
         s.on_open_unnamed = [&s, &opened](int folder) {
           if (opened++ > 0) return s.real_open_unnamed(folder);
           errno = ENOSPC;
           return -1;
         };
       },
       0},
      {"no copy in the kernel",
       [](FaultyFileStore& s, int&) { s.on_copy_range = test::failing_with(EXDEV); }, 1},
      {"a kernel copy that stops part way",
       [](FaultyFileStore& s, int& calls) {
         // The first call copies at most 1000 bytes of a file of over 100,000 and later ones fail,
         // so the copy must be completed without the kernel call.
         s.on_copy_range = [&s, &calls](int from, off_t* at, int to, std::size_t size) -> ssize_t {
           if (calls++ == 0) return s.real_copy_range(from, at, to, std::min<std::size_t>(size, 1000));
           errno = EOPNOTSUPP;
           return -1;
         };
       },
       1},
      {"no room while copying", [](FaultyFileStore& s, int&) { s.on_copy_range = test::failing_with(ENOSPC); }, 0},
      {"no mapping",
       [](FaultyFileStore& s, int&) {
         s.on_map_file = [](int, std::size_t) {
           errno = ENOMEM;
           return MAP_FAILED;
         };
       },
       0},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    FaultyFileStore store;
    store.set_copied_from(1);
    int calls = 0;
    fault.apply(store, calls);
    int mapped = 0;
    // A fault that sets its own mapping hook keeps it; `mapped` then stays 0, as its row expects.
    if (!store.on_map_file) {
      store.on_map_file = [&](int fd, std::size_t size) {
        ++mapped;
        return store.real_map_file(fd, size);
      };
    }
    expect_same(save_through(store, c), expected);
    EXPECT_EQ(mapped, fault.mapped);
  }
}

}  // namespace
}  // namespace quelvar
