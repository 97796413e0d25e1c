#include "platform/registry_files/registry_text_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quelvar::registry_text {

namespace {

#if !defined(__SSE2__)
constexpr std::uint64_t kOnes8 = 0x0101010101010101u;
constexpr std::uint64_t kHigh8 = 0x8080808080808080u;
constexpr std::uint64_t kOnes16 = 0x0001000100010001u;
constexpr std::uint64_t kHigh16 = 0x8000800080008000u;

// Non-zero when some byte (or 16-bit lane) of `x` is zero: lets the scans look at eight bytes at once.
constexpr std::uint64_t zero8(std::uint64_t x) { return (x - kOnes8) & ~x & kHigh8; }
constexpr std::uint64_t zero16(std::uint64_t x) { return (x - kOnes16) & ~x & kHigh16; }

std::uint64_t load64(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// A UTF-16LE unit in every 16-bit lane of a word loaded in the machine's own byte order.
constexpr std::uint64_t lanes16(char16_t c) {
  const std::uint64_t lane =
      std::endian::native == std::endian::little ? c : static_cast<std::uint16_t>((c >> 8) | (c << 8));
  return lane * kOnes16;
}
#endif

}  // namespace

std::size_t find_unit16(const char* p, std::size_t i, std::size_t e, char16_t a, char16_t b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi16(static_cast<short>(a));
  const __m128i vb = _mm_set1_epi16(static_cast<short>(b));
  for (; i + 8 <= e; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
    const int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)));
    if (hit) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(hit))) / 2;
  }
#else
  for (; i + 4 <= e; i += 4) {
    const std::uint64_t w = load64(p + 2 * i);
    if (zero16(w ^ lanes16(a)) || zero16(w ^ lanes16(b))) break;
  }
#endif
  for (; i < e; ++i) {
    const auto* u = reinterpret_cast<const unsigned char*>(p) + 2 * i;
    const char16_t c = static_cast<char16_t>(u[0] | (u[1] << 8));
    if (c == a || c == b) return i;
  }
  return e;
}

std::size_t find_byte(const char* p, std::size_t i, std::size_t e, char a, char b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  for (; i + 16 <= e; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
    if (hit) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(hit)));
  }
#else
  for (; i + 8 <= e; i += 8) {
    const std::uint64_t w = load64(p + i);
    if (zero8(w ^ (static_cast<unsigned char>(a) * kOnes8)) || zero8(w ^ (static_cast<unsigned char>(b) * kOnes8))) break;
  }
#endif
  for (; i < e; ++i)
    if (p[i] == a || p[i] == b) return i;
  return e;
}

std::size_t find_line_end(const char* p, std::size_t i, std::size_t e, bool& nul, bool& high) {
  unsigned zero = 0, top = 0;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  for (; i + 16 <= e; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto at_nl = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)));
    const unsigned before = at_nl ? (at_nl & (0u - at_nl)) - 1 : 0xFFFFu;  // the bytes before the first '\n'
    zero |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & before;
    top |= static_cast<unsigned>(_mm_movemask_epi8(v)) & before;
    if (at_nl) {
      i += static_cast<std::size_t>(std::countr_zero(at_nl));
      nul = nul || zero;
      high = high || top;
      return i;
    }
  }
#endif
  for (; i < e && p[i] != '\n'; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    zero |= c == 0;
    top |= c & 0x80;
  }
  nul = nul || zero;
  high = high || top;
  return i;
}

}  // namespace quelvar::registry_text
