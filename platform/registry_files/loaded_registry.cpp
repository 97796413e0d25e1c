#include "platform/registry_files/loaded_registry.h"

#include "base/utf.h"
#include "uninstall/registry_reading.h"

namespace quelvar {

std::string LoadedRegistry::uninstall_key() const {
  const std::u16string root = *utf8_to_utf16_keeping_lone_surrogates(kUninstallRoot);
  return "HKEY_LOCAL_MACHINE\\" + utf16_to_utf8_keeping_lone_surrogates(tree ? tree->path_in_view(root) : root);
}

std::string LoadedRegistry::view_note() const {
  if (!tree || !tree->is_32_bit_system()) return {};
  return "a 32-bit system has one view, without WOW6432Node: --view 32 and --view 64 both read it, as the "
         "registry there ignores a program's choice of view";
}

}  // namespace quelvar
