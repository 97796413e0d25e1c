/*
 * Tests the checks that accept an edited text only when it reads back as the original document
 * with the given values put in. A test parses the original, looks up entries in it and files each
 * node and its new value under the element's number. The edit is then offered in two forms, as a
 * complete edited text and as a list of replacements in the original. For both, a proof function
 * answers true or false, and a check function throws when the edit is wrong. A proof may decline
 * an edit that the check goes on to accept.
 */
#include "settings/verify.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/posix/libxml_document.h"
#include "settings/tag_scanner.h"

namespace quelvar {
namespace {

const std::string kFile = "Web.config";

// Passed to the checks as a factory, so that they can parse into a document of their own while the
// one parsed from the original stays as it is.
std::unique_ptr<XmlDocument> make_document() { return std::make_unique<LibxmlDocument>(); }

// Puts the entries between a comment and a sibling element, which gives the tests something
// outside the section to change.
std::string wrap(const std::string& prolog, const std::string& entries) {
  return prolog + "<configuration>\r\n  <!-- endpoint -->\r\n  <remotingSettings>\r\n" + entries +
         "\r\n  </remotingSettings>\r\n  <other a='1'/>\r\n</configuration>\r\n";
}

// The first element of remotingSettings whose key is `key`.
XmlDocument::Node entry(const XmlDocument& doc, const std::string& key) {
  // Text and comment nodes between the entries are skipped before their attributes are asked for.
  // Null is returned when no entry has the key.
  for (auto child = doc.first_child(doc.find_element("remotingSettings")); child; child = doc.next_sibling(child)) {
    if (doc.kind(child) == XmlDocument::Kind::Element && doc.attribute(child, "key") == key) return child;
  }
  return nullptr;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // Throws when the text is absent; the test would otherwise go on with an unedited text. Only the
  // first match is replaced.
  if (at == std::string::npos) throw std::logic_error("fixture does not hold " + from);
  return text.replace(at, from.size(), to);
}

// Replacing `from` by `to` in `text`, as a replacement: of the value between the quotes when both
// start with a value attribute (value="...), else of the whole of `from`.
Replacement difference(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  const bool value = from.starts_with("value=") && to.starts_with("value=");
  // Seven is the length of value=" and the tail is the closing quote. For value="old" found at
  // position p the range is p+7 to p+10, end excluded, and the bytes written are new. When both
  // texts end in '>' instead, the tail is that character, so the range for value="old" /> runs
  // past the closing quote.
  const std::size_t head = value ? 7 : 0;
  const std::size_t tail = value && from.back() == to.back() ? 1 : 0;
  return {at + head, at + from.size() - tail, std::make_shared<std::string>(to.substr(head, to.size() - head - tail))};
}

// Start tag ends of the elements from `node` on, in document order; 0 where none is known.
void collect_tag_ends(const XmlDocument& doc, XmlDocument::Node node, std::vector<std::size_t>& ends) {
  for (; node; node = doc.next_sibling(node)) {
    if (doc.kind(node) != XmlDocument::Kind::Element) continue;
    // The end is stored before the children are visited, so the order is that in which the start
    // tags appear in the text.
    ends.push_back(doc.start_tag_end(node).value_or(0));
    collect_tag_ends(doc, doc.first_child(node), ends);
  }
}

struct Case {
  const char* name;
  std::string original;
  std::string from;  // the edited text is the original with this replaced...
  std::string to;    // ...by this
  std::string value;  // the value the host entry should read back as
  // False together with accepted being true marks an edit that the proof declines and the full
  // check, which parses the whole text again, still lets through.
  std::optional<bool> provable;  // nullopt: either way
  bool accepted;
};

TEST(CheckEditedText, ProvesOnlyWhatReadsBackAsTheEditedDocument) {
  const std::string host = "    <add key=\"host\" value=\"old\" />";
  const std::string plain = wrap("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n", host);
  // Each value is compared after unescaping. The text &amp;lt; reads back as the four characters
  // &lt; and not as '<', so that case is refused. The text that closes the attribute leaves the
  // value x and adds an attribute evil, where the expected value is one longer string. In the
  // ISO-8859-1 case the single byte 0xe9 reads back as the UTF-8 pair 0xc3 0xa9.
  const Case cases[] = {
      {"self-closing tag", plain, "value=\"old\"", "value=\"new\"", "new", true, true},
      {"tag with an end tag", wrap("", "<add key=\"host\" value=\"old\"></add>"), "value=\"old\"", "value=\"new\"",
       "new", true, true},
      {"escaped value", plain, "value=\"old\"", "value=\"a&amp;b&quot;&lt;c&#10;d\"", "a&b\"<c\nd", true, true},
      {"single quotes", wrap("", "<add key='host' value='old'/>"), "value='old'", "value='it&apos;s \"x\"'",
       "it's \"x\"", true, true},
      {"empty new value", plain, "value=\"old\"", "value=\"\"", "", true, true},
      {"several attributes and '>' in a value", wrap("", "<add x=\"a>b\" key=\"host\" value=\"old\" y='z'/>"),
       "value=\"old\"", "value=\"n>e\"", "n>e", true, true},
      {"new text that closes the attribute", plain, "value=\"old\"", "value=\"x\" evil=\"1\"", "x\" evil=\"1",
       false, false},
      {"new text that reads as something else", plain, "value=\"old\"", "value=\"&amp;lt;\"", "<", false, false},
      {"text changed outside the value too", plain, "<!-- endpoint -->", "<!-- endpoint! -->", "old", false,
       false},
      {"key changed as well", plain, "key=\"host\" value=\"old\"", "key=\"hosts\" value=\"new\"", "new", false,
       false},
      {"unescaped '<' in the value", plain, "value=\"old\"", "value=\"a<b\"", "a<b", false, false},
      {"entry turned into an open tag", plain, "value=\"old\" />", "value=\"new\" >", "new", false, false},
      {"DOCTYPE: the whole text is parsed again", wrap("<!DOCTYPE configuration>\n", host), "value=\"old\"",
       "value=\"new\"", "new", false, true},
      {"converted encoding: the whole text is parsed again",
       wrap("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", host), "value=\"old\"", "value=\"caf\xE9\"",
       "caf\xC3\xA9", false, true},
      {"prefix declared on an ancestor",
       "<c xmlns:p=\"urn:x\"><remotingSettings><p:add key=\"host\" value=\"old\"/></remotingSettings></c>",
       "value=\"old\"", "value=\"new\"", "new", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibxmlDocument before;
    before.parse(c.original, kFile);
    const XmlDocument::Node host_entry = entry(before, "host");
    ASSERT_NE(host_entry, nullptr);
    // The key is the element's number in the original document, and the entry holds that element's
    // node along with the value it should have after the edit.
    const EditedValues values{{before.element_number(host_entry), {host_entry, c.value}}};
    const std::string edited = replaced(c.original, c.from, c.to);

    if (c.provable) {
      EXPECT_EQ(edited_tags_prove(before, c.original, edited, values, make_document, kFile), *c.provable);
    }
    if (c.accepted) {
      EXPECT_NO_THROW(check_edited_text(before, c.original, edited, values, make_document, kFile));
    } else {
      EXPECT_THROW(check_edited_text(before, c.original, edited, values, make_document, kFile), Error);
    }

    // The same edit as patch_in_place gives it: only the differing bytes, replaced in the original.
    const PatchedText patched{{difference(c.original, c.from, c.to)}, std::nullopt};
    // Shows that the replacement form yields the same bytes as the edited text above, so both
    // forms are judged on one and the same edit.
    EXPECT_EQ(joined(c.original, patched), edited);
    if (c.provable) {
      EXPECT_EQ(replacements_prove(before, c.original, patched.replacements, values, make_document, kFile),
                *c.provable);
    }
    if (c.accepted) {
      EXPECT_NO_THROW(check_patch(before, c.original, patched, values, make_document, kFile));
    } else {
      EXPECT_THROW(check_patch(before, c.original, patched, values, make_document, kFile), Error);
    }
  }
}

TEST(CheckEditedText, ProvesSeveralEditsAndRefusesOneWrongAmongThem) {
  std::string entries;
  for (int i = 0; i < 50; ++i) entries += "<add key=\"k" + std::to_string(i) + "\" value=\"v" + std::to_string(i) + "\"/>\n";
  const std::string original = wrap("", entries);
  LibxmlDocument before;
  before.parse(original, kFile);
  EditedValues values;
  // A deque leaves its elements where they are when it grows at the end. A vector could move the
  // strings and leave the views in values dangling.
  std::deque<std::string> new_values;  // what the edited values view
  std::string edited = original;
  for (int i : {3, 17, 49}) {
    const std::string key = "k" + std::to_string(i);
    const XmlDocument::Node node = entry(before, key);
    values[before.element_number(node)] = {node, new_values.emplace_back("new " + key)};
    // The closing quote belongs to the search text: without it, v3 would be a prefix of v30 to v39
    // as well.
    edited = replaced(edited, "value=\"v" + std::to_string(i) + "\"", "value=\"new " + key + "\"");
  }
  EXPECT_TRUE(edited_tags_prove(before, original, edited, values, make_document, kFile));
  EXPECT_NO_THROW(check_edited_text(before, original, edited, values, make_document, kFile));

  // As replacements: all three prove; one missing, or one moved off its value, does not.
  std::vector<Replacement> replacements;
  for (int i : {3, 17, 49}) {
    replacements.push_back(difference(original, "value=\"v" + std::to_string(i) + "\"",
                                      "value=\"new k" + std::to_string(i) + "\""));
  }
  EXPECT_TRUE(replacements_prove(before, original, replacements, values, make_document, kFile));
  // The values still name three edited elements while the text changes in two, so k17 would keep
  // its old value.
  EXPECT_FALSE(replacements_prove(before, original, {replacements[0], replacements[2]}, values, make_document, kFile));
  std::vector<Replacement> shifted = replacements;
  // The range now starts on the opening quote and the new bytes start with a quote too, so the
  // joined text is exactly the same as before. It is refused all the same, because a replacement
  // has to cover the value alone.
  shifted[1].begin -= 1;
  // Assigns a new string instead of changing the shared one, which the unshifted replacements
  // still point to.
  shifted[1].written = std::make_shared<std::string>("\"" + std::string(shifted[1].bytes()));
  EXPECT_FALSE(replacements_prove(before, original, shifted, values, make_document, kFile));

  // One more byte changed between two edited tags, inside an entry nobody edits.
  const std::string tampered = replaced(edited, "value=\"v20\"", "value=\"v2O\"");
  // The digit 0 has become the letter O, so the length is the same and no later tag moves.
  // Comparing lengths or positions would not notice it; the bytes between the edited tags have to
  // be compared.
  EXPECT_FALSE(edited_tags_prove(before, original, tampered, values, make_document, kFile));
  EXPECT_THROW(check_edited_text(before, original, tampered, values, make_document, kFile), Error);

  // The right text for another element than the one the values name.
  const XmlDocument::Node other = entry(before, "k4");
  EditedValues wrong = values;
  wrong.erase(before.element_number(entry(before, "k3")));
  // The text still changes k3, but the values now claim that k4 changed, so both elements disagree
  // with what is expected of them.
  wrong[before.element_number(other)] = {other, "new k3"};
  EXPECT_THROW(check_edited_text(before, original, edited, wrong, make_document, kFile), Error);
}

// Like entries given one value prove as one; one among them whose bytes are not its value, or whose
// element differs from the others', is refused all the same.
TEST(CheckEditedText, LikeEntriesGivenOneValueProveAsOneAndEachIsStillChecked) {
  std::string entries;
  for (int i = 0; i < 6; ++i) entries += "<add key=\"host\" value=\"old\"/>\n";
  entries += "<add key=\"host\" value=\"old\" extra=\"1\"/>\n";
  const std::string original = wrap("", entries);
  LibxmlDocument before;
  before.parse(original, kFile);
  std::vector<XmlDocument::Node> hosts;
  for (auto node = before.first_child(before.find_element("remotingSettings")); node; node = before.next_sibling(node)) {
    if (before.kind(node) == XmlDocument::Kind::Element) hosts.push_back(node);
  }
  ASSERT_EQ(hosts.size(), 7u);
  const std::string value = "new";
  const std::string other = "other";
  const auto written = std::make_shared<const std::string>("new");
  // Edits the first count entries with the same bytes and expects odd_value of the entry at
  // odd_one, the common value of the others. An index past the end, such as 99, means that no
  // entry is odd.
  auto prove = [&](std::size_t count, std::size_t odd_one, std::string_view odd_value) {
    EditedValues values;
    std::vector<Replacement> replacements;
    for (std::size_t i = 0; i < count; ++i) {
      values[before.element_number(hosts[i])] = {hosts[i], i == odd_one ? odd_value : std::string_view(value)};
      // The entries are alike, so a search from the start of the text would find the first one
      // each time. Stepping back from the end of this element's start tag to its '<' keeps the
      // search inside its own tag. The end can be dereferenced because the text has no DOCTYPE.
      const std::size_t at = original.find("value=\"old\"", original.rfind('<', *before.start_tag_end(hosts[i]) - 1));
      replacements.push_back({at + 7, at + 10, written});
    }
    return replacements_prove(before, original, replacements, values, make_document, kFile);
  };
  EXPECT_TRUE(prove(6, 99, value));
  EXPECT_FALSE(prove(6, 4, other));  // the bytes say "new", the value "other"
  EXPECT_TRUE(prove(7, 99, value));  // the last has another attribute, and is proved on its own
}

// The text is full of things that look like tags or tag ends: tags inside a processing
// instruction, a comment and a CDATA section, a '>' in an attribute value and a line break within
// a tag. Parser and scanner must agree on the four real elements.
TEST(LibxmlDocument, StartTagEndsAreWhereTheTextsStartTagsEnd) {
  const std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<?pi <not-a-tag>?>\n<!-- <fake a='1'> -->\n"
      "<r xmlns:p=\"urn:p\"><a x=\"1>2\"  >t<![CDATA[<b/>]]></a><p:b y='&lt;'/>\n<c\n z=\"&#10;\"/></r>\n";
  LibxmlDocument doc;
  doc.parse(text, kFile);
  std::vector<std::size_t> from_parser;
  collect_tag_ends(doc, doc.root(), from_parser);
  std::vector<std::size_t> from_scanner;
  TagScanner scanner(text, "value", kFile);
  // An end that the parser does not know is collected as 0, which cannot equal the end of a tag
  // the scanner found, so it would show up as a mismatch.
  for (StartTag tag; scanner.next(tag);) from_scanner.push_back(tag.end);
  EXPECT_EQ(from_parser, from_scanner);

  LibxmlDocument with_dtd;
  with_dtd.parse("<!DOCTYPE r [<!ENTITY e \"x\">]><r a=\"&e;\"/>", kFile);
  // With a DOCTYPE the document gives no tag end, though the attribute still reads with its entity
  // expanded. Callers have to allow for the empty result.
  EXPECT_FALSE(with_dtd.start_tag_end(with_dtd.find_element("r")).has_value());
  EXPECT_EQ(with_dtd.attribute(with_dtd.find_element("r"), "a"), "x");
}

}  // namespace
}  // namespace quelvar
