// The file readers: what each format means, and that a file which is not what it claims is refused
// with its path, the line (or offset) and what is wrong, never a crash.
#include <gtest/gtest.h>

#include <hivex.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <tuple>

#include "base/error.h"
#include "platform/registry_files/loaded_registry.h"
#include "platform/registry_files/registry_text.h"
#include "platform/registry_files/registry_text_scan.h"
#include "uninstall/registry_case.h"
#include "uninstall/uninstall_lookup.h"
#include "registry_fixtures.h"
#include "base/utf.h"

namespace quelvar::test {
namespace {

// Gives the data as UTF-16 units with the terminator still on, so expectations spell out their
// length: Alpha and its NUL are 6 units. A missing key or value gives a marker text, and the
// failed comparison then shows which of the two was absent.
std::u16string text_of(const RegistryTree& tree, const std::u16string& key, const std::u16string& value) {
  const RegistryNode* node = tree.find_path(key);
  if (!node) return u"<no key>";
  const RegistryValue* v = node->value(value);
  if (!v) return u"<no value>";
  return utf16_units(v->data, ByteOrder::Little, "test data");
}

// Goes through a real file, so the detection of the format is tested too. Every value is kept
// because the callers look up names of their own making, such as Esc or Long.
LoadedRegistry load_text(const TempDir& dir, const std::string& bytes) {
  return load_registry_file(dir.write("r.reg", bytes).string(), RegistryView::Bits64, KeptValues::Every);
}

// The key name checks where an escape ends: \x00e1bc is U+00E1 followed by the letters bc, as four
// digits are the limit, and escaped brackets do not close the header. In Esc, \x3a9 stops after
// three digits at the next backslash, and \101 is octal for A.
TEST(SystemReg, ReadsWhatWineWrites) {
  TempDir dir;
  const auto loaded = load_text(dir,
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to \\\\Machine\n"
      "\n"
      "#arch=win64\n"
      "\n"
      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\\\x00e1bc\\]x\\[y] 1797958752\n"
      "#time=1dd9235c4a7ede0\n"
      "@=\"default\"\n"
      "\"Esc\"=\"C:\\\\dir\\\\x.dll \\\"q\\\" t\\tn\\n\\x3a9\\101\"\n"
      "\"Exp\"=str(2):\"%ProgramFiles%\\\\App\"\n"
      "\"Multi\"=str(7):\"a\\0b\\0\"\n"
      "\"Num\"=dword:0000002a\n"
      "\"Long\"=hex(2):41,00,42,00,\\\n"
      "  43,00,00,00\n");
  EXPECT_EQ(loaded.format, "Wine system.reg");
  const std::u16string key = kUninstallPath + u"\\\u00e1bc]x[y";
  const RegistryTree& tree = *loaded.tree;
  EXPECT_EQ(text_of(tree, key, u""), std::u16string(u"default\0", 8));
  EXPECT_EQ(text_of(tree, key, u"Esc"), std::u16string(u"C:\\dir\\x.dll \"q\" t\tn\n\u03a9A\0", 24));
  EXPECT_EQ(text_of(tree, key, u"Exp"), std::u16string(u"%ProgramFiles%\\App\0", 19));
  EXPECT_EQ(tree.find_path(key)->value(u"Exp")->type, kRegExpandSz);
  // The text holds two escaped NULs and the reader adds the terminator, which makes five units.
  EXPECT_EQ(text_of(tree, key, u"Multi"), std::u16string(u"a\0b\0\0", 5));
  EXPECT_EQ(tree.find_path(key)->value(u"Num")->data, std::string("\x2a\0\0\0", 4));
  // The trailing backslash joins two lines into the eight bytes of ABC with its terminator.
  EXPECT_EQ(text_of(tree, key, u"Long"), std::u16string(u"ABC\0", 4));
}

// Lines take effect in file order: Gone is set and then removed by its minus sign, and the Removed
// key is made and then deleted by the header that starts with a minus. A header ends at its last
// bracket, so Name [x] is a whole name. Here \n is no escape, and DisplayName keeps the backslash
// and the letter.
TEST(RegExport, DeletionsCommentsOtherRootsAndBracketsInNames) {
  TempDir dir;
  std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"; exported by hand\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Ignored]\r\n"
      u"\"DisplayName\"=\"not machine-wide\"\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Name [x]]\r\n"
      u"\"DisplayName\"=\"C:\\\\x \\\"y\\\" \\n stays\"\r\n"
      u"\"Gone\"=\"soon\"\r\n"
      u"\"Gone\"=-\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Removed]\r\n"
      u"\"DisplayName\"=\"x\"\r\n"
      u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Removed]\r\n";
  const auto loaded = load_text(dir, "\xFF\xFE" + utf16_bytes(text));
  EXPECT_EQ(loaded.format, "reg export 5.00");
  const RegistryTree& tree = *loaded.tree;
  const std::u16string key = kUninstallPath + u"\\Name [x]";
  EXPECT_EQ(text_of(tree, key, u"DisplayName"), std::u16string(u"C:\\x \"y\" \\n stays\0", 18));
  EXPECT_EQ(text_of(tree, key, u"Gone"), u"<no value>");
  EXPECT_EQ(tree.find_path(kUninstallPath + u"\\Removed"), nullptr);
  EXPECT_EQ(tree.find_path(u"Software\\Ignored"), nullptr);
}

// Bytes above 0x7F are taken as windows-1252: 0xE9 in the key name is U+00E9 and 0x80 in the text
// is the euro sign. Hex data of a string type has one byte per character, so 41,e9,00 becomes
// three UTF-16 units.
TEST(RegExport, Regedit4IsWindows1252AndSoIsItsHexText) {
  TempDir dir;
  const auto loaded = load_text(dir,
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Caf\xe9]\r\n"
      "\"DisplayName\"=\"\x80 Suite\"\r\n\"UninstallString\"=hex(2):41,e9,00\r\n");
  EXPECT_EQ(loaded.format, "REGEDIT4");
  const std::u16string key = kUninstallPath + u"\\Caf\u00e9";
  EXPECT_EQ(text_of(*loaded.tree, key, u"DisplayName"), std::u16string(u"\u20ac Suite\0", 8));
  EXPECT_EQ(text_of(*loaded.tree, key, u"UninstallString"), std::u16string(u"A\u00e9\0", 3));
}

// A UTF-8 byte order mark, bare LF line ends and the short root name HKLM all pass; CE A9 decodes
// to the single unit U+03A9.
TEST(RegExport, Utf8ExportsAreReadToo) {
  TempDir dir;
  const auto loaded = load_text(dir,
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n"
      "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\K]\n\"V\"=\"\xce\xa9\"\n");
  EXPECT_EQ(text_of(*loaded.tree, kUninstallPath + u"\\K", u"V"), std::u16string(u"\u03a9\0", 2));
}

