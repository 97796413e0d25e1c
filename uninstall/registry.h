#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace quelvar {

// A registry key as the calls see it: an opaque number, 0 for "no key".
using RegKey = std::uintptr_t;

inline constexpr RegKey kHkeyLocalMachine = 0x80000002;
inline constexpr std::uint32_t kKeyRead = 0x20019;

inline constexpr long kRegSuccess = 0;
inline constexpr long kRegFileNotFound = 2;
inline constexpr long kRegMoreData = 234;
inline constexpr long kRegNoMoreItems = 259;

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

// The registry as the uninstall lookup uses it: the five wide-character calls and nothing more, with
// the Windows return codes. Names are UTF-16 so nothing passes through a narrow code page; value data
// is raw bytes (UTF-16LE for the string types). Read only.
class Registry {
 public:
  virtual ~Registry() = default;

  // RegOpenKeyExW: opens `sub_key` (backslash-separated, names compared case-insensitively) below
  // `parent`. 0 and *result set, or 2 when the key does not exist.
  virtual long open_key(RegKey parent, const std::u16string& sub_key, std::uint32_t access, RegKey* result) = 0;

  // RegQueryInfoKeyW, the two outputs the lookup reads: the number of subkeys and the length of the
  // longest subkey name in UTF-16 units, without its terminator.
  virtual long query_info_key(RegKey key, std::uint32_t* sub_keys, std::uint32_t* max_sub_key_len) = 0;

  // RegEnumKeyExW: `*name_len` is the buffer's size in UTF-16 units. 0 with the name and its NUL
  // copied and *name_len set to the name's length; 234 when name and NUL do not fit; 259 past the end.
  virtual long enum_key(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_len) = 0;

  // RegQueryValueExW: `*data_size` is the buffer's size in bytes. 0 with the data copied (or, when
  // `data` is null, only the size reported); 234 with the needed size in *data_size when the buffer
  // is too small; 2 when the value does not exist. An empty name is the key's default value.
  virtual long query_value(RegKey key, const std::u16string& value_name, std::uint32_t* type, std::uint8_t* data,
                           std::uint32_t* data_size) = 0;

  // RegCloseKey.
  virtual long close_key(RegKey key) = 0;
};

// Owns one open key and closes it when it goes out of scope, on every path.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(Registry* registry, RegKey key) noexcept : registry_(registry), key_(key) {}
  RegistryKey(RegistryKey&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)), key_(std::exchange(other.key_, 0)) {}
  RegistryKey& operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
      reset();
      registry_ = std::exchange(other.registry_, nullptr);
      key_ = std::exchange(other.key_, 0);
    }
    return *this;
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() { reset(); }

  RegKey get() const noexcept { return key_; }
  explicit operator bool() const noexcept { return key_ != 0; }
  Registry* registry() const noexcept { return registry_; }

  void reset() noexcept {
    if (registry_ && key_ != 0) {
      try {
        registry_->close_key(key_);  // its result is of no use to a reader
      } catch (...) {
      }
    }
    registry_ = nullptr;
    key_ = 0;
  }

 private:
  Registry* registry_ = nullptr;
  RegKey key_ = 0;
};

}  // namespace quelvar
