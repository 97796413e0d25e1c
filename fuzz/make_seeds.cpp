// Writes the seed corpora of the fuzz targets from the fixtures the tests use:
//   make_seeds OUT  ->  OUT/settings/, OUT/registry_text/, OUT/hive/
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "registry_fixtures.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace quelvar::test;

namespace {

// Pairs each character with a zero byte: 'A' becomes 41 00 in little-endian order and 00 41 in
// big-endian. This holds for ASCII only, since a two-byte UTF-8 letter would come out as two wrong
// units.
std::string utf16(const std::string& ascii, bool big_endian, bool bom) {
  std::string out = bom ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
  // The braces build a string of exactly two chars; a literal starting with a zero byte would
  // convert to an empty string.
  for (char c : ascii) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

// Creating a folder that already exists does nothing, so seeds can be put in any order.
void put(const fs::path& folder, const std::string& name, const std::string& bytes) {
  fs::create_directories(folder);
  write_file(folder / name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds EXAMPLES_FOLDER OUT\n");
    return 2;
  }
  const fs::path examples = argv[1], out = argv[2];
  const fs::path settings = out / "settings";
  int n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(examples)) {
    const std::string name = entry.path().filename();
    if (entry.is_regular_file() && (name.ends_with(".config") || name.ends_with(".Config"))) {
      // Numbered because examples in different folders may share a name. The walk's order is
      // unspecified, so a number need not mean the same example on another machine.
      put(settings, "example-" + std::to_string(n++), read_file(entry.path()));
    }
  }
  // Kept pure ASCII, with the accented letter as a character reference, so the variants below need
  // only a new encoding name and no converted bytes.
  const std::string small =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n  <appSettings>\r\n"
      "    <add key=\"validationfilepath\" value='C:\\old' />\r\n    <!-- kept -->\r\n  </appSettings>\r\n"
      "  <webserviceUrls>\r\n    <add key=\"syncback\" value=\"http://a/?x=1&amp;y=2\"/>\r\n"
      "    <add key=\"encoding\" value=\"&#233;\"/><add key=\"print\" value=\"p\"/>\r\n"
      "    <add key=\"companycataloglookup\" value=\"c\"/>\r\n  </webserviceUrls>\r\n</configuration>\r\n";
  put(settings, "small-utf8", small);
  put(settings, "small-utf8-bom", "\xEF\xBB\xBF" + small);
  std::string latin1 = small;
  // The first "utf-8" is the one in the declaration, and 5 is its length; the longer name simply
  // makes the string grow.
  latin1.replace(latin1.find("utf-8"), 5, "ISO-8859-1");
  put(settings, "small-latin1", latin1);
  std::string cp1252 = small;
  cp1252.replace(cp1252.find("utf-8"), 5, "windows-1252");
  put(settings, "small-1252", cp1252);
  std::string as16 = small;
  as16.replace(as16.find("utf-8"), 5, "utf-16");
  // Both UTF-16 seeds declare plain "utf-16", so the byte order mark is what tells them apart.
  put(settings, "small-utf16le", utf16(as16, false, true));
  put(settings, "small-utf16be", utf16(as16, true, true));
  put(settings, "doctype",
      "<!DOCTYPE configuration [<!ENTITY e \"x\">]><configuration><appSettings>"
      "<add key=\"validationfilepath\" value=\"&e;\"/></appSettings><webserviceUrls/></configuration>");
  // The CDATA text looks like an appSettings tag but is no element; the real one follows it.
  put(settings, "cdata-pi",
      "<?xml version='1.0'?><?pi x?><configuration><![CDATA[<appSettings>]]><appSettings>"
      "<add key='validationfilepath' value='v'/></appSettings><webserviceUrls></webserviceUrls></configuration>");
  // Prefixed look-alikes stand before the plain section and key, so matching on local names alone
  // would pick the wrong ones.
  put(settings, "namespaces",
      "<c xmlns:a='urn:a'><a:appSettings/><appSettings><add a:key='k' key='validationfilepath' value='v'/>"
      "</appSettings><webserviceUrls><add key='print' value='p' a:value='q'/></webserviceUrls></c>");

  // One fixture feeds each registry format below, so those seeds describe the same products.
  const Fixture fixture = {
      product(u"RFID", {sz(u"DisplayName", u"RFID Server"), sz(u"DisplayVersion", u"1.0"),
                        sz(u"UninstallString", u"MsiExec.exe /I{12345678-1234-1234-1234-123456789012}")}),
      product(u"Other \u00e9", {sz(u"DisplayName", u"Other"), expand_sz(u"UninstallString", u"%SystemRoot%\\x.exe"),
                                dword(u"NoModify", 1), raw(u"Bin", 3, std::string("\x01\x02\x03", 3))})};
  put(out / "registry_text", "system.reg", system_reg_text(fixture));
  put(out / "registry_text", "export5.reg", reg_export5_utf16(fixture));
  put(out / "registry_text", "regedit4.reg", regedit4_text(fixture));
  // The hives are not written through put, so their folder has to be made first.
  fs::create_directories(out / "hive");
  write_software_hive(fixture, out / "hive" / "SOFTWARE");
  write_software_hive({}, out / "hive" / "empty");
  std::printf("seeds written to %s\n", out.c_str());
  return 0;
}
