// A client in the multithreaded apartment: COM runs the Apartment-model object in a host apartment
// and hands out proxies, marshalled by the automation marshaller from the registered type library.
// This is what the registration's TypeLib and Interface entries are for.
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "Quelvar_h.h"
#include "client_checks.h"
#include "client_support.h"
#include "fixtures.h"

namespace client {

// Makes the same save twice through the proxy, once by IDispatch and once by the dual interface's
// vtable, and expects the same bytes from both. It needs a caller in the multithreaded apartment;
// in a single-threaded one the object would be called directly and the proxy check would fail.
void check_marshalled(const std::wstring& work) {
  IDispatch* object = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_WebConfig, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&object));
  check(hr == S_OK && object, "an MTA client creates WebConfig", hex(hr));
  if (!object) return;
  IUnknown* security = nullptr;
  // IClientSecurity is supplied by COM's proxy manager and not by ordinary objects, so getting it
  // shows that the pointer leads to another apartment.
  check(SUCCEEDED(object->QueryInterface(IID_IClientSecurity, reinterpret_cast<void**>(&security))),
        "what it holds is a proxy");
  if (security) security->Release();

  const std::wstring web = L"Web.config";
  // Read from the inside out: each with_value takes the text the inner one returned, until all
  // four remotingSettings values are filled in.
  const std::string remoting = with_value(with_value(with_value(with_value(kWebConfig, "remotingSettings",
                                                                           "service name", "Svc"),
                                                                "remotingSettings", "channel type", "tcp"),
                                                     "remotingSettings", "host", "server01"),
                                          "remotingSettings", "port", "8080");
  {
    const std::wstring folder = fresh_folder(work, L"marshalled-late");
    write_file(folder + L"\\" + web, kWebConfig);
    // The path travels inside a variant by reference, so the composed file name has to be
    // marshalled back into the caller's variable as well.
    LateCall call(object, L"SaveRemotingSettings",
                  {var_ref(folder), ref(L"Svc"), ref(L"tcp"), ref(L"server01"), ref(L"8080")});
    check(call.hr == S_OK && V_VT(&call.result) == VT_BOOL && V_BOOL(&call.result) == VARIANT_TRUE &&
              call.text(0) == folder + L"\\" + web && read_file(folder + L"\\" + web) == remoting,
          "a late-bound call through the proxy saves and writes back", hex(call.hr) + " " + utf8(call.text(0)));
  }
  {
    const std::wstring folder = fresh_folder(work, L"marshalled-early");
    write_file(folder + L"\\" + web, kWebConfig);
    _WebConfig* typed = nullptr;
    hr = object->QueryInterface(IID__WebConfig, reinterpret_cast<void**>(&typed));
    check(hr == S_OK && typed, "the dual interface is marshalled too (its registered type library)", hex(hr));
    if (typed) {
      // The strings belong to this function. args[0] is in/out: the call may replace it, so the
      // loop below frees whatever the array holds afterwards and not the pointers first allocated.
      BSTR args[5] = {SysAllocString(folder.c_str()), SysAllocString(L"Svc"), SysAllocString(L"tcp"),
                      SysAllocString(L"server01"), SysAllocString(L"8080")};
      VARIANT_BOOL result = VARIANT_FALSE;
      hr = typed->SaveRemotingSettings(&args[0], &args[1], &args[2], &args[3], &args[4], &result);
      check(hr == S_OK && result == VARIANT_TRUE && std::wstring(args[0]) == folder + L"\\" + web &&
                read_file(folder + L"\\" + web) == remoting,
            "a vtable call through the proxy saves and writes back", hex(hr));
      BSTR name = SysAllocString(L"Quelvar Test Product");
      BSTR command = nullptr;
      hr = typed->GetUnInstallString(&name, &command);
      // `command` starts as null and is tested before a wstring is built from it, as a failed call
      // may leave it unset; SysFreeString accepts null.
      check(hr == S_OK && command &&
                std::wstring(command) == L"MsiExec.exe /q /x{12345678-1234-1234-1234-123456789ABC}",
            "GetUnInstallString through the proxy", hex(hr));
      SysFreeString(name);
      SysFreeString(command);
      for (BSTR b : args) SysFreeString(b);
      typed->Release();
    }
  }
  object->Release();
}

}  // namespace client
