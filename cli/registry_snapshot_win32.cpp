#include "cli/registry_snapshot.h"

#include <windows.h>

#include <vector>

#include "base/error.h"
#include "base/utf.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace quelvar::win32 {
namespace {

bool is_32_bit_system() {
  if (sizeof(void*) == 8) return false;
  BOOL wow64 = FALSE;
  return !IsWow64Process(GetCurrentProcess(), &wow64) || !wow64;
}

constexpr DWORD kMaxValueName = 16383;  // the registry's limit, in UTF-16 units
constexpr DWORD kMaxKeyName = 255;

// Every value of `key`: name, type and the bytes as stored.
void copy_values(HKEY key, RegistryNode& node) {
  std::vector<wchar_t> name(kMaxValueName + 1);
  std::vector<BYTE> data(1024);
  for (DWORD index = 0;;) {
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    const LSTATUS status = RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type, data.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA && size > data.size()) {  // `size` is what the data needs: read it again
      data.resize(size);
      continue;
    }
    ++index;
    if (status != ERROR_SUCCESS) continue;
    RegistryValue value;
    value.name = std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name_length);  // copied by set_value
    value.type = type;
    value.data.assign(reinterpret_cast<const char*>(data.data()), size);
    node.set_value(std::move(value));
  }
}

}  // namespace

LoadedRegistry snapshot_system_registry(RegistryView view) {
  LoadedRegistry loaded{std::make_unique<RegistryTree>(view, NameOrder::Stored), "this system's registry"};
  RegistryTree& tree = *loaded.tree;
  tree.set_32_bit_system(is_32_bit_system());
  if (tree.is_32_bit_system()) loaded.format += " of a 32-bit system";
  const std::wstring root = to_wide(kUninstallKey);
  const REGSAM access = KEY_READ | (view == RegistryView::Bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
  Hkey uninstall;
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, root.c_str(), 0, access, uninstall.put());
  if (opened == ERROR_FILE_NOT_FOUND) return loaded;  // no uninstall key: nothing is installed
  if (opened != ERROR_SUCCESS) {
    fail("cannot open HKEY_LOCAL_MACHINE\\" + std::string(kUninstallKey) + ": " + describe_error(opened));
  }

  RegistryNode& parent = tree.ensure_path(tree.path_in_view(std::u16string(root.begin(), root.end())));
  DWORD count = 0;
  RegQueryInfoKeyW(uninstall.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr);
  std::vector<wchar_t> name(kMaxKeyName + 1);
  for (DWORD index = 0; index < count; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS status =
        RegEnumKeyExW(uninstall.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;  // as the lookup does: a subkey it cannot enumerate is skipped
    RegistryNode& entry =
        parent.add_stored_child(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), length));
    // A subkey the registry does not let this user open is kept without values: it never matches.
    Hkey subkey;
    if (RegOpenKeyExW(uninstall.get(), name.data(), 0, access, subkey.put()) == ERROR_SUCCESS) {
      copy_values(subkey.get(), entry);
    }
  }
  return loaded;
}

}  // namespace quelvar::win32
