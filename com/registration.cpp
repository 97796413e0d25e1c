// Self-registration: the ProgID, the class with its in-process server, and the type library with
// its interface (which RegisterTypeLib marks for the standard automation marshaller).
#include <windows.h>
#include <oleauto.h>
#include <olectl.h>

#include <string>

#include "Quelvar_h.h"
#include "com/module.h"
#include "platform/win32/handles.h"

namespace quelvar::com {
namespace {

constexpr const wchar_t* kProgId = L"Quelvar.WebConfig";
constexpr WORD kLibraryMajor = 19;
constexpr WORD kLibraryMinor = 0;

#ifdef _WIN64
constexpr SYSKIND kSysKind = SYS_WIN64;
#else
constexpr SYSKIND kSysKind = SYS_WIN32;
#endif

// The library's version as the registry spells it: in decimal under the class ("19.0"), and in hex
// where RegisterTypeLib writes it, as in the interface's TypeLib value ("13.0").
std::wstring version_text(bool hex) {
  auto number = [hex](unsigned value) {
    std::wstring digits;
    do {
      digits.insert(digits.begin(), L"0123456789abcdef"[value % (hex ? 16 : 10)]);
      value /= hex ? 16 : 10;
    } while (value);
    return digits;
  };
  return number(kLibraryMajor) + L"." + number(kLibraryMinor);
}

std::wstring guid_text(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

std::wstring class_key() { return L"CLSID\\" + guid_text(CLSID_WebConfig); }

LSTATUS set_value(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  win32::Hkey handle;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, handle.put(), nullptr);
  if (status != ERROR_SUCCESS) return status;
  return RegSetValueExW(handle.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LSTATUS write_class(const std::wstring& server_path) {
  const std::wstring clsid = guid_text(CLSID_WebConfig);
  const std::wstring key = class_key();
  const struct {
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
  } entries[] = {
      {kProgId, nullptr, kProgId},
      {std::wstring(kProgId) + L"\\CLSID", nullptr, clsid},
      {key, nullptr, kProgId},
      {key + L"\\InprocServer32", nullptr, server_path},
      {key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {key + L"\\ProgID", nullptr, kProgId},
      {key + L"\\Programmable", nullptr, L""},
      {key + L"\\TypeLib", nullptr, guid_text(LIBID_Quelvar)},
      {key + L"\\VERSION", nullptr, version_text(false)},
  };
  for (const auto& entry : entries) {
    const LSTATUS status = set_value(entry.key, entry.name, entry.value);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

// The view of the other bitness, or 0 where there is none (a 32-bit system).
REGSAM other_view() {
#ifdef _WIN64
  return KEY_WOW64_32KEY;
#else
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return 0;
  return KEY_WOW64_64KEY;
#endif
}

bool registered_in(REGSAM view) {
  if (!view) return false;
  win32::Hkey handle;
  const std::wstring key = class_key() + L"\\InprocServer32";
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE | view, handle.put()) == ERROR_SUCCESS;
}

// UnRegisterTypeLib removes the interface's key, which the two views may share; the server of the
// other bitness still needs it for marshalling, so it is written back into that view.
void keep_interface_for(REGSAM view) {
  const std::wstring key = L"Interface\\" + guid_text(IID__WebConfig);
  const std::wstring marshaller = L"{00020424-0000-0000-C000-000000000046}";
  const struct {
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
  } entries[] = {
      {key, nullptr, L"_WebConfig"},
      {key + L"\\ProxyStubClsid", nullptr, marshaller},
      {key + L"\\ProxyStubClsid32", nullptr, marshaller},
      {key + L"\\TypeLib", nullptr, guid_text(LIBID_Quelvar)},
      {key + L"\\TypeLib", L"Version", version_text(true)},
  };
  for (const auto& entry : entries) {
    win32::Hkey handle;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, entry.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | view, nullptr, handle.put(), nullptr) != ERROR_SUCCESS) {
      return;
    }
    RegSetValueExW(handle.get(), entry.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.value.c_str()),
                   static_cast<DWORD>((entry.value.size() + 1) * sizeof(wchar_t)));
  }
}

void remove_registration() {
  UnRegisterTypeLib(LIBID_Quelvar, kLibraryMajor, kLibraryMinor, 0, kSysKind);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, class_key().c_str());
  // The ProgID key is shared by both views: it stays while the other bitness's server is registered.
  const REGSAM other = other_view();
  if (registered_in(other)) {
    keep_interface_for(other);
  } else {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
  }
}

}  // namespace
}  // namespace quelvar::com

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  using namespace quelvar::com;
  try {
    const std::wstring path = module_path();
    if (path.empty()) return SELFREG_E_CLASS;
    if (write_class(path) != ERROR_SUCCESS) {
      remove_registration();
      return SELFREG_E_CLASS;
    }
    quelvar::win32::ComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put());
    if (SUCCEEDED(hr)) hr = RegisterTypeLib(library.get(), const_cast<wchar_t*>(path.c_str()), nullptr);
    if (FAILED(hr)) {
      remove_registration();
      return SELFREG_E_TYPELIB;
    }
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  try {
    quelvar::com::remove_registration();
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}
