// The server as COM sees it: version resource, class factory, reference counts and the module lock.
#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "Quelvar_h.h"
#include "client_checks.h"
#include "client_support.h"

namespace client {
namespace {

// Finds the DLL that COM has registered for the class and tests that same binary from outside. The
// path from the registry feeds all three checks: one reads the version resource from the file, one
// loads the module and compares its unload answer with the references taken and dropped, one
// repeats a get-and-release cycle on the class factory. The path is empty when the registry value
// can't be read. The factory cycle needs a process in which the server is not loaded, so it can't
// follow the lifetime check, which loads the module itself.
std::wstring registered_server() {
  wchar_t clsid[40] = {};
  StringFromGUID2(CLSID_WebConfig, clsid, 40);
  const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
  wchar_t path[MAX_PATH * 2] = {};
  DWORD size = sizeof path;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &size) != ERROR_SUCCESS) {
    return {};
  }
  return path;
}

}  // namespace

void check_version_resource() {
  const std::wstring path = registered_server();
  check(!path.empty(), "the registered server path is readable");
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  // At least one byte is allocated, so data() points at real storage even when the size query
  // returned zero.
  std::vector<BYTE> data(size ? size : 1);
  check(size && GetFileVersionInfoW(path.c_str(), 0, size, data.data()), "the DLL has a version resource");
  if (!size) return;

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // VerQueryValueW hands back a pointer into data, not a copy, so data has to outlive fixed,
  // translation and the string values.
  const bool has_fixed = VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed;
  // Each DWORD packs two version parts, the higher part in the upper 16 bits: 0x00010000 splits
  // into 1 and 0, and a zero low DWORD adds .0.0, giving 1.0.0.0.
  check(has_fixed && fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 0 &&
            fixed->dwProductVersionMS == 0x00010000 && fixed->dwProductVersionLS == 0 && fixed->dwFileType == VFT_DLL,
        "file and product version 1.0.0.0 of a DLL",
        has_fixed ? hex(static_cast<HRESULT>(fixed->dwFileVersionMS)) + " " + hex(static_cast<HRESULT>(fixed->dwFileVersionLS)) : "none");

  // A translation entry is a language WORD followed by a code page WORD. The length is in bytes,
  // so 4 is the least that makes both readable.
  WORD* translation = nullptr;
  const bool has_translation =
      VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
      length >= 4;
  check(has_translation && translation[0] == 0x0409 && translation[1] == 1200,
        "English (United States), Unicode code page");

  const struct {
    const wchar_t* name;
    const wchar_t* value;
  } strings[] = {
      {L"FileVersion", L"1.00"},         {L"ProductVersion", L"1.00"},       {L"InternalName", L"Quelvar"},
      {L"ProductName", L"Quelvar"},      {L"OriginalFilename", L"Quelvar.dll"}, {L"OLESelfRegister", L""},
  };
  for (const auto& entry : strings) {
    wchar_t* value = nullptr;
    // The block name is the translation pair in hex: language 0x0409, then code page 1200, which
    // is 0x04b0. A change to either number above needs the same change here.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + entry.name;
    const bool found = VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length);
    // For strings the length counts characters and can include the terminator, so wcsnlen trims
    // it: "1.00" may be reported as 5 and yields 4 characters.
    const std::wstring text = found && value ? std::wstring(value, wcsnlen(value, length)) : L"<absent>";
    check(found && text == entry.value, "version string " + utf8(entry.name) + " is '" + utf8(entry.value) + "'",
          utf8(text));
  }
}

