/*
 * Maps UTF-16 units to their other case and compares registry names by the mapped units. One pair
 * list feeds two maps, kUpcase and kDowncase, filled at compile time, so nothing has to be set up
 * before the first call. The header folds ASCII itself and comes here for the rest.
 */
#include "uninstall/registry_case.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace quelvar {
namespace {

struct CasePair {
  char16_t lower;
  char16_t upper;
};

constexpr CasePair kPairs[] = {
#include "uninstall/registry_case_pairs.inc"
};

// The pairs as two 256-unit pages per high byte that has any: a lookup is two loads, and the pages
// are built while compiling.
template <bool kUp>
constexpr char16_t from_of(const CasePair& p) {
  return kUp ? p.lower : p.upper;
}

// Counts the distinct high bytes among the source units, since the page array needs its size
// before the constructor fills it.
template <bool kUp>
constexpr std::size_t pages_needed() {
  bool used[256] = {};
  std::size_t n = 0;
  for (const CasePair& p : kPairs) {
    const auto high = from_of<kUp>(p) >> 8;
    if (!used[high]) {
      used[high] = true;
      ++n;
    }
  }
  return n;
}

template <bool kUp>
struct CaseMap {
  static constexpr std::size_t kPages = pages_needed<kUp>();
  // Page numbers start at 1 and must fit a byte: a 256th page would be stored as 0 and read as no
  // page.
  static_assert(kPages < 256);
  std::array<std::uint8_t, 256> page_of{};  // 0: the high byte maps every unit to itself
  std::array<std::array<char16_t, 256>, kPages> pages{};

  constexpr CaseMap() {
    std::size_t next = 0;
    for (const CasePair& p : kPairs) {
      const char16_t from = from_of<kUp>(p);
      const auto high = static_cast<std::size_t>(from >> 8);
      if (page_of[high] == 0) {
        page_of[high] = static_cast<std::uint8_t>(++next);
        // A new page starts as the identity, so units without a pair come back unchanged. For
        // u'a', 0x61, the page of high byte 0 is filled with 0 to 255, then slot 0x61 becomes
        // 0x41.
        for (std::size_t low = 0; low < 256; ++low) pages[next - 1][low] = static_cast<char16_t>(high << 8 | low);
      }
      pages[page_of[high] - 1][from & 0xFF] = kUp ? p.upper : p.lower;
    }
  }

  constexpr char16_t operator()(char16_t unit) const {
    const std::uint8_t page = page_of[unit >> 8];
    return page == 0 ? unit : pages[page - 1][unit & 0xFF];
  }
};

constexpr CaseMap<true> kUpcase;
constexpr CaseMap<false> kDowncase;

static_assert(kUpcase(u'a') == u'A' && kUpcase(u'A') == u'A' && kDowncase(u'A') == u'a');

}  // namespace

char16_t registry_upcase_table(char16_t unit) { return kUpcase(unit); }

char16_t registry_downcase_table(char16_t unit) { return kDowncase(unit); }

std::u16string registry_upcased(std::u16string_view text) {
  std::u16string out(text);
  for (auto& u : out) u = registry_upcase(u);
  return out;
}

int compare_registry_names(std::u16string_view a, std::u16string_view b, NameOrder order) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const char16_t x = order == NameOrder::Downcased ? registry_downcase(a[i]) : registry_upcase(a[i]);
    const char16_t y = order == NameOrder::Downcased ? registry_downcase(b[i]) : registry_upcase(b[i]);
    // The direction can change the order: _ is 0x5F, between A (0x41) and a (0x61), so _ sorts
    // after a when upcased and before it when downcased.
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace quelvar
