// Registry files that are garbage, cut short or built to exhaust the reader, given to the
// get-uninstall-string command: each ends in a clear failure (exit 1, one line naming the file),
// never a crash, a hang or a found product.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "registry_fixtures.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

using namespace test;

// Puts a zero byte after each character, so "We" becomes 57 00 65 00; this is right for ASCII
// input only. The braces build a two-character string, where parentheses would take c as a repeat
// count.
std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// The generator comes by reference, so each call carries on its sequence instead of repeating the
// last block.
std::string random_bytes(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(RegistryGarbage, TheCommandFailsCleanlyOnEveryDamagedSource) {
  TempDir dir;
  // Holds the very product the command asks for, so a reader that accepted the intact part of a
  // damaged file could find it, and the check for empty output would show that.
  const Fixture fixture = {product(u"RFID", {sz(u"DisplayName", u"RFID Server"),
                                             sz(u"UninstallString", u"MsiExec.exe /I{1234}")})};
  write_software_hive(fixture, dir.path() / "SOFTWARE");
  const std::string hive = read_file(dir.path() / "SOFTWARE");
  const std::string system_reg = system_reg_text(fixture);
  const std::string reg5 = reg_export5_utf16(fixture);
  const std::string reg4 = regedit4_text(fixture);
  // The fixed seed gives the same bytes in every run; a new case that draws bytes shifts those of
  // the cases after it.
  std::mt19937 random(77);

  struct Case {
    std::string name;
    std::string bytes;
  };
  // The UTF-16 export is cut at an odd length to split a two-byte unit: for 1000 bytes, 500 | 1
  // gives 501.
  std::vector<Case> cases = {
      {"empty", ""},
      {"random bytes", random_bytes(random, 64 * 1024)},
      {"system.reg header, then random bytes", "WINE REGISTRY Version 2\n" + random_bytes(random, 8192)},
      {"reg export 5 header, then random bytes",
       "\xFF\xFE" + utf16le("Windows Registry Editor Version 5.00\r\n\r\n") + random_bytes(random, 8192)},
      {"REGEDIT4 header, then random bytes", "REGEDIT4\r\n\r\n" + random_bytes(random, 8192)},
      {"hive signature, then random bytes", "regf" + random_bytes(random, 64 * 1024)},
      {"hive header, random bins", hive.substr(0, 4096) + random_bytes(random, hive.size() - 4096)},
      {"system.reg cut in half", system_reg.substr(0, system_reg.size() / 2)},
      {"reg export 5 cut at an odd byte", reg5.substr(0, reg5.size() / 2 | 1)},
      {"REGEDIT4 cut inside a key name", reg4.substr(0, reg4.find('[') + 10)},
      {"hive cut in half", hive.substr(0, hive.size() / 2)},
      {"a 4 MB line", "WINE REGISTRY Version 2\n[" + std::string(4 << 20, 'k')},
      {"a value continued forever", "WINE REGISTRY Version 2\n[Software] 0\n\"A\"=hex:" + [] {
         // Each turn adds 7 bytes, so the value runs on for 1,400,000 bytes before it ends in zz,
         // which is not hex.
         std::string s;
         for (int i = 0; i < 200000; ++i) s += "00,\\\n  ";
         return s + "zz\n";
       }()},
      {"keys nested 100,000 deep", "WINE REGISTRY Version 2\n[" + [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "k\\\\";
         return s;
       }() + "] 0\n"},
      {"a UTF-16 file with no BOM", utf16le("Windows Registry Editor Version 5.00\r\n")},
      {"a NUL-only file", std::string(100000, '\0')},
  };
  int failed_cleanly = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("bad.reg", c.bytes).string();
    // timeout stops a hanging run after 120 seconds with status 124, so a hang fails the check for
    // status 1 as a crash does.
    const auto result =
        run_command("/usr/bin/timeout", {"120", QUELVAR_BINARY, "get-uninstall-string", "RFID Server", "--registry", path});
    EXPECT_EQ(result.exit_code, 1) << "out: " << result.out << "\nerr: " << result.err;
    EXPECT_EQ(result.out, "");
    // With position 0, rfind is a starts-with test.
    EXPECT_EQ(result.err.rfind("quelvar: " + path + ":", 0), 0u) << result.err;
    EXPECT_LT(result.err.size(), 1000u) << "the message should be one short line";
    if (result.exit_code == 1) ++failed_cleanly;
  }
  std::printf("    damaged registry sources: %d of %zu refused with a clear message\n", failed_cleanly, cases.size());
}

}  // namespace
}  // namespace quelvar
