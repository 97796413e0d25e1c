// A hive's large Uninstall key is copied by several threads at once, each over a run of its products:
// whatever their number, the tree loaded and the failure told are those of the copy on one thread, for
// sound hives and for hives damaged in one run, in several, or across runs.
#include <gtest/gtest.h>

#include <hivex.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/posix/hive_reader.h"
#include "registry_fixtures.h"

namespace quelvar::test {
namespace {

constexpr int kProducts = 1100;  // runs of at least 256 products each, for up to four threads

std::u16string product_name(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "P%04d", i);
  return *utf8_to_utf16_keeping_lone_surrogates(name);
}

// Products as hivex stores them (sorted by name), every tenth with keys below it, some names stored as
// UTF-16 (which hivex reads) and one long kept value.
Fixture many_products() {
  Fixture fixture = {{kUninstallPath, {}}};
  for (int i = 0; i < kProducts; ++i) {
    const std::u16string name = product_name(i);
    std::vector<FixtureValue> values = {sz(u"DisplayName", u"Product " + name),
                                        sz(u"UninstallString", u"MsiExec.exe /I{" + name + u"}"),
                                        dword(u"EstimatedSize", static_cast<std::uint32_t>(i))};
    if (i == 123) values.push_back(sz(u"DisplayVersion", std::u16string(3000, u'9')));
    if (i % 100 == 7) values.push_back(sz(u"Note\u03a9", u"a value name hivex reads"));
    fixture.push_back(product(name, values));
    if (i % 10 == 0) {
      const std::u16string sub = name + (i % 100 == 0 ? u"\\Sub\u03a9" : u"\\Sub");
      fixture.push_back(product(sub, {sz(u"DisplayName", u"Below " + name)}));
      fixture.push_back(product(sub + u"\\Deeper", {}));
    }
  }
  fixture.push_back(product(u"Z\u03a9", {sz(u"DisplayName", u"Omega")}));
  return fixture;
}

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
}

std::uint32_t get32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + k]);
  return v;
}

// Cells of a hive, found by hivex: a key's (below the Uninstall key; empty: that key) and its values'.
struct Cells {
  explicit Cells(const std::filesystem::path& file) : h(hivex_open(file.c_str(), 0)) {
    if (!h) throw std::runtime_error("hivex cannot open the hive");
  }
  ~Cells() { hivex_close(h); }
  std::size_t key(const std::string& below_uninstall) const {
    hive_node_h node = hivex_root(h);
    for (const char* part : {"Microsoft", "Windows", "CurrentVersion", "Uninstall"}) node = hivex_node_get_child(h, node, part);
    std::size_t pos = 0;
    while (node && pos < below_uninstall.size()) {
      std::size_t end = below_uninstall.find('\\', pos);
      if (end == std::string::npos) end = below_uninstall.size();
      node = hivex_node_get_child(h, node, below_uninstall.substr(pos, end - pos).c_str());
      pos = end + 1;
    }
    if (!node) throw std::invalid_argument("no key " + below_uninstall);
    return node;
  }
  std::size_t value(const std::string& key_path, const char* name) const {
    const hive_value_h v = hivex_node_get_value(h, key(key_path), name);
    if (!v) throw std::invalid_argument("no value");
    return v;
  }
  hive_h* h;
};

// A key cell holds at 0x20 its subkey list (counted from the first bin, 0x1000); the list holds
// (key, hash) pairs from its byte 8. A value cell holds at 0x0c where its data is.
constexpr std::size_t kFirstBin = 0x1000, kSubkeyList = 0x20, kValueData = 0x0c;

std::string dump(const RegistryNode& node, const std::string& indent = "") {
  std::string out = indent + to_utf8(node.name()) + "\n";
  for (const RegistryValue& v : node.values())
    out += indent + "  " + to_utf8(v.name) + " " + std::to_string(v.type) + " " + std::to_string(v.data.size()) + ":" +
           v.data + "\n";
  for (std::size_t i = 0; i < node.child_count(); ++i) out += dump(node.child_at(i), indent + " ");
  return out;
}

