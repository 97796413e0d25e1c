// GetUnInstallString and the reading routines beneath it, over the in-memory tree and over fakes
// that answer the way a live registry sometimes does.
#include <gtest/gtest.h>

#include <limits>
#include <new>

#include <quelvar/web_config.h>
#include "platform/registry_files/registry_tree.h"
#include "registry_fixtures.h"
#include "uninstall/uninstall_lookup.h"
#include "uninstall/registry_reading.h"
#include "base/utf.h"

namespace quelvar::test {
namespace {

// One spelling serves as subkey name, inside the stored command and, turned into UTF-8, in the
// expected answer, so all three must agree to the character.
const std::u16string kGuid = u"{8D5A1C2E-0F3B-4C6D-9E7A-1B2C3D4E5F60}";

// State for one lookup test. The notice and the tree outlive each run(), so a test can look
// afterwards at what was shown and whether any key stayed open.
struct Lookup {
  std::shared_ptr<RecordingNotice> notice = std::make_shared<RecordingNotice>();
  std::shared_ptr<RegistryTree> tree = std::make_shared<RegistryTree>();

  // Builds a new platform and configuration for each call and drops the configuration on return,
  // so a count of open keys taken afterwards covers the whole lookup. A null registry means the
  // fixture's own tree; a test passes a FakeRegistry to stand between.
  std::string run(const std::string& name, std::shared_ptr<Registry> registry = nullptr) {
    Platform platform = test_platform(notice);
    platform.registry = lent(registry ? registry : tree);
    WebConfig config = make_web_config(std::move(platform));
    return config.GetUnInstallString(name);
  }
};

// The fixture holds UTF-16 text as a registry does, while name and expected are the UTF-8 bytes a
// caller passes and receives. An empty expected covers both no match and a match that has no
// command.
struct LookupCase {
  const char* what;
  Fixture fixture;
  std::string name;
  std::string expected;
};

// The table is shared by the lookup test and the explanation test, so a new row is checked against
// both. Rows assume that each is loaded into a tree of its own: several reuse the subkey names a
// and b.
std::vector<LookupCase> lookup_cases() {
  const std::string guid = to_utf8(kGuid);
  return {
      {"the braced product code follows the rewritten switch directly",
       {product(kGuid, {sz(u"DisplayName", u"RFID Server"), expand_sz(u"UninstallString", u"MsiExec.exe /I" + kGuid)})},
       "RFID Server", "MsiExec.exe /q /x" + guid},
      {"a lower-case /i or an /X is left alone",
       {product(u"a", {sz(u"DisplayName", u"Lower"), sz(u"UninstallString", u"MsiExec.exe /i{X} /X{Y}")})},
       "Lower", "MsiExec.exe /i{X} /X{Y}"},
      {"every /I is replaced, left to right, without overlap",
       {product(u"a", {sz(u"DisplayName", u"Twice"), sz(u"UninstallString", u"setup /I /II x/I")})},
       "Twice", "setup /q /x /q /xI x/q /x"},
      {"the first subkey in enumeration order wins, not the first written",
       {product(u"beta", {sz(u"DisplayName", u"Same"), sz(u"UninstallString", u"second /I")}),
        product(u"Alpha", {sz(u"DisplayName", u"Same"), sz(u"UninstallString", u"first /I")})},
       "Same", "first /q /x"},
      {"another case does not match",
       {product(u"a", {sz(u"DisplayName", u"Widget"), sz(u"UninstallString", u"u.exe")})}, "widget", ""},
      {"trailing spaces do not match",
       {product(u"a", {sz(u"DisplayName", u"Widget "), sz(u"UninstallString", u"u.exe")})}, "Widget", ""},
      {"a match without UninstallString gives the empty string",
       {product(u"a", {sz(u"DisplayName", u"Bare"), sz(u"DisplayVersion", u"1.0")})}, "Bare", ""},
      {"a root without subkeys gives the empty string", {{kUninstallPath, {}}}, "Anything", ""},
      {"a missing root gives the empty string", {{u"SOFTWARE\\Microsoft", {}}}, "Anything", ""},
      {"an empty name matches nothing, not even a nameless entry",
       {product(u"a", {sz(u"UninstallString", u"remove-unrelated.exe /I")}),
        product(u"b", {sz(u"DisplayName", u""), sz(u"UninstallString", u"remove-other.exe")})},
       "", ""},
      {"a nameless entry is passed over for the named one after it",
       {product(u"a", {sz(u"UninstallString", u"wrong.exe")}),
        product(u"b", {sz(u"DisplayName", u"Named"), sz(u"UninstallString", u"right.exe")})},
       "Named", "right.exe"},
      {"a display name of 300 characters is read whole and matches",
       {product(u"a", {sz(u"DisplayName", std::u16string(300, u'N')), sz(u"UninstallString", u"long-name.exe")})},
       std::string(300, 'N'), "long-name.exe"},
      {"a value of 259 characters and its NUL is read whole",
       {product(u"a", {sz(u"DisplayName", u"Edge"), sz(u"UninstallString", std::u16string(259, u'c'))})},
       "Edge", std::string(259, 'c')},
      {"an UninstallString of 5000 characters is returned whole",
       {product(u"a", {sz(u"DisplayName", u"Big"), sz(u"UninstallString", std::u16string(4997, u'y') + u" /I")})},
       "Big", std::string(4997, 'y') + " /q /x"},
      {"text after a NUL in the data is dropped",
       {product(u"a", {raw(u"DisplayName", kRegSz, utf16_bytes(std::u16string(u"abc\0def\0", 8))),
                       sz(u"UninstallString", u"abc.exe")})},
       "abc", "abc.exe"},
      {"names that one ANSI code page would read alike stay apart",
       {product(u"a", {sz(u"DisplayName", u"\u03a9mega"), sz(u"UninstallString", u"omega-greek.exe")}),
        product(u"b", {sz(u"DisplayName", u"Omega"), sz(u"UninstallString", u"omega-latin.exe")}),
        product(u"c", {sz(u"DisplayName", u"Tool \u2603"), sz(u"UninstallString", u"snowman.exe")}),
        product(u"d", {sz(u"DisplayName", u"Tool ?"), sz(u"UninstallString", u"question.exe")})},
       "Omega", "omega-latin.exe"},
      {"a product with a Cyrillic name is found",
       {product(u"\u043f\u0440\u043e", {sz(u"DisplayName", u"\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430"),
                                         sz(u"UninstallString", u"cyr.exe /I")})},
       "\xd0\x9f\xd1\x80\xd0\xbe\xd0\xb3\xd1\x80\xd0\xb0\xd0\xbc\xd0\xbc\xd0\xb0", "cyr.exe /q /x"},
      {"a name the asked one begins is not a match, nor one that begins it",
       {product(u"a", {sz(u"DisplayName", u"Suite Pro"), sz(u"UninstallString", u"pro.exe")}),
        product(u"b", {sz(u"DisplayName", u"Sui"), sz(u"UninstallString", u"sui.exe")})},
       "Suite", ""},
      {"a lone surrogate in the name matches its three-byte form",
       {product(u"a", {sz(u"DisplayName", std::u16string(u"x") + char16_t(0xD800) + u"y"), sz(u"UninstallString", u"lone.exe")})},
       "x\xED\xA0\x80y", "lone.exe"},
      {"a character past U+FFFF matches its four bytes, not the two halves' three each",
       {product(u"a", {sz(u"DisplayName", u"\U0001F600 pair"), sz(u"UninstallString", u"pair.exe")})},
       "\xED\xA0\xBD\xED\xB8\x80 pair", ""},
      {"a character past U+FFFF is found by its four bytes",
       {product(u"a", {sz(u"DisplayName", u"\U0001F600 pair"), sz(u"UninstallString", u"pair.exe")})},
       "\xF0\x9F\x98\x80 pair", "pair.exe"},
      {"a name asked with a NUL inside matches no text, which ends at its NUL",
       {product(u"a", {raw(u"DisplayName", kRegSz, utf16_bytes(std::u16string(u"ab\0cd\0", 6))),
                       sz(u"UninstallString", u"nul.exe")})},
       std::string("ab\0cd", 5), ""},
      {"a DWORD whose bytes spell the name in UTF-16 is no name",
       {product(u"a", {raw(u"DisplayName", kRegDword, utf16_bytes(u"ab")), sz(u"UninstallString", u"dword.exe")}),
        product(u"b", {raw(u"DisplayName", kRegBinary, utf16_bytes(u"ab")), sz(u"UninstallString", u"binary.exe")})},
       "ab", ""},
      {"invalid UTF-8 asked matches nothing",
       {product(u"a", {sz(u"DisplayName", u"caf\u00e9"), sz(u"UninstallString", u"cafe.exe")})}, "caf\xe9", ""},
      {"the 32-bit entries are not part of the 64-bit view",
       {{kUninstallPath32 + u"\\a", {sz(u"DisplayName", u"Old"), sz(u"UninstallString", u"old.exe")}}}, "Old", ""},
  };
}

TEST(GetUnInstallString, FollowsTheLookupRules) {
  for (const auto& c : lookup_cases()) {
    SCOPED_TRACE(c.what);
    // A new fixture for each row keeps products and notices of one row out of the next.
    Lookup lookup;
    fill_tree(c.fixture, *lookup.tree);
    EXPECT_EQ(lookup.run(c.name), c.expected);
    // An empty answer alone cannot tell "not found" from "failed"; the lack of a notice shows that
    // these rows ended normally.
    EXPECT_TRUE(lookup.notice->descriptions.empty());
    EXPECT_EQ(lookup.tree->open_keys(), 0u);
  }
}

// run() would put its own tree in place of a null registry, so the configuration is made here
// directly from the test platform.
TEST(GetUnInstallString, WithoutARegistryFindsNothingSilently) {
  Lookup lookup;
  WebConfig config = make_web_config(test_platform(lookup.notice));
  EXPECT_EQ(config.GetUnInstallString("Anything"), "");
  EXPECT_TRUE(lookup.notice->descriptions.empty());
}

// Both views hold a product named "Old" with different commands, so the answer shows which one was
// read: the 64-bit view would give "new.exe".
TEST(GetUnInstallString, ReadsThe32BitViewWhenTheTreeIsSetToIt) {
  Lookup lookup;
  fill_tree({{kUninstallPath32 + u"\\a", {sz(u"DisplayName", u"Old"), sz(u"UninstallString", u"old.exe /I")}},
             product(u"b", {sz(u"DisplayName", u"Old"), sz(u"UninstallString", u"new.exe")})},
            *lookup.tree);
  lookup.tree->set_view(RegistryView::Bits32);
  EXPECT_EQ(lookup.run("Old"), "old.exe /q /x");
}

// Passes every call to a real tree, except where a test makes it answer otherwise.
class FakeRegistry : public Registry {
 public:
  // Shares the tree with the test, so keys opened through the fake are counted by the tree's own
  // open_keys().
  explicit FakeRegistry(std::shared_ptr<RegistryTree> tree) : tree_(std::move(tree)) {}
  long open_key(RegKey p, const std::u16string& s, std::uint32_t a, RegKey* r) override { return tree_->open_key(p, s, a, r); }
  // A set info_rc returns before the outputs are written, so a caller gets no figures with the
  // failure. Otherwise the tree answers first and count or longest then replaces its figure; the
  // tree itself stays as it was, which is how a stale or absurd report is made.
  long query_info_key(RegKey k, std::uint32_t* n, std::uint32_t* m) override {
    if (info_rc) return info_rc;
    const long rc = tree_->query_info_key(k, n, m);
    if (count) *n = *count;
    if (longest) *m = *longest;
    return rc;
  }
  // enum_rc is indexed by subkey: a zero, or an index past its end, passes the call to the tree.
  // Codes {5} therefore fail only subkey 0, and the next one is enumerated as usual.
  long enum_key(RegKey k, std::uint32_t i, char16_t* name, std::uint32_t* len) override {
    if (i < enum_rc.size() && enum_rc[i]) {
      if (enum_rc[i] == kRegMoreData) {  // what Windows may leave: the name, cut to the buffer
        // Room for the longest key name the registry allows, 255 characters, and its NUL, so the
        // full name is fetched before it is cut to the caller's buffer.
        char16_t full[300];
        std::uint32_t full_len = 300;
        tree_->enum_key(k, i, full, &full_len);
        // Copies the name with its NUL if there is room, else only what fits. "Alpha" needs 6
        // units: a buffer of 6 or more gets it whole, while a buffer of 4 gets "Alph" with no NUL.
        // The length at len is left as the caller set it.
        std::copy(full, full + std::min(full_len + 1, *len), name);
      }
      return enum_rc[i];
    }
    return tree_->enum_key(k, i, name, len);
  }
  // A call without a data buffer passes to the tree, so a size query gets the true size. Only a
  // call that brings a buffer of at most 260 bytes can be told that the value grew.
  long query_value(RegKey k, const std::u16string& v, std::uint32_t* t, std::uint8_t* d, std::uint32_t* s) override {
    if (throw_on_value) throw std::bad_alloc();
    if (grow_once && d && *s <= 260) {  // the value grew after the size was asked for
      // Cleared before answering, so the repeated call reaches the tree and can succeed.
      grow_once = false;
      *s = 600;
      return kRegMoreData;
    }
    return tree_->query_value(k, v, t, d, s);
  }
  long close_key(RegKey k) override { return tree_->close_key(k); }

