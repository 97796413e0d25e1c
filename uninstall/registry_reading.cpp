#include "uninstall/registry_reading.h"

#include <algorithm>
#include <functional>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "base/utf.h"

namespace quelvar {

namespace {

constexpr std::uint32_t kFirstValueBuffer = 260;
// A live registry may grow a value between two calls; give up after a few rounds.
constexpr int kValueReadAttempts = 8;

}  // namespace

RegistryKey OpenRegistryKey(Registry* registry, RegKey root, const std::string& path) {
  if (!registry) return {};
  const std::optional<std::u16string> wide = utf8_to_utf16_keeping_lone_surrogates(path);
  if (!wide) return {};
  RegKey key = 0;
  if (registry->open_key(root, *wide, kKeyRead, &key) != kRegSuccess || key == 0) return {};
  return RegistryKey(registry, key);
}

std::string TrimAtNull(std::string text) {
  const auto nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

namespace {

// The value `name` of an open key as text into `out` (empty when there is none), the routine behind
// ReadStringValue: the name already in the registry's units, so the walk's reads convert nothing but
// the data, and `out` keeps its room from one read to the next.
void read_string_value(const RegistryKey& key, const std::u16string& name, std::string& out) {
  out.clear();
  if (!key) return;
  // The first try reads into the stack; only a longer value takes a buffer of the size asked for.
  std::uint8_t first[kFirstValueBuffer];
  std::fill(std::begin(first), std::end(first), static_cast<std::uint8_t>(' '));
  std::vector<std::uint8_t> larger;
  std::uint8_t* data = first;
  std::uint32_t capacity = kFirstValueBuffer;
  for (int attempt = 0; attempt < kValueReadAttempts; ++attempt) {
    std::uint32_t type = 0;
    std::uint32_t size = capacity;
    const long rc = key.registry()->query_value(key.get(), name, &type, data, &size);
    if (rc == kRegMoreData && size > capacity) {
      larger.assign(size, ' ');
      data = larger.data();
      capacity = size;
      continue;
    }
    if (rc != kRegSuccess || size > capacity) return;
    // Only text is text: a DWORD's bytes or a blob read as UTF-16 could become a command to run.
    if (type != kRegSz && type != kRegExpandSz && type != kRegMultiSz) return;
    // An odd last byte is no character: it is left out, as the registry's own readers do. The text
    // ends at its first NUL unit; nothing past it is converted.
    std::size_t units = 0;
    while (units < size / 2 && (data[2 * units] | data[2 * units + 1]) != 0) ++units;
    utf16_bytes_to_utf8_keeping_lone_surrogates(std::string_view(reinterpret_cast<const char*>(data), 2 * units), out);
    return;
  }
}

std::string read_string_value(const RegistryKey& key, const std::u16string& name) {
  std::string out;
  read_string_value(key, name, out);
  return out;
}

const std::u16string& display_name_value() {
  static const std::u16string name = u"DisplayName";
  return name;
}

// The rest of the record of an open key whose DisplayName is read.
void read_rest(const RegistryKey& key, UninstallEntry& entry) {
  static const std::u16string kDisplayVersion = u"DisplayVersion";
  static const std::u16string kUninstallString = u"UninstallString";
  read_string_value(key, kDisplayVersion, entry.DisplayVersion);
  read_string_value(key, kUninstallString, entry.UninstallString);
  entry.HasUninstallString = !entry.UninstallString.empty();
}

}  // namespace

std::string ReadStringValue(const RegistryKey& key, const std::string& value_name) {
  if (!key) return {};
  const std::optional<std::u16string> name = utf8_to_utf16_keeping_lone_surrogates(value_name);
  if (!name) return {};
  return read_string_value(key, *name);
}

UninstallEntry ReadUninstallEntry(Registry* registry, const std::string& root_path, const std::string& key_name) {
  UninstallEntry entry;
  const RegistryKey key = OpenRegistryKey(registry, kHkeyLocalMachine, root_path + "\\" + key_name);
  if (!key) return entry;
  entry.KeyName = key_name;
  entry.DisplayName = read_string_value(key, display_name_value());
  read_rest(key, entry);
  return entry;
}

bool ReadUninstallEntry(const RegistryKey& parent, const std::u16string& key_name,
                        const std::function<bool(const std::string&)>& wanted, UninstallEntry& entry) {
  RegKey opened = 0;
  if (parent && (parent.registry()->open_key(parent.get(), key_name, kKeyRead, &opened) != kRegSuccess)) opened = 0;
  const RegistryKey key(parent.registry(), opened);
  read_string_value(key, display_name_value(), entry.DisplayName);
  entry.KeyName.clear();
  entry.DisplayVersion.clear();
  entry.UninstallString.clear();
  entry.HasUninstallString = false;
  if (wanted && !wanted(entry.DisplayName)) return false;
  if (!key) return true;
  utf16_to_utf8_keeping_lone_surrogates(key_name, entry.KeyName);
  read_rest(key, entry);
  return true;
}

std::string rewrite_uninstall_command(const std::string& command, std::size_t* replaced) {
  const std::string from = kInstallSwitch;
  const std::string to = kQuietRemoveSwitch;
  std::string out;
  std::size_t count = 0;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = command.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(command, pos, hit - pos);
    out += to;
    ++count;
  }
  out.append(command, pos, std::string::npos);
  if (replaced) *replaced = count;
  return out;
}

}  // namespace quelvar
