#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>

#include "platform/posix/posix_file_store.h"

namespace quelvar::test {

// The real Linux file store with any step of a lock or a save replaced by a hook: to make it fail
// the way a disk, a file system or another process would, or to watch it. A step without a hook is
// the real one, which a hook can call too (real_*).
class FaultyFileStore : public PosixFileStore {
 public:
  std::function<int(int fd, bool exclusive)> on_try_lock;
  std::function<int(int folder_fd)> on_open_unnamed;
  std::function<ssize_t(int fd, const char* data, std::size_t size)> on_write;
  std::function<ssize_t(int fd, const struct iovec* pieces, int count)> on_write_pieces;
  std::function<int(int fd)> on_flush;
  std::function<int(int fd, int folder_fd, const char* name)> on_give_name;
  std::function<int(int folder_fd, const char* from, const char* to, unsigned flags)> on_rename;
  std::function<ssize_t(int from_fd, off_t* from_offset, int to_fd, std::size_t size)> on_copy_range;
  std::function<void*(int fd, std::size_t size)> on_map_file;

  int real_try_lock(int fd, bool exclusive) { return PosixFileStore::try_lock(fd, exclusive); }
  int real_open_unnamed(int folder_fd) { return PosixFileStore::open_unnamed(folder_fd); }
  ssize_t real_write(int fd, const char* data, std::size_t size) { return PosixFileStore::write_some(fd, data, size); }
  ssize_t real_write_pieces(int fd, const struct iovec* pieces, int count) {
    return PosixFileStore::write_pieces(fd, pieces, count);
  }
  int real_flush(int fd) { return PosixFileStore::flush(fd); }
  int real_give_name(int fd, int folder_fd, const char* name) { return PosixFileStore::give_name(fd, folder_fd, name); }
  int real_rename(int folder_fd, const char* from, const char* to, unsigned flags) {
    return PosixFileStore::rename_file(folder_fd, from, to, flags);
  }
  ssize_t real_copy_range(int from_fd, off_t* from_offset, int to_fd, std::size_t size) {
    return PosixFileStore::copy_range(from_fd, from_offset, to_fd, size);
  }
  void* real_map_file(int fd, std::size_t size) { return PosixFileStore::map_file(fd, size); }

 protected:
  int try_lock(int fd, bool exclusive) override {
    return on_try_lock ? on_try_lock(fd, exclusive) : real_try_lock(fd, exclusive);
  }
  int open_unnamed(int folder_fd) override {
    return on_open_unnamed ? on_open_unnamed(folder_fd) : real_open_unnamed(folder_fd);
  }
  ssize_t write_some(int fd, const char* data, std::size_t size) override {
    return on_write ? on_write(fd, data, size) : real_write(fd, data, size);
  }
  // With on_write, each piece (or what is left of it) comes in a call of its own.
  ssize_t write_pieces(int fd, const struct iovec* pieces, int count) override {
    if (on_write_pieces) return on_write_pieces(fd, pieces, count);
    if (!on_write) return real_write_pieces(fd, pieces, count);
    return count > 0 ? write_some(fd, static_cast<const char*>(pieces[0].iov_base), pieces[0].iov_len) : 0;
  }
  int flush(int fd) override { return on_flush ? on_flush(fd) : real_flush(fd); }
  int give_name(int fd, int folder_fd, const char* name) override {
    return on_give_name ? on_give_name(fd, folder_fd, name) : real_give_name(fd, folder_fd, name);
  }
  int rename_file(int folder_fd, const char* from, const char* to, unsigned flags) override {
    return on_rename ? on_rename(folder_fd, from, to, flags) : real_rename(folder_fd, from, to, flags);
  }
  ssize_t copy_range(int from_fd, off_t* from_offset, int to_fd, std::size_t size) override {
    return on_copy_range ? on_copy_range(from_fd, from_offset, to_fd, size) : real_copy_range(from_fd, from_offset, to_fd, size);
  }
  void* map_file(int fd, std::size_t size) override { return on_map_file ? on_map_file(fd, size) : real_map_file(fd, size); }
};

// A hook that fails its step with `error`, whatever the step.
inline auto failing_with(int error) {
  return [error](auto&&...) {
    errno = error;
    return -1;
  };
}

}  // namespace quelvar::test
