/*
 * Builds the benchmark inputs in memory: Web.config texts, registry exports in several encodings,
 * Wine registry files and a binary hive. The Web.config builders open with the same head, append
 * entries through one helper and close the root element themselves. The registry builders draw on
 * one product generator, so every format describes the same products for the same index.
 * Everything is computed from counts and indices without randomness, so equal arguments give equal
 * text. Only the hive writer and the plain file writer touch the disk, and both throw on failure.
 */
#include "bench/inputs.h"

#include <hivex.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "minimal_hive.h"

namespace quelvar::bench {
namespace {

// The UTF-8 byte order mark, put before the Web.config texts and the UTF-8 registry export.
constexpr const char* kBom = "\xEF\xBB\xBF";

// Writes key and value as they are, without XML escaping, so callers must pass text that is
// already escaped, as the "&amp;" in the web service addresses shows.
void add(std::string& out, const std::string& key, const std::string& value) {
  out += "    <add key=\"" + key + "\" value=\"" + value + "\" />\r\n";
}

// `count` filler entries named after `prefix`, with `keys` spread evenly through them.
void entries(std::string& out, std::size_t count, const std::string& prefix, bool with_keys) {
  // Zero keys makes the test in the loop false throughout, so only filler is written.
  const std::size_t keys = with_keys ? std::size(kRemotingKeys) : 0;
  std::size_t next_key = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // A key takes the place of a filler entry, so the total stays `count`. With 1000 entries and 4
    // keys they land at 1000/5 = 200, then 400, 600 and 800. At least 4 entries are needed for
    // four distinct places; with 4 they are 0, 1, 2 and 3.
    if (next_key < keys && i == (next_key + 1) * count / (keys + 1)) {
      add(out, kRemotingKeys[next_key], std::string("old ") + kRemotingKeys[next_key]);
      ++next_key;
      continue;
    }
    char name[64];
    // The five-digit index keeps filler names distinct and of equal length up to 99,999 entries,
    // as in "remoting.00042". The prefix with a dot keeps them from matching a remoting key.
    std::snprintf(name, sizeof name, "%s.%05zu", prefix.c_str(), i);
    add(out, name, "value number " + std::to_string(i) + " of " + prefix);
  }
}

std::string head() {
  // Leaves <configuration> open; each caller must append the closing tag after its sections.
  return std::string(kBom) + "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n";
}

std::string product_name(std::size_t i) {
  char name[64];
  // Zero padding makes text order agree with number order for indices below 10,000, which
  // last_product relies on.
  std::snprintf(name, sizeof name, "Bench Product %04zu", i);
  return name;
}

std::string guid(std::size_t i) {
  char text[64];
  // The multiplication scatters the first group so that neighbouring products do not share a
  // prefix, and the remainder keeps it within eight hex digits. The last group is the plain index,
  // which keeps the results distinct. Index 1 gives {9E3779B1-7B3D-4E58-9C61-000000000001}.
  std::snprintf(text, sizeof text, "{%08zX-7B3D-4E58-9C61-%012zX}", i * 2654435761u % 0xFFFFFFFFu, i);
  return text;
}

// One string value in plain form: each writer applies the escaping or encoding of its own format.
struct Value {
  std::string name;
  std::string text;
};

// The values of one product, REG_SZ except EstimatedSize; about 1 KB of text.
std::vector<Value> product_values(std::size_t i) {
  // DisplayName equals the subkey's own name, so a product can be looked up by the name
  // last_product returns. The 640-letter comment supplies most of the text.
  const std::string name = product_name(i);
  return {{"DisplayName", name},
          {"DisplayVersion", "4.2." + std::to_string(i)},
          {"Publisher", "Example Logistics"},
          {"InstallLocation", "C:\\Program Files\\Example\\" + name + "\\"},
          {"InstallSource", "C:\\Users\\setup\\AppData\\Local\\Temp\\" + guid(i) + "\\"},
          {"URLInfoAbout", "https://example.com/products/" + std::to_string(i)},
          {"HelpLink", "https://example.com/support/" + std::to_string(i)},
          {"Comments", "Installed by the bench. " + std::string(640, 'c')},
          {"UninstallString", "MsiExec.exe /I" + guid(i)}};
}

std::string reg_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A backslash or quote gets a backslash before it, so C:\Temp becomes C:\\Temp. Without this a
    // quote would end the value early and a path would be read as escapes.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Unlike the other Web.config builders this one has a fixed size and a varied shape: comments
// inside and between sections, empty values, and <add> elements that carry a name or only a value
// instead of a key.
std::string typical_web_config() {
  std::string out = head();
  out += "  <!--\r\n    Settings of the RFID web application. Edited by the installer; hand edits are kept.\r\n  -->\r\n";
  out += "  <configSections>\r\n";
  for (const char* s : {"databaseSettings", "archivingSettings", "webserviceUrls", "remotingSettings"}) {
    out += std::string("    <section name=\"") + s + "\" type=\"System.Configuration.NameValueSectionHandler\" />\r\n";
  }
  out += "  </configSections>\r\n\r\n  <appSettings>\r\n";
  add(out, "validationfilepath", "C:\\RFID\\Validation\\rules.xml");
  add(out, "pagesize", "50");
  out += "  </appSettings>\r\n\r\n  <!-- Database connection: written by the installer -->\r\n  <databaseSettings>\r\n";
  // Every key starts with the value "old", so a save that writes anything else is a real change.
  for (const char* k : {"dbtype", "provider", "data source", "database", "user id", "password"}) add(out, k, "old");
  out += "    <!-- DB2 only -->\r\n";
  // Empty values give a patch the case where there is no old text between the quotes.
  add(out, "protocol", "");
  add(out, "port", "");
  for (int i = 0; i < 4; ++i) add(out, "pool option " + std::to_string(i), "true");
  out += "  </databaseSettings>\r\n\r\n  <archivingSettings>\r\n";
  for (const char* k : {"servername", "sqldbname", "ownername", "targetRFIDREADTNN", "targetContainerDetailTNN",
                        "targetRFIDOrderLineTNN", "targetRFIDOrderHeaderTNN", "oradbname", "dbLinkName",
                        "retentiondays"}) {
    add(out, k, std::string("archive ") + k);
  }
  out += "  </archivingSettings>\r\n\r\n  <webserviceUrls>\r\n";
  for (const char* k : {"syncback", "encoding", "print", "companycataloglookup"}) {
    // The ampersand is written as an entity here because add() does not escape.
    add(out, k, std::string("http://localhost/Services/") + k + ".asmx?tenant=1&amp;lang=en");
  }
  out += "  </webserviceUrls>\r\n\r\n  <!-- Remoting endpoint of the reader service -->\r\n  <remotingSettings>\r\n";
  // The four remoting keys stand first here, followed by options that a save must leave alone.
  for (const char* k : kRemotingKeys) add(out, k, std::string("old ") + k);
  for (int i = 0; i < 6; ++i) add(out, "remoting option " + std::to_string(i), "value " + std::to_string(i));
  out += "  </remotingSettings>\r\n\r\n  <system.web>\r\n";
  out += "    <compilation debug=\"false\" targetFramework=\"4.0\" />\r\n";
  out += "    <customErrors mode=\"RemoteOnly\" defaultRedirect=\"Error.aspx\" />\r\n";
  out += "    <authentication mode=\"Windows\" />\r\n    <sessionState mode=\"InProc\" timeout=\"20\" />\r\n";
  out += "    <httpModules>\r\n";
  for (int i = 0; i < 12; ++i) {
    out += "      <add name=\"Module" + std::to_string(i) + "\" type=\"Example.Web.Modules.Module" + std::to_string(i) +
           ", Example.Web, Version=4.2.0.0, Culture=neutral, PublicKeyToken=31bf3856ad364e35\" />\r\n";
  }
  out += "    </httpModules>\r\n  </system.web>\r\n  <system.webServer>\r\n";
  out += "    <modules runAllManagedModulesForAllRequests=\"true\" />\r\n    <handlers>\r\n";
  // These entries use name and path instead of key, and they lie outside the settings sections, as
  // surroundings that must come through an edit unchanged.
  for (int i = 0; i < 24; ++i) {
    out += "      <add name=\"Handler" + std::to_string(i) + "\" path=\"*.h" + std::to_string(i) +
           "\" verb=\"GET,HEAD,POST\" type=\"Example.Web.Handlers.Handler" + std::to_string(i) +
           ", Example.Web\" preCondition=\"integratedMode\" />\r\n";
  }
  out += "    </handlers>\r\n    <defaultDocument>\r\n      <files>\r\n        <add value=\"Default.aspx\" />\r\n";
  out += "      </files>\r\n    </defaultDocument>\r\n  </system.webServer>\r\n</configuration>\r\n";
  return out;
}

std::string remoting_web_config(std::size_t count) {
  std::string out = head();
  out += "  <!-- generated: remotingSettings with " + std::to_string(count) + " entries -->\r\n";
  out += "  <remotingSettings>\r\n";
  // The only section in this text, so nearly the whole file grows with `count`.
  entries(out, count, "remoting", true);
  out += "  </remotingSettings>\r\n</configuration>\r\n";
  return out;
}

std::string heavy_edit_web_config(std::size_t entries, std::size_t value_bytes) {
  std::string out = head();
  // An entry takes 33 bytes besides its value: 27 up to the opening quote of the value and 6 after
  // it. The 40 covers that and the 256 covers head and closing tags, so the string does not have
  // to grow.
  out.reserve(entries * (value_bytes + 40) + 256);
  out += "  <remotingSettings>\r\n";
  const std::string value(value_bytes, 'a');
  // The key repeats on purpose: every entry matches "host", so the number of edits equals the
  // number of entries.
  for (std::size_t i = 0; i < entries; ++i) add(out, "host", value);
  out += "  </remotingSettings>\r\n</configuration>\r\n";
  return out;
}

std::string large_web_config(std::size_t bytes) {
  std::string out = head();
  // The extra 1 MiB leaves room for the overshoot, as the loop below checks the size only between
  // sections and one more section of 1000 entries follows it.
  out.reserve(bytes + (1 << 20));
  // Whole sections are added until the size is reached, so the text ends somewhat above `bytes`.
  // Each section number goes into its name, which keeps element names unique.
  for (std::size_t section = 0; out.size() < bytes; ++section) {
    const std::string name = "section" + std::to_string(section);
    out += "  <!-- " + name + " -->\r\n  <" + name + ">\r\n";
    entries(out, 1000, name, false);
    out += "  </" + name + ">\r\n";
  }
  out += "  <remotingSettings>\r\n";
  entries(out, 1000, "remoting", true);
  out += "  </remotingSettings>\r\n</configuration>\r\n";
  return out;
}

// Needs at least one product, because 0 - 1 wraps around in an unsigned type. For 5000 products
// the name is "Bench Product 4999".
std::string last_product(std::size_t subkeys) { return product_name(subkeys - 1); }

namespace {

// The common body of the three exports, which differ only in header line, byte order mark and
// encoding. The text must stay ASCII, since reg_export_utf16 widens it byte by byte.
std::string reg_export_text(std::size_t subkeys, const char* header) {
  const std::string root = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  std::string text = std::string(header) + "\r\n\r\n[" + root + "]\r\n\r\n";
  for (std::size_t i = 0; i < subkeys; ++i) {
    text += "[" + root + "\\" + product_name(i) + "]\r\n";
    for (const Value& v : product_values(i)) text += "\"" + v.name + "\"=\"" + reg_escaped(v.text) + "\"\r\n";
    // The one value that is not a string, so it is written here and not taken from product_values.
    // The blank line after it ends the key's block.
    text += "\"EstimatedSize\"=dword:0000a000\r\n\r\n";
  }
  return text;
}

}  // namespace

std::string reg_export_utf16(std::size_t subkeys) {
  const std::string text = reg_export_text(subkeys, "Windows Registry Editor Version 5.00");
  std::string out = "\xFF\xFE";  // the text is ASCII, so each byte widens to one UTF-16LE unit
  // Two bytes for the mark and two for each character, which is the exact final size.
  out.reserve(2 + text.size() * 2);
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string reg_export_utf8(std::size_t subkeys) {
  return std::string(kBom) + reg_export_text(subkeys, "Windows Registry Editor Version 5.00");
}

std::string regedit4(std::size_t subkeys) { return reg_export_text(subkeys, "REGEDIT4"); }

std::string system_reg_mixed(std::size_t subkeys, std::size_t bytes) {
  std::string out = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
  // Wine doubles the backslashes inside key names, so each separator is two characters in the file
  // and four in this literal. Paths given to other_key must be doubled in the same way.
  const std::string uninstall = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall";
  // Wine sorts keys, so the classes come first, the uninstall key amid the software keys.
  std::size_t n = 0;
  // Appends one key outside the uninstall key and advances `n`. The callers build the path from
  // `n` before the call, so the path and the values inside carry the same number.
  auto other_key = [&](const std::string& path, bool many_values) {
    out += "[" + path + "] 1797958752\n#time=1dd9235c4a7ede0\n";
    out += "@=\"" + guid(n) + "\"\n";
    if (many_values) {
      out += "\"ImagePath\"=str(2):\"%SystemRoot%\\\\system32\\\\drivers\\\\service" + std::to_string(n) + ".sys\"\n";
      out += "\"Start\"=dword:00000003\n\"Type\"=dword:00000001\n";
      // The data runs over two lines: a backslash at the end of the first and two spaces before
      // the rest, so a reader has to join them.
      out += "\"Data\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\n  18,19,1a,1b\n";
    }
    out += "\n";
    ++n;
  };
  while (out.size() < bytes / 2) other_key("Software\\\\Classes\\\\CLSID\\\\" + guid(n), n % 3 == 0);
  out += "[" + uninstall + "] 1797958752\n#time=1dd9235c4a7ede0\n\n";
  for (std::size_t i = 0; i < subkeys; ++i) {
    out += "[" + uninstall + "\\\\" + product_name(i) + "] 1797958752\n#time=1dd9235c4a7ede0\n";
    for (const Value& v : product_values(i)) out += "\"" + v.name + "\"=\"" + reg_escaped(v.text) + "\"\n";
    out += "\"EstimatedSize\"=dword:0000a000\n\n";
  }
  // Services fill up to the full size. If the products alone already passed `bytes`, none are
  // written.
  while (out.size() < bytes)
    other_key("System\\\\CurrentControlSet\\\\Services\\\\Service" + std::to_string(n), true);
  return out;
}

// Holds nothing but the uninstall key and its products, with the same line layout as
// system_reg_mixed, so the two differ in how much has to be skipped.
std::string system_reg(std::size_t subkeys) {
  const std::string root = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall";
  std::string out = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
  out += "[" + root + "] 1797958752\n#time=1dd9235c4a7ede0\n\n";
  for (std::size_t i = 0; i < subkeys; ++i) {
    out += "[" + root + "\\\\" + product_name(i) + "] 1797958752\n#time=1dd9235c4a7ede0\n";
    for (const Value& v : product_values(i)) out += "\"" + v.name + "\"=\"" + reg_escaped(v.text) + "\"\n";
    out += "\"EstimatedSize\"=dword:0000a000\n\n";
  }
  return out;
}

void write_software_hive(std::size_t subkeys, const std::filesystem::path& file) {
  // hivex can change a hive but not create one, so an empty one is written first and then opened
  // for writing.
  if (!test::minimal_hive::write(file.string())) throw std::runtime_error("cannot write an empty hive");
  hive_h* h = hivex_open(file.c_str(), HIVEX_OPEN_WRITE);
  if (!h) throw std::runtime_error("hivex cannot open the empty hive");
  hive_node_h node = hivex_root(h);
  for (const char* part : {"Microsoft", "Windows", "CurrentVersion", "Uninstall"}) {
    // Each new key becomes the parent of the next, so after the loop `node` is the Uninstall key.
    node = hivex_node_add_child(h, node, part);
    if (!node) throw std::runtime_error("hivex cannot add a key");
  }
  for (std::size_t i = 0; i < subkeys; ++i) {
    const hive_node_h product = hivex_node_add_child(h, node, product_name(i).c_str());
    if (!product) throw std::runtime_error("hivex cannot add a key");
    // Both lists are filled completely before any pointer into them is taken. Growing a vector may
    // move its strings, and a short string keeps its bytes inside itself, so pointers taken in the
    // same loop could dangle.
    std::vector<std::string> names;
    std::vector<std::string> data;
    for (const Value& v : product_values(i)) {
      names.push_back(v.name);
      std::string utf16;
      // Each byte becomes one UTF-16LE unit, which is right only because the product text is
      // ASCII.
      for (char c : v.text) {
        utf16 += c;
        utf16 += '\0';
      }
      // The stored data includes the two-byte terminator, so "4.2" takes 6 + 2 = 8 bytes.
      data.push_back(utf16 + std::string(2, '\0'));
    }
    std::vector<hive_set_value> values;
    for (std::size_t v = 0; v < names.size(); ++v) {
      values.push_back({names[v].data(), hive_t_REG_SZ, data[v].size(), data[v].data()});
    }
    // Sets the values of the key in one call. The arrays need to live only until it returns.
    if (hivex_node_set_values(h, product, values.size(), values.data(), 0) != 0) {
      throw std::runtime_error("hivex cannot set values");
    }
  }
  // Up to here the changes exist only in memory. A null file name makes hivex write back to the
  // file it opened.
  if (hivex_commit(h, nullptr, 0) != 0) throw std::runtime_error("hivex cannot commit");
  hivex_close(h);
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
  // Binary mode keeps the CRLF and zero bytes exactly as built.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one test after the write
  // reports that too.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace quelvar::bench
