// 1,000 create / call / release cycles through the ProgID, the way a host uses the class: no growth in
// handles or memory, every reference count back to zero, and DllCanUnloadNow S_FALSE while an object
// or a server lock lives, S_OK once the last is gone.
//   com_soak.exe <work folder> [cycles]
#include <windows.h>
#include <oleauto.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "client_support.h"

namespace {

using client::check;

// Wine answers GetProcessHandleCount and the private-bytes counter with 0, so the figures are taken
// in ways that work on both: the first free handle slot (a leaked handle keeps its slot, pushing the
// next new handle higher), the bytes in use in every heap, and the committed private memory.
struct Usage {
  DWORD handle_count = 0;
  std::uintptr_t next_handle = 0;
  SIZE_T heap_bytes = 0;
  SIZE_T committed_private = 0;
};

Usage usage() {
  Usage u;
  GetProcessHandleCount(GetCurrentProcess(), &u.handle_count);
  HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  u.next_handle = reinterpret_cast<std::uintptr_t>(probe);
  CloseHandle(probe);
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(256, heaps);
  for (DWORD i = 0; i < count && i < 256; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) u.heap_bytes += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  MEMORY_BASIC_INFORMATION region{};
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) u.committed_private += region.RegionSize;
    if (static_cast<const char*>(region.BaseAddress) + region.RegionSize < at) break;
  }
  return u;
}

const char kWebConfig[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n  <remotingSettings>\r\n"
    "    <add key=\"service name\" value=\"RFIDReaderService\" />\r\n"
    "    <add key=\"channel type\" value=\"tcp\" />\r\n    <add key=\"host\" value=\"localhost\" />\r\n"
    "    <add key=\"port\" value=\"8085\" />\r\n  </remotingSettings>\r\n</configuration>\r\n";

using CanUnload = HRESULT(STDAPICALLTYPE*)();

// One host session: create through the ProgID, save, look up, release.
bool cycle(const CLSID& clsid, const std::wstring& folder, int n, CanUnload can_unload, bool& balanced) {
  IDispatch* object = nullptr;
  if (CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object)) != S_OK ||
      !object) {
    return false;
  }
  bool ok = !can_unload || can_unload() == S_FALSE;
  {
    client::LateCall save(object, L"SaveRemotingSettings",
                          {client::ref(folder), client::ref(L"Service" + std::to_wstring(n % 7)), client::ref(L"tcp"),
                           client::ref(L"host"), client::ref(std::to_wstring(8000 + n % 100))});
    ok = ok && save.hr == S_OK && save.result.vt == VT_BOOL && save.result.boolVal == VARIANT_TRUE;
    client::LateCall lookup(object, L"GetUnInstallString", {client::ref(L"Quelvar Soak Product Not Installed")});
    ok = ok && lookup.hr == S_OK && lookup.result.vt == VT_BSTR;
  }
  object->AddRef();
  balanced = balanced && object->Release() == 1;
  balanced = balanced && object->Release() == 0;
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::printf("usage: com_soak <work folder> [cycles]\n");
    return 2;
  }
  const int cycles = argc > 2 ? _wtoi(argv[2]) : 1000;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring work = argv[1];
  CLSID clsid{};
  check(CLSIDFromProgID(L"Quelvar.WebConfig", &clsid) == S_OK, "the ProgID names a class");

  // The folders each cycle saves into; created first so that they count as the starting state.
  const std::wstring site = client::fresh_folder(work, L"soak");
  client::write_file(site + L"\\Web.config", kWebConfig);

  // A first cycle loads the DLL and lets the runtime settle its one-time allocations.
  bool balanced = true;
  check(cycle(clsid, site, 0, nullptr, balanced), "a first create / call / release works");
  HMODULE module = GetModuleHandleW(L"Quelvar.dll");
  auto can_unload =
      module ? reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow"))) : nullptr;
  check(can_unload != nullptr, "the loaded server exports DllCanUnloadNow");
  for (int n = 1; n <= 20; ++n) cycle(clsid, site, n, can_unload, balanced);

  const Usage before = usage();
  int good = 0;
  for (int n = 0; n < cycles; ++n) {
    if (cycle(clsid, site, n, can_unload, balanced)) ++good;
  }
  const Usage after = usage();
  const long long slot_growth =
      static_cast<long long>(after.next_handle) - static_cast<long long>(before.next_handle);
  const long long heap_growth =
      static_cast<long long>(after.heap_bytes) - static_cast<long long>(before.heap_bytes);
  const long long private_growth =
      static_cast<long long>(after.committed_private) - static_cast<long long>(before.committed_private);
  std::printf("# %d cycles: handle count %lu -> %lu, next handle 0x%llx -> 0x%llx, heap bytes in use %llu -> %llu, "
              "committed private memory %llu -> %llu\n",
              cycles, before.handle_count, after.handle_count, static_cast<unsigned long long>(before.next_handle),
              static_cast<unsigned long long>(after.next_handle), static_cast<unsigned long long>(before.heap_bytes),
              static_cast<unsigned long long>(after.heap_bytes),
              static_cast<unsigned long long>(before.committed_private),
              static_cast<unsigned long long>(after.committed_private));
  check(good == cycles, "every cycle created the object and both calls succeeded",
        std::to_string(good) + " of " + std::to_string(cycles));
  check(balanced, "every cycle's last Release returned 0");
  check(after.handle_count <= before.handle_count + 2, "no growth in the handle count",
        std::to_string(after.handle_count) + " after " + std::to_string(before.handle_count));
  check(slot_growth <= 8, "no handle left open (the next new handle takes the same slot)",
        std::to_string(slot_growth));
  // A leak of even 64 bytes per cycle would show.
  check(heap_growth < 64 * 1024, "no growth in heap memory", std::to_string(heap_growth) + " bytes");
  check(private_growth < 1024 * 1024, "no growth in committed memory", std::to_string(private_growth) + " bytes");
  // The measures themselves: a deliberate leak of 1,000 small blocks and two handles must show.
  {
    HANDLE heap = GetProcessHeap();
    for (int n = 0; n < 1000; ++n) HeapAlloc(heap, 0, 64);
    CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const Usage leaked = usage();
    check(leaked.heap_bytes >= after.heap_bytes + 64 * 1000 && leaked.next_handle > after.next_handle,
          "a deliberate leak is seen by the same measures",
          std::to_string(leaked.heap_bytes - after.heap_bytes) + " bytes");
  }
  const std::string saved = client::read_file(site + L"\\Web.config");
  check(saved.find("value=\"Service") != std::string::npos, "the file holds the last cycle's values");

  if (can_unload) {
    check(can_unload() == S_OK, "after the last release DllCanUnloadNow says S_OK");
    IClassFactory* factory = nullptr;
    CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (factory) {
      factory->LockServer(TRUE);
      check(can_unload() == S_FALSE, "a server lock: S_FALSE");
      factory->LockServer(FALSE);
      IDispatch* object = nullptr;
      factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
      check(object && can_unload() == S_FALSE, "a live object: S_FALSE");
      if (object) check(object->Release() == 0, "its last Release returns 0");
      factory->Release();
      check(can_unload() == S_OK, "nothing alive: S_OK");
    }
  }
  CoUninitialize();
  return client::report();
}