// Only what the lookup can open is built: the uninstall keys of both views and the keys on the way.
// Everything else is still read and checked (MalformedSources puts its faults outside them).
TEST(RegistryText, BuildsOnlyTheUninstallSubtreesOfBothViews) {
  TempDir dir;
  // One source covers both views: Alpha lies below the 64-bit path and Beta below the 32-bit one.
  // CurrentVersion is on the way to Uninstall and is kept with its value, while its child Run is
  // beside that way and is dropped.
  const Fixture fixture = {
      {u"SOFTWARE\\Classes\\.txt", {sz(u"", u"txtfile")}},
      {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", {sz(u"Tool", u"tool.exe")}},
      {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", {sz(u"ProgramFilesDir", u"C:\\Program Files")}},
      product(u"Alpha", {sz(u"DisplayName", u"Alpha")}),
      {kUninstallPath32 + u"\\Beta", {sz(u"DisplayName", u"Beta")}},
      {u"SYSTEM\\CurrentControlSet", {dword(u"N", 1)}},
  };
  for (const auto& [format, bytes] : {std::pair{"system.reg", system_reg_text(fixture)},
                                      std::pair{"reg export 5.00", reg_export5_utf16(fixture)},
                                      std::pair{"REGEDIT4", regedit4_text(fixture)}}) {
    SCOPED_TRACE(format);
    const auto loaded = load_text(dir, bytes);
    const RegistryTree& tree = *loaded.tree;
    EXPECT_EQ(text_of(tree, kUninstallPath + u"\\Alpha", u"DisplayName"), std::u16string(u"Alpha\0", 6));
    EXPECT_EQ(text_of(tree, kUninstallPath32 + u"\\Beta", u"DisplayName"), std::u16string(u"Beta\0", 5));
    EXPECT_EQ(text_of(tree, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir"),
              std::u16string(u"C:\\Program Files\0", 17));
    // Parents of the dropped keys are checked, since not even an intermediate node may be left of
    // them.
    for (const char16_t* absent : {u"SOFTWARE\\Classes", u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", u"SYSTEM"})
      EXPECT_EQ(tree.find_path(absent), nullptr) << to_utf8(absent);
  }
}

// A Wine key is kept or dropped by the name its text decodes to: in any case, with empty parts, with a
// separator or a letter spelled as an escape, beyond ASCII.
TEST(SystemReg, AKeyIsKeptOrDroppedByItsDecodedName) {
  TempDir dir;
  std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
  // Each key aims at one step of decoding. \x61 gives the letter a inside Uninstall; \x5c before
  // Uninstall decodes to a backslash and separates like a written one. The same escape inside
  // Microsoft splits it into Micro and soft, which leads that key away from the uninstall root.
  for (const char* key : {"Software\\\\Classes\\\\CLSID\\\\{1}",
                          "SOFTWARE\\\\MICROSOFT\\\\windows\\\\currentversion\\\\uninstall\\\\Case",
                          "\\\\\\\\Software\\\\\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Empty\\\\",
                          "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninst\\x61ll\\\\Hex",
                          "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\x5cUninstall\\\\Sep",
                          "Software\\\\Micro\\x5csoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Split",
                          "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Caf\xc3\xa9",
                          "Software\\\\Classes\\\\Uninstall\\\\Other"})
    (text += "[") += key + std::string("] 1797958752\n\"DisplayName\"=\"x\"\n\n");
  const auto loaded = load_text(dir, text);
  const RegistryTree& tree = *loaded.tree;
  for (const char16_t* name : {u"Case", u"Empty", u"Hex", u"Sep", u"Caf\u00e9"})
    EXPECT_NE(tree.find_path(kUninstallPath + u"\\" + name), nullptr) << to_utf8(name);
  // All five hang below one Uninstall node, however its path was spelled; Split and Other add no
  // sixth.
  EXPECT_EQ(tree.find_path(kUninstallPath)->child_count(), 5u);
  for (const char16_t* absent : {u"SOFTWARE\\Classes", u"SOFTWARE\\Micro"})
    EXPECT_EQ(tree.find_path(absent), nullptr) << to_utf8(absent);
}

// Every kept key below `node` with its values, one line each, in enumeration order.
void dump(const RegistryNode& node, const std::string& path, std::string& out) {
  // Each key comes before its values and these before its children, so equal dumps mean the same
  // tree in the same order. The size stands in front of the raw data, which may itself contain
  // line breaks or NULs.
  out += path + "\n";
  for (const RegistryValue& v : node.values())
    out += "  " + to_utf8(v.name) + " " + std::to_string(v.type) + " " + std::to_string(v.data.size()) + " " + v.data + "\n";
  for (std::size_t i = 0; i < node.child_count(); ++i) {
    const RegistryNode& child = node.child_at(i);
    dump(child, path + "\\" + to_utf8(child.name()), out);
  }
}

// Keys in runs below one parent are read the short way (the parent's text is not read again); each
// text is loaded as it is and with a dropped key before every key, which reads each the long way.
TEST(RegistryText, KeysInRunsBelowOneParentAreBuiltAsEachAlone) {
  const std::string u = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall";
  // Several headers could mislead a reader that relies on the previous parent: p1 repeats P1 in
  // another case, UninstallX merely begins with the parent's text, doubled or trailing separators
  // add empty parts, and a\x005cb decodes to a key b below a. The parent itself also returns, once
  // after its children and once after Run.
  const std::string wine =
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
      "[Software\\\\Classes\\\\CLSID\\\\{A}] 1\n\"DisplayName\"=\"class a\"\n"
      "[Software\\\\Classes\\\\CLSID\\\\{B}] 1\n"
      "[" + u + "] 1\n"
      "[" + u + "\\\\P1] 1\n\"DisplayName\"=\"one\"\n"
      "[" + u + "\\\\P2] 1\n\"DisplayName\"=\"two\"\n"
      "[" + u + "\\\\\\x00e1] 1\n\"DisplayName\"=\"accent\"\n"
      "[" + u + "\\\\P2\\\\Sub] 1\n\"DisplayName\"=\"sub\"\n"
      "[" + u + "\\\\p1] 1\n\"DisplayVersion\"=\"1.0\"\n"
      "[" + u + "X\\\\Q] 1\n\"DisplayName\"=\"not below Uninstall\"\n"
      "[" + u + "\\\\\\\\P3] 1\n\"DisplayName\"=\"three\"\n"
      "[" + u + "\\\\P4\\\\] 1\n\"DisplayName\"=\"four\"\n"
      "[" + u + "\\\\P5] 1\n\"DisplayName\"=\"five\"\n"
      "[" + u + "\\\\a\\x005c" + "b] 1\n\"DisplayName\"=\"escaped separator\"\n"
      "[" + u + "\\\\P6] 1\n\"DisplayName\"=\"six\"\n"
      "[" + u + "] 1\n\"DisplayName\"=\"the root\"\n"
      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run] 1\n\"DisplayName\"=\"beside it\"\n"
      "[" + u + "] 1\n\"DisplayVersion\"=\"again\"\n"
      "[" + u + "\\\\P7] 1\n\"DisplayName\"=\"seven\"\n";
  const std::string m = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  // The export has cases of its own: keys of another root ahead of the machine's, a deletion of P1
  // in the middle of the run, and a header that spells the same parent with HKLM.
  const std::string regedit =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\A]\r\n\"DisplayName\"=\"user a\"\r\n"
      "[HKEY_CURRENT_USER\\Software\\B]\r\n"
      "[" + m + "\\P1]\r\n\"DisplayName\"=\"one\"\r\n"
      "[" + m + "\\P2]\r\n\"DisplayName\"=\"two\"\r\n"
      "[-" + m + "\\P1]\r\n"
      "[" + m + "\\P3]\r\n\"DisplayName\"=\"three\"\r\n"
      "[" + m + "\\Name [x]]\r\n\"DisplayName\"=\"bracket\"\r\n"
      "[" + m + "\\\\P4]\r\n\"DisplayName\"=\"four\"\r\n"
      "[" + m + "\\P5\\]\r\n\"DisplayName\"=\"five\"\r\n"
      "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P6]\r\n\"DisplayName\"=\"six\"\r\n"
      "[" + m + "\\P6\\Sub]\r\n\"DisplayName\"=\"sub\"\r\n"
      "[" + m + "]\r\n\"DisplayName\"=\"the root\"\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n\"DisplayName\"=\"beside it\"\r\n"
      "[" + m + "]\r\n\"DisplayVersion\"=\"again\"\r\n"
      "[" + m + "\\P7]\r\n\"DisplayName\"=\"seven\"\r\n";
  // Puts the dropped key before each header that starts a line: a line break and [A] become a line
  // break, the dropped key and [A]. The search goes on from the bracket, so a header directly
  // behind another is found as well.
  auto alone = [](const std::string& text, const std::string& dropped) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find("\n[", pos)) != std::string::npos; pos = hit + 1)
      out += text.substr(pos, hit + 1 - pos) + dropped;
    return out + text.substr(pos);
  };
  TempDir dir;
  for (const auto& [name, text, dropped] :
       {std::tuple{"system.reg", wine, std::string("[Software\\\\Zzz] 1\n")},
        std::tuple{"reg export", regedit, std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zzz]\r\n")},
        std::tuple{"REGEDIT4", "REGEDIT4" + regedit.substr(regedit.find("\r\n")),
                   std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zzz]\r\n")}}) {
    SCOPED_TRACE(name);
    for (const KeptValues values : {KeptValues::Every, KeptValues::Lookup}) {
      std::string runs, each;
      dump(load_registry_file(dir.write("runs.reg", text).string(), RegistryView::Bits64, values).tree->local_machine(),
           "HKLM", runs);
      dump(load_registry_file(dir.write("each.reg", alone(text, dropped)).string(), RegistryView::Bits64, values)
               .tree->local_machine(),
           "HKLM", each);
      EXPECT_EQ(runs, each);
      // Equality alone would also hold for two empty trees; the last key of the file shows that
      // both loads got to its end.
      EXPECT_NE(runs.find("Uninstall\\P7\n"), std::string::npos);
    }
  }
  // Keys of another root in a run still leave the file without a key of the machine.
  EXPECT_THROW(load_text(dir, "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n[HKEY_CURRENT_USER\\Software\\B]\r\n"),
               Error);
}

std::vector<std::u16string> subkeys(const RegistryTree& tree, const std::u16string& path) {
  std::vector<std::u16string> names;
  const RegistryNode* node = tree.find_path(path);
  for (std::size_t i = 0; node && i < node->child_count(); ++i) names.emplace_back(node->child_at(i).name());
  return names;
}

// What hivex reads from a hive, in its stored order: the oracle for ours.
std::vector<std::u16string> stored_subkeys(const std::filesystem::path& hive, const std::u16string& path) {
  // Part 0 of the path is SOFTWARE, which the hive's root stands for, so the walk begins at part
  // 1. hivex returns a zero-terminated array and separate names, and the caller has to free both.
  // A hive that does not open gives an empty list, which the test's size check catches.
  std::vector<std::u16string> stored;
  hive_h* h = hivex_open(hive.c_str(), 0);
  if (!h) return stored;
  hive_node_h node = hivex_root(h);
  const auto parts = split_registry_path(path);
  for (std::size_t i = 1; i < parts.size(); ++i) node = hivex_node_get_child(h, node, to_utf8(std::u16string(parts[i])).c_str());
  hive_node_h* kids = hivex_node_children(h, node);
  for (std::size_t i = 0; kids && kids[i]; ++i) {
    char* name = hivex_node_name(h, kids[i]);
    stored.push_back(*utf8_to_utf16_keeping_lone_surrogates(name));
    free(name);
  }
  free(kids);
  hivex_close(h);
  return stored;
}

TEST(HiveOrder, SubkeysComeAsTheHiveStoresThemAndNoneIsMerged) {
  TempDir dir;
  Fixture fixture = {{kUninstallPath, {}}};
  // Eleven names whose order depends on how they are compared: both cases, punctuation, accents,
  // and Greek capital mu beside the micro sign, which must remain two keys. Each DisplayName
  // repeats the name given at creation, so a key can be recognised after it is renamed.
  for (const char16_t* name : {u"b", u"A", u"_u", u"[x", u"Z", u"\u00e9t\u00e9", u"{G}", u"M\u039c", u"M\u00b5", u"Dup", u"DUQ"})
    fixture.push_back(product(name, {sz(u"DisplayName", std::u16string(u"named ") + name)}));
  const auto hive = dir.path() / "SOFTWARE";
  write_software_hive(fixture, hive);
  reverse_hive_subkeys(hive, kUninstallPath);   // no longer sorted by any comparison
  rename_hive_key(hive, kUninstallPath + u"\\DUQ", "DUP");  // a twin of Dup

  const auto loaded = load_registry_file(hive.string(), RegistryView::Bits64);
  const auto stored = stored_subkeys(hive, kUninstallPath);
  ASSERT_EQ(stored.size(), 11u);
  EXPECT_EQ(subkeys(*loaded.tree, kUninstallPath), stored);
  // A name opens the first of its stored twins; both are enumerated.
  const RegistryNode* dup = loaded.tree->find_path(kUninstallPath + u"\\dup");
  ASSERT_NE(dup, nullptr);
  // Which twin comes first is read off hivex's list, so the test does not depend on where hivex
  // inserts a new key.
  const bool dup_first = std::find(stored.begin(), stored.end(), u"DUP") < std::find(stored.begin(), stored.end(), u"Dup");
  EXPECT_EQ(dup->name(), dup_first ? u"DUP" : u"Dup");
  // So does an open right after the later twin's enumeration, as a walk makes it.
  RegistryTree& tree = *loaded.tree;
  RegKey root = 0, opened = 0;
  ASSERT_EQ(tree.open_key(kHkeyLocalMachine, kUninstallPath, kKeyRead, &root), kRegSuccess);
  // The index of the later twin. enum_key delivers its exact spelling, yet opening by that
  // spelling has to reach the earlier one, because names are compared without regard to case.
  const auto later = std::find(stored.begin(), stored.end(), dup_first ? u"Dup" : u"DUP") - stored.begin();
  char16_t name[64];
  std::uint32_t len = 64;
  ASSERT_EQ(tree.enum_key(root, static_cast<std::uint32_t>(later), name, &len), kRegSuccess);
  ASSERT_EQ(tree.open_key(root, std::u16string(name, len), kKeyRead, &opened), kRegSuccess);
  alignas(char16_t) std::uint8_t data[64];
  std::uint32_t type = 0, size = sizeof data;
  ASSERT_EQ(tree.query_value(opened, u"DisplayName", &type, data, &size), kRegSuccess);
  // size counts bytes and includes the terminator: nine units of text are 20 bytes, and 20 / 2 - 1
  // gives 9 again. The key now called DUP still answers with the text it was created with, named
  // DUQ.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data), size / 2 - 1), dup_first ? u"named DUQ" : u"named Dup");
  tree.close_key(opened);
  tree.close_key(root);
}

// A walk opens the subkey it just enumerated by that name; a twin stored after a first walk must still
// send the name to the first of the two.
TEST(HiveOrder, ATwinAddedAfterAWalkStillOpensTheFirst) {
  RegistryTree tree(RegistryView::Bits64, NameOrder::Stored);
  RegistryNode& uninstall = tree.ensure_path(kUninstallPath);
  for (const char16_t* name : {u"Alpha", u"Beta"}) {
    RegistryValue v{u"DisplayName", kRegSz, utf16_bytes(std::u16string(u"named ") + name) + std::string(2, '\0'), {}};
    uninstall.add_stored_child(name).set_value(v);
  }
  // Repeats the steps of a walk for one index: open the parent, enumerate, open by that name, read
  // DisplayName. The checks are EXPECT because a fatal ASSERT returns without a value, which a
  // lambda with a result cannot do.
  auto display_name_at = [&](std::uint32_t index) {
    RegKey root = 0, opened = 0;
    EXPECT_EQ(tree.open_key(kHkeyLocalMachine, kUninstallPath, kKeyRead, &root), kRegSuccess);
    char16_t name[64];
    std::uint32_t len = 64;
    EXPECT_EQ(tree.enum_key(root, index, name, &len), kRegSuccess);
    EXPECT_EQ(tree.open_key(root, std::u16string(name, len), kKeyRead, &opened), kRegSuccess);
    alignas(char16_t) std::uint8_t data[64];
    std::uint32_t type = 0, size = sizeof data;
    const long got = tree.query_value(opened, u"DisplayName", &type, data, &size);
    tree.close_key(opened);
    tree.close_key(root);
    return got == kRegSuccess ? std::u16string(reinterpret_cast<const char16_t*>(data), size / 2 - 1) : u"<none>";
  };
  EXPECT_EQ(display_name_at(1), u"named Beta");
  uninstall.add_stored_child(u"ALPHA");
  EXPECT_EQ(display_name_at(2), u"named Alpha");
  ASSERT_TRUE(uninstall.remove_child(u"alpha"));  // the first goes, the twin takes its name
  // Beta and ALPHA remain, so index 1 has moved from Beta to the twin. An answer remembered from
  // before the removal would show here as named Alpha or named Beta.
  EXPECT_EQ(display_name_at(1), u"<none>");
}

// Names that differ in case only, ASCII or not, at any place of their four-unit runs: in a key of many
// subkeys (found through its index of names) a text source's later spelling is the key already there,
// and a hive's stored twin, enumerated and opened by its name, opens the first.
TEST(TreeNames, TwinsInCaseAreOneNameWhateverTheirUnits) {
  // The accented letter opens a second run of four, stands third in a run, fills a whole run and
  // ends one, so groups of units are met with ASCII and other letters mixed in different places.
  const std::vector<std::pair<std::u16string, std::u16string>> twins = {
      {u"x", u"X"}, {u"abcd", u"ABCD"}, {u"Tool\u00e9", u"TOOL\u00c9"}, {u"aB\u00e9d", u"Ab\u00c9D"},
      {u"\u00e9\u00e9\u00e9\u00e9abc", u"\u00c9\u00c9\u00c9\u00c9ABC"}, {u"Caf\u00e9 Suite 2", u"CAF\u00c9 SUITE 2"}};
  for (const auto& [first, later] : twins) {
    SCOPED_TRACE(to_utf8(first));
    RegistryTree text(RegistryView::Bits64, NameOrder::Upcased);
    RegistryTree hive(RegistryView::Bits64, NameOrder::Stored);
    RegistryNode& sorted = text.ensure_path(kUninstallPath);
    RegistryNode& stored = hive.ensure_path(kUninstallPath);
    // Forty distinct names from filler A0 to filler N1: i % 26 picks the letter, and i / 26 the
    // digit, which turns to 1 from the 27th name on.
    for (int i = 0; i < 40; ++i) {
      const std::u16string filler = u"filler " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                    std::u16string(1, static_cast<char16_t>(u'0' + i / 26));
      sorted.ensure_child(filler);
      stored.add_stored_child(filler);
    }
    RegistryNode& kept = sorted.ensure_child(first);
    // Addresses are compared, so the second spelling must return the very node that the first one
    // made; forty fillers and this node give the 41 below.
    EXPECT_EQ(&sorted.ensure_child(later), &kept);
    EXPECT_EQ(sorted.child(later), &kept);
    EXPECT_EQ(sorted.child_count(), 41u);

    // In the stored tree both spellings become children, at indexes 40 and 41. Enumerating 41
    // yields the later one, and opening that name must still read the first.
    stored.add_stored_child(first).set_value({u"DisplayName", kRegSz, utf16_bytes(u"the first") + std::string(2, '\0'), {}});
    stored.add_stored_child(later).set_value({u"DisplayName", kRegSz, utf16_bytes(u"the later") + std::string(2, '\0'), {}});
    EXPECT_EQ(stored.child(later)->name(), first);
    RegKey root = 0, opened = 0;
    ASSERT_EQ(hive.open_key(kHkeyLocalMachine, kUninstallPath, kKeyRead, &root), kRegSuccess);
    char16_t name[64];
    std::uint32_t len = 64;
    ASSERT_EQ(hive.enum_key(root, 41, name, &len), kRegSuccess);
    ASSERT_EQ(hive.open_key(root, std::u16string(name, len), kKeyRead, &opened), kRegSuccess);
    alignas(char16_t) std::uint8_t data[64];
    std::uint32_t type = 0, size = sizeof data;
    ASSERT_EQ(hive.query_value(opened, u"DisplayName", &type, data, &size), kRegSuccess);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data), size / 2 - 1), u"the first");
    hive.close_key(opened);
    hive.close_key(root);
  }
}

