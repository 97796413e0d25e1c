#pragma once

#include <optional>

#include <quelvar/web_config.h>

#include "uninstall/registry.h"

namespace quelvar::win32 {

// The registry seam over the wide Win32 calls. Without a view it reads what this process sees (a
// 32-bit host sees the 32-bit uninstall entries, as it would without this component); with one, every
// key is opened in that view (KEY_WOW64_32KEY / KEY_WOW64_64KEY), which a 32-bit system ignores.
class Win32Registry final : public Registry {
 public:
  explicit Win32Registry(std::optional<RegistryView> view = std::nullopt);

  long open_key(RegKey parent, const std::u16string& sub_key, std::uint32_t access, RegKey* result) override;
  long query_info_key(RegKey key, std::uint32_t* sub_keys, std::uint32_t* max_sub_key_len) override;
  long enum_key(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_len) override;
  long query_value(RegKey key, const std::u16string& value_name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* data_size) override;
  long close_key(RegKey key) override;

 private:
  std::uint32_t view_access_;
};

}  // namespace quelvar::win32
