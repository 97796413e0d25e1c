#include "platform/win32/registry_file.h"

#include <windows.h>

#include "base/error.h"
#include "base/utf.h"
#include "platform/registry_files/registry_text.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_file_store.h"
#include "uninstall/registry_reading.h"

namespace quelvar {

// Read with the Win32 calls, so a path in any script works, through the portable text readers. Only
// Linux reads an offline hive (through hivex).
LoadedRegistry load_registry_file(const std::string& path, RegistryView view) {
  const DWORD attributes = GetFileAttributesW(win32::to_wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    fail(path + ": is a folder, not a registry file");
  }
  // The tree reads its values from the bytes when first asked, so it keeps them.
  auto bytes = std::make_shared<const std::string>(win32::Win32FileStore().read(path));
  if (bytes->compare(0, 4, "regf") == 0) {
    fail(path + ": an offline hive is read only by the Linux command; here, pass the registry itself (no "
                "--registry) or a `reg export` file of HKEY_LOCAL_MACHINE\\SOFTWARE");
  }
  LoadedRegistry loaded{std::make_unique<RegistryTree>(view), {}};
  loaded.format = registry_text_format_name(load_registry_text(path, *bytes, bytes, *loaded.tree));
  if (loaded.tree->is_32_bit_system()) loaded.format += " of a 32-bit system";
  return loaded;
}

RegistryFileSource::RegistryFileSource(std::string path, RegistryView view) : path_(std::move(path)), view_(view) {}

RegistryTree& RegistryFileSource::tree() {
  if (!tree_) tree_ = load_registry_file(path_, view_).tree;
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
