// `quelvar get-uninstall-string` end to end: the built binary, real files, exit codes and outputs.
#include <gtest/gtest.h>

#include <filesystem>

#include "registry_fixtures.h"
#include "tests/support/run_command.h"

namespace quelvar::test {
namespace {

// The expected commands in the table below come from the entries of this sample, so changing it
// can break those cases.
const std::string kExample = std::string(QUELVAR_EXAMPLES) + "/registry/system.reg";

// Puts the subcommand in front of the arguments and runs the built binary with no standard input.
CommandResult quelvar(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> all = {"get-uninstall-string"};
  all.insert(all.end(), args.begin(), args.end());
  // With an empty prefix and a home that should not exist, the result does not depend on a Wine
  // installation of the user running the tests. Entries from env are appended, and since they are
  // applied in order, a later HOME or WINEPREFIX replaces the one set here.
  std::vector<std::string> environment = {"WINEPREFIX=", "HOME=/nonexistent-home"};
  environment.insert(environment.end(), env.begin(), env.end());
  return run_command(QUELVAR_BINARY, all, {}, environment);
}

TEST(GetUninstallStringCommand, ExitCodesAndOutputs) {
  TempDir dir;
  const std::string broken = dir.write("broken.reg", "WINE REGISTRY Version 2\n\n[Software\\\\K] 0\n\"A\"=\"open\n").string();
  // Standard output is compared in full, but in_err only has to occur somewhere in the error text;
  // an empty in_err is found in any text and so checks nothing. Exit code 0 is a match, 1 an
  // unreadable or malformed file, 2 a usage error or no source, and 3 no match.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    const char* in_err;
  } cases[] = {
      {"a match prints the rewritten command", {"RFID Server", "--registry", kExample}, 0,
       "MsiExec.exe /q /x{4F2C9A1E-7B3D-4E58-9C61-2A8D5E0F7B34}\n", ""},
      {"the published parameter name works too", {"--i_sDisplayName", "Pallet Validator", "--registry", kExample}, 0,
       "\"C:\\Program Files\\Pallet Validator\\unins000.exe\" /SILENT\n", ""},
      {"the 32-bit view reads WOW6432Node", {"RFID Label Printer Driver", "--registry", kExample, "--view", "32"}, 0,
       "MsiExec.exe /q /x{9B1D3C57-2E4F-4A6B-8D0C-5F7E9A1B3C2D}\n", ""},
      {"the 64-bit view does not", {"RFID Label Printer Driver", "--registry", kExample}, 3, "", ""},
      {"no match prints nothing", {"rfid server", "--registry", kExample}, 3, "", ""},
      {"an empty name matches nothing", {"", "--registry", kExample}, 3, "", ""},
      {"a malformed file fails with its path and line", {"RFID Server", "--registry", broken}, 1, "",
       "broken.reg:4: unterminated string"},
      {"a missing file fails", {"RFID Server", "--registry", (dir.path() / "none.reg").string()}, 1, "", "none.reg"},
      {"no default source asks for --registry", {"RFID Server"}, 2, "", "--registry"},
      {"a view other than 64 or 32 is a usage error", {"RFID Server", "--registry", kExample, "--view", "16"}, 2, "",
       ""},
      {"no name is a usage error", {"--registry", kExample}, 2, "", "NAME"},
      {"two names are a usage error", {"A", "--i_sDisplayName", "B", "--registry", kExample}, 2, "", "once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandResult r = quelvar(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
  }
}

TEST(GetUninstallStringCommand, DefaultSourceIsTheWinePrefixThenHome) {
  TempDir dir;
  // Both files hold the same DisplayName with different commands, so the printed word tells which
  // file was read.
  const Fixture in_prefix = {product(u"p", {sz(u"DisplayName", u"App"), sz(u"UninstallString", u"prefix /I")})};
  const Fixture in_home = {product(u"h", {sz(u"DisplayName", u"App"), sz(u"UninstallString", u"home /I")})};
  std::filesystem::create_directories(dir.path() / "prefix");
  std::filesystem::create_directories(dir.path() / "home" / ".wine");
  dir.write("prefix/system.reg", system_reg_text(in_prefix));
  dir.write("home/.wine/system.reg", system_reg_text(in_home));
  const std::string home = "HOME=" + (dir.path() / "home").string();

  auto r = quelvar({"App"}, {"WINEPREFIX=" + (dir.path() / "prefix").string(), home});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "prefix /q /x\n");

  // WINEPREFIX is still the empty default here, which counts as not set, so .wine under HOME is
  // used.
  r = quelvar({"App"}, {home});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "home /q /x\n");

  // A prefix that is set but has no system.reg does not fall back to HOME, although the file there
  // would match.
  r = quelvar({"App"}, {"WINEPREFIX=" + (dir.path() / "empty-prefix").string(), home});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--registry"), std::string::npos) << r.err;
}

TEST(GetUninstallStringCommand, EveryFileKindIsRecognisedByItsContent) {
  TempDir dir;
  // One entry is written in four forms. Three files share the extension .reg and the hive has
  // none, so the name cannot tell the reader which form it has.
  const Fixture fixture = {product(u"k", {sz(u"DisplayName", u"Caf\u00e9"), sz(u"UninstallString", u"x /I")})};
  write_software_hive(fixture, dir.path() / "SOFTWARE");
  const std::string files[] = {dir.write("a.reg", system_reg_text(fixture)).string(),
                               dir.write("b.reg", reg_export5_utf16(fixture)).string(),
                               dir.write("c.reg", regedit4_text(fixture)).string(), (dir.path() / "SOFTWARE").string()};
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    // The bytes c3 a9 are the UTF-8 form of U+00E9, the letter stored in the fixture.
    const auto r = quelvar({"Caf\xc3\xa9", "--registry", file});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "x /q /x\n");
  }
}

TEST(GetUninstallStringCommand, ExplainSaysWhatWasReadAndWhatNearlyMatched) {
  TempDir dir;
  // A and B share the exact name and A comes first, so A gives the command and B is only
  // mentioned. C differs in case and by a trailing space, which makes it a near miss at most.
  const Fixture fixture = {
      product(u"A", {sz(u"DisplayName", u"Tool"), sz(u"UninstallString", u"a.exe /I{X}")}),
      product(u"B", {sz(u"DisplayName", u"Tool"), sz(u"UninstallString", u"b.exe")}),
      product(u"C", {sz(u"DisplayName", u"tool ")}),
  };
  const std::string file = dir.write("system.reg", system_reg_text(fixture)).string();

  auto r = quelvar({"Tool", "--registry", file, "--explain"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "a.exe /q /x{X}\n");
  // The explanation goes to standard error, so standard output still holds nothing but the
  // command.
  for (const char* part : {"(Wine system.reg), 64-bit view", "subkeys: 3", "matched: subkey \"A\"",
                           "UninstallString: a.exe /I{X}", "rewritten: 1", "also named so: subkey \"B\""}) {
    EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
  }

  // Matching is exact about case, so TOOL finds nothing and leaves the exit code at 3 even with
  // the explanation.
  r = quelvar({"TOOL", "--registry", file, "--explain", "--view", "64"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  for (const char* part : {"no match", "near miss: subkey \"A\"", "near miss: subkey \"C\" has DisplayName \"tool \""})
    EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
}

}  // namespace
}  // namespace quelvar::test
