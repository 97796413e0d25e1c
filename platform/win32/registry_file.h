#pragma once

#include <memory>
#include <string>

#include "platform/registry_files/loaded_registry.h"

namespace quelvar {

// The registry of a file, read at the first call, so that a file that cannot be read fails the
// lookup that needs it (with its notice) rather than the making of the object.
class RegistryFileSource final : public Registry {
 public:
  RegistryFileSource(std::string path, RegistryView view);

  long open_key(RegKey parent, const std::u16string& sub_key, std::uint32_t access, RegKey* result) override;
  long query_info_key(RegKey key, std::uint32_t* sub_keys, std::uint32_t* max_sub_key_len) override;
  long enum_key(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_len) override;
  long query_value(RegKey key, const std::u16string& value_name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* data_size) override;
  long close_key(RegKey key) override;

 private:
  RegistryTree& tree();

  std::string path_;
  RegistryView view_;
  std::unique_ptr<RegistryTree> tree_;
};

}  // namespace quelvar
