// Loading registry text whatever the order of its keys: N Uninstall subkeys (20,000 to 160,000)
// listed sorted, shuffled or reversed, as a system.reg and as a reg export, and N deletions ([-key]
// lines) of them in the same orders. Prints the median of a few runs; asserts nothing about time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/registry_files/registry_text.h"
#include "uninstall/registry_reading.h"

namespace {

using namespace quelvar;

enum class Order { Sorted, Shuffled, Reversed };

std::vector<std::size_t> indexes(std::size_t n, Order order) {
  std::vector<std::size_t> out(n);
  std::iota(out.begin(), out.end(), 0);
  if (order == Order::Reversed) std::reverse(out.begin(), out.end());
  if (order == Order::Shuffled) std::shuffle(out.begin(), out.end(), std::mt19937(20240611));
  return out;
}

// Zero-padded, so sorted by number is sorted by name in either registry order.
std::string key_name(std::size_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Product%07zu", i);
  return buf;
}

std::string system_reg(std::size_t n, Order order) {
  const std::string root = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall";
  std::string out = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
  for (std::size_t i : indexes(n, order))
    out += "[" + root + "\\\\" + key_name(i) + "] 1797958752\n\"DisplayName\"=\"" + key_name(i) + "\"\n\n";
  return out;
}

// UTF-8 with BOM: the reader is the same for both encodings of an export but the bytes are half.
std::string reg_export(std::size_t n, Order order, bool delete_after) {
  const std::string root = std::string("HKEY_LOCAL_MACHINE\\") + kUninstallRoot;
  std::string out = "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n";
  const auto keys = indexes(n, order);
  for (std::size_t i : keys) out += "[" + root + "\\" + key_name(i) + "]\r\n\"DisplayName\"=\"" + key_name(i) + "\"\r\n\r\n";
  if (delete_after)
    for (std::size_t i : keys) out += "[-" + root + "\\" + key_name(i) + "]\r\n";
  return out;
}

double median_ms(const std::string& bytes, std::size_t expect_subkeys) {
  std::vector<double> ms;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    RegistryTree tree;
    load_registry_text("bench.reg", std::string_view(bytes), tree);
    const RegistryNode* root = tree.find_path(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    const std::size_t count = root ? root->child_count() : 0;  // the first read settles the order
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (count != expect_subkeys) std::fprintf(stderr, "expected %zu subkeys, got %zu\n", expect_subkeys, count);
  }
  std::sort(ms.begin(), ms.end());
  return ms[1];
}

}  // namespace

int main() {
  std::printf("%-28s %9s %10s %10s %10s\n", "input", "subkeys", "sorted ms", "shuffled", "reversed");
  for (const char* kind : {"system.reg", "reg export", "reg export, then [-key] each"}) {
    for (std::size_t n : {std::size_t{20000}, std::size_t{40000}, std::size_t{80000}, std::size_t{160000}}) {
      std::printf("%-28s %9zu", kind, n);
      for (Order order : {Order::Sorted, Order::Shuffled, Order::Reversed}) {
        const std::string k = kind;
        const bool deleting = k.find("[-key]") != std::string::npos;
        const std::string bytes = k == "system.reg" ? system_reg(n, order) : reg_export(n, order, deleting);
        std::printf(" %10.1f", median_ms(bytes, deleting ? 0 : n));
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
