#include "platform/registry_files/loaded_registry.h"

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
LoadedRegistry load_registry_file(const std::string& path, RegistryView view, KeptValues values) {
  const DWORD attributes = GetFileAttributesW(win32::to_wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    fail(ErrorKind::NotAFolder, path + ": is a folder, not a registry file");
  }
  const std::string bytes = win32::Win32FileStore().read(path);
  if (bytes.compare(0, 4, "regf") == 0) {
    fail(path + ": an offline hive is read only by the Linux command; here, pass the registry itself (no "
                "--registry) or a `reg export` file of HKEY_LOCAL_MACHINE\\SOFTWARE");
  }
  LoadedRegistry loaded{std::make_unique<RegistryTree>(view, NameOrder::Upcased, values), {}};
  loaded.format = registry_text_format_name(load_registry_text(path, bytes, *loaded.tree));
  if (loaded.tree->is_32_bit_system()) loaded.format += " of a 32-bit system";
  return loaded;
}

}  // namespace quelvar
