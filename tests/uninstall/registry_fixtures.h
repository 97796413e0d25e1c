#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/registry_files/registry_tree.h"
#include "uninstall/registry_reading.h"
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

// The lookup's key, as uninstall/ spells it, and its place in the 32-bit view.
inline const std::u16string kUninstallPath = *utf8_to_utf16_keeping_lone_surrogates(kUninstallRoot);
inline const std::u16string kUninstallPath32 = wow64_path(kUninstallPath);

// Keys below the 64-bit uninstall root, named by subkey.
FixtureKey product(const std::u16string& subkey, std::vector<FixtureValue> values);

void fill_tree(const Fixture& fixture, RegistryTree& tree);
std::string system_reg_text(const Fixture& fixture, const char* arch = "win64");  // Wine, ASCII with escapes
std::string reg_export5_utf16(const Fixture& fixture);      // UTF-16LE with BOM, CRLF
std::string regedit4_text(const Fixture& fixture);          // windows-1252; only what it can hold
void write_software_hive(const Fixture& fixture, const std::filesystem::path& file);  // keys below SOFTWARE\ only
// What hivex would not write, made in a hive it wrote: the subkeys of `parent` (a path below HKLM)
// stored in reverse, or a key's name changed in place (ASCII, the same length), so two may be twins.
void reverse_hive_subkeys(const std::filesystem::path& file, const std::u16string& parent);
void rename_hive_key(const std::filesystem::path& file, const std::u16string& path, const std::string& name);

std::string to_utf8(std::u16string_view s);

}  // namespace quelvar::test
