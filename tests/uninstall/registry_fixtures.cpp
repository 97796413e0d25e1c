/*
 * Turns one Fixture, a list of keys with raw value bytes, into the source forms the tests load: an
 * in-memory tree, a Wine system.reg, two kinds of .reg export and a SOFTWARE hive. Each text
 * writer picks the notation that a value's bytes allow, with hex as the fallback. Both exports
 * start from the UTF-8 lines of reg_export_lines and differ in header, encoding and the hex of
 * string types. The hive is begun by minimal_hive::write and filled by hivex; reverse_hive_subkeys
 * and rename_hive_key then patch the finished file in place.
 */
#include "registry_fixtures.h"

#include <hivex.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "minimal_hive.h"
#include "base/utf.h"

namespace quelvar::test {

namespace {

// String data is kept with its two-byte terminator, so a name of 5 units becomes 12 bytes.
std::string terminated(const std::u16string& s) { return utf16_bytes(s) + std::string(2, '\0'); }

// True when quoted text can carry the data without loss: whole UTF-16 units with a single NUL, at
// the very end. Text without its terminator or with a NUL inside goes out as hex instead. The size
// test comes first, so units is not empty when back() is read.
bool is_plain_string(const FixtureValue& v) {
  if (v.type != kRegSz && v.type != kRegExpandSz) return false;
  if (v.data.size() < 2 || v.data.size() % 2) return false;
  const std::u16string units = utf16_units(v.data, ByteOrder::Little, "test data");
  return units.back() == 0 && units.find(u'\0') == units.size() - 1;
}

// Requires is_plain_string to hold: the last unit is dropped unchecked as the terminator.
std::u16string plain_text(const FixtureValue& v) {
  std::u16string units = utf16_units(v.data, ByteOrder::Little, "test data");
  units.pop_back();
  return units;
}

std::string hex2(unsigned b) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02x", b & 0xFF);
  return buf;
}

// name=hex(t):.. wrapped at about 80 columns with a trailing backslash, as regedit and Wine do.
std::string hex_value(const std::string& head, std::uint32_t type, const std::string& bytes, const char* eol) {
  char tag[24];
  if (type == kRegBinary)
    std::snprintf(tag, sizeof tag, "hex:");
  else
    std::snprintf(tag, sizeof tag, "hex(%x):", type);
  std::string out = head + tag;
  // Counting starts behind the name and tag, which share the first line. A wrap follows a comma
  // once the column passes 76, and the two-space indent restarts the count at 2. The last byte
  // gets neither comma nor wrap, so no value ends in a dangling backslash.
  std::size_t column = out.size();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += hex2(static_cast<unsigned char>(bytes[i]));
    column += 2;
    if (i + 1 < bytes.size()) {
      out += ",";
      ++column;
      if (column > 76) {
        out += std::string("\\") + eol + "  ";
        column = 2;
      }
    }
  }
  return out + eol;
}

// Brackets are escaped in key names, double quotes in value names and text. Units outside
// printable ASCII become \x with four digits, so that a hex digit behind them is not drawn into
// the escape: U+00E9 followed by b gives \x00e9b.
std::string wine_escape(const std::u16string& s, bool key_name) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == u'\\') {
      out += key_name ? "\\\\" : "\\\\";
    } else if (c == u'"' && !key_name) {
      out += "\\\"";
    } else if (key_name && (c == u'[' || c == u']')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == u'\n') {
      out += "\\n";
    } else if (c < 0x20 || c > 0x7E) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string regedit_escape(const std::u16string& s) {
  std::u16string out;
  for (char16_t c : s) {
    if (c == u'\\' || c == u'"') out.push_back(u'\\');
    out.push_back(c);
  }
  return to_utf8(out);
}

// The code page agrees with Unicode outside 0x80 to 0x9F. For that range the table is searched and
// the index gives the byte: U+2122 at index 25 becomes 0x99. A character without a byte throws, so
// a fixture is not altered silently.
char to_cp1252(char16_t c) {
  static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i)
    if (high[i] == c) return static_cast<char>(0x80 + i);
  throw std::invalid_argument("fixture text has no windows-1252 form");
}

std::string cp1252(const std::string& utf8) {
  std::string out;
  const std::u16string units = *utf8_to_utf16_keeping_lone_surrogates(utf8);
  for (char16_t c : units) out.push_back(to_cp1252(c));
  return out;
}