// What the walk sizes its buffer by: the longest subkey name, as subkeys come and go.
TEST(TreeNames, TheLongestSubkeyNameFollowsAdditionsAndRemovals) {
  RegistryTree tree;
  RegistryNode& parent = tree.ensure_path(kUninstallPath);
  auto info = [&] {
    RegKey key = 0;
    std::uint32_t count = 99, longest = 99;
    EXPECT_EQ(tree.open_key(kHkeyLocalMachine, kUninstallPath, kKeyRead, &key), kRegSuccess);
    EXPECT_EQ(tree.query_info_key(key, &count, &longest), kRegSuccess);
    tree.close_key(key);
    return std::pair{count, longest};
  };
  using Info = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(info(), Info(0, 0));
  for (const char16_t* name : {u"ab", u"abcdef", u"xyz"}) parent.ensure_child(name);
  // Three names, the longest with 6 units. Once abcdef is removed the result must fall to 3 for
  // xyz; a maximum that could just grow would stay at 6.
  EXPECT_EQ(info(), Info(3, 6));
  ASSERT_TRUE(tree.remove_path(kUninstallPath + u"\\ABCDEF"));
  EXPECT_EQ(info(), Info(2, 3));
  parent.ensure_child(u"q");
  ASSERT_TRUE(parent.remove_child(u"ab"));
  // Removing ab, which was not the longest, leaves 3; with xyz gone as well, q alone gives 1.
  EXPECT_EQ(info(), Info(2, 3));
  ASSERT_TRUE(parent.remove_child(u"xyz"));
  EXPECT_EQ(info(), Info(1, 1));
}

