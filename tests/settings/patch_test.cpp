/*
 * Checks that patching a settings file changes only the quoted values it was asked to change, and
 * that text the patcher cannot follow is refused with an Error. An edit names a start tag by its
 * number, counted from 0 in document order, together with the element name, a key and the new
 * value as plain UTF-8. Many tests build the original and the expected bytes from one template and
 * compare them whole, so a stray change anywhere shows. A fake encoder serves the 8-bit encodings
 * and counts its use. The last test feeds cut and randomly damaged text to the same calls.
 */
#include "settings/patch.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "settings/tag_scanner.h"

namespace quelvar {
namespace {

// Only a name for error messages to carry; the tests look for it there and pass the file's bytes
// directly.
const std::string kFile = "settings.xml";

// Encoding names are compared without regard to ASCII case. The cast to unsigned char is needed
// because std::tolower has undefined behaviour for negative values, which a plain char can hold.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Knows two 8-bit encodings; windows-1252 through a small table of its 0x80-0x9F range.
class FakeEncoder : public CharEncoder {
 public:
  bool supports(std::string_view encoding) override {
    return iequals(encoding, "ISO-8859-1") || iequals(encoding, "windows-1252");
  }
  // An empty result means the encoding has no byte for the character, and the tests then expect a
  // numeric reference in the file. For ISO-8859-1 the byte equals the code point, so U+00E9 gives
  // E9 while U+20AC gives nothing.
  std::optional<std::string> encode(char32_t cp, std::string_view encoding) override {
    ++calls;
    if (iequals(encoding, "ISO-8859-1")) return cp <= 0xFF ? std::optional(byte(cp)) : std::nullopt;
    if (!iequals(encoding, "windows-1252")) return std::nullopt;
    // Code points 0x80 to 0x9F fall through to the table and find nothing, because its keys are
    // characters such as U+20AC and not the bytes they map to.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return byte(cp);
    static const std::map<char32_t, unsigned> kHigh = {{0x20AC, 0x80}, {0x201A, 0x82}, {0x0152, 0x8C}, {0x2019, 0x92}};
    const auto it = kHigh.find(cp);
    return it == kHigh.end() ? std::nullopt : std::optional(byte(it->second));
  }
  // Counts encode() alone, so merely asking supports() leaves it at zero.
  int calls = 0;

