#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelvar::registry_text {

// The scans of every line and every quoted text. Positions are indexes in the text's own units; each
// scan returns `e` when nothing is found.

// The first position from i whose UTF-16LE unit is `a` or `b`.
std::size_t find_unit16(const char* p, std::size_t i, std::size_t e, char16_t a, char16_t b);

// The first position from i whose byte is `a` or `b`.
std::size_t find_byte(const char* p, std::size_t i, std::size_t e, char a, char b);

// 64 units of a text, one bit per unit (bit k for unit k): a line break, a quote or backslash, and a
// unit that needs a closer look (a NUL, or in a byte text a byte above 0x7F).
struct UnitBlock {
  std::uint64_t line = 0;
  std::uint64_t quote = 0;
  std::uint64_t odd = 0;
};

// Classifies `blocks` blocks of 64 units from p (bytes, or UTF-16LE units) into out: sixteen bytes at
// a time where the machine has SSE2, else a word at a time. p must be readable for all of them. Returns
// the first block that holds a unit needing a closer look, or `blocks`.
std::size_t classify_bytes(const char* p, std::size_t blocks, UnitBlock* out);
std::size_t classify_units16(const char* p, std::size_t blocks, UnitBlock* out);
// The word-at-a-time forms, which targets without SSE2 use (and the tests check against the others).
std::size_t classify_bytes_by_words(const char* p, std::size_t blocks, UnitBlock* out);
std::size_t classify_units16_by_words(const char* p, std::size_t blocks, UnitBlock* out);

// A text's units classified once after each read, so that a line's end and a quoted text's next quote
// or backslash are found by bit scans instead of by scanning the units again for each.
class UnitClasses {
 public:
  // Units [0, n) of p; p must be readable up to the next multiple of 64 units.
  void classify(const char* p, std::size_t n, std::size_t width);

  // The first line break from i, or e; `odd` is set when a unit before it (from i) needs a closer look.
  std::size_t line_end(std::size_t i, std::size_t e, bool& odd) const {
    if (i >= e) return e;
    std::size_t k = i >> 6;
    const std::size_t last = (e - 1) >> 6;
    std::uint64_t keep = ~std::uint64_t{0} << (i & 63);
    std::uint64_t odd_bits = 0;
    for (;; ++k, keep = ~std::uint64_t{0}) {
      if (k == last) keep &= ~std::uint64_t{0} >> (63 - ((e - 1) & 63));
      const UnitBlock& b = blocks_[k];
      if (const std::uint64_t nl = b.line & keep) {
        odd = odd || (odd_bits | (b.odd & keep & ((nl & (0 - nl)) - 1)));
        return (k << 6) + static_cast<std::size_t>(std::countr_zero(nl));
      }
      odd_bits |= b.odd & keep;
      if (k == last) break;
    }
    odd = odd || odd_bits;
    return e;
  }

  // The first quote or backslash from i, or e.
  std::size_t quote_or_backslash(std::size_t i, std::size_t e) const {
    if (i >= e) return e;
    std::size_t k = i >> 6;
    const std::size_t last = (e - 1) >> 6;
    std::uint64_t q = blocks_[k].quote & (~std::uint64_t{0} << (i & 63));
    while (!q) {
      if (k == last) return e;
      q = blocks_[++k].quote;
    }
    const std::size_t at = (k << 6) + static_cast<std::size_t>(std::countr_zero(q));
    return at < e ? at : e;
  }

  // The first line break, quote or backslash from i (at most the text's end), or the text's end: what
  // the lines nearly every key holds are read by.
  std::size_t next_mark(std::size_t i) const {
    std::size_t k = i >> 6;
    std::uint64_t m = (blocks_[k].quote | blocks_[k].line) & (~std::uint64_t{0} << (i & 63));
    while (!m) {  // the end's own mark stops it
      ++k;
      m = blocks_[k].quote | blocks_[k].line;
    }
    return (k << 6) + static_cast<std::size_t>(std::countr_zero(m));
  }

  // The first unit from i that needs a closer look, or n (at most the text's end).
  std::size_t next_odd(std::size_t i, std::size_t n) const {
    if (i >= n) return n;
    std::size_t k = i >> 6;
    const std::size_t last = (n - 1) >> 6;
    std::uint64_t m = blocks_[k].odd & (~std::uint64_t{0} << (i & 63));
    if (k < first_odd_) {  // none before that block
      k = first_odd_;
      if (k > last) return n;
      m = blocks_[k].odd;
    }
    while (!m) {
      if (k == last) return n;
      m = blocks_[++k].odd;
    }
    const std::size_t at = (k << 6) + static_cast<std::size_t>(std::countr_zero(m));
    return at < n ? at : n;
  }

 private:
  std::vector<UnitBlock> blocks_;
  std::size_t first_odd_ = 0;  // the first block holding a unit that needs a closer look
};

}  // namespace quelvar::registry_text
