/*
 * Describes a loaded registry for people and serves registry calls from one that is loaded on
 * demand. Each call of RegistryFileSource goes through tree(), which runs load_ the first time and
 * then forwards to the same RegistryTree, so handles from open_key stay meaningful to the later
 * calls.
 */
#include "platform/registry_files/loaded_registry.h"

#include "base/utf.h"
#include "uninstall/registry_reading.h"

namespace quelvar {

std::string LoadedRegistry::uninstall_key() const {
  const std::u16string root = *utf8_to_utf16_keeping_lone_surrogates(kUninstallRoot);
  // Without a tree there is no view to map the path to, so the root is shown unchanged.
  return "HKEY_LOCAL_MACHINE\\" + utf16_to_utf8_keeping_lone_surrogates(tree ? tree->path_in_view(root) : root);
}

std::string LoadedRegistry::view_note() const {
  if (!tree || !tree->is_32_bit_system()) return {};
  return "a 32-bit system has one view, without WOW6432Node: --view 32 and --view 64 both read it, as the "
         "registry there ignores a program's choice of view";
}

RegistryTree& RegistryFileSource::tree() {
  // If load_ throws, tree_ stays null and the next call tries again.
  if (!tree_) tree_ = load_().tree;
  return *tree_;
}

long RegistryFileSource::open_key(RegKey parent, const std::u16string& sub_key, std::uint32_t access, RegKey* result) {
  return tree().open_key(parent, sub_key, access, result);
}

long RegistryFileSource::query_info_key(RegKey key, std::uint32_t* sub_keys, std::uint32_t* max_sub_key_len) {
  return tree().query_info_key(key, sub_keys, max_sub_key_len);
}

long RegistryFileSource::enum_key(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_len) {
  return tree().enum_key(key, index, name, name_len);
}

long RegistryFileSource::query_value(RegKey key, const std::u16string& value_name, std::uint32_t* type,
                                     std::uint8_t* data, std::uint32_t* data_size) {
  return tree().query_value(key, value_name, type, data, data_size);
}

long RegistryFileSource::close_key(RegKey key) { return tree().close_key(key); }

}  // namespace quelvar
