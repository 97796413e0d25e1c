/*
 * Implements the descriptor owner and the read loops that the header's templates build on. Reads
 * interrupted by a signal are retried, and short reads continue until the buffer is full or the
 * file ends.
 */
#include "platform/posix/fd.h"

#include <unistd.h>

#include <cerrno>

namespace quelvar {

void UniqueFd::reset(int fd) noexcept {
  const int old = std::exchange(fd_, fd);
  if (old >= 0) ::close(old);
}

bool UniqueFd::close() noexcept {
  if (fd_ < 0) return true;
  // Ownership is given up before the result is known, so a failed close is not repeated by the
  // destructor.
  return ::close(release()) == 0;
}

ssize_t read_up_to(int fd, char* data, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    const ssize_t got = ::read(fd, data + have, size - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(have);
}

namespace detail {

ssize_t read_spill(int fd, char* spill, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, spill, size);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

}  // namespace detail

namespace {

struct StringBuffer {
  std::string& bytes;
  char* data() { return bytes.data(); }
  std::size_t capacity() const { return bytes.size(); }
  void grow(std::size_t n) { bytes.resize(n); }
};

}  // namespace

ssize_t read_all(int fd, std::string& bytes, std::size_t expected) {
  bytes.resize(expected);
  StringBuffer buffer{bytes};
  const ssize_t got = read_all(fd, buffer);
  // Drops the unused room. With `expected` 0 and a 10-byte file, the buffer grows to 20 and is cut
  // to 10; a failed read leaves it empty.
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return got;
}

}  // namespace quelvar