 private:
  static std::string byte(char32_t b) { return std::string(1, static_cast<char>(b)); }
};

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as an empty string is found at every
// position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string utf16_bytes(const std::u16string& text, bool big_endian, bool bom) {
  std::string out;
  // Splits a unit by shifting, so the output does not depend on the byte order of the machine
  // running the test. 0xFEFF comes out as FE FF for big endian and FF FE for little endian.
  const auto put = [&](char16_t u) {
    const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  };
  if (bom) put(0xFEFF);
  // Units are copied without a check of surrogate pairs, which lets a test produce text with a
  // lone surrogate.
  for (char16_t u : text) put(u);
  return out;
}

std::u16string replace_all16(std::u16string text, const std::u16string& from, const std::u16string& to) {
  for (std::size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Uses a fresh encoder for each call. Tests that need the encoder's count or the separate
// replacements call patch_values or patch_in_place themselves.
std::string patch(std::string_view original, std::vector<ValueEdit> edits) {
  FakeEncoder encoder;
  return patch_values(original, std::move(edits), encoder, kFile);
}

// Message of the Error that `run` throws; fails the test when it throws nothing or something else.
template <typename Run>
std::string error_of(Run run) {
  try {
    run();
  } catch (const Error& error) {
    return error.what();
  }
  // ADD_FAILURE records the failure and carries on. FAIL would return without a value, which does
  // not compile in a function that returns a string.
  ADD_FAILURE() << "no Error thrown";
  return {};
}

// Every kind of markup the scanner must step over, with look-alike tags inside it. Elements:
// configuration 0, appSettings 1, add 'first' 2, add 'second' 3, add 'third' 4.
const std::string kRichTemplate =
    "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>\r\n"
    "<?app-hint <add value=\"pi\"/> ?>\r\n"
    "<!DOCTYPE configuration [\r\n"
    "  <!ENTITY close \"]>\">\r\n"
    "  <!ENTITY entry \"<add key='e' value='from entity'/>\">\r\n"
    "  <!ATTLIST add note CDATA '>]'>\r\n"
    "  <!-- ] > <add value='c'/> ' -->\r\n"
    "  <?dtd-pi ] > \" ?>\r\n"
    "]>\r\n"
    "<!-- <add key='x' value='commented'/> -->\r\n"
    "<configuration>\r\n"
    "\t<appSettings>\r\n"
    "\t\t<add key='first' value='{A}' />\r\n"
    "\t\t<![CDATA[<add key=\"cdata\" value=\"x\"/>]]>\r\n"
    "\t\t<add\r\n\t\t  key = 'second'\r\n\t\t  value = \"{B}\"></add>\r\n"
    "\t\t<add key='third' note='a>b' value='&amp;&#65;&close;'/>\r\n"
    "\t</appSettings>\r\n"
    "</configuration>\r\n"
    "<?tail pi?>\r\n";

// {A} stands between single quotes and {B} between double quotes, so one file covers both kinds.
// The arguments go in as raw file text; a caller building an expected result must pass them
// already escaped.
std::string rich(const std::string& a, const std::string& b) {
  return replace_all(replace_all(kRichTemplate, "{A}", a), "{B}", b);
}

TEST(PatchValues, EditsInTheMiddleLeaveEveryOtherByteAlone) {
  // Maps the number in a key to the text that stands in the file, already escaped; keys not in the
  // map get "v" and their number. The same builder thus makes both the original and the expected
  // file.
  const auto file = [](const std::map<int, std::string>& values) {
    std::string text = "<?xml version=\"1.0\"?>\n<configuration>\n  <appSettings>\n";
    for (int i = 0; i < 300; ++i) {
      const auto it = values.find(i);
      text += "    <add key=\"k" + std::to_string(i) + "\" value=\"" +
              (it == values.end() ? "v" + std::to_string(i) : it->second) + "\" />\n";
    }
    return text + "  </appSettings>\n</configuration>\n";
  };
  // Out of order on purpose; the add elements start at number 2.
  const std::string result = patch(file({}), {{202, "add", "k200", "X & Y"}, {102, "add", "k100", "new-100"}});
  EXPECT_EQ(result, file({{100, "new-100"}, {200, "X &amp; Y"}}));
}

// With the start tags' ends from the loaded document the patch reads only those tags; ends that name no
// tag of the element's name make it scan the text as without them.
TEST(PatchValues, KnownTagEndsGiveTheSameTextAsTheScan) {
  // The add inside the comment is not counted: c is 0, s is 1, and the two real add elements are 2
  // and 3.
  const std::string original =
      "<?xml version=\"1.0\"?>\n<c><!-- <add value='no'/> --><s>\n  <add key=\"a\" value=\"1\"/>\n"
      "  <add key=\"b\" x=\"&gt;\" value='2' >text</add>\n</s></c>\n";
  // A known end is the offset just past the tag's '>', hence the + 2 for "/>" here and the + 1 for
  // ">" below.
  const std::size_t a_end = original.find("/>", original.find("key=\"a\"")) + 2;
  const std::size_t b_end = original.find(">text") + 1;
  const std::string expected = replace_all(replace_all(original, "value=\"1\"", "value=\"N&amp;1\""), "value='2'",
                                           "value='N2'");
  FakeEncoder encoder;
  struct Case {
    const char* name;
    std::optional<std::size_t> a, b;
  };
  // Each row must give the same text, whether its ends are usable or not. With a_end - 3 the text
  // before the end stops right after the 1, ahead of the closing quote. The swapped ends both
  // belong to real add tags, so checking the element name alone would put each value into the
  // wrong tag.
  const Case cases[] = {
      {"both known", a_end, b_end},
      {"one unknown", a_end, std::nullopt},
      {"an end inside another tag", a_end - 3, b_end},
      {"out of order", b_end, a_end},
      {"past the text", a_end, original.size() + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ValueEdit> edits{{2, "add", "a", "N&1", c.a}, {3, "add", "b", "N2", c.b}};
    EXPECT_EQ(patch_values(original, edits, encoder, kFile), expected);
    const PatchedText patched = patch_in_place(original, edits, encoder, kFile);
    EXPECT_FALSE(patched.whole);
    // Stops here if the count is wrong, before the pieces are joined. Joined in order, they must
    // give the same text as patch_values.
    ASSERT_EQ(patched.replacements.size(), 2u);
    std::string from_pieces;
    for (std::string_view piece : pieces_of(original, patched)) from_pieces += piece;
    EXPECT_EQ(from_pieces, expected);
  }
}

// The backward search for a tag's '<' finds the last one before the end, across a long value, and
// nothing before the text or beyond its end.
TEST(StartOfTag, IsTheLastLessThanBeforeTheEnd) {
  // Long enough that the search must go back thousands of bytes to reach the '<' at offset 3. The
  // end is exclusive: with end 3 that '<' is not seen and the one at 0 is found. An end beyond the
  // text counts as the end of the text.
  const std::string value(5000, 'v');
  const std::string text = "<a><add key='k' value='" + value + "'/>";
  const std::size_t npos = std::string::npos;
  const struct {
    std::string_view text;
    std::size_t end;
    std::size_t begin;
  } cases[] = {
      {text, text.size(), 3},      {text, 3, 0},  {text, 1, 0}, {text, 0, npos}, {text, text.size() + 10, 3},
      {"no tag here", 11, npos}, {"", 0, npos}, {"<", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.text.size()) + " " + std::to_string(c.end));
    EXPECT_EQ(start_of_tag_ending_at(c.text, c.end), c.begin);
  }
}

// A save that gives thousands of entries one new value holds its written bytes once, not once per
// entry; quotes of the other kind get theirs.
TEST(PatchValues, OneNewValueForManyEntriesIsHeldOnce) {
  const std::string original =
      "<s><add key=\"h\" value=\"1\"/><add key=\"h\" value=\"2\"/><add key=\"h\" value='3'/></s>";
  // Holds both quote characters, so the escaped form depends on the quotes around the value: the
  // first two tags need &quot; and the third needs &apos;.
  const std::string value = "a\"b'c";
  FakeEncoder encoder;
  const PatchedText patched =
      patch_in_place(original, {{1, "add", "h", value}, {2, "add", "h", value}, {3, "add", "h", value}}, encoder, kFile);
  ASSERT_EQ(patched.replacements.size(), 3u);
  EXPECT_EQ(patched.replacements[0].written, patched.replacements[1].written);
  EXPECT_EQ(joined(original, patched), "<s><add key=\"h\" value=\"a&quot;b'c\"/><add key=\"h\" value=\"a&quot;b'c\"/>"
                                       "<add key=\"h\" value='a\"b&apos;c'/></s>");
}

TEST(PatchValues, MarkupAroundTheEditedTagsSurvivesByteForByte) {
  // The first value is in single quotes and the second in double quotes, so the same two
  // characters in the new values are escaped differently: only the one that would close the value
  // becomes a reference.
  const std::string original = rich("old-a", "old-b");
  EXPECT_EQ(patch(original, {{2, "add", "first", "a'b\"c"}, {3, "add", "second", "x'y\"z"}}),
            rich("a&apos;b\"c", "x'y&quot;z"));
  // The edit of the last element replaces its references wholesale and leaves the others.
  const std::string third = patch(original, {{4, "add", "third", "plain"}});
  EXPECT_EQ(third, replace_all(original, "value='&amp;&#65;&close;'", "value='plain'"));
}

TEST(PatchValues, EscapesForEachQuoteKind) {
  struct Case {
    char quote;
    std::string value;
    std::string expected;
  };
  // The tab, line feed and carriage return must become &#9;, &#10; and &#13;, because an XML
  // parser turns the raw characters in an attribute into spaces. '>' may stand as it is.
  const std::string all = "&<>\"'\t\n\r";
  const Case cases[] = {
      {'"', all, "&amp;&lt;>&quot;'&#9;&#10;&#13;"},
      {'\'', all, "&amp;&lt;>\"&apos;&#9;&#10;&#13;"},
      {'"', "", ""},
      {'\'', "caf\xC3\xA9 \xF0\x9F\x98\x80 ]]> --", "caf\xC3\xA9 \xF0\x9F\x98\x80 ]]> --"},
      {'"', "a&amp;b", "a&amp;amp;b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("quote ") + c.quote + " value " + c.value);
    const std::string q(1, c.quote);
    const auto file = [&](const std::string& v) { return "<r><add value=" + q + v + q + "/><add value='z'/></r>"; };
    // The tags carry no key attribute, yet the edit succeeds: the tag is found by number and name,
    // and the key serves for messages. New values are plain text, so "a&amp;b" has its ampersand
    // escaped again. The second add must keep its z.
    EXPECT_EQ(patch(file("old&amp;"), {{1, "add", "k", c.value}}), file(c.expected));
  }
}

TEST(PatchValues, Utf16KeepsEndiannessAndByteOrderMark) {
  // The comment before the edited tag holds a surrogate pair and a non-ASCII letter, and the value
  // after it another pair, so characters of one and two units must be passed over on both sides of
  // the edit.
  const std::u16string tpl =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<!-- \U0001F600 \u00FC -->\n"
      u"<r><add key=\"k\" value=\"{V}\"/><add key='k2' value='keep \U0001F600'/></r>\n";
  const std::u16string expected = replace_all16(tpl, u"{V}", u"\u00E9\U0001F600&amp;'");
  struct Case {
    bool big_endian;
    bool bom;
  };
  // Without a byte-order mark the byte order has to be told from the first characters themselves.
  for (const Case c : {Case{false, true}, Case{true, true}, Case{false, false}, Case{true, false}}) {
    SCOPED_TRACE(std::string(c.big_endian ? "BE" : "LE") + (c.bom ? " with BOM" : " without BOM"));
    const std::string original = utf16_bytes(replace_all16(tpl, u"{V}", u"old"), c.big_endian, c.bom);
    EXPECT_EQ(patch(original, {{1, "add", "k", "\xC3\xA9\xF0\x9F\x98\x80&'"}}),
              utf16_bytes(expected, c.big_endian, c.bom));
  }
}

TEST(PatchValues, InvalidUtf16IsRefused) {
  // 29 units precede the lone surrogate: 21 for the declaration, 3 for <r> and 5 for the comment's
  // opening. They fill 58 bytes, so the bad unit starts at byte 59, counted from 1 and without the
  // two bytes of the mark.
  const std::u16string body = u"<?xml version=\"1.0\"?><r><!-- \xD800 --><add value=\"v\"/></r>";
  EXPECT_EQ(error_of([&] { patch(utf16_bytes(body, false, true), {{1, "add", "k", "n"}}); }),
            std::string(kFile) + " is not valid UTF-16 (byte 59)");
  // The 44 units take 88 bytes after the mark, so the extra byte, which cannot form a unit, is
  // byte 89.
  const std::string odd = utf16_bytes(u"<?xml version=\"1.0\"?><r><add value=\"v\"/></r>", true, true) + "x";
  EXPECT_EQ(error_of([&] { patch(odd, {{1, "add", "k", "n"}}); }), std::string(kFile) + " is not valid UTF-16 (byte 89)");
}

TEST(PatchValues, DeclaredEncodingsGetTheirBytesOrCharacterReferences) {
  struct Case {
    std::string declaration;
    std::string value;
    std::string expected;
    bool uses_encoder;
  };
  // Characters the encoding lacks become decimal references: U+20AC is &#8364; in ISO-8859-1 but
  // the single byte 80 in windows-1252. US-ASCII and UTF-8 must be handled without the encoder,
  // and a missing declaration or encoding means UTF-8.
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "\xC3\xA9\xE2\x82\xAC&", "\xE9&#8364;&amp;", true},
      {"<?xml version='1.0' encoding='windows-1252' standalone='yes'?>", "\xC3\xA9\xE2\x82\xAC\xCE\xA9",
       "\xE9\x80&#937;", true},
      {"<?xml version=\"1.0\" encoding = \"WINDOWS-1252\"?>", "\xE2\x80\x99", "\x92", true},
      {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?>", "\xC3\xA9<\xF0\x9F\x98\x80", "&#233;&lt;&#128512;", false},
      {"<?xml version=\"1.0\" encoding=\"utf8\"?>", "\xC3\xA9", "\xC3\xA9", false},
      {"<?xml version=\"1.0\" encoding=\"Utf-8\"?>", "\xC3\xA9", "\xC3\xA9", false},
      {"<?xml version=\"1.0\"?>", "\xC3\xA9", "\xC3\xA9", false},
      {"", "\xC3\xA9", "\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration);
    const auto file = [&](const std::string& v) {
      return c.declaration + "\n<r>\n<add key=\"k\" value=\"" + v + "\"/>\n</r>\n";
    };
    FakeEncoder encoder;
    EXPECT_EQ(patch_values(file("old"), {{1, "add", "k", c.value}}, encoder, kFile), file(c.expected));
    // Compares whether the encoder was used at all, not how often.
    EXPECT_EQ(encoder.calls > 0, c.uses_encoder);
  }
}

TEST(PatchValues, UnsupportedEncodingsAreRefusedByName) {
  struct Case {
    std::string bytes;
    std::string in_message;
  };
  const std::string body = "<r><add value=\"v\"/></r>";
  // A declaration must fit the bytes: one that says UTF-16 over 8-bit text is refused, and so is
  // ISO-8859-1 after a UTF-8 mark. Rows with zero bytes give their length, since a string built
  // from a bare literal stops at the first zero. FF FE also opens UTF-16 little endian, so the two
  // zero bytes after it decide for UTF-32.
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"KOI8-R\"?>" + body, "'KOI8-R'"},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, "UTF-16"},
      {"<?xml version=\"1.0\" encoding=\"ucs-4\"?>" + body, "UTF-32"},
      {"<?xml version=\"1.0\" encoding=\"IBM037\"?>" + body, "EBCDIC"},
      {"<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>" + body, "ISO-2022-JP"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body, "byte-order mark"},
      {std::string("\xFF\xFE\0\0<\0\0\0", 8), "UTF-32"},
      {std::string("\0\0\0<\0\0\0?", 8), "UTF-32"},
      {"\x4C\x6F\xA7\x94\x93\x40", "EBCDIC"},
      {std::string("<\0r\0>\0", 6), "byte-order mark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in_message);
    const std::string message = error_of([&] { patch(c.bytes, {{1, "add", "k", "n"}}); });
    EXPECT_NE(message.find(c.in_message), std::string::npos) << message;
    EXPECT_NE(message.find(kFile), std::string::npos) << message;
  }
}

TEST(PatchValues, TextThatDisagreesWithTheDocumentIsRefused) {
  struct Case {
    ValueEdit edit;
    std::string in_message;
  };
  // Three start tags: r is 0, add is 1 and remove is 2. The first two edits reach the add under
  // another name, the third reaches a tag without a value attribute, and number 9 lies past the
  // last tag.
  const std::string original = "<?xml version=\"1.0\"?>\n<r><add key=\"a\" value=\"old\"/><remove key=\"b\"/></r>";
  const Case cases[] = {
      {{1, "remove", "key-wrong-name", "s3cr3t"}, "<add>"},
      {{1, "x:add", "key-prefixed-name", "s3cr3t"}, "<add>"},
      {{2, "remove", "key-no-value", "s3cr3t"}, "no value attribute"},
      {{9, "add", "key-past-end", "s3cr3t"}, "only 3 start tags"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit.key);
    const std::string message = error_of([&] { patch(original, {c.edit}); });
    for (const std::string& part : {kFile, c.edit.key, c.in_message, std::string("nothing was written")}) {
      EXPECT_NE(message.find(part), std::string::npos) << message;
    }
    // Settings can hold passwords, so a message may name the key but must not repeat the new
    // value.
    EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
  }
}

TEST(CheckXmlValue, AcceptsWhatAnAttributeCanHoldAndNamesTheKeyOtherwise) {
  // The accepted values sit at the edges of what XML 1.0 allows: U+E000 is the first character
  // after the surrogates, U+FFFD the last before U+FFFE, and U+10FFFF the highest. DEL and the
  // controls from U+0080 to U+009F are allowed too.
  const std::string good[] = {"",
                              "plain",
                              "tab\tline\ncr\r",
                              "\xC3\xA9",
                              "\x7F \xC2\x85 \xC2\x9F",
                              "\xEF\xBF\xBD \xEE\x80\x80",
                              "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"};
  for (const std::string& value : good) {
    SCOPED_TRACE(value);
    EXPECT_NO_THROW(check_xml_value(value, "k"));
  }
  struct Bad {
    std::string value;
    std::string in_message;
  };
  // The six letters in front put the offending character at position 7, counted from 1, and give
  // the check below a text to look for in case a message leaks the value.
  const Bad bad[] = {
      {std::string("secret\0", 7), "U+0000 (character 7)"},
      {"secret\x01", "control character U+0001"},
      {"secret\x1F", "U+001F"},
      {"secret\x1B[0m", "U+001B"},
      {"secret\xEF\xBF\xBE", "U+FFFE"},
      {"secret\xEF\xBF\xBF", "U+FFFF"},
      {"secret\xC0\x80", "UTF-8 (byte 7)"},          // overlong NUL
      {"secret\xE0\x80\xAF", "UTF-8"},               // overlong '/'
      {"secret\xF0\x80\x80\x80", "UTF-8"},           // overlong, four bytes
      {"secret\xED\xA0\x80", "UTF-8"},               // surrogate
      {"secret\xED\xBF\xBF", "UTF-8"},               // surrogate
      {"secret\xF4\x90\x80\x80", "UTF-8"},           // above U+10FFFF
      {"secret\xF5\x80\x80\x80", "UTF-8"},
      {"secret\xE2\x82", "UTF-8"},                   // truncated
      {"secret\x80", "UTF-8"},                       // stray continuation
      {"secret\xC3\x28", "UTF-8"},                   // continuation missing
      {"secret\xFF", "UTF-8"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.in_message);
    const std::string message = error_of([&] { check_xml_value(b.value, "the-key"); });
    EXPECT_NE(message.find("the-key"), std::string::npos) << message;
    EXPECT_NE(message.find(b.in_message), std::string::npos) << message;
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    // patch_values checks again rather than write a broken file.
    EXPECT_NE(error_of([&] { patch("<r value='v'/>", {{0, "r", "the-key", b.value}}); }).find("the-key"),
              std::string::npos);
  }
}

// Runs one patch over damaged text: it may succeed or throw Error, nothing else. On success only the
// inside of one quoted value may differ from the input.
void patch_damaged(const std::string& text, std::size_t element) {
  std::string result;
  try {
    result = patch(text, {{element, "add", "k", "@@"}});
  } catch (const Error&) {
    return;
  }
  // The marker occurs neither in the fixtures nor among the characters used for damage, so finding
  // it means finding the written value.
  const std::size_t marker = result.find("@@");
  ASSERT_NE(marker, std::string::npos);
  // The text on both sides must be non-empty before back() and front() are called on it below.
  ASSERT_GT(marker, 0u);
  const std::string before = result.substr(0, marker), after = result.substr(marker + 2);
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(before.back() == '"' || before.back() == '\'');
  EXPECT_EQ(after.front(), before.back());
  EXPECT_EQ(text.compare(0, before.size(), before), 0);
  // Keeps the two matching parts from overlapping in the input. It has to come before the next
  // line, where a larger second part would make the subtraction wrap around and compare() throw.
  ASSERT_GE(text.size(), before.size() + after.size());
  EXPECT_EQ(text.compare(text.size() - after.size(), after.size(), after), 0);
}

TEST(PatchValues, DamagedTextNeverCrashesTheScanner) {
  const std::string fixture = rich("a", "b");
  const std::u16string fixture16 = u"\uFEFF<?xml version=\"1.0\"?><r><!-- \U0001F600 --><add value=\"v\"/></r>";
  // Cuts the fixture at every length, so the text ends once inside each kind of markup. Element 4
  // is the last add; element 1000 does not exist, which drives the scan on to wherever the text
  // ends.
  for (std::size_t length = 0; length <= fixture.size(); ++length) {
    SCOPED_TRACE(length);
    patch_damaged(fixture.substr(0, length), 4);
    patch_damaged(fixture.substr(0, length), 1000);
  }
  // The fixture text already begins with U+FEFF, so no second mark is asked for. Cutting by bytes
  // also leaves half a unit at odd lengths.
  const std::string bytes16 = utf16_bytes(fixture16, false, false);
  for (std::size_t length = 0; length <= bytes16.size(); ++length) {
    FakeEncoder encoder;
    try {
      patch_values(bytes16.substr(0, length), {{1, "add", "k", "n"}}, encoder, kFile);
    } catch (const Error&) {
    }
  }
  // The generator's sequence is fixed by the C++ standard, so with a constant seed a failing round
  // can be repeated from its number.
  std::mt19937 random(20240601);
  const std::string alphabet = "<>!?[]-'\"=/ \tx\0\xFF&;";
  for (int round = 0; round < 3000; ++round) {
    std::string text = fixture;
    const int damage = 1 + static_cast<int>(random() % 4);
    for (int d = 0; d < damage; ++d) {
      text[random() % text.size()] = alphabet[random() % alphabet.size()];
    }
    SCOPED_TRACE(round);
    // Picks one of the three add elements, numbers 2 to 4.
    patch_damaged(text, 2 + random() % 3);
  }
}

}  // namespace
}  // namespace quelvar
