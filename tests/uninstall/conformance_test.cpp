// The five registry calls behave the same over every source: one fixture, written out in each form,
// read back through each reader, observed only through the calls; subkeys in the order a program
// sees for that kind of source.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sources.h"
#include "base/utf.h"
#include "uninstall/registry_case.h"
#include "uninstall/registry_reading.h"
#include "uninstall/uninstall_lookup.h"

namespace quelvar::test {
namespace {

// At 38 characters this is the longest subkey name in the fixture, which the check on the longest
// name relies on.
const std::u16string kGuid = u"{8D5A1C2E-0F3B-4C6D-9E7A-1B2C3D4E5F60}";
// With its NUL this takes 602 bytes as UTF-16, so a buffer for any DisplayName here must be at
// least that large.
const std::u16string kLong(300, u'L');

// Builds the shared contents that the parameterized tests compare against. Pass false for a source
// that cannot hold text beyond windows-1252; the two Greek and Cyrillic products are then left
// out.
Fixture conformance_fixture(bool unicode) {
  // The first entry is the uninstall key itself and Legacy32 lies under the 32-bit path, so the
  // 64-bit view lists two fewer subkeys than there are entries. The explicit lengths 8, 3 and 5
  // keep the embedded NULs, at which a plain literal would end. A product added here must also go
  // into the expected order in the enumeration test.
  Fixture f = {
      {kUninstallPath, {}},
      product(u"Alpha", {sz(u"", u"default value"), sz(u"DisplayName", u"Caf\u00e9 \"quoted\" back\\slash"),
                         sz(u"UninstallString", u"\"C:\\Program Files\\Alpha\\unins000.exe\" /SILENT")}),
      product(u"zeta", {sz(u"DisplayName", u"Zeta App")}),
      product(u"_under", {sz(u"DisplayName", kLong)}),
      product(kGuid, {sz(u"DisplayName", u"Widget Suite 2.1"), dword(u"EstimatedSize", 0x1000),
                      expand_sz(u"UninstallString", u"MsiExec.exe /I" + kGuid)}),
      product(u"\u00e1bc", {sz(u"DisplayName", u"accented name")}),
      product(u"[br]", {sz(u"DisplayName", u"Product [br]")}),
      product(u"Embedded", {raw(u"DisplayName", kRegSz, utf16_bytes(std::u16string(u"abc\0def\0", 8))),
                            raw(u"Blob", kRegBinary, std::string("\x01\x00\xff", 3)),
                            raw(u"List", kRegMultiSz, utf16_bytes(std::u16string(u"a\0b\0\0", 5))),
                            expand_sz(u"UninstallString", std::u16string(600, u'x') + u" /I")}),
      {kUninstallPath32 + u"\\Legacy32", {sz(u"DisplayName", u"Legacy 32-bit Tool")}},
  };
  if (unicode) {
    f.push_back(product(u"\u03a9mega", {sz(u"DisplayName", u"\u03a9mega Studio \u2603 \U0001D11E")}));
    f.push_back(product(u"\u041f\u0440\u043e", {sz(u"DisplayName", u"\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430")}));
  }
  return f;
}

// Closes its key at the end of the scope, also when an ASSERT returns early, so the counts of open
// keys stay right. It holds a reference and must go before the tree does. Do not copy one that
// holds a key, or the key would be closed twice.
struct Opened {
  RegistryTree& tree;
  RegKey key = 0;
  ~Opened() {
    // Zero means that nothing was opened.
    if (key) tree.close_key(key);
  }
};

std::vector<std::u16string> enumerate(RegistryTree& tree, RegKey key) {
  std::vector<std::u16string> names;
  for (std::uint32_t i = 0;; ++i) {
    char16_t buf[300];
    // The length is both input and output: it goes in as the room in the buffer and comes back as
    // the name's length without its NUL. It must therefore be set again for each index.
    std::uint32_t len = 300;
    const long rc = tree.enum_key(key, i, buf, &len);
    if (rc == kRegNoMoreItems) break;
    EXPECT_EQ(rc, kRegSuccess);
    names.emplace_back(buf, len);
  }
  return names;
}

// Everything the lookup can observe below the uninstall root, as text.
std::string transcript(RegistryTree& tree) {
  std::string out;
  Opened root{tree};
  // Return codes go into the text along with the data, so two trees that fail differently also
  // compare as different.
  out += "open=" + std::to_string(tree.open_key(kHkeyLocalMachine, kUninstallPath, kKeyRead, &root.key));
  std::uint32_t count = 0, longest = 0;
  out += " info=" + std::to_string(tree.query_info_key(root.key, &count, &longest));
  out += " count=" + std::to_string(count) + " longest=" + std::to_string(longest) + "\n";
  for (const auto& name : enumerate(tree, root.key)) {
    Opened sub{tree};
    out += "[" + to_utf8(name) + "] open=" + std::to_string(tree.open_key(root.key, name, kKeyRead, &sub.key));
    for (const char16_t* v : {u"", u"DisplayName", u"UninstallString", u"EstimatedSize", u"Blob", u"List"}) {
      std::uint32_t type = 0, size = 0;
      // The first call passes no buffer and only learns the size. A value that does not exist
      // leaves no trace in the text.
      if (tree.query_value(sub.key, v, &type, nullptr, &size) == kRegFileNotFound) continue;
      std::string data(size, '\0');
      std::uint32_t got = size;
      const long rc = tree.query_value(sub.key, v, &type, reinterpret_cast<std::uint8_t*>(data.data()), &got);
      out += " " + to_utf8(v) + "(" + std::to_string(rc) + ",t" + std::to_string(type) + ",";
      // Writes each byte as two hex digits, so 0xe9 becomes "e9" and NULs stay visible. The
      // unsigned type matters: a negative char would index before the digits.
      for (unsigned char c : data) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
      out += ")";
    }
    out += "\n";
  }
  return out;
}

class Conformance : public ::testing::TestWithParam<SourceCase> {
 protected:
  // The fixture must be filled before load_from writes it out for the source under test.
  void SetUp() override {
    fixture_ = conformance_fixture(GetParam().unicode);
    tree_ = load_from(GetParam().source, fixture_, dir_);
  }
  // Members are destroyed in reverse order, so the tree goes before the folder it was loaded from.
  TempDir dir_;
  Fixture fixture_;
  std::shared_ptr<RegistryTree> tree_;
};

TEST_P(Conformance, ShowsTheSameAsTheTreeBuiltDirectly) {
  // The reference takes the name order of the source, since the transcript lists subkeys in
  // enumeration order and would differ otherwise.
  RegistryTree reference(RegistryView::Bits64, GetParam().order);
  fill_tree(fixture_, reference);
  EXPECT_EQ(transcript(*tree_), transcript(reference));
  // The transcript closes what it opens, so a count above zero means a key was lost on the way.
  EXPECT_EQ(tree_->open_keys(), 0u);
}

TEST_P(Conformance, OpenFindsKeysWhateverTheCaseAndNothingElse) {
  Opened k{*tree_};
  EXPECT_EQ(tree_->open_key(kHkeyLocalMachine, u"software\\MICROSOFT\\windows\\CurrentVersion\\UNINSTALL\\alpha",
                            kKeyRead, &k.key), kRegSuccess);
  EXPECT_NE(k.key, 0u);
  // Both opens into this guard are expected to fail, so it adds nothing to the count at the end.
  Opened missing{*tree_};
  EXPECT_EQ(tree_->open_key(kHkeyLocalMachine, kUninstallPath + u"\\NoSuchProduct", kKeyRead, &missing.key),
            kRegFileNotFound);
  EXPECT_EQ(tree_->open_key(kHkeyLocalMachine, u"SOFTWARE\\No\\Such", kKeyRead, &missing.key), kRegFileNotFound);
  Opened nested{*tree_};
  ASSERT_EQ(tree_->open_key(kHkeyLocalMachine, u"SOFTWARE\\Microsoft", kKeyRead, &nested.key), kRegSuccess);
  Opened below{*tree_};
  // A path of several parts is resolved from an open key here instead of from the root, and the
  // brackets are an ordinary part of the name.
  EXPECT_EQ(tree_->open_key(nested.key, u"Windows\\CurrentVersion\\Uninstall\\[br]", kKeyRead, &below.key), kRegSuccess);
  // The three are k, nested and below.
  EXPECT_EQ(tree_->open_keys(), 3u);
}

TEST_P(Conformance, EnumeratesInTheSourcesOrderWithTheBufferRules) {
  Opened root{*tree_};
  ASSERT_EQ(tree_->open_key(kHkeyLocalMachine, kUninstallPath, kKeyRead, &root.key), kRegSuccess);
  // Windows orders by the upper-cased names, Wine by the lower-cased: [ and _ fall between the two.
  std::vector<std::u16string> expected = {u"Alpha", u"Embedded", u"zeta", u"[br]", u"_under", kGuid, u"\u00e1bc"};
  // In code units [ is 0x5B and _ is 0x5F, after Z (0x5A) but before a (0x61). Upper-cased letters
  // therefore sort ahead of both and lower-cased ones behind them. The brace of the GUID is 0x7B
  // and the accented letter lies above 0x7F, so those two come last either way.
  if (GetParam().order == NameOrder::Downcased)
    expected = {u"[br]", u"_under", u"Alpha", u"Embedded", u"zeta", kGuid, u"\u00e1bc"};
  // Greek and Cyrillic letters have higher code units than the rest in both cases, so they are
  // appended whatever the order.
  if (GetParam().unicode) {
    expected.push_back(u"\u03a9mega");
    expected.push_back(u"\u041f\u0440\u043e");
  }
  EXPECT_EQ(enumerate(*tree_, root.key), expected);

  std::uint32_t count = 0, longest = 0;
  ASSERT_EQ(tree_->query_info_key(root.key, &count, &longest), kRegSuccess);
  EXPECT_EQ(count, expected.size());
  // The longest name is counted in characters without the NUL, here 38.
  EXPECT_EQ(longest, kGuid.size());

  // The name and its NUL must fit; a buffer one short says "more data"; past the end, "no more items".
  char16_t buf[8];
  // The first name is "Alpha" or "[br]", so the room needed is 6 or 5 characters and fits the
  // buffer of 8. Without the extra one there is no place for the NUL, and the call must report
  // more data.
  const auto first = static_cast<std::uint32_t>(expected[0].size());
  std::uint32_t len = first + 1;
  EXPECT_EQ(tree_->enum_key(root.key, 0, buf, &len), kRegSuccess);
  EXPECT_EQ(len, first);
  EXPECT_EQ(std::u16string(buf), expected[0]);
  len = first;
  EXPECT_EQ(tree_->enum_key(root.key, 0, buf, &len), kRegMoreData);
  len = 8;
  // Indexes start at 0, so count itself is the first one past the end.
  EXPECT_EQ(tree_->enum_key(root.key, count, buf, &len), kRegNoMoreItems);
}

TEST_P(Conformance, QueriesValuesWithSizesTypesAndBytes) {
  Opened k{*tree_};
  ASSERT_EQ(tree_->open_key(kHkeyLocalMachine, kUninstallPath + u"\\Alpha", kKeyRead, &k.key), kRegSuccess);
  const std::u16string name = u"Caf\u00e9 \"quoted\" back\\slash";
  // Sizes are in bytes and include the NUL: the name has 24 characters, which gives 2 * 25 = 50.
  const std::uint32_t need = static_cast<std::uint32_t>(2 * (name.size() + 1));
  std::uint32_t type = 0, size = 0;
  EXPECT_EQ(tree_->query_value(k.key, u"displayNAME", &type, nullptr, &size), kRegSuccess);
  EXPECT_EQ(size, need);
  EXPECT_EQ(type, kRegSz);

  std::vector<std::uint8_t> data(need);
  // One byte short, 49 of 50, must fail and still report the full size, so that a caller can
  // allocate it and ask again.
  size = need - 1;
  EXPECT_EQ(tree_->query_value(k.key, u"DisplayName", &type, data.data(), &size), kRegMoreData);
  EXPECT_EQ(size, need);
  size = need;
  ASSERT_EQ(tree_->query_value(k.key, u"DisplayName", &type, data.data(), &size), kRegSuccess);
  EXPECT_EQ(std::string(data.begin(), data.end()), utf16_bytes(name) + std::string(2, '\0'));
  EXPECT_EQ(tree_->query_value(k.key, u"NoSuchValue", &type, data.data(), &size), kRegFileNotFound);
  size = 0;
  // The empty name asks for the key's default value.
  EXPECT_EQ(tree_->query_value(k.key, u"", &type, nullptr, &size), kRegSuccess);
  EXPECT_EQ(size, 2 * (std::u16string(u"default value").size() + 1));

  Opened guid{*tree_};
  ASSERT_EQ(tree_->open_key(kHkeyLocalMachine, kUninstallPath + u"\\" + kGuid,
                            kKeyRead, &guid.key), kRegSuccess);
  std::uint8_t dw[4];
  size = 4;
  ASSERT_EQ(tree_->query_value(guid.key, u"EstimatedSize", &type, dw, &size), kRegSuccess);
  EXPECT_EQ(type, kRegDword);
  // A DWORD is stored with its lowest byte first, so 0x1000 is 00 10 00 00 and the 0x10 is at
  // index 1.
  EXPECT_EQ(dw[1], 0x10);
  size = 0;
  ASSERT_EQ(tree_->query_value(guid.key, u"UninstallString", &type, nullptr, &size), kRegSuccess);
  EXPECT_EQ(type, kRegExpandSz);
}

TEST_P(Conformance, ClosesEveryKeyItOpened) {
  std::vector<RegKey> keys(3);
  // Opening the same key three times must give three handles that are counted and closed
  // separately.
  for (auto& key : keys) ASSERT_EQ(tree_->open_key(kHkeyLocalMachine, kUninstallPath, kKeyRead, &key), kRegSuccess);
  EXPECT_EQ(tree_->open_keys(), 3u);
  for (auto key : keys) EXPECT_EQ(tree_->close_key(key), kRegSuccess);
  EXPECT_EQ(tree_->open_keys(), 0u);
  EXPECT_NE(tree_->close_key(keys[0]), kRegSuccess);  // a closed key is no longer a key
}

// A walk enumerates a subkey and opens it at once, below the open key: that open finds the key its
// name finds from the root, in the name's case or another, in either view.
TEST_P(Conformance, OpensASubkeyJustEnumeratedAsItsNameDoesFromTheRoot) {
  // Returns the result code and the bytes as one string, so two keys compare equal only if both
  // agree. The 1024 bytes hold the longest DisplayName of 602, and after a failure the data is
  // emptied so that only the code counts.
  auto value_of = [](RegistryTree& tree, RegKey key) {
    std::string data(1024, '\0');
    std::uint32_t type = 0, size = static_cast<std::uint32_t>(data.size());
    const long rc = tree.query_value(key, u"DisplayName", &type, reinterpret_cast<std::uint8_t*>(data.data()), &size);
    data.resize(rc == kRegSuccess ? size : 0);
    return std::to_string(rc) + ":" + data;
  };
  for (const RegistryView view : {RegistryView::Bits64, RegistryView::Bits32}) {
    auto tree = load_from(GetParam().source, fixture_, dir_, view);
    Opened root{*tree};
    ASSERT_EQ(tree->open_key(kHkeyLocalMachine, kUninstallPath, kKeyRead, &root.key), kRegSuccess);
    std::size_t seen = 0;
    for (std::uint32_t i = 0;; ++i) {
      // The name is enumerated again for each spelling, so that each open of the subkey directly
      // follows an enumeration of it.
      for (const bool other_case : {false, true}) {
        char16_t buf[300];
        std::uint32_t len = 300;
        // This break leaves only the inner loop; the check after it ends the walk.
        if (tree->enum_key(root.key, i, buf, &len) != kRegSuccess) break;
        std::u16string name(buf, len);
        // Folds one UTF-16 unit at a time with the registry's own rule, so "_under" becomes
        // "_UNDER".
        if (other_case) std::transform(name.begin(), name.end(), name.begin(), [](char16_t u) { return registry_upcase(u); });
        Opened below{*tree}, from_root{*tree};
        ASSERT_EQ(tree->open_key(root.key, name, kKeyRead, &below.key), kRegSuccess) << to_utf8(name);
        ASSERT_EQ(tree->open_key(kHkeyLocalMachine, kUninstallPath + u"\\" + name, kKeyRead, &from_root.key), kRegSuccess);
        EXPECT_EQ(value_of(*tree, below.key), value_of(*tree, from_root.key)) << to_utf8(name);
        // Counts a subkey once, in the pass with its own spelling.
        seen += other_case ? 0 : 1;
      }
      // After a found subkey seen is i + 1. With 7 subkeys, index 7 finds nothing, seen stays 7
      // and the walk stops.
      if (seen <= i) break;
    }
    // The 32-bit view holds only Legacy32. The 64-bit view holds all entries but the uninstall key
    // itself and Legacy32: 9 - 2 = 7, or 11 - 2 = 9 with the Unicode products.
    EXPECT_EQ(seen, view == RegistryView::Bits32 ? 1u : fixture_.size() - 2);
    Opened none{*tree};
    EXPECT_EQ(tree->open_key(root.key, u"NoSuchProduct", kKeyRead, &none.key), kRegFileNotFound);
  }
}

TEST_P(Conformance, The32BitViewSeesWow6432Node) {
  auto tree32 = load_from(GetParam().source, fixture_, dir_, RegistryView::Bits32);
  Opened root{*tree32};
  ASSERT_EQ(tree32->open_key(kHkeyLocalMachine, kUninstallPath, kKeyRead, &root.key), kRegSuccess);
  EXPECT_EQ(enumerate(*tree32, root.key), std::vector<std::u16string>{u"Legacy32"});
  Opened software{*tree32};
  // The view must also apply to a key opened halfway: from Software, the rest of the path still
  // has to reach the 32-bit product.
  ASSERT_EQ(tree32->open_key(kHkeyLocalMachine, u"Software", kKeyRead, &software.key), kRegSuccess);
  Opened below{*tree32};
  EXPECT_EQ(tree32->open_key(software.key, u"Microsoft\\Windows\\CurrentVersion\\Uninstall\\Legacy32", kKeyRead,
                             &below.key), kRegSuccess);
}

// Uninstall holds thousands of subkeys, many with long common prefixes: every one is found, in any case,
// and a near name is not.
TEST_P(Conformance, FindsEachOfManySubkeysWhateverTheCase) {
  Fixture many = {{kUninstallPath, {}}};
  std::vector<std::u16string> names;
  for (int i = 0; i < 300; ++i) {
    std::u16string digits = u"000";
    // Writes i as three digits from the last to the first, so 123 gives 3, 2, 1 from the right and
    // 7 becomes "007".
    for (int k = 2, v = i; k >= 0; --k, v /= 10) digits[k] = static_cast<char16_t>(u'0' + v % 10);
    // The names share their first 34 characters and differ in the three digits, with the ending
    // set by odd or even.
    names.push_back(u"{8D495B68-7B3D-4E58-9C61-000000000" + digits + (i % 2 ? u"}" : u"-Caf\u00e9}"));
    many.push_back(product(names.back(), {sz(u"DisplayName", u"Product " + digits)}));
  }
  TempDir dir;
  auto tree = load_from(GetParam().source, many, dir);
  for (const auto& name : names) {
    std::u16string other_case = name;
    // ASCII letters go down and the accented letter goes up, so folding has to work for both kinds
    // of letter.
    for (auto& u : other_case) u = (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u + 32) : u;
    std::replace(other_case.begin(), other_case.end(), u'\u00e9', u'\u00c9');
    Opened k{*tree};
    EXPECT_EQ(tree->open_key(kHkeyLocalMachine, kUninstallPath + u"\\" + other_case, kKeyRead, &k.key), kRegSuccess)
        << to_utf8(name);
  }
  Opened near{*tree};
  // The same name without its opening brace; a search that accepted a partial match would find it.
  EXPECT_EQ(tree->open_key(kHkeyLocalMachine, kUninstallPath + u"\\" + names[7].substr(1), kKeyRead, &near.key),
            kRegFileNotFound);
}

// The registry's cases, one table over every source: names it holds apart or as one, the order that
// decides between twins, the views, and which types are text.
struct RegistryCase {
  const char* what;
  Fixture fixture;
  std::string name;
  std::string windows_order;  // the command found where Windows' order holds
  std::string wine_order;     // where Wine's does; empty: the same
  std::string hive_order;     // in a hive, read as stored (hivex stores by its own order); empty: Windows'
  bool unicode = false;       // needs text beyond windows-1252
  RegistryView view = RegistryView::Bits64;
};

// An empty expected command stands for two outcomes: no entry matched, or the matching entry has
// no UninstallString stored as text.
std::vector<RegistryCase> registry_cases() {
  // Makes a product with just a name and a command. Cases with other value types build theirs by
  // hand.
  auto named = [](const std::u16string& key, const std::u16string& display, const std::u16string& command) {
    return product(key, {sz(u"DisplayName", display), sz(u"UninstallString", command)});
  };
  // Where two keys share a DisplayName, the one enumerated first gives the command. For QAB and
  // QA_B the third characters decide: B (0x42) sorts before _ (0x5F), but b (0x62) after it.
  // U+2170 folds to U+2160, ahead of U+2161, and in lower case it is still ahead of U+2171. The
  // multi-string has 21 units, and only the 12 before the first NUL become the command.
  return {
      {"S and long s are two keys, as Unicode alone would not have them",
       {named(u"q-S", u"Pair-a", u"cmd-a"), named(u"q-\u017f", u"Pair-b", u"cmd-b")}, "Pair-b", "cmd-b", "", "", true},
      {"the micro sign and Greek Mu are two keys",
       {named(u"M\u039c", u"Micro-greek", u"mu"), named(u"M\u00b5", u"Micro-sign", u"micro")}, "Micro-sign", "micro", "",
       "", true},
      {"names the registry folds alike are one key, its later values winning",
       {named(u"QAB", u"One", u"one"), named(u"qab", u"One", u"two")}, "One", "two"},
      {"small roman one folds to its capital, so it comes before capital two in either order",
       {named(u"\u2161", u"Same Name", u"cmd-II"), named(u"\u2170", u"Same Name", u"cmd-i")}, "Same Name", "cmd-i", "",
       "cmd-II", true},
      {"an underscore against a letter: Windows' order puts QAB first, Wine's QA_B",
       {named(u"QA_B", u"QDup", u"a_b /I"), named(u"QAB", u"QDup", u"ab /I")}, "QDup", "ab /q /x", "a_b /q /x"},
      {"the 32-bit view reads WOW6432Node",
       {{kUninstallPath32 + u"\\Old", {sz(u"DisplayName", u"Tool"), sz(u"UninstallString", u"old.exe")}},
        named(u"New", u"Tool", u"new.exe")},
       "Tool", "old.exe", "", "", false, RegistryView::Bits32},
      {"the 64-bit view does not",
       {{kUninstallPath32 + u"\\Old", {sz(u"DisplayName", u"Tool"), sz(u"UninstallString", u"old.exe")}},
        named(u"New", u"Tool", u"new.exe")},
       "Tool", "new.exe"},
      {"an UninstallString stored as a DWORD is no command",
       {product(u"D", {sz(u"DisplayName", u"Dword"), dword(u"UninstallString", 1)})}, "Dword", ""},
      {"nor one stored as binary, whatever its bytes",
       {product(u"B", {sz(u"DisplayName", u"Blob"), raw(u"UninstallString", kRegBinary, utf16_bytes(u"run.exe") + std::string(2, '\0'))})},
       "Blob", ""},
      {"a multi-string UninstallString gives its first string",
       {product(u"M", {sz(u"DisplayName", u"Multi"), raw(u"UninstallString", kRegMultiSz, utf16_bytes(std::u16string(u"first.exe /I\0second\0\0", 21)))})},
       "Multi", "first.exe /q /x"},
      {"an expandable string is text",
       {product(u"E", {sz(u"DisplayName", u"Expand"), expand_sz(u"UninstallString", u"%SystemRoot%\\x.exe")})}, "Expand",
       "%SystemRoot%\\x.exe"},
      {"a DisplayName stored as binary never matches",
       {product(u"N", {raw(u"DisplayName", kRegBinary, utf16_bytes(u"Bin") + std::string(2, '\0')), sz(u"UninstallString", u"bin.exe")})},
       "Bin", ""},
  };
}

TEST_P(Conformance, HoldsTheRegistryCases) {
  for (const auto& c : registry_cases()) {
    // Sources limited to windows-1252 cannot store these names, so the case is passed over there.
    if (c.unicode && !GetParam().unicode) continue;
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto tree = load_from(GetParam().source, c.fixture, dir, c.view);
    const auto found = find_uninstall_entry(tree.get(), c.name);
    // Not found and found without a command both become the empty string, which the table expects
    // in either situation.
    const std::string command =
        found && found->entry.HasUninstallString ? rewrite_uninstall_command(found->entry.UninstallString) : "";
    // Starts from the Windows result and replaces it only where the case gives another one. The
    // hive comes last, so its own result wins over the others.
    std::string expected = c.windows_order;
    if (GetParam().order == NameOrder::Downcased && !c.wine_order.empty()) expected = c.wine_order;
    if (GetParam().source == Source::Hive && !c.hive_order.empty()) expected = c.hive_order;
    EXPECT_EQ(command, expected);
    // The lookup has to close its keys whether or not it found an entry.
    EXPECT_EQ(tree->open_keys(), 0u);
  }
}

// A file loaded for the lookup keeps only the values it reads, found whatever their case; what the
// lookup, the listing and the explanation see is the same as with every value kept.
TEST_P(Conformance, KeepingOnlyTheLookupsValuesShowsTheSameEntries) {
  if (GetParam().source == Source::InMemory) GTEST_SKIP() << "no file to load";
  Fixture fixture = conformance_fixture(GetParam().unicode);
  // The value names are in unusual case and must still be kept. "Display" is only the beginning of
  // a wanted name and must be dropped.
  fixture.push_back(product(u"Cased", {sz(u"displayname", u"Cased"), sz(u"DISPLAYVERSION", u"1.0"),
                                       sz(u"Display", u"short"), sz(u"uninstallSTRING", u"cased.exe /I")}));
  for (const RegistryView view : {RegistryView::Bits64, RegistryView::Bits32}) {
    SCOPED_TRACE(view == RegistryView::Bits64 ? "64-bit view" : "32-bit view");
    TempDir every_dir, lookup_dir;
    const auto every = load_from(GetParam().source, fixture, every_dir, view, KeptValues::Every);
    const auto lookup = load_from(GetParam().source, fixture, lookup_dir, view, KeptValues::Lookup);
    const UninstallListing a = list_uninstall_entries(every.get());
    const UninstallListing b = list_uninstall_entries(lookup.get());
    // The loop indexes both lists by the size of the first, so unequal sizes have to stop the test
    // here.
    ASSERT_EQ(a.entries.size(), b.entries.size());
    // Two empty lists would pass the loop without comparing anything.
    EXPECT_GT(a.entries.size(), 0u);
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
      const UninstallEntry& x = a.entries[i].entry;
      const UninstallEntry& y = b.entries[i].entry;
      SCOPED_TRACE(x.KeyName);
      EXPECT_EQ(a.entries[i].index, b.entries[i].index);
      EXPECT_EQ(x.KeyName, y.KeyName);
      EXPECT_EQ(x.DisplayName, y.DisplayName);
      EXPECT_EQ(x.DisplayVersion, y.DisplayVersion);
      EXPECT_EQ(x.HasUninstallString, y.HasUninstallString);
      EXPECT_EQ(x.UninstallString, y.UninstallString);
    }
    const auto explained = explain_uninstall_lookup(lookup.get(), "cased");
    // "cased" differs from the DisplayName "Cased" only in case, hence one near miss. That product
    // lies outside the 32-bit view, which has none.
    EXPECT_EQ(explained.near_misses.size(), view == RegistryView::Bits64 ? 1u : 0u);
  }
  TempDir dir;
  const auto lookup = load_from(GetParam().source, fixture, dir, RegistryView::Bits64, KeptValues::Lookup);
  // Looks at the nodes themselves, because the calls compared above cannot show that a value was
  // left out.
  const RegistryNode* cased = lookup->find_path(kUninstallPath + u"\\Cased");
  ASSERT_NE(cased, nullptr);
  EXPECT_NE(cased->value(u"DisplayName"), nullptr);
  EXPECT_EQ(cased->value(u"Display"), nullptr);
  const RegistryNode* guid = lookup->find_path(kUninstallPath + u"\\" + kGuid);
  ASSERT_NE(guid, nullptr);
  EXPECT_EQ(guid->value(u"EstimatedSize"), nullptr);
  EXPECT_NE(guid->value(u"UninstallString"), nullptr);
}

TEST(RegistryTree, FindsSubkeysAddedAndNotThoseRemovedAfterASearch) {
  RegistryTree tree;
  RegistryNode& parent = tree.ensure_path(kUninstallPath);
  // Letter and digit come from i % 26 and i / 26, which gives 100 different names: 0 is KeyA0, 27
  // is KeyB1 and 99 is KeyV3.
  for (int i = 0; i < 100; ++i) parent.ensure_child(u"Key" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                                    std::u16string(1, static_cast<char16_t>(u'0' + i / 26)));
  // This search has to come before the changes below, because the test is about whether later
  // searches notice them.
  ASSERT_NE(parent.child(u"keya0"), nullptr);
  parent.ensure_child(u"Late");
  EXPECT_NE(parent.child(u"LATE"), nullptr);
  ASSERT_TRUE(parent.remove_child(u"KeyA0"));
  EXPECT_EQ(parent.child(u"keya0"), nullptr);
  // Removing one child must leave the others findable.
  EXPECT_NE(parent.child(u"keyb0"), nullptr);
}

// Runs each parameterized test once per source. The name becomes part of the test name, so it must
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EverySource, Conformance, ::testing::ValuesIn(kAllSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelvar::test