  // Zero lets the information query through to the tree.
  long info_rc = 0;
  // Left empty, they keep the tree's figures; being optional, they can also stand for a reported
  // zero.
  std::optional<std::uint32_t> count, longest;
  std::vector<long> enum_rc;
  bool throw_on_value = false;
  bool grow_once = false;

 private:
  std::shared_ptr<RegistryTree> tree_;
};

// Both products carry the same display name, so the command returned tells which subkey was used:
// "first" for Alpha, which is enumerated before Beta, "second" when Alpha was passed over.
Fixture two_products() {
  return {product(u"Alpha", {sz(u"DisplayName", u"Target"), sz(u"UninstallString", u"first /I")}),
          product(u"Beta", {sz(u"DisplayName", u"Target"), sz(u"UninstallString", u"second /I")})};
}

// The code forced on subkey 0 decides the outcome. "More data" with a large enough buffer still
// leaves a usable name, so Alpha matches; another code skips Alpha and Beta answers. With the
// longest length reported as 3, neither "Alpha" nor "Beta" fits, and a cut name opens no key.
TEST(GetUnInstallString, EnumerationCodesDecideWhichSubkeysAreLookedAt) {
  struct Case {
    const char* what;
    std::vector<long> codes;
    std::optional<std::uint32_t> longest;
    std::string expected;
  } cases[] = {
      {"a subkey whose enumeration says 'more data' is still examined", {kRegMoreData}, std::nullopt, "first /q /x"},
      {"a subkey with any other failure is skipped", {5}, std::nullopt, "second /q /x"},
      {"names cut short by a stale longest length lead to no key, so nothing matches", {kRegMoreData}, 3u, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lookup lookup;
    fill_tree(two_products(), *lookup.tree);
    auto fake = std::make_shared<FakeRegistry>(lookup.tree);
    fake->enum_rc = c.codes;
    fake->longest = c.longest;
    EXPECT_EQ(lookup.run("Target", fake), c.expected);
    EXPECT_TRUE(lookup.notice->descriptions.empty());
    EXPECT_EQ(lookup.tree->open_keys(), 0u);
  }
}

// A failed information query counts as nothing found, unlike a successful one with impossible
// figures, which shows a notice in the test below.
TEST(GetUnInstallString, AFailingInformationQueryFindsNothingSilently) {
  Lookup lookup;
  fill_tree(two_products(), *lookup.tree);
  auto fake = std::make_shared<FakeRegistry>(lookup.tree);
  fake->info_rc = 5;
  EXPECT_EQ(lookup.run("Target", fake), "");
  EXPECT_TRUE(lookup.notice->descriptions.empty());
  EXPECT_EQ(lookup.tree->open_keys(), 0u);
}

// The figures sit just past a limit: 0x80000001 is 2147483649, above the signed 32-bit maximum of
// 2147483647, and 0xFFFFFFFF plus one for the NUL wraps to 0 in 32 bits. The bad_alloc comes while
// keys are open, so the last check shows that they are closed on the way out of an exception too.
TEST(GetUnInstallString, FailuresShowOneNoticeReturnEmptyAndCloseEveryKey) {
  struct Case {
    const char* what;
    std::function<void(FakeRegistry&)> arrange;
    const char* in_description;
  } cases[] = {
      {"a subkey count beyond a signed counter", [](FakeRegistry& f) { f.count = 0x80000001u; }, "overflow"},
      {"a longest name one past the largest length", [](FakeRegistry& f) { f.longest = 0xFFFFFFFFu; }, "overflow"},
      {"running out of memory while reading a value", [](FakeRegistry& f) { f.throw_on_value = true; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lookup lookup;
    fill_tree(two_products(), *lookup.tree);
    auto fake = std::make_shared<FakeRegistry>(lookup.tree);
    c.arrange(*fake);
    EXPECT_EQ(lookup.run("Target", fake), "");
    // Asserted, since the next check reads element 0.
    ASSERT_EQ(lookup.notice->descriptions.size(), 1u);
    EXPECT_NE(lookup.notice->descriptions[0].find(c.in_description), std::string::npos)
        << lookup.notice->descriptions[0];
    EXPECT_EQ(lookup.tree->open_keys(), 0u);
  }
}

// The 290 characters take 580 bytes, 582 with a NUL. The fake refuses a small buffer once and
// names 600 bytes, enough for the whole value, so a reader that tries again with that size gets
// all of it.
TEST(ReadingRoutines, AValueThatGrowsBetweenCallsIsStillReadWhole) {
  auto tree = std::make_shared<RegistryTree>();
  fill_tree({product(u"a", {sz(u"DisplayName", std::u16string(290, u'g'))})}, *tree);
  FakeRegistry fake(tree);
  fake.grow_once = true;
  // Declared after the fake and so destroyed before it: the key must not outlive the registry it
  // was opened through.
  const RegistryKey key = OpenRegistryKey(&fake, kHkeyLocalMachine, to_utf8(kUninstallPath) + "\\a");
  ASSERT_TRUE(key);
  EXPECT_EQ(ReadStringValue(key, "DisplayName"), std::string(290, 'g'));
}

TEST(ReadingRoutines, ReadUninstallEntryFillsTheRecord) {
  auto tree = std::make_shared<RegistryTree>();
  fill_tree({product(u"P", {sz(u"DisplayName", u"Prod"), sz(u"DisplayVersion", u"2.1")}),
             product(u"Q", {sz(u"DisplayName", u"Q"), expand_sz(u"UninstallString", u"q.exe"), dword(u"N", 0x41)})},
            *tree);
  const std::string root = to_utf8(kUninstallPath);

  const UninstallEntry p = ReadUninstallEntry(tree.get(), root, "P");
  EXPECT_EQ(p.KeyName, "P");
  EXPECT_EQ(p.DisplayName, "Prod");
  EXPECT_EQ(p.DisplayVersion, "2.1");
  // The flag tells a missing UninstallString from one that is present but empty; the text is ""
  // either way.
  EXPECT_FALSE(p.HasUninstallString);
  EXPECT_EQ(p.UninstallString, "");

  // Asked as "q" while the key was written as "Q": key names are found without regard to case,
  // unlike display names.
  const UninstallEntry q = ReadUninstallEntry(tree.get(), root, "q");
  EXPECT_TRUE(q.HasUninstallString);
  EXPECT_EQ(q.UninstallString, "q.exe");

  // A subkey that cannot be opened gives a blank record, not an error; the empty KeyName is how a
  // caller can tell.
  const UninstallEntry none = ReadUninstallEntry(tree.get(), root, "Missing");
  EXPECT_EQ(none.KeyName, "");
  EXPECT_FALSE(none.HasUninstallString);

  // Only text is text: a DWORD 0x41 is not the UTF-16 text "A".
  const RegistryKey key = OpenRegistryKey(tree.get(), kHkeyLocalMachine, root + "\\Q");
  EXPECT_EQ(ReadStringValue(key, "N"), "");
  EXPECT_EQ(ReadStringValue(key, "NoSuchValue"), "");
  // An empty key is accepted and reads as no text, so callers need not test the key first.
  EXPECT_EQ(ReadStringValue(RegistryKey(), "DisplayName"), "");
  // The length 7 keeps the NUL and "def" in the argument; without it the string would already end
  // at "abc" and nothing would be trimmed.
  EXPECT_EQ(TrimAtNull(std::string("abc\0def", 7)), "abc");
  EXPECT_EQ(TrimAtNull("whole"), "whole");
}

// The explanation reads the same walk: over every lookup case its match and command are the lookup's.
TEST(LookupExplanation, AgreesWithGetUnInstallStringOverTheLookupCases) {
  for (const auto& c : lookup_cases()) {
    SCOPED_TRACE(c.what);
    Lookup lookup;
    fill_tree(c.fixture, *lookup.tree);
    const std::string command = lookup.run(c.name);
    const auto found = find_uninstall_entry(lookup.tree.get(), c.name);
    const LookupExplanation why = explain_uninstall_lookup(lookup.tree.get(), c.name);
    // Asserted, since the block below dereferences both matches once found is set.
    ASSERT_EQ(why.match.has_value(), found.has_value());
    EXPECT_EQ(why.match ? why.command : "", command);
    if (found) {
      // Comparing the index as well as the key name makes sure that both walks count subkeys alike
      // and stop at the same one when several share a display name.
      EXPECT_EQ(why.match->index, found->index);
      EXPECT_EQ(why.match->entry.KeyName, found->entry.KeyName);
    }
  }
}

// A and C have exactly the asked name, B differs by case and a trailing space, and D is unrelated,
// so each list in the explanation has something to take in and something to leave out.
TEST(LookupExplanation, ReportsTheMatchItsTwinsAndNearMisses) {
  RegistryTree tree;
  fill_tree({product(u"A", {sz(u"DisplayName", u"Tool"), sz(u"UninstallString", u"a /I{X}")}),
             product(u"B", {sz(u"DisplayName", u"tool ")}),
             product(u"C", {sz(u"DisplayName", u"Tool"), sz(u"UninstallString", u"c")}),
             product(u"D", {sz(u"DisplayName", u"Other")})},
            tree);
  const LookupExplanation found = explain_uninstall_lookup(&tree, "Tool");
  EXPECT_TRUE(found.root_opened);
  // Counts every subkey under the root, D included, not just those that resemble the name.
  EXPECT_EQ(found.sub_keys, 4u);
  ASSERT_TRUE(found.match);
  EXPECT_EQ(found.match->entry.KeyName, "A");
  EXPECT_EQ(found.command, "a /q /x{X}");
  EXPECT_EQ(found.replacements, 1u);
  // The match itself is not listed among its twins: of A and C only C remains, and B is no twin
  // because its name is not exactly equal.
  ASSERT_EQ(found.same_name.size(), 1u);
  EXPECT_EQ(found.same_name[0].entry.KeyName, "C");

  // With case and outer spaces ignored, " TOOL" equals the names of A, B and C but not "Other",
  // which gives three near misses. They come in enumeration order, so B is at index 1.
  const LookupExplanation missed = explain_uninstall_lookup(&tree, " TOOL");
  EXPECT_FALSE(missed.match);
  ASSERT_EQ(missed.near_misses.size(), 3u);
  EXPECT_EQ(missed.near_misses[1].entry.KeyName, "B");
  EXPECT_EQ(tree.open_keys(), 0u);
}

}  // namespace
}  // namespace quelvar::test
