#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace quelvar {

// Bytes copied side by side into a few large blocks rather than into a heap block each, for the
// values a loader keeps; the tree holds the blocks as long as it reads from them.
class ByteBlocks {
 public:
  const char* copy(const char* bytes, std::size_t size) {
    if (!next_ || size > room_) {
      // Below the size malloc maps on its own, so the blocks come from the heap's huge pages.
      constexpr std::size_t kBlock = 64 << 10;
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(size, kBlock)));
      next_ = blocks_.back().get();
      room_ = std::max(size, kBlock);
    }
    char* const at = next_;
    if (size) std::memcpy(at, bytes, size);
    next_ += size;
    room_ -= size;
    return at;
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
};

}  // namespace quelvar