// The tree below HKLM, or the failure's kind and message.
std::string loaded(const std::filesystem::path& hive, std::size_t workers) {
  RegistryTree tree(RegistryView::Bits64, NameOrder::Upcased, KeptValues::Every);
  try {
    load_software_hive(hive.string(), tree, workers);
  } catch (const Error& e) {
    return "failed: " + std::to_string(static_cast<int>(e.kind())) + " " + e.what();
  }
  return dump(tree.local_machine()) + (tree.is_32_bit_system() ? "32-bit" : "64-bit");
}

TEST(HiveThreads, LoadWhatOneThreadLoadsAndFailAsItFails) {
  TempDir dir;
  const std::filesystem::path sound = dir.path() / "SOFTWARE";
  write_software_hive(many_products(), sound);
  const std::string original = read_bytes(sound);

  struct Case {
    const char* what;
    bool fails;
    std::function<void(const Cells&, std::string&)> damage;
  };
  auto unreadable_data = [](const Cells& c, std::string& b, int product) {
    put32(b, c.value(to_utf8(product_name(product)), "UninstallString") + kValueData, 0x7ffffff0);
  };
  // The list of a product's subkeys made to name another key in its place.
  auto subkey_is = [](const Cells& c, std::string& b, int product, std::size_t other) {
    const std::size_t list = kFirstBin + get32(b, c.key(to_utf8(product_name(product))) + kSubkeyList);
    put32(b, list + 8, static_cast<std::uint32_t>(other - kFirstBin));
  };
  const std::vector<Case> cases = {
      {"a sound hive", false, [](const Cells&, std::string&) {}},
      {"twins at the borders of two, three and four runs", false,
       [](const Cells& c, std::string& b) {
         for (const int at : {550, 367, 275, 825}) {
           const std::string twin = to_utf8(product_name(at - 1));
           const std::size_t nk = c.key(to_utf8(product_name(at)));
           b.replace(nk + 0x50, twin.size(), twin);
         }
       }},
      {"data unreadable in one product", true, [&](const Cells& c, std::string& b) { unreadable_data(c, b, 700); }},
      {"data unreadable in the first and the last run", true,
       [&](const Cells& c, std::string& b) {
         unreadable_data(c, b, 10);
         unreadable_data(c, b, 1090);
       }},
      {"data unreadable in every run", true,
       [&](const Cells& c, std::string& b) {
         for (const int p : {5, 300, 600, 900, 1099}) unreadable_data(c, b, p);
       }},
      {"a key reached from two runs", true,
       [&](const Cells& c, std::string& b) { subkey_is(c, b, 50, c.key(to_utf8(product_name(1000)))); }},
      {"a key reached twice in one run", true,
       [&](const Cells& c, std::string& b) { subkey_is(c, b, 1000, c.key(to_utf8(product_name(1001)))); }},
      {"a product whose subkey is the Uninstall key", true,
       [&](const Cells& c, std::string& b) { subkey_is(c, b, 700, c.key("")); }},
      {"a product whose subkey is itself", true,
       [&](const Cells& c, std::string& b) { subkey_is(c, b, 400, c.key(to_utf8(product_name(400)))); }},
      {"a loop and unreadable data in other runs", true,
       [&](const Cells& c, std::string& b) {
         subkey_is(c, b, 100, c.key(""));
         unreadable_data(c, b, 900);
       }},
      {"a product's name longer than its cell", true,
       [&](const Cells& c, std::string& b) {
         const std::size_t nk = c.key(to_utf8(product_name(800)));
         b[nk + 0x4C] = '\xff';
         b[nk + 0x4D] = '\x7f';
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = original;
    {
      const Cells cells(sound);
      c.damage(cells, bytes);
    }
    const std::filesystem::path hive = dir.path() / "damaged";
    write_bytes(hive, bytes);
    const std::string one = loaded(hive, 1);
    EXPECT_EQ(one.rfind("failed: ", 0) == 0, c.fails) << one.substr(0, 300);
    for (const std::size_t workers : {2u, 3u, 4u, 7u}) EXPECT_EQ(loaded(hive, workers), one) << workers << " threads";
  }
}

}  // namespace
}  // namespace quelvar::test
