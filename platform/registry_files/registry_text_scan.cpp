#include "platform/registry_files/registry_text_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// 32 bytes at a time where the processor has AVX2, chosen when the program runs; only on Linux, where
// the compiler keeps the stack aligned for the 32-byte registers it may spill.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
#define QUELVAR_CLASSIFY_AVX2 1
#include <immintrin.h>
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

namespace {

constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t kTop8 = 0x8080808080808080u;
constexpr std::uint64_t kLow15 = 0x7FFF7FFF7FFF7FFFu;
constexpr std::uint64_t kTop16 = 0x8000800080008000u;

// The top bit of each byte (or 16-bit lane) of `x` that is zero; exact, as no carry crosses a lane.
constexpr std::uint64_t zero_bytes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & kTop8; }
constexpr std::uint64_t zero_lanes(std::uint64_t x) { return ~(((x & kLow15) + kLow15) | x) & kTop16; }

// The top bits of the eight bytes, gathered into bits 0..7 in the order of the bytes in memory.
constexpr unsigned gather_bytes(std::uint64_t top) {
  return static_cast<unsigned>(((top >> 7) * 0x0102040810204080u) >> 56);
}
constexpr unsigned gather_lanes(std::uint64_t top) {
  return static_cast<unsigned>((top >> 15 & 1) | (top >> 30 & 2) | (top >> 45 & 4) | (top >> 60 & 8));
}

// Eight bytes (or four UTF-16LE units) as a word whose lowest byte is the first in memory.
std::uint64_t load_le(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

}  // namespace

std::size_t classify_bytes_by_words(const char* p, std::size_t blocks, UnitBlock* out) {
  std::size_t first_odd = blocks;
  constexpr std::uint64_t nl = '\n' * 0x0101010101010101u, quote = '"' * 0x0101010101010101u,
                          backslash = '\\' * 0x0101010101010101u;
  for (std::size_t k = 0; k < blocks; ++k, p += 64) {
    UnitBlock b;
    for (unsigned part = 0; part < 8; ++part) {
      const std::uint64_t w = load_le(p + 8 * part);
      b.line |= std::uint64_t{gather_bytes(zero_bytes(w ^ nl))} << (8 * part);
      b.quote |= std::uint64_t{gather_bytes(zero_bytes(w ^ quote) | zero_bytes(w ^ backslash))} << (8 * part);
      b.odd |= std::uint64_t{gather_bytes(zero_bytes(w) | (w & kTop8))} << (8 * part);
    }
    out[k] = b;
    if (b.odd && first_odd == blocks) first_odd = k;
  }
  return first_odd;
}

std::size_t classify_units16_by_words(const char* p, std::size_t blocks, UnitBlock* out) {
  std::size_t first_odd = blocks;
  constexpr std::uint64_t nl = '\n' * 0x0001000100010001u, quote = '"' * 0x0001000100010001u,
                          backslash = '\\' * 0x0001000100010001u;
  for (std::size_t k = 0; k < blocks; ++k, p += 128) {
    UnitBlock b;
    for (unsigned part = 0; part < 16; ++part) {
      const std::uint64_t w = load_le(p + 8 * part);
      b.line |= std::uint64_t{gather_lanes(zero_lanes(w ^ nl))} << (4 * part);
      b.quote |= std::uint64_t{gather_lanes(zero_lanes(w ^ quote) | zero_lanes(w ^ backslash))} << (4 * part);
      b.odd |= std::uint64_t{gather_lanes(zero_lanes(w))} << (4 * part);
    }
    out[k] = b;
    if (b.odd && first_odd == blocks) first_odd = k;
  }
  return first_odd;
}

std::size_t classify_bytes(const char* p, std::size_t blocks, UnitBlock* out) {
  std::size_t first_odd = blocks;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n'), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i zero = _mm_setzero_si128();
  const auto bits = [](__m128i m) { return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(m))}; };
  for (std::size_t k = 0; k < blocks; ++k, p += 64) {
    __m128i v[4];
    UnitBlock b;
    for (unsigned part = 0; part < 4; ++part) {
      v[part] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
      b.line |= bits(_mm_cmpeq_epi8(v[part], nl)) << (16 * part);
      b.quote |= bits(_mm_or_si128(_mm_cmpeq_epi8(v[part], quote), _mm_cmpeq_epi8(v[part], backslash))) << (16 * part);
    }
    // NUL and bytes above 0x7F are rare: the block is looked at byte by byte only when it holds one.
    const __m128i top = _mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3]));
    const __m128i least = _mm_min_epu8(_mm_min_epu8(v[0], v[1]), _mm_min_epu8(v[2], v[3]));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(least, zero), top)))
      for (unsigned part = 0; part < 4; ++part)
        b.odd |= bits(_mm_or_si128(_mm_cmpeq_epi8(v[part], zero), v[part])) << (16 * part);  // a NUL, or the top bit set
    out[k] = b;
    if (b.odd && first_odd == blocks) first_odd = k;
  }
  return first_odd;
#else
  return classify_bytes_by_words(p, blocks, out);
#endif
}

