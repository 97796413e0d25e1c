#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry_files/registry_tree.h"
#include "tests/support/temp_dir.h"

namespace quelvar::test {

// A registry described once and written out in every form the platform reads.
struct FixtureValue {
  std::u16string name;
  std::uint32_t type;
  std::string data;  // raw bytes
};

struct FixtureKey {
  std::u16string path;  // below HKEY_LOCAL_MACHINE
  std::vector<FixtureValue> values;
};

using Fixture = std::vector<FixtureKey>;

FixtureValue sz(std::u16string name, std::u16string text);
FixtureValue expand_sz(std::u16string name, std::u16string text);
FixtureValue dword(std::u16string name, std::uint32_t value);
FixtureValue raw(std::u16string name, std::uint32_t type, std::string bytes);

inline const std::u16string kUninstallPath = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline const std::u16string kUninstallPath32 = u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Keys below the 64-bit uninstall root, named by subkey.
FixtureKey product(const std::u16string& subkey, std::vector<FixtureValue> values);

void fill_tree(const Fixture& fixture, RegistryTree& tree);
std::string system_reg_text(const Fixture& fixture);        // Wine, ASCII with escapes
std::string reg_export5_utf16(const Fixture& fixture);      // UTF-16LE with BOM, CRLF
std::string regedit4_text(const Fixture& fixture);          // windows-1252; only what it can hold
void write_software_hive(const Fixture& fixture, const std::filesystem::path& file);  // keys below SOFTWARE\ only

std::string to_utf8(const std::u16string& s);

}  // namespace quelvar::test
