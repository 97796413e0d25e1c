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

struct Growth {
  long long handle_slots;
  long long heap;
  long long committed;
};

Growth growth_between(const Usage& before, const Usage& after) {
  const auto minus = [](auto a, auto b) { return static_cast<long long>(a) - static_cast<long long>(b); };
  return {minus(after.next_handle, before.next_handle), minus(after.heap_bytes, before.heap_bytes),
          minus(after.committed_private, before.committed_private)};
}

void print_figures(const std::string& what, const Usage& before, const Usage& after) {
  std::printf("# %s: handle count %lu -> %lu, next handle 0x%llx -> 0x%llx, heap bytes in use %llu -> %llu, "
              "committed private memory %llu -> %llu\n",
              what.c_str(), before.handle_count, after.handle_count,
              static_cast<unsigned long long>(before.next_handle), static_cast<unsigned long long>(after.next_handle),
              static_cast<unsigned long long>(before.heap_bytes), static_cast<unsigned long long>(after.heap_bytes),
              static_cast<unsigned long long>(before.committed_private),
              static_cast<unsigned long long>(after.committed_private));
  std::fflush(stdout);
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

// Hosts let COM unload the server once DllCanUnloadNow says S_OK (CoFreeUnusedLibraries) and load it
// again for their next object. Each round is one such session; `leak` bytes are left on the heap per
// round on purpose when the measure itself is under test.
struct Rounds {
  Usage before;
  Usage after;
  int worked = 0;
  int unload_allowed = 0;  // DllCanUnloadNow said S_OK after the last release
  int stayed_loaded = 0;   // and the module was still there after CoFreeUnusedLibraries
};

// Over the rounds below: far less than one lost block per round, far more than measuring noise.
constexpr long long kReloadHeapLimit = 64 * 1024;
constexpr long long kReloadCommitLimit = 256 * 1024;

Rounds unload_rounds(const CLSID& clsid, const std::wstring& folder, int rounds, SIZE_T leak) {
  Rounds r;
  bool balanced = true;
  for (int n = 0; n < 3; ++n) {  // the process's own one-time allocations for COM's load path
    cycle(clsid, folder, n, nullptr, balanced);
    CoFreeUnusedLibraries();
  }
  r.before = usage();
  for (int n = 0; n < rounds; ++n) {
    if (cycle(clsid, folder, n, nullptr, balanced) && balanced) ++r.worked;
    HMODULE module = GetModuleHandleW(L"Quelvar.dll");
    auto can_unload = module ? reinterpret_cast<CanUnload>(
                                   reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")))
                             : nullptr;
    if (can_unload && can_unload() == S_OK) ++r.unload_allowed;
    CoFreeUnusedLibraries();
    if (GetModuleHandleW(L"Quelvar.dll")) ++r.stayed_loaded;
    if (leak) HeapAlloc(GetProcessHeap(), 0, leak);
  }
  r.after = usage();
  return r;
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
  const Growth growth = growth_between(before, after);
  print_figures(std::to_string(cycles) + " cycles", before, after);
  check(good == cycles, "every cycle created the object and both calls succeeded",
        std::to_string(good) + " of " + std::to_string(cycles));
  check(balanced, "every cycle's last Release returned 0");
  check(after.handle_count <= before.handle_count + 2, "no growth in the handle count",
        std::to_string(after.handle_count) + " after " + std::to_string(before.handle_count));
  check(growth.handle_slots <= 8, "no handle left open (the next new handle takes the same slot)",
        std::to_string(growth.handle_slots));
  // A leak of even 64 bytes per cycle would show.
  check(growth.heap < 64 * 1024, "no growth in heap memory", std::to_string(growth.heap) + " bytes");
  check(growth.committed < 1024 * 1024, "no growth in committed memory", std::to_string(growth.committed) + " bytes");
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

  // Host sessions that let COM unload the server leave nothing behind either. The statically linked
  // runtime keeps a block per load that an unload does not give back (18,944 bytes on x86, 74,752 on
  // x64), so the server stays loaded once used; the deliberate leak is one block of the smaller size
  // per round, and the same measure over the same rounds must see it.
  const int rounds = 60;
  const SIZE_T leak = 18944;
  const Rounds reloads = unload_rounds(clsid, site, rounds, 0);
  const Growth reload_growth = growth_between(reloads.before, reloads.after);
  print_figures(std::to_string(rounds) + " cycles, each ending in CoFreeUnusedLibraries", reloads.before,
                reloads.after);
  check(reloads.worked == rounds, "every round created the object, both calls succeeded, the count went to 0",
        std::to_string(reloads.worked) + " of " + std::to_string(rounds));
  check(reloads.unload_allowed == rounds, "after every round's last release DllCanUnloadNow says S_OK",
        std::to_string(reloads.unload_allowed) + " of " + std::to_string(rounds));
  check(reloads.stayed_loaded == rounds, "CoFreeUnusedLibraries leaves the used server loaded",
        std::to_string(reloads.stayed_loaded) + " of " + std::to_string(rounds));
  check(reload_growth.handle_slots <= 8, "the rounds leave no handle open", std::to_string(reload_growth.handle_slots));
  check(reload_growth.heap < kReloadHeapLimit, "the rounds leave no heap memory behind",
        std::to_string(reload_growth.heap) + " bytes");
  check(reload_growth.committed < kReloadCommitLimit, "the rounds leave no committed memory behind",
        std::to_string(reload_growth.committed) + " bytes");
  const Rounds leaking = unload_rounds(clsid, site, rounds, leak);
  const Growth leak_growth = growth_between(leaking.before, leaking.after);
  print_figures(std::to_string(rounds) + " cycles with a deliberate leak of " + std::to_string(leak) + " bytes each",
                leaking.before, leaking.after);
  check(leak_growth.heap >= kReloadHeapLimit && leak_growth.committed >= kReloadCommitLimit,
        "the same measure sees a deliberate leak of one such block per round",
        std::to_string(leak_growth.heap) + " heap bytes, " + std::to_string(leak_growth.committed) + " committed");

  CoUninitialize();
  return client::report();
}