std::size_t classify_units16(const char* p, std::size_t blocks, UnitBlock* out) {
  std::size_t first_odd = blocks;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi16('\n'), quote = _mm_set1_epi16('"'), backslash = _mm_set1_epi16('\\');
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t k = 0; k < blocks; ++k, p += 128) {
    UnitBlock b;
    for (unsigned part = 0; part < 4; ++part) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32 * part));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32 * part + 16));
      // Each pair of 8-unit comparisons packed into one byte per unit, in the units' order.
      const auto bits = [](__m128i a, __m128i c) {
        return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, c)))};
      };
      b.line |= bits(_mm_cmpeq_epi16(lo, nl), _mm_cmpeq_epi16(hi, nl)) << (16 * part);
      b.quote |= bits(_mm_or_si128(_mm_cmpeq_epi16(lo, quote), _mm_cmpeq_epi16(lo, backslash)),
                      _mm_or_si128(_mm_cmpeq_epi16(hi, quote), _mm_cmpeq_epi16(hi, backslash)))
                 << (16 * part);
      b.odd |= bits(_mm_cmpeq_epi16(lo, zero), _mm_cmpeq_epi16(hi, zero)) << (16 * part);
    }
    out[k] = b;
    if (b.odd && first_odd == blocks) first_odd = k;
  }
  return first_odd;
#else
  return classify_units16_by_words(p, blocks, out);
#endif
}

#if defined(QUELVAR_CLASSIFY_AVX2)
namespace {

__attribute__((target("avx2"))) std::size_t classify_bytes_avx2(const char* p, std::size_t blocks, UnitBlock* out) {
  std::size_t first_odd = blocks;
  const __m256i nl = _mm256_set1_epi8('\n'), quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\');
  const __m256i one = _mm256_set1_epi8(1);
  const auto bits = [](__m256i m) __attribute__((target("avx2"))) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(m))};
  };
  for (std::size_t k = 0; k < blocks; ++k, p += 64) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    UnitBlock b;
    b.line = bits(_mm256_cmpeq_epi8(lo, nl)) | bits(_mm256_cmpeq_epi8(hi, nl)) << 32;
    b.quote = bits(_mm256_or_si256(_mm256_cmpeq_epi8(lo, quote), _mm256_cmpeq_epi8(lo, backslash))) |
              bits(_mm256_or_si256(_mm256_cmpeq_epi8(hi, quote), _mm256_cmpeq_epi8(hi, backslash))) << 32;
    // A NUL or a byte with the top bit set: at most zero, read as signed.
    const __m256i odd_lo = _mm256_cmpgt_epi8(one, lo);
    const __m256i odd_hi = _mm256_cmpgt_epi8(one, hi);
    if (_mm256_movemask_epi8(_mm256_or_si256(odd_lo, odd_hi))) b.odd = bits(odd_lo) | bits(odd_hi) << 32;
    out[k] = b;
    if (b.odd && first_odd == blocks) first_odd = k;
  }
  return first_odd;
}

__attribute__((target("avx2"))) std::size_t classify_units16_avx2(const char* p, std::size_t blocks, UnitBlock* out) {
  std::size_t first_odd = blocks;
  const __m256i nl = _mm256_set1_epi8('\n'), quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\');
  const __m256i zero = _mm256_setzero_si256(), byte_max = _mm256_set1_epi16(0xFF);
  const auto bits = [](__m256i m) __attribute__((target("avx2"))) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(m))};
  };
  // 32 units as 32 bytes in the units' order: a unit above 0xFF becomes 0xFF, which is none of the
  // units looked for. The pack works within 128-bit halves, so the 64-bit quarters are put back in order.
  const auto narrow = [byte_max](const char* at) __attribute__((target("avx2"))) {
    const __m256i a = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), byte_max);
    const __m256i b = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32)), byte_max);
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
  };
  for (std::size_t k = 0; k < blocks; ++k, p += 128) {
    const __m256i lo = narrow(p);
    const __m256i hi = narrow(p + 64);
    UnitBlock b;
    b.line = bits(_mm256_cmpeq_epi8(lo, nl)) | bits(_mm256_cmpeq_epi8(hi, nl)) << 32;
    b.quote = bits(_mm256_or_si256(_mm256_cmpeq_epi8(lo, quote), _mm256_cmpeq_epi8(lo, backslash))) |
              bits(_mm256_or_si256(_mm256_cmpeq_epi8(hi, quote), _mm256_cmpeq_epi8(hi, backslash))) << 32;
    const __m256i nul_lo = _mm256_cmpeq_epi8(lo, zero), nul_hi = _mm256_cmpeq_epi8(hi, zero);
    if (_mm256_movemask_epi8(_mm256_or_si256(nul_lo, nul_hi))) b.odd = bits(nul_lo) | bits(nul_hi) << 32;
    out[k] = b;
    if (b.odd && first_odd == blocks) first_odd = k;
  }
  return first_odd;
}

bool has_avx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}

}  // namespace
#endif

void UnitClasses::classify(const char* p, std::size_t n, std::size_t width) {
  const std::size_t blocks = (n + 63) / 64;
  // One block more when the text fills its last: the end is marked in the block after it.
  if (blocks_.size() < n / 64 + 1) blocks_.resize(n / 64 + 1);
  first_odd_ = [&] {
#if defined(QUELVAR_CLASSIFY_AVX2)
    if (has_avx2()) return width == 2 ? classify_units16_avx2(p, blocks, blocks_.data()) : classify_bytes_avx2(p, blocks, blocks_.data());
#endif
    return width == 2 ? classify_units16(p, blocks, blocks_.data()) : classify_bytes(p, blocks, blocks_.data());
  }();
  if (blocks == n / 64) blocks_[blocks] = UnitBlock{};
  blocks_[n / 64].line |= std::uint64_t{1} << (n % 64);  // so that next_mark stops at the end
}

}  // namespace quelvar::registry_text