// A value's data is read where the hive holds it: in the value's own cell (up to 4 bytes), in a cell of
// its own, empty; each as stored, whatever its type.
TEST(HiveValues, DataOfEveryLengthReadsAsStored) {
  TempDir dir;
  std::vector<FixtureValue> values;
  // The lengths lie on both sides of the 4 bytes that fit into a value's own cell, and the odd
  // ones are no whole UTF-16 units. The bytes follow i * 7 + len, so each length has its own
  // pattern: length 5 gives 5, 12, 19, 26, 33 and cannot pass for the start of length 8.
  for (const std::size_t len : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 260u, 4096u, 40000u}) {
    std::string bytes;
    for (std::size_t i = 0; i < len; ++i) bytes += static_cast<char>(i * 7 + len);
    // Even lengths get a type number made from the length, 0x7fff0104 for 260, so an unfamiliar
    // type must also come back unchanged.
    values.push_back(raw(u"V" + *utf8_to_utf16_keeping_lone_surrogates(std::to_string(len)),
                         static_cast<std::uint32_t>(len % 2 ? kRegBinary : 0x7fff0000u + len), bytes));
  }
  values.push_back(sz(u"DisplayName", u"Kinds"));
  write_software_hive({product(u"P", values)}, dir.path() / "SOFTWARE");
  const auto loaded = load_registry_file((dir.path() / "SOFTWARE").string(), RegistryView::Bits64, KeptValues::Every);
  const RegistryNode* p = loaded.tree->find_path(kUninstallPath + u"\\P");
  ASSERT_NE(p, nullptr);
  for (const FixtureValue& want : values) {
    SCOPED_TRACE(to_utf8(want.name));
    const RegistryValue* got = p->value(want.name);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->type, want.type);
    EXPECT_EQ(got->data, want.data);
  }
}

