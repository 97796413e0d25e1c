// Run under Wine by scripts/test-wine.sh:
//   registry_wine_checks dump FILE          writes the case pairs the build uses (uninstall/registry_case_pairs.inc)
//   registry_wine_checks case-table         the built table against RtlUpcaseUnicodeChar / RtlDowncaseUnicodeChar
//   registry_wine_checks registry-order     the registry itself: which one-unit names it merges, in which order
//   registry_wine_checks add KEY NAME CMD   an Uninstall subkey in this process's view (\uXXXX for any unit)
//   registry_wine_checks lookup NAME        GetUnInstallString's walk through the process's registry
//   registry_wine_checks read-export FILE NAME   the same walk over a `reg export` file, read by the portable reader
// The checks print "ok"/"not ok" lines and end with "N passed, N failed".
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/registry_files/registry_text.h"
#include "platform/win32/win32_registry.h"
#include "uninstall/registry_case.h"
#include "uninstall/registry_reading.h"
#include "uninstall/uninstall_lookup.h"

extern "C" WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR);
extern "C" WCHAR NTAPI RtlDowncaseUnicodeChar(WCHAR);

namespace {

using namespace quelvar;

int passed = 0, failed = 0;

void check(bool good, const std::string& what, const std::string& detail = {}) {
  if (good) {
    ++passed;
    std::printf("ok - %s\n", what.c_str());
  } else {
    ++failed;
    std::printf("not ok - %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  }
}

int finish() {
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

std::string hex4(unsigned u) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", u);
  return buf;
}

std::string narrow(const wchar_t* w) {
  return utf16_to_utf8_keeping_lone_surrogates(std::u16string(reinterpret_cast<const char16_t*>(w)));
}

// Arguments spell units beyond ASCII as \uXXXX: a command line passes through the host's locale first.
std::wstring units_of(const wchar_t* arg) {
  std::wstring out;
  for (const wchar_t* p = arg; *p; ++p) {
    if (p[0] == L'\\' && p[1] == L'u' && std::wcslen(p) >= 6) {
      out.push_back(static_cast<wchar_t>(std::wcstoul(std::wstring(p + 2, 4).c_str(), nullptr, 16)));
      p += 5;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

std::wstring wide(const std::string& utf8) {
  const std::u16string u = *utf8_to_utf16_keeping_lone_surrogates(utf8);
  return std::wstring(u.begin(), u.end());
}

int dump(const wchar_t* file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "// The registry's case pairs, {lower, upper}: every UTF-16 unit whose upper case is another unit, as the\n"
         "// system's RtlUpcaseUnicodeChar gives it. Written by `registry_wine_checks.exe dump` under Wine\n"
         "// (tests/uninstall/win32/); scripts/test-wine.sh compares the built table with the running system's\n"
         "// over all 65,536 units. Data: do not edit by hand.\n";
  int on_line = 0;
  for (unsigned u = 0; u < 0x10000; ++u) {
    const unsigned upper = RtlUpcaseUnicodeChar(static_cast<WCHAR>(u));
    if (upper == u) continue;
    out << (on_line ? " " : "") << "{0x" << hex4(u) << ", 0x" << hex4(upper) << "},";
    if (++on_line == 6) {
      out << "\n";
      on_line = 0;
    }
  }
  if (on_line) out << "\n";
  return out ? 0 : 1;
}

int case_table() {
  std::vector<unsigned> up, down;
  for (unsigned u = 0; u < 0x10000; ++u) {
    const auto unit = static_cast<char16_t>(u);
    if (RtlUpcaseUnicodeChar(unit) != registry_upcase(unit)) up.push_back(u);
    if (RtlDowncaseUnicodeChar(unit) != registry_downcase(unit)) down.push_back(u);
  }
  auto first = [](const std::vector<unsigned>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size() && i < 8; ++i) s += "U+" + hex4(v[i]) + " ";
    return std::to_string(v.size()) + " units differ, " + s;
  };
  check(up.empty(), "the built upper case equals RtlUpcaseUnicodeChar over all 65,536 units", first(up));
  check(down.empty(), "the built lower case equals RtlDowncaseUnicodeChar over all 65,536 units", first(down));
  return finish();
}

// Every one-unit name (but NUL and the separator) as a subkey of one key: the registry merges the
// names it holds equal and enumerates the rest in its order, which the built table must predict.
int registry_order() {
  const wchar_t* probe = L"Software\\QuelvarCaseProbe";
  RegDeleteTreeW(HKEY_CURRENT_USER, probe);
  HKEY base = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, probe, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &base, nullptr) != 0) {
    check(false, "the probe key can be created");
    return finish();
  }
  std::vector<bool> taken(0x10000, false);  // by the upper case of names created so far
  std::size_t wrong_merge = 0;
  std::string first_wrong;
  for (unsigned u = 1; u < 0x10000; ++u) {
    if (u == '\\') continue;
    const wchar_t name[2] = {static_cast<wchar_t>(u), 0};
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(base, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) != 0) {
      ++wrong_merge;
      continue;
    }
    RegCloseKey(key);
    const char16_t folded = registry_upcase(static_cast<char16_t>(u));
    const bool merged = disposition == REG_OPENED_EXISTING_KEY;
    if (merged != taken[folded] && first_wrong.empty()) first_wrong = "U+" + hex4(u);
    if (merged != taken[folded]) ++wrong_merge;
    taken[folded] = true;
  }
  check(wrong_merge == 0, "the registry holds two one-unit names equal exactly when the built table folds them alike",
        std::to_string(wrong_merge) + " differ, first " + first_wrong);
  std::u16string previous;
  std::size_t out_of_order = 0, count = 0;
  std::string first_out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[8];
    DWORD len = 8;
    if (RegEnumKeyExW(base, i, name, &len, nullptr, nullptr, nullptr, nullptr) != 0) break;
    const std::u16string current(reinterpret_cast<const char16_t*>(name), len);
    if (count++ > 0 && compare_registry_names(previous, current, NameOrder::Downcased) >= 0) {
      if (first_out.empty()) first_out = "U+" + hex4(previous[0]) + " before U+" + hex4(current[0]);
      ++out_of_order;
    }
    previous = current;
  }
  check(out_of_order == 0 && count > 60000, "Wine enumerates them by the lower-cased name, unit by unit",
        std::to_string(out_of_order) + " out of order of " + std::to_string(count) + ", first " + first_out);
  RegCloseKey(base);
  RegDeleteTreeW(HKEY_CURRENT_USER, probe);
  return finish();
}

int add(const wchar_t* key, const wchar_t* display_name, const wchar_t* command) {
  const std::wstring path = wide(kUninstallRoot) + L"\\" + key;
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != 0)
    return 1;
  auto set = [&](const wchar_t* name, const wchar_t* text) {
    return RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
  };
  const long rc = set(L"DisplayName", display_name) | set(L"UninstallString", command);
  RegCloseKey(k);
  return rc == 0 ? 0 : 1;
}

