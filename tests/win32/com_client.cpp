// A cross-compiled automation client of Quelvar.dll, run under Wine by scripts/test-wine.sh.
//   com_client.exe typelib | version | lifetime | factory
//   com_client.exe operations | failures | unattended | marshalled <folder>
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "client_checks.h"
#include "client_support.h"

// Exits with 2 when the run could not start (no mode, an unknown mode, COM not initialised);
// otherwise the exit code is whatever client::report() makes of the checks that ran.
int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::printf("usage: com_client typelib|version|lifetime|factory|operations|failures|unattended|marshalled <folder>\n");
    return 2;
  }
  const std::wstring mode = argv[1];
  const std::wstring folder = argc > 2 ? argv[2] : L"";
  // The object is Apartment-threaded, so a client in the multithreaded apartment gets a proxy;
  // that is what the marshalled mode is about. The other modes join a single-threaded apartment
  // and call the object directly.
  const DWORD apartment = mode == L"marshalled" ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED;
  if (FAILED(CoInitializeEx(nullptr, apartment))) {
    std::printf("CoInitializeEx failed\n");
    return 2;
  }
  if (mode == L"typelib") {
    client::check_type_library();
  } else if (mode == L"version") {
    client::check_version_resource();
  } else if (mode == L"lifetime") {
    client::check_lifetime();
  } else if (mode == L"factory") {
    client::check_factory_pin();
  } else if (mode == L"operations" && !folder.empty()) {
    // The four folder modes need argv[2]; "operations" without it matches no branch and ends as an
    // unknown mode.
    client::check_operations(folder);
  } else if (mode == L"marshalled" && !folder.empty()) {
    client::check_marshalled(folder);
  } else if (mode == L"failures" && !folder.empty()) {
    client::check_failures(folder);
  } else if (mode == L"unattended" && !folder.empty()) {
    client::check_unattended_failures(folder);
  } else {
    std::printf("unknown mode\n");
    CoUninitialize();
    return 2;
  }
  CoUninitialize();
  return client::report();
}