// Names and data are read where hivex maps the file; threads loading one hive at once each read from
// the mapping of their own load, never from another's, which may be gone.
TEST(HiveValues, ThreadsLoadingOneHiveAtOnceReadTheSame) {
  TempDir dir;
  Fixture fixture = {{kUninstallPath, {}}};
  for (int i = 0; i < 300; ++i) {
    const std::u16string n = *utf8_to_utf16_keeping_lone_surrogates(std::to_string(i));
    fixture.push_back(product(u"P" + n, {sz(u"DisplayName", u"Product " + n), sz(u"UninstallString", u"u.exe /I" + n)}));
  }
  const std::string hive = (dir.path() / "SOFTWARE").string();
  write_software_hive(fixture, hive);
  std::string want;
  dump(load_registry_file(hive, RegistryView::Bits64).tree->local_machine(), "HKLM", want);
  std::atomic<int> different{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int n = 0; n < 25; ++n) {
        std::string got;
        // An exception that left the thread function would end the process, so Error is caught
        // here. A failed load leaves got empty, which differs from want and is counted.
        try {
          dump(load_registry_file(hive, RegistryView::Bits64).tree->local_machine(), "HKLM", got);
        } catch (const Error&) {
        }
        if (got != want) ++different;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(different.load(), 0);
}

TEST(TextOrder, ASystemRegInWinesOrderAnExportInWindowsWhateverTheFileOrder) {
  TempDir dir;
  Fixture fixture = {{kUninstallPath, {}}};
  for (const char16_t* name : {u"QAB", u"Q[", u"Qa", u"QA_B", u"Q_", u"QZ", u"Qa\\x"}) fixture.push_back(product(name, {}));
  // The lists differ because of [ (0x5B) and _ (0x5F), which lie above Z (0x5A) and below a
  // (0x61). Wine's order compares in lower case, so Q_ comes before Qa and QA_B before QAB; the
  // export's order compares in upper case, where A, B and Z come before both signs.
  const std::vector<std::u16string> wine = {u"Q[", u"Q_", u"Qa", u"QA_B", u"QAB", u"QZ"};  // as `wine reg query` lists them
  const std::vector<std::u16string> windows = {u"Qa", u"QAB", u"QA_B", u"QZ", u"Q[", u"Q_"};
  EXPECT_EQ(subkeys(*load_text(dir, system_reg_text(fixture)).tree, kUninstallPath), wine);
  EXPECT_EQ(subkeys(*load_text(dir, reg_export5_utf16(fixture)).tree, kUninstallPath), windows);
}

// Names as products have them, long and sharing most of their units: a later spelling in another case
// is the key already there, and each order sorts where the names first differ.
TEST(TreeOrder, LongNamesSharingAPrefixMergeByCaseAndSortUnitByUnit) {
  const std::u16string p = u"8D495B68-7B3D-4E58-";
  // The four-digit names first differ at their 23rd unit, and the one that ends after 22 sorts
  // before them. The sign _ (0x5F) comes after a letter compared as A (0x41) but before one
  // compared as a (0x61), which is where the two orders part.
  const std::vector<std::u16string> added = {p + u"0001", u"8d495b68-7b3d-4e58-0001", p + u"0002", p + u"000",
                                              p + u"000_", p + u"000a"};
  const std::vector<std::pair<NameOrder, std::vector<std::u16string>>> orders = {
      {NameOrder::Upcased, {p + u"000", p + u"0001", p + u"0002", p + u"000a", p + u"000_"}},
      {NameOrder::Downcased, {p + u"000", p + u"0001", p + u"0002", p + u"000_", p + u"000a"}},
  };
  for (const auto& [order, expected] : orders) {
    RegistryTree tree(RegistryView::Bits64, order);
    RegistryNode& parent = tree.ensure_path(kUninstallPath);
    std::vector<const RegistryNode*> nodes;
    // The addresses are compared after all insertions, so a node must stay where it is as siblings
    // are added. The first two names differ in case and are one node, hence five names from six
    // additions.
    for (const auto& name : added) nodes.push_back(&parent.ensure_child(name));
    EXPECT_EQ(nodes[0], nodes[1]);
    EXPECT_EQ(subkeys(tree, kUninstallPath), expected);
    EXPECT_EQ(parent.child(u"8D495B68-7B3D-4E58-000A"), nodes[5]);
  }
}

// A 32-bit system has one view: both views read the plain key, and the source says so.
TEST(ThirtyTwoBitSystems, AnswerBothViewsFromThePlainKey) {
  TempDir dir;
  const Fixture plain = {product(u"P", {sz(u"DisplayName", u"Plain")})};
  Fixture x86 = plain, amd64 = plain;
  // The build text, x86fre or amd64fre, is what sets the two hives apart. Neither has a
  // WOW6432Node, so its absence alone must not make a hive count as 32-bit.
  x86.push_back({u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", {sz(u"BuildLabEx", u"7601.17514.x86fre.win7sp1_rtm.101119-1850")}});
  amd64.push_back({u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", {sz(u"BuildLabEx", u"7601.17514.amd64fre.win7sp1_rtm.101119-1850")}});
  write_software_hive(x86, dir.path() / "x86");
  write_software_hive(amd64, dir.path() / "amd64");
  const struct {
    const char* what;
    std::string path;
    bool bits32;
  } cases[] = {
      {"a system.reg of #arch=win32", dir.write("w32.reg", system_reg_text(plain, "win32")).string(), true},
      {"a system.reg of #arch=win64", dir.write("w64.reg", system_reg_text(plain, "win64")).string(), false},
      {"a hive of an x86 build without WOW6432Node", (dir.path() / "x86").string(), true},
      {"a hive of an amd64 build", (dir.path() / "amd64").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto view : {RegistryView::Bits32, RegistryView::Bits64}) {
      const auto loaded = load_registry_file(c.path, view);
      const bool finds = find_uninstall_entry(loaded.tree.get(), "Plain").has_value();
      // The product is stored at the plain key, so a 64-bit source shows it in the 64-bit view
      // alone and a 32-bit source in both.
      EXPECT_EQ(finds, c.bits32 || view == RegistryView::Bits64);
      EXPECT_EQ(loaded.format.find("of a 32-bit system") != std::string::npos, c.bits32) << loaded.format;
      EXPECT_EQ(loaded.uninstall_key().find("WOW6432Node") != std::string::npos, !c.bits32 && view == RegistryView::Bits32)
          << loaded.uninstall_key();
      EXPECT_EQ(loaded.view_note().empty(), !c.bits32);
    }
  }
}

// bytes is a std::string because some sources contain NULs. message is matched anywhere in the
// error text for malformed_sources(), but directly behind the path for sources of another
// registry.
struct Malformed {
  const char* what;
  std::string bytes;
  const char* message;  // expected after "PATH:"
};

std::string wine(const std::string& body) { return "WINE REGISTRY Version 2\n\n[Software\\\\K] 0\n" + body; }
std::string reg5(const std::string& body) {
  std::u16string t = *utf8_to_utf16_keeping_lone_surrogates("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n" + body);
  return "\xFF\xFE" + utf16_bytes(t);
}

// The kinds of data are words in any case, as the registry compares them; its case pairs keep ASCII
// to itself, which lets the reader compare those words a position at a time.
TEST(RegistryText, ValueKindsAreReadInAnyCase) {
  // Covers all 65536 units in both directions: ASCII stays ASCII, and nothing else becomes ASCII.
  // U+017F, whose Unicode capital is S, would otherwise pass for a letter of a kind's name. The
  // counter has 32 bits because a 16-bit one would wrap after 0xFFFF and the loop would not end.
  for (std::uint32_t u = 0; u <= 0xFFFF; ++u)
    ASSERT_EQ(u < 0x80, registry_upcase(static_cast<char16_t>(u)) < 0x80) << u;
  TempDir dir;
  const auto loaded = load_text(dir,
      "WINE REGISTRY Version 2\n\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\K] 0\n"
      "\"Num\"=DWORD:0000002a\n\"Exp\"=Str(2):\"x\"\n\"Bin\"=HEX:01,02\n");
  const RegistryNode* key = loaded.tree->find_path(kUninstallPath + u"\\K");
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->values().size(), 3u);
  EXPECT_EQ(key->value(u"Num")->data, std::string("\x2a\0\0\0", 4));
  EXPECT_EQ(key->value(u"Exp")->type, kRegExpandSz);
  EXPECT_EQ(key->value(u"Bin")->data, std::string("\x01\x02", 2));
}

std::vector<Malformed> malformed_sources() {
  // Explicit lengths keep a NUL inside a literal. The UTF-16 cuts end on an odd byte: 101 bytes
  // are the byte order mark, 49 units and one stray byte at offset 100. The short hive has 104
  // bytes and so ends at 0x68, inside its header. The next one has 0x20 at 0x29, which makes the
  // declared size 0x2000 in a file of 4160 bytes.
  return {
      {"an empty file", "", "empty file"},
      {"an unknown first line", "hello\n", "1: not a registry file"},
      {"a header with trailing words", "REGEDIT4 please\r\n", "1: not a registry file"},
      {"a string without its closing quote", wine("\"A\"=\"open\n"), "4: unterminated string"},
      {"a value name without its closing quote", wine("\"A=\"x\"\n"), "4: missing '='"},
      {"a missing '='", wine("\"A\" \"x\"\n"), "4: missing '='"},
      {"an unknown kind of data", wine("\"A\"=qword:1\n"), "4: unknown kind of value data"},
      {"a kind spelled with a look-alike letter", wine("\"A\"=\xef\xbc\xa4word:1\n"), "4: unknown kind of value data"},
      {"a dword of nine digits", wine("\"A\"=dword:123456789\n"), "4: bad dword"},
      {"a bad hex byte", wine("\"A\"=hex:01,zz\n"), "4: bad hex list"},
      {"hex bytes without commas", wine("\"A\"=hex:0102\n"), "4: bad hex list"},
      {"a hex list cut off after its backslash", wine("\"A\"=hex:01,02,\\\n"), "4: the file ends inside a value"},
      {"a key without its ]", wine("[Software\\\\Other\n"), "4: unterminated key name"},
      {"a value before any key", "WINE REGISTRY Version 2\n\"A\"=\"x\"\n", "2: value outside any key"},
      {"text after a string", wine("\"A\"=\"x\" y\n"), "4: unexpected text after the value"},
      {"a bad str() type", wine("\"A\"=str(zz):\"x\"\n"), "4: bad value type"},
      {"invalid UTF-8", wine("\"A\"=\"\xff\xfe\"\n"), "4: not valid UTF-8"},
      {"a NUL in the text", wine(std::string("\"A\"=\"a\0b\"\n", 10)), "4: NUL character"},
      {"an unknown root key", reg5("[HKEY_NOWHERE\\X]\r\n"), "4: unknown root key"},
      {"a UTF-16 file cut inside a character", reg5("\"A\"=\"x\"\r\n").substr(0, 101), "offset 100: the file ends inside a UTF-16"},
      {"a key nested too deeply", wine("[" + [] { std::string s; for (int i = 0; i < 600; ++i) s += "k\\\\"; return s; }() + "] 0\n"),
       "4: key nested deeper than 512"},
      {"a hive cut short", std::string("regf") + std::string(100, '\0'), "offset 0x68: truncated hive"},
      {"a hive whose header claims more bins than the file has",
       [] { std::string h = "regf" + std::string(4096 + 60, '\0'); h[0x29] = 0x20; return h; }(),
       "truncated hive (the header declares"},
      {"a hive with a bad checksum",
       [] {
         // Starts from a complete hive, so the flipped bit is the one thing wrong with it. Offset
         // 0x30 lies in the summed range below 0x1FC, and the stored checksum no longer matches.
         TempDir d;
         write_software_hive({}, d.path() / "h");
         std::string h = read_file(d.path() / "h");
         h[0x30] ^= 1;
         return h;
       }(),
       "not a readable registry hive"},
      // Bytes that are not text are named first, wherever they are, then NUL characters.
      {"a missing '=' before invalid UTF-8", wine("\"A\" \"x\"\n\"B\"=\"\xff\"\n"), "5: not valid UTF-8"},
      {"a NUL before invalid UTF-8", wine(std::string("\"A\"=\"a\0b\"\n\"B\"=\"\xff\"\n", 19)), "5: not valid UTF-8"},
      {"a missing '=' before a NUL", wine(std::string("\"A\" \"x\"\n\"B\"=\"a\0b\"\n", 19)), "5: NUL character"},
      {"a missing '=' in a UTF-16 file cut inside a character",
       reg5("\"A\" \"x\"\r\n\"B\"=\"y\"\r\n").substr(0, 171), "offset 170: the file ends inside a UTF-16"},
  };
}

TEST(MalformedSources, AreRefusedWithPathLineAndReason) {
  for (const auto& c : malformed_sources()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.write("bad.reg", c.bytes).string();
    try {
      load_registry_file(path, RegistryView::Bits64);
      ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.rfind(path + ":", 0), 0u) << text;
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
  }
}

// Reads `bytes` at most `step` at a time, as a file may come in short reads.
ReadBytes trickle(std::string_view& bytes, std::size_t step) {
  // Hands out the smallest of the room offered, step and what is left; with nothing left it
  // returns 0. The view is captured by reference and moved on, so the caller's variable has to
  // outlive the reader.
  return [&bytes, step](char* data, std::size_t size) {
    size = std::min({size, step, bytes.size()});
    std::memcpy(data, bytes.data(), size);
    bytes.remove_prefix(size);
    return size;
  };
}

// What `bytes` loads to, read `chunk` bytes at a time in reads of at most `step`; or its error.
std::string loaded_in_chunks(const std::string& bytes, KeptValues values, std::size_t chunk, std::size_t step) {
  RegistryTree tree(RegistryView::Bits64, NameOrder::Upcased, values);
  std::string_view unread = bytes;
  // Errors come back as text, so one string comparison covers both outcomes: the same tree, or the
  // same message with the same line.
  try {
    load_registry_text("r.reg", trickle(unread, step), tree, chunk);
  } catch (const Error& e) {
    return std::string("error ") + e.what();
  }
  // dump does not show this property of the tree, so it goes in front; a lost #arch line would
  // otherwise pass unnoticed.
  std::string out = tree.is_32_bit_system() ? "32-bit\n" : "";
  dump(tree.local_machine(), "HKLM", out);
  return out;
}

// The loaders read a chunk at a time into one buffer: whatever its size, however short each read, a
// line longer than the chunk, a UTF-16 unit or a CRLF cut between chunks, a value continued over lines,
// a file load as they do read in one piece, and a damaged one fails with the same message.
TEST(ChunkedReading, AnyChunkSizeLoadsWhatTheWholeFileHolds) {
  // The text of 300 units makes a line longer than the largest chunk tried, 255 bytes, and the 200
  // binary bytes are wrapped, so their value goes on over several lines and chunks.
  const Fixture fixture = {
      product(u"Alpha", {sz(u"DisplayName", u"A \u00e9 \u20ac"), expand_sz(u"UninstallString", std::u16string(300, u'u')),
                         sz(u"DisplayVersion", u"1.0")}),
      product(u"Beta \u00e1", {dword(u"N", 7), raw(u"DisplayName", kRegSz, utf16_bytes(u"hex text") + std::string(2, '\0')),
                                raw(u"B", kRegBinary, std::string(200, '\x05'))}),
      product(u"Gamma", {sz(u"DisplayName", u"quote \" and \\ back"), sz(u"UninstallString", u"C:\\g.exe /x")})};
  const std::string wine = system_reg_text(fixture);
  const std::string export16 = reg_export5_utf16(fixture);
  std::string utf8 = "\xEF\xBB\xBF" + utf16_to_utf8(utf16_units(export16.substr(2), ByteOrder::Little, "test"), "test");
  const std::string sources[] = {
      wine,
      wine.substr(0, wine.size() - 1),  // without its last line break
      system_reg_text(fixture, "win32"),
      export16,
      utf8,
      regedit4_text(fixture),
      "WINE REGISTRY Version 2\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\" + std::string(100, 'k') +
          "] 0\n\"DisplayName\"=hex(1):41,00,\\\n  42,00,\\\r\n  00,00\n\n\n",
  };
  for (const auto& bytes : sources) {
    SCOPED_TRACE(bytes.substr(0, 40));
    for (const KeptValues values : {KeptValues::Every, KeptValues::Lookup}) {
      // Chunk and step are larger than the file, so this reading is in one piece and serves as the
      // reference. The two assertions after it make sure that it is a tree with values and not an
      // error the chunked loads would merely repeat.
      const std::string whole = loaded_in_chunks(bytes, values, bytes.size() + 16, bytes.size() + 16);
      ASSERT_EQ(whole.rfind("error", 0), std::string::npos) << whole;
      ASSERT_NE(whole.find("DisplayName"), std::string::npos) << whole;
      // Odd chunk sizes end inside a UTF-16 unit, and a step of 1 delivers single bytes, so a unit
      // or a CRLF also arrives in two reads.
      for (const std::size_t chunk : {16, 17, 23, 64, 255})
        for (const std::size_t step : {1, 3, 1000}) EXPECT_EQ(loaded_in_chunks(bytes, values, chunk, step), whole) << chunk << " " << step;
    }
  }
  for (const auto& c : malformed_sources()) {
    if (c.bytes.rfind("regf", 0) == 0) continue;  // a hive is no text
    SCOPED_TRACE(c.what);
    const std::string whole = loaded_in_chunks(c.bytes, KeptValues::Lookup, c.bytes.size() + 16, c.bytes.size() + 16);
    EXPECT_NE(whole.find(c.message), std::string::npos) << whole;
    for (const std::size_t chunk : {16, 17, 23, 64})
      for (const std::size_t step : {1, 5}) EXPECT_EQ(loaded_in_chunks(c.bytes, KeptValues::Lookup, chunk, step), whole);
  }
}

// The classification the line and quote scans read: SSE2 and a word at a time mark the same units as a
// reading of one unit after another, in byte texts and UTF-16LE alike, wherever the special units fall.
TEST(UnitClasses, EveryClassifierMarksWhatEachUnitIs) {
  std::mt19937 random(7);
  const char specials[] = {'\n', '"', '\\', '\0', '\x80', '\xff', 'a', '\r', ' ', '\x7f'};
  for (const std::size_t width : {1, 2}) {
    SCOPED_TRACE(width);
    constexpr std::size_t kBlocks = 40;
    std::string text(kBlocks * 64 * width, 'x');
    // Two bytes in three come from the special ones, so marks stand close together. At width 2 a
    // unit is two such bytes and is a line break just when its high byte is 0: the byte 0x0A in
    // the unit 0x610A must not be marked.
    for (char& c : text) c = random() % 3 ? specials[random() % std::size(specials)] : static_cast<char>(random());
    std::vector<registry_text::UnitBlock> sse(kBlocks), words(kBlocks);
    if (width == 1) {
      registry_text::classify_bytes(text.data(), kBlocks, sse.data());
      registry_text::classify_bytes_by_words(text.data(), kBlocks, words.data());
    } else {
      registry_text::classify_units16(text.data(), kBlocks, sse.data());
      registry_text::classify_units16_by_words(text.data(), kBlocks, words.data());
    }
    for (std::size_t i = 0; i < kBlocks * 64; ++i) {
      const unsigned u = width == 1 ? static_cast<unsigned char>(text[i])
                                    : static_cast<unsigned char>(text[2 * i]) | static_cast<unsigned char>(text[2 * i + 1]) << 8;
      // A NUL is odd at both widths, but a value above 0x7F is odd in byte texts alone.
      const bool line = u == '\n', quote = u == '"' || u == '\\', odd = u == 0 || (width == 1 && u > 0x7F);
      for (const auto* blocks : {&sse, &words}) {
        // A block covers 64 units with one bit each: unit 130 is bit 2 of block 2.
        const registry_text::UnitBlock& b = (*blocks)[i / 64];
        ASSERT_EQ((b.line >> (i % 64) & 1) != 0, line) << i << (blocks == &sse ? " sse" : " words");
        ASSERT_EQ((b.quote >> (i % 64) & 1) != 0, quote) << i << (blocks == &sse ? " sse" : " words");
        ASSERT_EQ((b.odd >> (i % 64) & 1) != 0, odd) << i << (blocks == &sse ? " sse" : " words");
      }
    }
    // The scans over the classes find what a unit-by-unit search finds, from and to any position.
    registry_text::UnitClasses classes;
    classes.classify(text.data(), kBlocks * 64, width);
    const auto unit = [&](std::size_t i) {
      return width == 1 ? static_cast<unsigned>(static_cast<unsigned char>(text[i]))
                        : (static_cast<unsigned char>(text[2 * i]) | static_cast<unsigned char>(text[2 * i + 1]) << 8);
    };
    for (int n = 0; n < 3000; ++n) {
      // The range runs on for up to 299 units without passing the text's end. It may be empty, and
      // then the scans that take an end have to return it.
      const std::size_t from = random() % (kBlocks * 64), to = from + random() % std::min<std::size_t>(kBlocks * 64 - from + 1, 300);
      // Searching unit by unit gives the expected results; a search without a hit ends at to.
      // odd_before covers the units ahead of the line break and none behind it, which is what
      // line_end must report through its last argument.
      std::size_t nl = from, q = from;
      bool odd_before = false;
      while (nl < to && unit(nl) != '\n') odd_before = odd_before || unit(nl) == 0 || (width == 1 && unit(nl) > 0x7F), ++nl;
      while (q < to && unit(q) != '"' && unit(q) != '\\') ++q;
      std::size_t mark = from, odd_at = from;
      while (mark < to && unit(mark) != '\n' && unit(mark) != '"' && unit(mark) != '\\') ++mark;
      while (odd_at < to && unit(odd_at) != 0 && !(width == 1 && unit(odd_at) > 0x7F)) ++odd_at;
      bool odd = false;
      ASSERT_EQ(classes.line_end(from, to, odd), nl) << from << " " << to;
      ASSERT_EQ(odd, odd_before) << from << " " << to;
      ASSERT_EQ(classes.quote_or_backslash(from, to), q) << from << " " << to;
      std::size_t to_end = mark;  // next_mark reads on to the text's end
      if (to_end == to) while (to_end < kBlocks * 64 && unit(to_end) != '\n' && unit(to_end) != '"' && unit(to_end) != '\\') ++to_end;
      ASSERT_EQ(classes.next_mark(from), to_end) << from;
      ASSERT_EQ(classes.next_odd(from, to), odd_at) << from << " " << to;
    }
  }
}

// Value lines of the common shapes ("name"="text", "name"=dword:N) are read by their marks alone; those
// that differ from them in any way are read in full, to the same value or the same fault. Each case is
// read as the last line of the file and with a line after it, since the last line is always read in full.
TEST(RegistryText, ValueLinesNearTheCommonShapeReadAsTheyAre) {
  const std::string head = "WINE REGISTRY Version 2\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\P] 0\n";
  // The second text is the string expected, a dword in eight digits, or error with a part of the
  // message. Single characters decide: in "x\\"" the backslash is escaped, so the next quote
  // closes the text and the last one is left over, while in "x\" the quote itself is escaped and
  // the text stays open.
  const std::pair<std::string, std::string> cases[] = {
      {"\"DisplayName\"=\"x\"", "x"},
      {"\"DisplayName\"=\"\"", ""},
      {"  \"DisplayName\"=\"x\"", "x"},
      {"\"DisplayName\" = \"x\"", "x"},
      {"\"DisplayName\"=\"x\"  ", "x"},
      {"\"DisplayName\"=\"x\"\r", "x"},
      {"\"DisplayName\"=\"a\\\"b\"", "a\"b"},
      {"\"DisplayName\"=\"C:\\\\x\\\\\"", "C:\\x\\"},
      {"\"DisplayName\"=\"x\\\"", "error unterminated string"},
      {"\"DisplayName\"=\"x\\\\\"\"", "error unexpected text after the value"},
      {"\"Display\\Name\"=\"x\"", "x"},  // Wine reads \N as N: an escape, so the line is read in full
      {"\"displayname\"=\"\u00e9\"", "\u00e9"},
      {"\"DisplayName\"=\"x\"y\"", "error unexpected text after the value"},
      {"\"DisplayName\"=\"x\" y", "error unexpected text after the value"},
      {"\"DisplayName\"=\"", "error unterminated string"},
      {"\"DisplayName\"=\"x", "error unterminated string"},
      {"\"DisplayName\"=x\"", "error unknown kind of value data"},
      {"\"DisplayName\"\"=\"x\"", "error missing '=' after the value name"},
      {"\"DisplayName=\"x\"", "error missing '=' after the value name"},
      {"\"DisplayName\"=\"x\"\r\r", "error unexpected text after the value"},
      {"\"DisplayName\"=\"x\\\r\"", "x\r"},  // an escaped CR is the text's own
      {"\"DisplayName\"=\"x\\", "error unterminated string"},
      {"\"DisplayName\"=dword:0000a000", "dword 0000a000"},
      {"\"DisplayName\"=dword:a\r", "dword 0000000a"},
      {"\"DisplayName\"=DWORD:1", "dword 00000001"},
      {"\"DisplayName\"=dword:12 ", "dword 00000012"},
      {"\"DisplayName\"=dword:ffffffff", "dword ffffffff"},
      {"\"DisplayName\"=dword:123456789", "error bad dword"},
      {"\"DisplayName\"=dword:", "error bad dword"},
      {"\"DisplayName\"=dword:12x", "error unexpected text after the value"},
      {"\"DisplayName\"=dword:-1", "error bad dword"},
      {"#time=1dd9235c4a7ede0\n\r\n\n\"DisplayName\"=\"x\"", "x"},
      {"#class=\"a\\\"b\"\n\"DisplayName\"=\"x\"", "x"},
      {"\n#arch=win32\n\"DisplayName\"=\"x\"", "x"},
      {"\"DisplayName\"=\"x\"\n\"DisplayName\"=\"y\"", "y"},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    for (const KeptValues values : {KeptValues::Every, KeptValues::Lookup}) {
      // The empty text leaves the tested line last in the file. The Publisher line is not looked
      // up; it is there to follow the tested one and must not change the result.
      for (const std::string after : {"", "\"Publisher\"=\"p\"\n"}) {
        SCOPED_TRACE(after);
        RegistryTree tree(RegistryView::Bits64, NameOrder::Upcased, values);
        std::string got;
        try {
          load_registry_text("r.reg", head + line + "\n" + after, tree);
          const RegistryNode* key = tree.find_path(kUninstallPath + u"\\P");
          const RegistryValue* value = key ? key->value(u"DisplayName") : nullptr;
          if (!value) {
            got = "(none)";
          } else if (value->type == kRegDword) {
            char hex[16];
            std::uint32_t d = 0;
            for (int i = 3; i >= 0; --i) d = d << 8 | static_cast<unsigned char>(value->data[i]);
            std::snprintf(hex, sizeof hex, "%08x", d);
            got = std::string("dword ") + hex;
          } else {
            // Drops the terminator: an empty string has 2 bytes, and 2 / 2 - 1 leaves no unit.
            got = utf16_to_utf8(std::u16string(reinterpret_cast<const char16_t*>(value->data.data()), value->data.size() / 2 - 1), "test");
          }
        } catch (const Error& e) {
          got = std::string("error ") + e.what();
        }
        // The 6 characters of the word error and its space are cut off, and the rest may stand
        // anywhere, since the real message also carries the path and line.
        if (expected.rfind("error", 0) == 0)
          EXPECT_NE(got.find(expected.substr(6)), std::string::npos) << got;
        else
          EXPECT_EQ(got, expected);
      }
    }
  }
}

// The hive's own file name, as Windows writes it at 0x30 of the header, and the header's checksum again.
std::string hive_named(const std::string& name) {
  TempDir d;
  write_software_hive({product(u"P", {})}, d.path() / "h");
  std::string h = read_file(d.path() / "h");
  const std::string units = utf16_bytes(*utf8_to_utf16_keeping_lone_surrogates(name));
  // Overwrites as many bytes as the name needs and inserts none, so the offsets behind it stay
  // valid. The name is part of the summed range, which is why the checksum is computed after it.
  h.replace(0x30, units.size(), units);
  std::uint32_t sum = 0;
  // The sum runs over the same 127 words as in minimal_hive::write. With the old sum the hive
  // would be refused as unreadable, whatever its name says.
  for (std::size_t at = 0; at < 0x1FC; at += 4)
    sum ^= static_cast<unsigned char>(h[at]) | static_cast<unsigned char>(h[at + 1]) << 8 |
           static_cast<unsigned char>(h[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<unsigned char>(h[at + 3])) << 24;
  for (int i = 0; i < 4; ++i) h[0x1FC + i] = static_cast<char>(sum >> (8 * i));
  return h;
}

TEST(NotTheMachinesRegistry, IsRefusedWithWhatToPassInstead) {
  TempDir hives;
  // write_software_hive cuts off the first SOFTWARE, so this hive has Software directly below its
  // root, as a user's hive does; a SOFTWARE hive has Microsoft there.
  write_software_hive({{u"SOFTWARE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P", {}}}, hives.path() / "user");
  // The messages start directly behind the path and colon, so leading digits are line numbers: 2
  // for the Wine comment that names the root, 3 for the first key of the export. Those for hives
  // have no line and start with a space.
  const Malformed cases[] = {
      {"a Wine user.reg", "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n",
       "2: a Wine user.reg (the keys of a user, not of the machine): pass the prefix's system.reg instead"},
      {"a Wine file of another root", "WINE REGISTRY Version 2\n;; All keys relative to \\\\Other\n",
       "2: not the machine's registry"},
      {"an export of HKEY_CURRENT_USER alone",
       "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\X]\n\"A\"=\"b\"\n\n[HKEY_CURRENT_USER\\Software\\Y]\n",
       "3: no key of HKEY_LOCAL_MACHINE, only keys of another root: not the machine's registry; pass an export of the "
       "machine's uninstall key instead (reg export HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall FILE)"},
      {"a user's hive, by its keys", read_file(hives.path() / "user"),
       " a user's hive, not the machine's registry: pass the SOFTWARE hive (Windows\\System32\\config\\SOFTWARE) instead"},
      {"a user's hive, by its name", hive_named("\\??\\C:\\Users\\u\\NTUSER.DAT"), " a user's hive"},
      {"the SYSTEM hive", hive_named("emRoot\\System32\\Config\\SYSTEM"), " the SYSTEM hive, not SOFTWARE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.write("source", c.bytes).string();
    try {
      load_registry_file(path, RegistryView::Bits64);
      ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).find(path + ":" + c.message), 0u) << e.what();
    }
  }
  // A SOFTWARE hive by name, and an export of both roots, are the machine's.
  TempDir dir;
  // The name field is patched in the same way as in the refused hives, so the name decides and not
  // the patching. In the export one key of the machine is enough, even behind a key of another
  // root.
  EXPECT_NO_THROW(load_registry_file(dir.write("s", hive_named("emRoot\\System32\\Config\\SOFTWARE")).string(), RegistryView::Bits64));
  EXPECT_NO_THROW(load_text(dir, "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"));
}

TEST(MalformedSources, MissingFilesAndFoldersAreNamed) {
  TempDir dir;
  // The first path leads to nothing, the second to a directory; both must end in an Error that
  // starts with the path.
  for (const auto& path : {(dir.path() / "absent.reg").string(), dir.path().string()}) {
    SCOPED_TRACE(path);
    try {
      load_registry_file(path, RegistryView::Bits64);
      ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(path + ":", 0), 0u) << e.what();
    }
  }
}

// Every cut and many random byte changes of a valid file of each kind either load or fail with
// Error; nothing else may come out (the sanitizer build shows what "nothing else" misses).
TEST(MalformedSources, DamagedFilesNeverCrash) {
  TempDir dir;
  const Fixture fixture = {
      product(u"Alpha", {sz(u"DisplayName", u"A \u00e9"), expand_sz(u"UninstallString", std::u16string(90, u'u'))}),
      product(u"Beta", {dword(u"N", 7), raw(u"B", kRegBinary, std::string(40, '\x05'))})};
  write_software_hive(fixture, dir.path() / "SOFTWARE");
  const std::string files[] = {system_reg_text(fixture), reg_export5_utf16(fixture), regedit4_text(fixture),
                               read_file(dir.path() / "SOFTWARE")};
  std::mt19937 random(20240611);
  std::size_t loaded = 0, refused = 0;
  for (const auto& original : files) {
    std::vector<std::string> variants;
    // Files of up to 2000 bytes are cut at every 7th byte and longer ones at every 97th, which
    // limits the number of loads: 8192 bytes give 85 cuts. The first cut leaves an empty file.
    const std::size_t step = original.size() > 2000 ? 97 : 7;
    for (std::size_t cut = 0; cut < original.size(); cut += step) variants.push_back(original.substr(0, cut));
    for (int round = 0; round < 150; ++round) {
      std::string v = original;
      // The rounds change 1, 2, 3 or 4 bytes in turn. Positions may repeat and a new byte may
      // equal the old one, so a variant can be the intact file.
      for (int n = 0; n < 1 + round % 4; ++n) v[random() % v.size()] = static_cast<char>(random());
      variants.push_back(v);
    }
    for (const auto& bytes : variants) {
      const std::string path = dir.write("fuzz", bytes).string();
      try {
        load_registry_file(path, RegistryView::Bits64);
        ++loaded;
      } catch (const Error&) {
        ++refused;
      }
    }
  }
  // Both outcomes must have occurred; with either count at 0 the damage would have tried just one
  // of the two paths.
  EXPECT_GT(refused, 0u);
  EXPECT_GT(loaded, 0u);
}

}  // namespace
}  // namespace quelvar::test
