/*
 * Forwards the registry seam to the wide Win32 calls: the seam's integer key becomes an HKEY, one
 * API call is made, and its status code is returned unchanged. The view chosen at construction is
 * added only when a key is opened; later calls work on the handle that came back. A key opened
 * here stays open until the caller passes it to close_key().
 */
#include "platform/win32/win32_registry.h"

#include <windows.h>

namespace quelvar::win32 {
namespace {

// The seam writes the predefined roots as their 32-bit values; on x64 the real handles are those
// values sign-extended.
HKEY hkey_of(RegKey key) {
  // 0x80000002 is negative as a LONG, so widening it to LONG_PTR gives 0xFFFFFFFF80000002 on x64.
  if (key >= 0x80000000u && key <= 0x800000FFu) {
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(key))));
  }
  return reinterpret_cast<HKEY>(key);
}

const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

std::uint32_t access_for(std::optional<RegistryView> view) {
  if (!view) return 0;
  return *view == RegistryView::Bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

}  // namespace

Win32Registry::Win32Registry(std::optional<RegistryView> view) : view_access_(access_for(view)) {}

long Win32Registry::open_key(RegKey parent, const std::u16string& sub_key, std::uint32_t access, RegKey* result) {
  HKEY opened = nullptr;
  const LSTATUS status = RegOpenKeyExW(hkey_of(parent), wide(sub_key), 0, access | view_access_, &opened);
  *result = status == ERROR_SUCCESS ? reinterpret_cast<RegKey>(opened) : 0;
  return status;
}

long Win32Registry::query_info_key(RegKey key, std::uint32_t* sub_keys, std::uint32_t* max_sub_key_len) {
  DWORD count = 0;
  DWORD longest = 0;
  const LSTATUS status = RegQueryInfoKeyW(hkey_of(key), nullptr, nullptr, nullptr, &count, &longest, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
  // The longest length is in characters without the terminating null, so a name buffer needs one
  // more.
  if (status == ERROR_SUCCESS) {
    *sub_keys = count;
    *max_sub_key_len = longest;
  }
  return status;
}

long Win32Registry::enum_key(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_len) {
  // Goes in as the buffer's size with room for the terminator and comes back as the name's length
  // without it.
  DWORD length = *name_len;
  const LSTATUS status = RegEnumKeyExW(hkey_of(key), index, reinterpret_cast<wchar_t*>(name), &length, nullptr,
                                       nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) *name_len = length;
  return status;
}

long Win32Registry::query_value(RegKey key, const std::u16string& value_name, std::uint32_t* type,
                                std::uint8_t* data, std::uint32_t* data_size) {
  DWORD value_type = 0;
  DWORD size = *data_size;
  const LSTATUS status = RegQueryValueExW(hkey_of(key), value_name.empty() ? nullptr : wide(value_name), nullptr,
                                          &value_type, data, &size);
  // With ERROR_MORE_DATA this is the size needed in bytes, so the caller can retry with a larger
  // buffer.
  if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) *data_size = size;
  if (type && status == ERROR_SUCCESS) *type = value_type;
  return status;
}

long Win32Registry::close_key(RegKey key) { return RegCloseKey(hkey_of(key)); }

}  // namespace quelvar::win32
