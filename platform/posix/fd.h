#pragma once

#include <sys/types.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <string>
#include <utility>

namespace quelvar {

// The one owner of a POSIX file descriptor: closed once, moved but never copied.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;
  // Closes now and says whether the close worked: on some file systems a write-back error shows
  // only there. Sets errno when it did not.
  bool close() noexcept;

 private:
  int fd_ = -1;
};

// Reads until `size` bytes are in or the file ends, retrying interrupted reads. Returns the count,
// or -1 with errno set.
ssize_t read_up_to(int fd, char* data, std::size_t size);

// Memory that read_all fills: `data()` holds `capacity()` bytes, and `grow(n)` makes room for at
// least n, keeping what is there.
template <typename Buffer>
concept ReadBuffer = requires(Buffer& b, std::size_t n) {
  { b.data() } -> std::same_as<char*>;
  { b.capacity() } -> std::convertible_to<std::size_t>;
  b.grow(n);
};

namespace detail {
// Reads one block past a full buffer into `spill`, so that a file which did not grow since its
// size was taken costs no regrowth of the buffer (and no copy of it) to find its end.
ssize_t read_spill(int fd, char* spill, std::size_t size);
}  // namespace detail

// Reads `fd` to its end into `buffer`, after the `have` bytes already there, retrying interrupted
// reads; the buffer grows only when the file outgrows it. Returns the total held, or -1 with errno.
template <ReadBuffer Buffer>
ssize_t read_all(int fd, Buffer& buffer, std::size_t have = 0) {
  for (;;) {
    if (have < buffer.capacity()) {
      const ssize_t got = read_up_to(fd, buffer.data() + have, buffer.capacity() - have);
      if (got < 0) return -1;
      have += static_cast<std::size_t>(got);
      if (have < buffer.capacity()) return static_cast<ssize_t>(have);
      continue;
    }
    char spill[65536];
    const ssize_t got = detail::read_spill(fd, spill, sizeof spill);
    if (got <= 0) return got < 0 ? -1 : static_cast<ssize_t>(have);
    buffer.grow(2 * (have + static_cast<std::size_t>(got)));
    std::copy(spill, spill + got, buffer.data() + have);
    have += static_cast<std::size_t>(got);
  }
}

// The same into a string, sized first to `expected` (the file's size, when known) so that the usual
// file is read in place in one go. The string ends up holding exactly what was read.
ssize_t read_all(int fd, std::string& bytes, std::size_t expected);

}  // namespace quelvar
