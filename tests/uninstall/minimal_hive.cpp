/*
 * Builds an 8192-byte registry hive image in memory and writes it to a path in one go. write fills
 * two 4096-byte blocks of a zeroed little-endian buffer: the base block, then one bin with the
 * root key cell, the security cell it points to and a free cell for the rest. Offsets stored
 * inside the hive count from the start of the bin, while the buffer is indexed from the start of
 * the file, so the code keeps both kinds. The base block's checksum covers its other fields and is
 * therefore computed after them.
 */
#include "minimal_hive.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace quelvar::test::minimal_hive {

namespace {

class Bytes {
 public:
  explicit Bytes(std::size_t size) : b_(size, 0) {}
  void u16(std::size_t at, std::uint16_t v) { put(at, v, 2); }
  void u32(std::size_t at, std::uint32_t v) { put(at, v, 4); }
  void u64(std::size_t at, std::uint64_t v) { put(at, v, 8); }
  void text(std::size_t at, const char* s, std::size_t n) { std::memcpy(&b_[at], s, n); }
  std::uint32_t read32(std::size_t at) const {
    return b_[at] | b_[at + 1] << 8 | b_[at + 2] << 16 | static_cast<std::uint32_t>(b_[at + 3]) << 24;
  }
  const std::vector<std::uint8_t>& data() const { return b_; }

 private:
  // Stores the low n bytes of v with the least significant first, whatever the host's byte order:
  // 0x1000 as four bytes becomes 00 10 00 00.
  void put(std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::vector<std::uint8_t> b_;
};

constexpr std::size_t kBlock = 0x1000;
constexpr std::uint64_t kTime = 0x01D9235C4A7EDE00ULL;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Owner Administrators, group SYSTEM, one ACE giving Everyone full access.
constexpr std::uint8_t kSecurity[] = {
    1, 0, 0x04, 0x80, 0x14, 0, 0, 0, 0x24, 0, 0, 0, 0, 0, 0, 0, 0x30, 0, 0, 0,
    1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 2, 0, 0,
    1, 1, 0, 0, 0, 0, 0, 5, 0x12, 0, 0, 0,
    2, 0, 0x1C, 0, 1, 0, 0, 0,
    0, 0, 0x14, 0, 0x3F, 0, 0x0F, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};

// Adds the 4-byte size field and rounds up to a multiple of 8: the root key's payload of 80 bytes
// gives 84, then 88.
std::size_t cell_size(std::size_t payload) { return (payload + 4 + 7) & ~std::size_t{7}; }

}  // namespace

bool write(const std::string& path) {
  Bytes f(2 * kBlock);
  const char root_name[] = "ROOT";
  const std::size_t name_len = sizeof root_name - 1;

  // Base block: sequence numbers equal (clean), version 1.3, root cell right after the bin header.
  f.text(0, "regf", 4);
  f.u32(0x04, 1);
  f.u32(0x08, 1);
  f.u64(0x0C, kTime);
  f.u32(0x14, 1);
  f.u32(0x18, 3);
  f.u32(0x20, 1);
  f.u32(0x24, 0x20);
  f.u32(0x28, kBlock);
  f.u32(0x2C, 1);
  std::uint32_t sum = 0;
  // XORs the 127 words before 0x1FC, so a header field set after this point would break the sum; 0
  // and 0xFFFFFFFF are replaced by 1 and 0xFFFFFFFE.
  for (std::size_t at = 0; at < 0x1FC; at += 4) sum ^= f.read32(at);
  f.u32(0x1FC, sum == 0 ? 1 : sum == kNone ? kNone - 1 : sum);

  const std::size_t bin = kBlock;
  f.text(bin, "hbin", 4);
  f.u32(bin + 8, kBlock);
  f.u64(bin + 0x14, kTime);

  const std::size_t nk_rel = 0x20;
  const std::size_t nk_len = cell_size(0x4C + name_len);
  const std::size_t sk_rel = nk_rel + nk_len;
  const std::size_t nk = bin + nk_rel;
  // A negative size marks a cell in use.
  f.u32(nk, static_cast<std::uint32_t>(-static_cast<std::int32_t>(nk_len)));
  f.text(nk + 4, "nk", 2);
  f.u16(nk + 6, 0x2C);  // hive entry, cannot be deleted, ASCII name
  f.u64(nk + 8, kTime);
  f.u32(nk + 0x20, kNone);
  f.u32(nk + 0x24, kNone);
  f.u32(nk + 0x2C, kNone);
  f.u32(nk + 0x30, static_cast<std::uint32_t>(sk_rel));
  f.u32(nk + 0x34, kNone);
  f.u16(nk + 0x4C, static_cast<std::uint16_t>(name_len));
  f.text(nk + 0x50, root_name, name_len);

  const std::size_t sk = bin + sk_rel;
  const std::size_t sk_len = cell_size(0x14 + sizeof kSecurity);
  f.u32(sk, static_cast<std::uint32_t>(-static_cast<std::int32_t>(sk_len)));
  f.text(sk + 4, "sk", 2);
  f.u32(sk + 8, static_cast<std::uint32_t>(sk_rel));   // the list of security cells is this one alone
  f.u32(sk + 12, static_cast<std::uint32_t>(sk_rel));
  f.u32(sk + 16, 1);
  f.u32(sk + 20, sizeof kSecurity);
  f.text(sk + 24, reinterpret_cast<const char*>(kSecurity), sizeof kSecurity);

  const std::size_t free_cell = sk + sk_len;
  // A positive size marks a free cell. This one starts at 0x10E0 and has 0xF20 bytes, so the cells
  // cover the bin to its end.
  f.u32(free_cell, static_cast<std::uint32_t>(bin + kBlock - free_cell));

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(f.data().data()), static_cast<std::streamsize>(f.data().size()));
  return static_cast<bool>(out);
}

}  // namespace quelvar::test::minimal_hive