void check_lifetime() {
  HMODULE server = LoadLibraryW(registered_server().c_str());  // the same module COM loads
  using CanUnload = HRESULT(STDAPICALLTYPE*)();
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto can_unload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(server, "DllCanUnloadNow")));
  auto get_class_object =
      reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(server, "DllGetClassObject")));
  check(server && can_unload && get_class_object, "the four exports are found by name");
  if (!can_unload || !get_class_object) return;

  // An interface id is passed where a class id belongs, so no class can match. The pointer starts
  // as null so that the check also catches an output written on failure.
  IUnknown* unknown = nullptr;
  check(get_class_object(IID__WebConfig, IID_IUnknown, reinterpret_cast<void**>(&unknown)) == CLASS_E_CLASSNOTAVAILABLE &&
            !unknown,
        "DllGetClassObject refuses another class");
  IClassFactory* factory = nullptr;
  // This goes through COM and its registration, while get_class_object above called the export
  // directly.
  HRESULT hr = CoGetClassObject(CLSID_WebConfig, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  check(hr == S_OK && factory, "CoGetClassObject gives the class factory", hex(hr));
  if (!factory) return;
  // The factory is still held at this point, so S_OK also shows that a factory reference alone
  // does not count as a reason to stay loaded.
  check(can_unload() == S_OK, "no objects, no locks: DllCanUnloadNow says S_OK");
  factory->LockServer(TRUE);
  check(can_unload() == S_FALSE, "a server lock keeps the module loaded");
  factory->LockServer(FALSE);
  check(can_unload() == S_OK, "the lock released, the module may unload");

  // Any non-null outer object asks for aggregation; the factory serves only because it is an
  // IUnknown already at hand.
  IUnknown* outer = factory;
  hr = factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&unknown));
  check(hr == CLASS_E_NOAGGREGATION && !unknown, "aggregation is refused", hex(hr));
  // The refusal comes from the interface and not the class, so an object may have been built
  // before the query failed. can_unload shows that none is left counted.
  hr = factory->CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&unknown));
  check(hr == E_NOINTERFACE && !unknown && can_unload() == S_OK, "an unknown interface is refused and nothing leaks",
        hex(hr));

  IDispatch* object = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
  check(hr == S_OK && object, "CreateInstance gives IDispatch", hex(hr));
  if (!object) {
    factory->Release();
    return;
  }
  check(can_unload() == S_FALSE, "a live object keeps the module loaded");
  // The counts asserted from here form one chain: 1 after creation, 2 after AddRef, 3 with
  // identity, 2 after its release, 3 with typed, 2 again, then 1 and 0. An extra reference taken
  // in between breaks the later numbers.
  check(object->AddRef() == 2, "AddRef counts up from one");
  IUnknown* identity = nullptr;
  object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  check(identity == static_cast<IUnknown*>(object), "IUnknown is the object's identity");
  check(identity && identity->Release() == 2, "Release returns the count it leaves");

  UINT count = 0;
  object->GetTypeInfoCount(&count);
  ITypeInfo* info = nullptr;
  hr = object->GetTypeInfo(0, 0, &info);
  TYPEATTR* type = nullptr;
  if (info) info->GetTypeAttr(&type);
  check(count == 1 && hr == S_OK && type && type->typekind == TKIND_DISPATCH && IsEqualGUID(type->guid, IID__WebConfig),
        "GetTypeInfo describes _WebConfig");
  // The attributes belong to the type info that produced them, so they are given back before it is
  // released.
  if (type) info->ReleaseTypeAttr(type);
  if (info) info->Release();
  // Cleared so that the next check sees only what the call with the bad index writes.
  info = nullptr;
  check(object->GetTypeInfo(1, 0, &info) == DISP_E_BADINDEX && !info, "there is only one type info");
  // A real method name is used, leaving the interface id as the only reason for the call to fail.
  LPOLESTR name = const_cast<LPOLESTR>(L"SaveDBSettings");
  DISPID id = 0;
  check(object->GetIDsOfNames(IID__WebConfig, &name, 1, 0, &id) == DISP_E_UNKNOWNINTERFACE,
        "GetIDsOfNames wants IID_NULL");

  _WebConfig* typed = nullptr;
  hr = object->QueryInterface(IID__WebConfig, reinterpret_cast<void**>(&typed));
  check(hr == S_OK && typed, "the object gives its dual interface", hex(hr));
  if (typed) typed->Release();
  check(object->Release() == 1, "one reference left");
  // From here object is dangling; only the module's own answer is still asked for.
  check(object->Release() == 0, "the last Release destroys the object");
  check(can_unload() == S_OK, "no object left: the module may unload");
  factory->Release();
}

// Run in a process of its own, before anything else loads the server: a host that only gets the
// class factory and releases it must find the module still loaded after COM frees unused libraries,
// or every such cycle would load it again and leave the runtime's per-load memory behind.
void check_factory_pin() {
  const std::wstring path = registered_server();
  check(!path.empty() && !GetModuleHandleW(path.c_str()), "the server is not loaded yet");
  // The first cycle loads the server, and the later ones start with it already in memory.
  for (int cycle = 0; cycle < 3; ++cycle) {
    IClassFactory* factory = nullptr;
    const HRESULT hr = CoGetClassObject(CLSID_WebConfig, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                        reinterpret_cast<void**>(&factory));
    check(hr == S_OK && factory, "CoGetClassObject gives the class factory", hex(hr));
    if (factory) factory->Release();
    // A delay of zero asks for unloading at once; the plain call after it uses COM's default
    // delay.
    CoFreeUnusedLibrariesEx(0, 0);
    CoFreeUnusedLibraries();
    // GetModuleHandleW adds no reference, so the test does not itself keep the module loaded.
    check(GetModuleHandleW(path.c_str()) != nullptr,
          "after the factory is released and unused libraries are freed, the module is still loaded (cycle " +
              std::to_string(cycle + 1) + ")");
  }
}

}  // namespace client
