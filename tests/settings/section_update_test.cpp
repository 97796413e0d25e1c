/*
 * Runs SaveRemotingSettings on a Web.config in a temporary folder and checks both the bytes left
 * on disk and the notices given. A test builds a text, passes it through remoting() and compares
 * saved() with what it expects. A refused run has to return false, give one notice and leave the
 * file as it was; a successful one may change the value text of recognised keys and nothing around
 * it. The path helper is tested apart, without the fixture. Loops over cases clear the recorded
 * notices before each run, since one fixture serves the whole test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelvar/web_config.h>
#include "settings/section_update.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

using test::RecordingNotice;
using test::TempDir;

using test::value_in;

// gtest builds a new fixture for each test, so neither the folder nor the notices carry over
// between tests. Cases looped over inside one test do share them, and each remoting() call writes
// the same Web.config again.
class Engine : public ::testing::Test {
 protected:
  // Has to stay declared before web: members are initialised in declaration order, and web's
  // platform is built from this pointer. The fixture keeps its own share so that it can read the
  // descriptions after a run.
  std::shared_ptr<RecordingNotice> notice = std::make_shared<RecordingNotice>();
  WebConfig web = make_web_config(test::test_platform(notice));
  TempDir dir;

  // Writes Web.config, runs SaveRemotingSettings on it and returns the outcome.
  bool remoting(const std::string& content, const std::string& host = "newhost") {
    dir.write("Web.config", content);
    std::string folder = dir.str();
    // The folder goes in as a named, modifiable string because the call turns it into the full
    // path of the file; a new copy for each run keeps that path out of the next one. The host
    // argument ends up in the entry with key host, and "9000" in the one with key port.
    return web.SaveRemotingSettings(folder, "svc", "tcp", host, "9000");
  }
  std::string saved() const { return dir.read("Web.config"); }
  std::string notices() const {
    std::string all;
    for (const auto& d : notice->descriptions) all += d + "\n";
    return all;
  }
};

// A separator is added unless the folder already ends with the one passed in. "C:/app/" with a
// backslash separator therefore becomes "C:/app/\Web.config", as its slash does not count. An
// empty folder gets no special treatment and gives a path that starts with the separator.
TEST(ComposePath, OnlyTheSeparatorOfThePlatformCounts) {
  struct Case {
    std::string folder;
    char separator;
    std::string expected;
  } cases[] = {
      {"/srv/app", '/', "/srv/app/Web.config"},   {"/srv/app/", '/', "/srv/app/Web.config"},
      {"", '/', "/Web.config"},                   {"C:\\app", '\\', "C:\\app\\Web.config"},
      {"C:\\app\\", '\\', "C:\\app\\Web.config"}, {"C:/app/", '\\', "C:/app/\\Web.config"},
      {"", '\\', "\\Web.config"},                 {"dir\\", '/', "dir\\/Web.config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(compose_path(c.folder, "Web.config", c.separator), c.expected);
  }
}

// The fixture text mixes quote styles, CRLF line ends, an escaped ampersand, an explicit end tag
// and a commented-out host entry. Writing the parsed tree out again could normalise these, so the
// comparison is on bytes. The commented-out entry must keep its value although its text looks like
// a match.
TEST_F(Engine, WritesRecognisedKeysAndKeepsEverythingElseByteForByte) {
  const std::string before =
      "<?xml version='1.0' encoding='utf-8'?>\r\n<configuration>\r\n  <!-- endpoint -->\r\n"
      "  <remotingSettings>\r\n    <add key='host' value='old'/>\r\n    <add key=\"other\" value=\"x&amp;y\"></add>\r\n"
      "    <!-- <add key='host' value='commented'/> -->\r\n    <add key='port' value=\"1\" />\r\n"
      "  </remotingSettings>\r\n</configuration>\r\n";
  ASSERT_TRUE(remoting(before));
  const std::string expected =
      "<?xml version='1.0' encoding='utf-8'?>\r\n<configuration>\r\n  <!-- endpoint -->\r\n"
      "  <remotingSettings>\r\n    <add key='host' value='newhost'/>\r\n    <add key=\"other\" value=\"x&amp;y\"></add>\r\n"
      "    <!-- <add key='host' value='commented'/> -->\r\n    <add key='port' value=\"9000\" />\r\n"
      "  </remotingSettings>\r\n</configuration>\r\n";
  EXPECT_EQ(saved(), expected);
  EXPECT_TRUE(notice->descriptions.empty());
}

// Blank text and comments between entries are passed over, while other text, processing
// instructions and CDATA stop the run, even a CDATA section that holds just a space. A missing
// value attribute matters only for a recognised key; a missing key attribute is refused on any
// entry.
TEST_F(Engine, WalkRules) {
  struct Case {
    const char* name;
    std::string section;  // children of <remotingSettings>
    bool ok;
    const char* message_part;  // in the notice when !ok
  } cases[] = {
      {"empty section", "", true, ""},
      {"whitespace only", "\n\t  \n", true, ""},
      {"unrecognised key without value", "<add key='note'/><add key='host' value='a'/>", true, ""},
      {"repeated key", "<add key='host' value='a'/><add key='host' value='b'/>", true, ""},
      {"comment", "<!-- c --><add key='host' value='a'/>", true, ""},
      {"entry without key", "<add key='host' value='a'/><add name='x' value='y'/>", false, "no key attribute"},
      {"recognised key without value", "<add key='host'/>", false, "has no value attribute"},
      {"text", "<add key='host' value='a'/>stray", false, "not an entry"},
      {"processing instruction", "<?pi x?><add key='host' value='a'/>", false, "not an entry"},
      {"cdata", "<![CDATA[ ]]><add key='host' value='a'/>", false, "not an entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notice->descriptions.clear();
    const std::string before = "<configuration><remotingSettings>" + c.section + "</remotingSettings></configuration>";
    EXPECT_EQ(remoting(before), c.ok);
    if (c.ok) {
      EXPECT_TRUE(notice->descriptions.empty());
      // A section without a host entry has nothing to edit and must come back identical. In the
      // others the old value 'a' must be gone.
      if (c.section.find("key='host'") != std::string::npos) {
        EXPECT_EQ(saved().find("value='a'"), std::string::npos) << saved();
      } else {
        EXPECT_EQ(saved(), before);
      }
    } else {
      ASSERT_EQ(notice->descriptions.size(), 1u);
      EXPECT_NE(notice->descriptions[0].find(c.message_part), std::string::npos) << notice->descriptions[0];
      // In the "entry without key" and "text" cases a valid host entry precedes the bad node, so
      // this also shows that a late failure leaves no partial edit behind.
      EXPECT_EQ(saved(), before);
    }
  }
}

// First means first in document order, not nearest to the root: the section nested in x is chosen
// over the later one that is a direct child of c.
TEST_F(Engine, OnlyTheFirstSectionOfTheNameIsWalked) {
  ASSERT_TRUE(remoting("<c><x><remotingSettings><add key='host' value='a'/></remotingSettings></x>"
                       "<remotingSettings><add key='host' value='b'/></remotingSettings></c>"));
  EXPECT_EQ(saved(), "<c><x><remotingSettings><add key='host' value='newhost'/></remotingSettings></x>"
                     "<remotingSettings><add key='host' value='b'/></remotingSettings></c>");
}

// The byte-exact save cannot edit what an entity brings: when the first section in document order
// comes from one, the run fails and names why, rather than editing a later section.
TEST_F(Engine, AFirstSectionFromAnEntityFailsSafe) {
  const std::string dtd = "<!DOCTYPE c [<!ENTITY e \"<remotingSettings><add key='host' value='ent'/></remotingSettings>\">]>";
  const struct {
    const char* what;
    std::string before;
    bool fails;
  } cases[] = {
      {"entity before the literal section", dtd + "<c>&e;<remotingSettings><add key='host' value='lit'/></remotingSettings></c>", true},
      {"entity nested in an element before it", dtd + "<c><x>&e;</x><remotingSettings><add key='host' value='lit'/></remotingSettings></c>", true},
      {"entity alone", dtd + "<c>&e;</c>", true},
      {"entity after the literal section", dtd + "<c><remotingSettings><add key='host' value='lit'/></remotingSettings>&e;</c>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notice->descriptions.clear();
    // "entity alone" has no literal section at all, yet it must fail with the entity message too.
    // An entity that follows the literal section does not get in the way of the edit.
    EXPECT_EQ(remoting(c.before), !c.fails);
    if (c.fails) {
      ASSERT_EQ(notice->descriptions.size(), 1u);
      EXPECT_NE(notice->descriptions[0].find("'remotingSettings' comes from an entity reference"), std::string::npos)
          << notice->descriptions[0];
      EXPECT_EQ(saved(), c.before);
    } else {
      EXPECT_NE(saved().find("value='newhost'"), std::string::npos);
    }
  }
}

TEST_F(Engine, MissingSectionFailsAndNamesIt) {
  const std::string before = "<configuration><appSettings/></configuration>";
  EXPECT_FALSE(remoting(before));
  ASSERT_EQ(notice->descriptions.size(), 1u);
  EXPECT_NE(notice->descriptions[0].find("remotingSettings"), std::string::npos);
  EXPECT_EQ(saved(), before);
}

// The limit counts entries and not child nodes: with 32767 entries the line breaks add 32768 text
// nodes, and the run still succeeds.
TEST_F(Engine, SectionsUpTo32767EntriesAreWalkedAndLargerOnesOverflow) {
  for (const int entries : {32767, 32768}) {
    SCOPED_TRACE(entries);
    notice->descriptions.clear();
    std::string before = "<c><remotingSettings>\n";
    for (int i = 0; i < entries - 1; ++i) before += "<add key='k" + std::to_string(i) + "' value=''/>\n";
    // The one recognised entry comes last, so finding its new value proves that the walk got to
    // the end of the section.
    before += "<add key='host' value='a'/>\n</remotingSettings></c>";
    const bool ok = remoting(before);
    EXPECT_EQ(ok, entries == 32767);
    if (ok) {
      EXPECT_EQ(value_in(saved(), "remotingSettings", "host"), "newhost");
    } else {
      ASSERT_EQ(notice->descriptions.size(), 1u);
      EXPECT_NE(notice->descriptions[0].find("more than 32767"), std::string::npos);
      EXPECT_EQ(saved(), before);
    }
  }
}

// Each text breaks a rule of XML or of its encoding. In "invalid utf-8" the byte 0xc3 needs a
// continuation byte and 0x28 is none; in "overlong utf-8" the pair 0xc0 0xaf spells a slash in two
// bytes, which UTF-8 forbids. The "binary" bytes are given with their length because they start
// with a NUL, which would otherwise end the string at once.
TEST_F(Engine, MalformedFilesAreRefusedUntouched) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"unclosed root", "<c><remotingSettings/>"},
      {"mismatched tag", "<c><remotingSettings></c></remotingSettings>"},
      {"two roots", "<c/><remotingSettings/>"},
      {"duplicate attribute", "<c><remotingSettings a='1' a='2'/></c>"},
      {"bare ampersand", "<c><remotingSettings/>a & b</c>"},
      {"undefined entity", "<c><remotingSettings/>&nope;</c>"},
      {"< in attribute", "<c><remotingSettings><add key='<' value=''/></remotingSettings></c>"},
      {"text before root", "hello<c><remotingSettings/></c>"},
      {"text after root", "<c><remotingSettings/></c>bye"},
      {"truncated", "<c><remotingSettings><add key='host' val"},
      {"empty", ""},
      {"binary", std::string("\x00\x01\x02\xff\xfe", 5)},
      {"invalid utf-8", "<c><remotingSettings><add key='host' value='\xc3\x28'/></remotingSettings></c>"},
      {"overlong utf-8", "<c><remotingSettings><add key='host' value='\xc0\xaf'/></remotingSettings></c>"},
      {"control character", "<c><remotingSettings><add key='host' value='\x01'/></remotingSettings></c>"},
      {"unquoted attribute", "<c><remotingSettings><add key=host value=''/></remotingSettings></c>"},
      {"declaration not first", "\n<c/><?xml version='1.0'?>"},
      {"external entity", "<!DOCTYPE c [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><c><remotingSettings>"
                          "<add key='host' value='&x;'/></remotingSettings></c>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notice->descriptions.clear();
    EXPECT_FALSE(remoting(c.bytes));
    EXPECT_EQ(notice->descriptions.size(), 1u);
    EXPECT_EQ(saved(), c.bytes);
    // The folder must list Web.config alone, so a refused run may not leave a temporary file
    // beside it.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"Web.config"});
  }
}

TEST_F(Engine, ParseFailuresGiveFileLineAndColumn) {
  // The section is still open when </c> arrives on the third line, and that is the line the
  // message has to give.
  EXPECT_FALSE(remoting("<c>\n<remotingSettings>\n</c>\n"));
  ASSERT_EQ(notice->descriptions.size(), 1u);
  // rfind with position 0 matches at the start alone, which makes this a prefix test. It fixes
  // path and line and leaves the column number open.
  EXPECT_EQ(notice->descriptions[0].rfind(dir.str() + "/Web.config:3:", 0), 0u) << notice->descriptions[0];
}

TEST_F(Engine, MissingFileFailsAndCreatesNothing) {
  std::string folder = dir.str() + "/absent";
  EXPECT_FALSE(web.SaveRemotingSettings(folder, "a", "b", "c", "d"));
  // The full path is handed back even though the run failed.
  EXPECT_EQ(folder, dir.str() + "/absent/Web.config");
  ASSERT_EQ(notice->descriptions.size(), 1u);
  EXPECT_NE(notice->descriptions[0].find("No such file"), std::string::npos);
  EXPECT_TRUE(dir.names().empty());
}

// Tab, line feed and carriage return have to be written as character references, because a parser
// turns the literal characters in an attribute into spaces. The double quote may stay as it is
// between single quotes, and so may the '>'.
TEST_F(Engine, NewValuesAreEscapedForTheirQuote) {
  ASSERT_TRUE(remoting("<c><remotingSettings><add key='host' value='x'/><add key=\"port\" value=\"y\"/>"
                       "</remotingSettings></c>",
                       "a&b<c>d\"e'f\tg\nh\ri"));
  // sPort is "9000"; host carries every character that needs escaping inside single quotes.
  EXPECT_EQ(saved(),
            "<c><remotingSettings><add key='host' value='a&amp;b&lt;c>d\"e&apos;f&#9;g&#10;h&#13;i'/>"
            "<add key=\"port\" value=\"9000\"/></remotingSettings></c>");
  // Reading the value back shows that the escapes undo to exactly the text passed in.
  EXPECT_EQ(value_in(saved(), "remotingSettings", "host"), "a&b<c>d\"e'f\tg\nh\ri");
}

TEST_F(Engine, ValuesXmlCannotCarryAreRefusedWithoutShowingThem) {
  const std::string before = "<c><remotingSettings><add key='host' value='x'/></remotingSettings></c>";
  // XML 1.0 has no way to write these, not even as a character reference: a control character, the
  // byte 0xff, which occurs nowhere in UTF-8, and U+FFFE, which XML excludes. The notice names the
  // key so that the entry can be found, but must not repeat the value.
  for (const std::string bad : {std::string("se\x01cret"), std::string("se\xff" "cret"), std::string("se\xef\xbf\xbe")}) {
    notice->descriptions.clear();
    EXPECT_FALSE(remoting(before, bad));
    ASSERT_EQ(notice->descriptions.size(), 1u);
    EXPECT_EQ(notice->descriptions[0].find(bad), std::string::npos);
    EXPECT_NE(notice->descriptions[0].find("host"), std::string::npos);
    EXPECT_EQ(saved(), before);
  }
}

TEST_F(Engine, EncodingsOfTheFileAreKept) {
  // windows-1252: é has a byte there, the euro sign too (0x80), the snowman has none.
  const std::string before1252 =
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><c><remotingSettings><add key='host' value='\xe9'/>"
      "</remotingSettings></c>";
  // Values are passed in as UTF-8 and written in the encoding of the file: 0xc3 0xa9 becomes 0xe9
  // and the euro sign 0x80. The snowman, U+2603, becomes the decimal reference &#9731;.
  ASSERT_TRUE(remoting(before1252, "caf\xc3\xa9 \xe2\x82\xac \xe2\x98\x83"));
  EXPECT_EQ(saved(), "<?xml version=\"1.0\" encoding=\"windows-1252\"?><c><remotingSettings>"
                     "<add key='host' value='caf\xe9 \x80 &#9731;'/></remotingSettings></c>");

  // UTF-16LE with BOM and CRLF.
  const std::u16string text = u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<c><remotingSettings>"
                              u"<add key=\"host\" value=\"\u00e9\"/></remotingSettings></c>\r\n";
  const std::u16string after = u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<c><remotingSettings>"
                               u"<add key=\"host\" value=\"\u03a9\u2603\"/></remotingSettings></c>\r\n";
  // Builds the file bytes by hand, the byte order mark first and then each unit with its low byte
  // first, so that the result does not depend on the machine's byte order: U+03A9 becomes a9 03.
  auto le = [](const std::u16string& s) {
    std::string bytes = "\xff\xfe";
    for (char16_t u : s) {
      bytes += static_cast<char>(u & 0xff);
      bytes += static_cast<char>(u >> 8);
    }
    return bytes;
  };
  ASSERT_TRUE(remoting(le(text), "\xce\xa9\xe2\x98\x83"));
  EXPECT_EQ(saved(), le(after));
}

// The comment inside the DOCTYPE holds "]>", which must not be taken for the end of the subset.
// The &co; references have to stay references, though a parser hands out their expanded text.
TEST_F(Engine, DoctypeEntitiesAndBomSurviveAnEdit) {
  const std::string head =
      "\xef\xbb\xbf<?xml version='1.0'?>\r\n<!DOCTYPE configuration [\r\n  <!ENTITY co \"ACME &#38;#38; Co\">\r\n"
      "  <!-- a ]> inside -->\r\n]>\r\n<configuration owner='&co;' note=\"&#65;&gt;\">\r\n"
      "  <remotingSettings>\r\n    <add key='host'\tvalue = 'old'  ></add>\r\n";
  const std::string tail = "    <add key='x' value='&co;'/>\r\n  </remotingSettings>\r\n</configuration>";
  ASSERT_TRUE(remoting(head + tail)) << notices();
  std::string expected = head;
  // The five characters replaced include both quotes; the tab and the spaces around the equals
  // sign stay.
  expected.replace(expected.find("'old'"), 5, "'newhost'");
  EXPECT_EQ(saved(), expected + tail);
}

TEST_F(Engine, AFileWithNothingToChangeIsRewrittenIdentically) {
  const std::string before = "<?xml version='1.0'?>\n<c>\n <remotingSettings>\n  <add key='other' value='1'/>\n"
                             "  <add key='host' value='newhost'/>\n </remotingSettings>\n</c>\n";
  ASSERT_TRUE(remoting(before));
  EXPECT_EQ(saved(), before);
  const auto& entries = web.last_report().entries;
  // The report has an entry for each of the four settings passed in, whether or not the file holds
  // it. An absent key is reported as NotPresent and does not fail the run.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].key, "host");
  EXPECT_EQ(entries[0].status, EntryStatus::Unchanged);
  EXPECT_EQ(entries[1].status, EntryStatus::NotPresent);
}

}  // namespace
}  // namespace quelvar
