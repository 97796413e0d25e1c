#include "com/module.h"

#include <oleauto.h>

#include <vector>

#include "Quelvar_h.h"
#include "com/class_factory.h"

namespace quelvar::com {
namespace {

HMODULE g_module = nullptr;
LONG g_locks = 0;  // live objects plus LockServer(TRUE) calls
LONG g_pinned = 0;

// The statically linked runtime keeps a block of memory per load (its emergency exception pool) and,
// on x86, a semaphore of its unwinder, and gives neither back when the module is unloaded; a host
// that unloads the server whenever DllCanUnloadNow allows it and loads it again for its next object
// would grow by that much every time. So once anything of the server has been handed out (the class
// factory, an object or a server lock) the module stays loaded until the process ends:
// DllCanUnloadNow still answers, COM's FreeLibrary is then a no-op.
void pin_module() noexcept {
  if (InterlockedExchange(&g_pinned, 1) != 0) return;
  HMODULE pinned = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&g_module), &pinned);
}

}  // namespace

std::wstring module_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(g_module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

void lock_module() noexcept {
  pin_module();
  InterlockedIncrement(&g_locks);
}
void unlock_module() noexcept { InterlockedDecrement(&g_locks); }
bool module_in_use() noexcept { return InterlockedCompareExchange(&g_locks, 0, 0) != 0; }

HRESULT load_web_config_type_info(WebConfigTypeInfo& info) {
  win32::ComPtr<ITypeLib> library;
  HRESULT hr = LoadTypeLibEx(module_path().c_str(), REGKIND_NONE, library.put());
  if (FAILED(hr)) return hr;
  hr = library->GetTypeInfoOfGuid(IID__WebConfig, info.dispatch.put());
  if (FAILED(hr)) return hr;
  HREFTYPE vtable_ref = 0;
  hr = info.dispatch->GetRefTypeOfImplType(-1, &vtable_ref);  // -1: the vtable half of a dual
  if (FAILED(hr)) return hr;
  return info.dispatch->GetRefTypeInfo(vtable_ref, info.vtable.put());
}

}  // namespace quelvar::com

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    quelvar::com::g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_WebConfig)) return CLASS_E_CLASSNOTAVAILABLE;
  // A host that only gets and releases the factory unloads the module as often as one that makes
  // objects, so the factory pins it too.
  quelvar::com::pin_module();
  return quelvar::com::class_factory().QueryInterface(iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return quelvar::com::module_in_use() ? S_FALSE : S_OK; }