int print_lookup(Registry* registry, const std::string& name) {
  const auto found = find_uninstall_entry(registry, name);
  if (!found || !found->entry.HasUninstallString) return 3;
  std::printf("%s\n", rewrite_uninstall_command(found->entry.UninstallString).c_str());
  return 0;
}

int read_export(const wchar_t* file, const std::string& name) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  RegistryTree tree;
  try {
    load_registry_text(narrow(file), bytes, tree);
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
    return 1;
  }
  return print_lookup(&tree, name);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"dump" && argc == 3) return dump(argv[2]);
  if (mode == L"case-table") return case_table();
  if (mode == L"registry-order") return registry_order();
  if (mode == L"add" && argc == 5)
    return add(units_of(argv[2]).c_str(), units_of(argv[3]).c_str(), units_of(argv[4]).c_str());
  if (mode == L"lookup" && argc == 3) {
    win32::Win32Registry registry;
    return print_lookup(&registry, narrow(units_of(argv[2]).c_str()));
  }
  if (mode == L"read-export" && argc == 4) return read_export(argv[2], narrow(units_of(argv[3]).c_str()));
  std::fprintf(stderr, "usage: registry_wine_checks dump FILE | case-table | registry-order | add KEY NAME CMD | "
                       "lookup NAME | read-export FILE NAME\n");
  return 2;
}
