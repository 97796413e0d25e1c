#include "uninstall/registry_reading.h"

#include <algorithm>
#include <bit>
#include <cstring>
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

// The text of the `units` units of little-endian `data`, up to its first NUL, is `only`: told apart by
// its length, then its bytes, before any NUL is looked for.
bool same_text(const std::uint8_t* data, std::size_t units, std::u16string_view only) {
  const std::size_t n = only.size();
  if (n > units || (n < units && (data[2 * n] | data[2 * n + 1]) != 0)) return false;
  if constexpr (std::endian::native == std::endian::little) {
    if (std::memcmp(data, only.data(), 2 * n) != 0) return false;
  } else {
    for (std::size_t k = 0; k < n; ++k)
      if ((data[2 * k] | data[2 * k + 1] << 8) != only[k]) return false;
  }
  return std::find(only.begin(), only.end(), u'\0') == only.end();  // else the text ends before
}

// The value `name` of an open key as text into `out` (empty when there is none), the routine behind
// ReadStringValue: the name already in the registry's units, so the walk's reads convert nothing but
// the data, and `out` keeps its room from one read to the next. With `only`, the text (none is no
// units) is converted only when its units are those, and false is returned when they are not.
bool read_string_value(const RegistryKey& key, const std::u16string& name, std::string& out,
                       const std::u16string* only = nullptr) {
  out.clear();
  const bool none_wanted = !only || only->empty();
  if (!key) return none_wanted;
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
    if (rc != kRegSuccess || size > capacity) return none_wanted;
    // Only text is text: a DWORD's bytes or a blob read as UTF-16 could become a command to run.
    if (type != kRegSz && type != kRegExpandSz && type != kRegMultiSz) return none_wanted;
    // An odd last byte is no character: it is left out, as the registry's own readers do. The text
    // ends at its first NUL unit; nothing past it is converted.
    if (only && !same_text(data, size / 2, *only)) return false;
    std::size_t units = 0;
    while (units < size / 2 && (data[2 * units] | data[2 * units + 1]) != 0) ++units;
    utf16_bytes_to_utf8_keeping_lone_surrogates(std::string_view(reinterpret_cast<const char*>(data), 2 * units), out);
    return true;
  }
  return none_wanted;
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

WantedName wanted_display_name(const std::string& display_name) {
  WantedName wanted;
  std::optional<std::u16string> units = utf8_to_utf16_keeping_lone_surrogates(display_name);
  // UTF-8 no units convert to (a surrogate pair as two sequences) is still compared as UTF-8.
  if (units && utf16_to_utf8_keeping_lone_surrogates(*units) == display_name)
    wanted.units = std::move(units);
  else
    wanted.test = [display_name](const std::string& name) { return name == display_name; };
  return wanted;
}

bool ReadUninstallEntry(const RegistryKey& parent, const std::u16string& key_name, const WantedName& wanted,
                        UninstallEntry& entry) {
  RegKey opened = 0;
  if (parent && (parent.registry()->open_key(parent.get(), key_name, kKeyRead, &opened) != kRegSuccess)) opened = 0;
  const RegistryKey key(parent.registry(), opened);
  const bool named = read_string_value(key, display_name_value(), entry.DisplayName, wanted.units ? &*wanted.units : nullptr);
  entry.KeyName.clear();
  entry.DisplayVersion.clear();
  entry.UninstallString.clear();
  entry.HasUninstallString = false;
  if (!named || (!wanted.units && wanted.test && !wanted.test(entry.DisplayName))) return false;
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
