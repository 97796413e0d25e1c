/*
 * Checks the name=value text that carries fields, the path of a kept copy, and saves that keep a
 * file's previous bytes. The field tests encode and decode, and look at what malformed text
 * reports. The save tests run a WebConfig over a KeepingFileStore, which reaches one shared
 * in-memory map through a small forwarding store, so they can compare the exact bytes of the
 * configuration and of its kept copies after a save.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <quelvar/web_config.h>

#include "base/error.h"
#include "ca/action_data.h"
#include "ca/keeping_file_store.h"
#include "component/notice.h"
#include "component/platform.h"
#include "settings/file_store.h"

namespace quelvar::ca {
namespace {

TEST(ActionData, EveryValueComesBackUnitForUnit) {
  const std::vector<std::string> values = {
      "",
      "plain",
      "a;b;;c",
      "100%; %3B is not an escape here",
      "key=value=more",
      "C:\\Program Files\\App\\",
      std::string("line\nbreak\r\ttab\x01\x7f", 16),
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91",
      "[INSTALLFOLDER] {braces}",
  };
  std::vector<Field> fields;
  for (std::size_t i = 0; i < values.size(); ++i) fields.push_back({"f" + std::to_string(i), values[i]});
  const std::string text = encode_fields(fields);
  // A value's ';' never reaches the text unescaped: the separators are the fields' own.
  EXPECT_EQ(std::count(text.begin(), text.end(), ';'), static_cast<long>(values.size() - 1));
  EXPECT_EQ(text.find_first_of("\n\r\t\x01\x7f"), std::string::npos);
  const std::vector<Field> back = decode_fields(text);
  ASSERT_EQ(back.size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(fields[i].name);
    EXPECT_EQ(back[i].name, fields[i].name);
    EXPECT_EQ(back[i].value, fields[i].value);
  }
}

// Only the first '=' splits a field, so url keeps "a=b" in its value, and %68 reads as 'h'.
// Decoding is a single pass: "%25d" becomes "%d" and is not looked at again.
TEST(ActionData, TheDocumentedFormReadsAsWritten) {
  // What a package author may write by hand: any byte escaped, either case of hex digits.
  const std::vector<Field> fields = decode_fields("folder=C:\\app;password=p%3bw%25d;url=%68ttp://h/a=b;empty=");
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(field_value(fields, "folder"), "C:\\app");
  EXPECT_EQ(field_value(fields, "password"), "p;w%d");
  EXPECT_EQ(field_value(fields, "url"), "http://h/a=b");
  EXPECT_EQ(field_value(fields, "empty"), "");
  // Encoding writes upper-case hex, so the hand-written "%3b" comes back as "%3B": the value
  // survives a round trip, the spelling need not.
  EXPECT_EQ(encode_fields({{"password", "p;w%d"}}), "password=p%3Bw%25d");
  EXPECT_TRUE(decode_fields("").empty());
}

// Fields count from 1, and the message adds the field's name when the fault is in its value. The
// trailing ';' in "a=1;" opens a second, empty field, which fails, while a wholly empty text has
// no fields at all.
TEST(ActionData, MalformedDataFailsSayingWhere) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"folder", "field 1 has no '='"},
      {"a=1;=2", "field 2 has no valid name"},
      {"a=1;b c=2", "field 2 has no valid name"},
      {"a=%4", "field 1 (a) has a '%' without two hex digits"},
      {"a=%zz", "field 1 (a) has a '%' without two hex digits"},
      {"a=1;", "field 2 has no '='"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      decode_fields(c.text);
      ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(field_value(decode_fields("a=1"), "b"), Error);
  EXPECT_THROW(encode_fields({{"not a name", "x"}}), Error);
}

// The folder ends at the last slash of either kind, as in "C:\a/b\Z.exe.Config"; a dot goes before
// the name, and the suffix with the token after it. A bare name stays without a folder.
TEST(KeptPath, BesideTheFileUnderTheInstallsName) {
  const struct {
    const char* target;
    const char* kept;
  } cases[] = {
      {"C:\\app\\Web.config", "C:\\app\\.Web.config.quelvar-kept-t0"},
      {"/srv/app/Web.config", "/srv/app/.Web.config.quelvar-kept-t0"},
      {"C:\\a/b\\Z.exe.Config", "C:\\a/b\\.Z.exe.Config.quelvar-kept-t0"},
      {"Web.config", ".Web.config.quelvar-kept-t0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(kept_path(c.target, "t0"), c.kept);
  }
}

// Files in memory: what a save read, replaced and created, with no system below.
class MemoryStore final : public FileStore {
 public:
  std::map<std::string, std::string> files;
  std::string read(const std::string& path) override {
    const auto found = files.find(path);
    if (found == files.end()) fail(ErrorKind::NotFound, "cannot read " + path);
    return found->second;
  }
  // Reading is the whole check: a path that is not there throws NotFound, and replace, which calls
  // this first, therefore cannot add a new file.
  void check_writable(const std::string& path) override { read(path); }
  void replace(const std::string& path, const std::string& bytes) override {
    check_writable(path);
    files[path] = bytes;
  }
  // emplace does nothing when the path is taken, so create never overwrites, and its result tells
  // whether the bytes were stored.
  bool create(const std::string& path, const std::string& bytes) override {
    return files.emplace(path, bytes).second;
  }
};

constexpr const char* kBefore =
    "<?xml version=\"1.0\"?>\n<configuration>\n  <!-- kept as is -->\n  <remotingSettings>\n"
    "    <add key=\"service name\" value=\"old\" />\n    <add key=\"channel type\" value=\"tcp\" />\n"
    "    <add key=\"host\" value=\"h\" />\n    <add key=\"port\" value=\"1\" />\n  </remotingSettings>\n"
    "</configuration>\n";

struct KeepingSave : ::testing::Test {
  std::shared_ptr<MemoryStore> memory = std::make_shared<MemoryStore>();

  // A WebConfig whose saves keep through `token`, over the shared memory files.
  std::unique_ptr<WebConfig> web_for(const std::string& token) {
    // KeepingFileStore takes ownership of the store it is given, so it gets this forwarder. The
    // shared pointer lets WebConfigs with different tokens work on the same files, and lets the
    // test look at them afterwards.
    struct Lent final : FileStore {
      explicit Lent(std::shared_ptr<MemoryStore> to) : to(std::move(to)) {}
      std::shared_ptr<MemoryStore> to;
      std::string read(const std::string& p) override { return to->read(p); }
      void check_writable(const std::string& p) override { to->check_writable(p); }
      void replace(const std::string& p, const std::string& b) override { to->replace(p, b); }
      bool create(const std::string& p, const std::string& b) override { return to->create(p, b); }
    };
    Platform platform = default_platform();
    platform.notice = nullptr;
    platform.files = std::make_unique<KeepingFileStore>(std::make_unique<Lent>(memory), token);
    return std::unique_ptr<WebConfig>(new WebConfig(make_web_config(std::move(platform))));
  }
};

TEST_F(KeepingSave, TheFirstSaveOfAnInstallKeepsTheExactPreviousBytesAndLaterOnesKeepThem) {
  memory->files["/app/Web.config"] = kBefore;
  auto web = web_for("one");
  // Set again before each save, so no call depends on what an earlier one left in the string.
  std::string path = "/app";
  // Channel type, host and port repeat kBefore, so this save changes the service name alone.
  ASSERT_TRUE(web->SaveRemotingSettings(path, "first", "tcp", "h", "1"));
  const std::string after_first = memory->files.at("/app/Web.config");
  EXPECT_NE(after_first, kBefore);
  EXPECT_EQ(memory->files.at("/app/.Web.config.quelvar-kept-one"), kBefore);

  path = "/app";
  ASSERT_TRUE(web->SaveRemotingSettings(path, "second", "http", "h2", "2"));
  EXPECT_EQ(memory->files.at("/app/.Web.config.quelvar-kept-one"), kBefore);  // still the install's "before"

  // Another install keeps its own copy: what the file held when it began.
  auto next = web_for("two");
  path = "/app";
  const std::string before_next = memory->files.at("/app/Web.config");
  ASSERT_TRUE(next->SaveRemotingSettings(path, "third", "tcp", "h", "1"));
  EXPECT_EQ(memory->files.at("/app/.Web.config.quelvar-kept-two"), before_next);
  // The configuration and one kept copy for each token; the second save under "one" added none.
  EXPECT_EQ(memory->files.size(), 3u);
}

// The text has no remotingSettings, so the save returns false. The count of one file shows that no
// kept copy was made for a save that did not happen.
TEST_F(KeepingSave, AFailedSaveKeepsNothingAndChangesNothing) {
  const std::string without_section = "<configuration><appSettings/></configuration>";
  memory->files["/app/Web.config"] = without_section;
  auto web = web_for("one");
  std::string path = "/app";
  EXPECT_FALSE(web->SaveRemotingSettings(path, "s", "c", "h", "p"));
  EXPECT_EQ(memory->files.at("/app/Web.config"), without_section);
  EXPECT_EQ(memory->files.size(), 1u);
}

}  // namespace
}  // namespace quelvar::ca