// Lines end in LF and the text is UTF-8 here; the two callers convert both.
std::string reg_export_lines(const Fixture& fixture, bool regedit4) {
  std::string out = regedit4 ? "REGEDIT4\n\n" : "Windows Registry Editor Version 5.00\n\n";
  for (const auto& key : fixture) {
    out += "[HKEY_LOCAL_MACHINE\\" + to_utf8(key.path) + "]\n";
    for (const auto& v : key.values) {
      const std::string head = (v.name.empty() ? std::string("@") : "\"" + regedit_escape(v.name) + "\"") + "=";
      // An expandable string has no quoted form in this format and falls through to hex(2).
      if (v.type == kRegSz && is_plain_string(v)) {
        out += head + "\"" + regedit_escape(plain_text(v)) + "\"\n";
      } else if (v.type == kRegDword && v.data.size() == 4) {
        char buf[16];
        std::uint32_t d = 0;
        for (int b = 3; b >= 0; --b) d = d << 8 | static_cast<unsigned char>(v.data[b]);
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        out += head + buf + "\n";
      } else {
        std::string bytes = v.data;
        // REGEDIT4 holds string data as one byte per character, so A, U+00E9 and the terminator
        // become 41,e9,00 instead of six bytes.
        if (regedit4 && (v.type == kRegSz || v.type == kRegExpandSz || v.type == kRegMultiSz)) {
          bytes.clear();
          for (char16_t c : utf16_units(v.data, ByteOrder::Little, "test data")) bytes.push_back(to_cp1252(c));
        }
        out += hex_value(head, v.type, bytes, "\n");
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace

FixtureValue sz(std::u16string name, std::u16string text) { return {std::move(name), kRegSz, terminated(text)}; }
FixtureValue expand_sz(std::u16string name, std::u16string text) {
  return {std::move(name), kRegExpandSz, terminated(text)};
}
FixtureValue dword(std::u16string name, std::uint32_t value) {
  std::string b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return {std::move(name), kRegDword, b};
}
FixtureValue raw(std::u16string name, std::uint32_t type, std::string bytes) {
  return {std::move(name), type, std::move(bytes)};
}

FixtureKey product(const std::u16string& subkey, std::vector<FixtureValue> values) {
  return {kUninstallPath + u"\\" + subkey, std::move(values)};
}

std::string to_utf8(std::u16string_view s) { return utf16_to_utf8_keeping_lone_surrogates(s); }

void fill_tree(const Fixture& fixture, RegistryTree& tree) {
  for (const auto& key : fixture) {
    RegistryNode& node = tree.ensure_path(key.path);
    for (const auto& v : key.values) node.set_value({v.name, v.type, v.data});
  }
}

std::string system_reg_text(const Fixture& fixture, const char* arch) {
  std::string out = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=" + std::string(arch) + "\n\n";
  for (const auto& key : fixture) {
    std::string path;
    std::size_t pos = 0;
    // The <= lets the last part through: end becomes the path's size, pos lands one past it and
    // the loop stops. Escaping each part by itself keeps separators apart from characters of a
    // name.
    while (pos <= key.path.size()) {
      std::size_t end = key.path.find(u'\\', pos);
      if (end == std::u16string::npos) end = key.path.size();
      if (!path.empty()) path += "\\\\";
      path += wine_escape(key.path.substr(pos, end - pos), true);
      pos = end + 1;
    }
    out += "[" + path + "] 1797958752\n#time=1dd9235c4a7ede0\n";
    for (const auto& v : key.values) {
      const std::string head = (v.name.empty() ? std::string("@") : "\"" + wine_escape(v.name, false) + "\"") + "=";
      // Both string types stay quoted in this format; the expandable one is told apart by str(2):
      // in front.
      if (is_plain_string(v)) {
        out += head + (v.type == kRegExpandSz ? "str(2):" : "") + "\"" + wine_escape(plain_text(v), false) + "\"\n";
      } else if (v.type == kRegDword && v.data.size() == 4) {
        char buf[16];
        std::uint32_t d = 0;
        for (int b = 3; b >= 0; --b) d = d << 8 | static_cast<unsigned char>(v.data[b]);
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        out += head + buf + "\n";
      } else {
        out += hex_value(head, v.type, v.data, "\n");
      }
    }
    out += "\n";
  }
  return out;
}

std::string reg_export5_utf16(const Fixture& fixture) {
  std::u16string text;
  const std::u16string lines = *utf8_to_utf16_keeping_lone_surrogates(reg_export_lines(fixture, false));
  for (char16_t c : lines) {
    if (c == u'\n') text.push_back(u'\r');
    text.push_back(c);
  }
  return "\xFF\xFE" + utf16_bytes(text);
}

std::string regedit4_text(const Fixture& fixture) {
  std::string out;
  for (char c : cp1252(reg_export_lines(fixture, true))) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// minimal_hive::write creates the empty file, hivex opens it and collects the changes in memory,
// and hivex_commit with a null name writes them back to the same file. Nothing of the fixture is
// on disk before that last step.
void write_software_hive(const Fixture& fixture, const std::filesystem::path& file) {
  if (!minimal_hive::write(file.string())) throw std::runtime_error("cannot write an empty hive");
  hive_h* h = hivex_open(file.c_str(), HIVEX_OPEN_WRITE);
  if (!h) throw std::runtime_error("hivex cannot open the empty hive");
  const std::u16string prefix = u"SOFTWARE\\";
  for (const auto& key : fixture) {
    // The hive's root itself stands for SOFTWARE, so that part is cut off the path. The comparison
    // is case-sensitive.
    if (key.path.compare(0, prefix.size(), prefix) != 0) throw std::invalid_argument("hive keys live below SOFTWARE");
    hive_node_h node = hivex_root(h);
    const std::u16string rest = key.path.substr(prefix.size());
    std::size_t pos = 0;
    while (pos <= rest.size()) {
      std::size_t end = rest.find(u'\\', pos);
      if (end == std::u16string::npos) end = rest.size();
      const std::string part = to_utf8(rest.substr(pos, end - pos));
      hive_node_h next = hivex_node_get_child(h, node, part.c_str());
      // A child made for an earlier fixture key is used again, so keys with a common path share
      // one branch.
      if (!next) next = hivex_node_add_child(h, node, part.c_str());
      if (!next) throw std::runtime_error("hivex cannot add a key");
      node = next;
      pos = end + 1;
    }
    std::vector<std::string> names;
    // hive_set_value holds bare pointers, so all names are converted before the first pointer is
    // taken; a vector that grew afterwards could move them.
    for (const auto& v : key.values) names.push_back(to_utf8(v.name));
    std::vector<hive_set_value> values;
    for (std::size_t i = 0; i < key.values.size(); ++i)
      values.push_back({names[i].data(), static_cast<hive_type>(key.values[i].type), key.values[i].data.size(),
                        const_cast<char*>(key.values[i].data.data())});
    // hivex replaces a node's whole list of values, hence one call for all of them.
    if (!values.empty() && hivex_node_set_values(h, node, values.size(), values.data(), 0) != 0)
      throw std::runtime_error("hivex cannot set values");
  }
  if (hivex_commit(h, nullptr, 0) != 0) throw std::runtime_error("hivex cannot commit");
  hivex_close(h);
}

namespace {

// The file offset of the key at `path` (below HKLM, so below SOFTWARE in the hive), found by hivex.
std::size_t hive_key_offset(const std::filesystem::path& file, const std::u16string& path) {
  hive_h* h = hivex_open(file.c_str(), 0);
  if (!h) throw std::runtime_error("hivex cannot open the hive");
  hive_node_h node = hivex_root(h);
  const auto parts = split_registry_path(path);
  // Part 0 is SOFTWARE, the hive's root, so the walk begins at 1. It stops at the first missing
  // child, when node is 0.
  for (std::size_t i = 1; i < parts.size() && node; ++i) node = hivex_node_get_child(h, node, to_utf8(std::u16string(parts[i])).c_str());
  hivex_close(h);
  if (!node) throw std::invalid_argument("no such key in the hive");
  return node;
}

// The top byte is widened before the shift by 24, since one above 0x7F would not fit into an int
// there.
std::uint32_t le32_at(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
         static_cast<unsigned char>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

void rewrite(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// Swaps whole 8-byte entries from both ends, so each key offset keeps its hash word: A B C becomes
// C B A. The list's stored offset counts from the first bin, hence the added 0x1000. The patch
// lies behind the base block, whose checksum stays valid.
void reverse_hive_subkeys(const std::filesystem::path& file, const std::u16string& parent) {
  const std::size_t nk = hive_key_offset(file, parent);
  std::string b = read_file(file);
  // A key cell: its size, "nk", ..., at 0x20 its subkey list; the list: size, "lf"/"lh", count, then
  // (key, hash) pairs of 32-bit words.
  const std::size_t list = 0x1000 + le32_at(b, nk + 0x20);
  const std::string kind = b.substr(list + 4, 2);
  if (kind != "lf" && kind != "lh") throw std::runtime_error("the subkey list is not a simple one");
  const std::size_t count = static_cast<unsigned char>(b[list + 6]) | static_cast<unsigned char>(b[list + 7]) << 8;
  for (std::size_t i = 0, j = count - 1; i < j; ++i, --j)
    for (std::size_t k = 0; k < 8; ++k) std::swap(b[list + 8 + 8 * i + k], b[list + 8 + 8 * j + k]);
  rewrite(file, b);
}

// The name is overwritten where it stands, so another length would shift or overrun what follows.
// The key keeps its values, its place in the parent's list and the hash word of its old name.
void rename_hive_key(const std::filesystem::path& file, const std::u16string& path, const std::string& name) {
  const std::size_t nk = hive_key_offset(file, path);
  std::string b = read_file(file);
  const std::size_t length = static_cast<unsigned char>(b[nk + 0x4C]) | static_cast<unsigned char>(b[nk + 0x4D]) << 8;
  if (length != name.size()) throw std::invalid_argument("a key keeps its name's length");
  b.replace(nk + 0x50, name.size(), name);
  rewrite(file, b);
}

}  // namespace quelvar::test
