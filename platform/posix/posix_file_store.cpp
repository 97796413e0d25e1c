#include "platform/posix/posix_file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/error.h"

namespace quelvar {
namespace {

[[noreturn]] void fail_errno(const std::string& what, const std::string& path, int error) {
  fail(what + " " + path + ": " + std::strerror(error));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The file a path finally names, through any symbolic links, so that a link stays a link.
std::string final_target(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) fail_errno("cannot save", path, errno);
  return resolved.get();
}

struct stat stat_of(const std::string& path, const std::string& shown) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail_errno("cannot save", shown, errno);
  if (!S_ISREG(st.st_mode)) fail("cannot save " + shown + ": not a regular file");
  return st;
}

}  // namespace

std::string PosixFileStore::read(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail_errno("cannot open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail_errno("cannot read", path, errno);
  if (!S_ISREG(st.st_mode)) fail("cannot read " + path + ": not a regular file");
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (true) {
    ssize_t n;
    if (done < bytes.size()) {
      n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    } else {
      // Whether the file grew since fstat, without regrowing (and so copying) the whole buffer
      // for the usual answer, which is no.
      char more[65536];
      n = ::read(fd.get(), more, sizeof more);
      if (n > 0) bytes.append(more, static_cast<std::size_t>(n));
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno("cannot read", path, errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

void PosixFileStore::check_writable(const std::string& path) {
  const struct stat st = stat_of(final_target(path), path);
  // No write permission bit means read-only, whoever runs this (root included).
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    fail("cannot save " + path + ": the file is read-only");
  }
}

void PosixFileStore::replace(const std::string& path, const std::string& bytes) {
  replace_pieces(path, {std::string_view(bytes)});
}

void PosixFileStore::replace_pieces(const std::string& path, const std::vector<std::string_view>& pieces) {
  check_writable(path);
  const std::string target = final_target(path);
  const struct stat st = stat_of(target, path);
  const auto slash = target.rfind('/');
  const std::string folder = target.substr(0, slash == 0 ? 1 : slash);
  std::string temporary = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + kTemporarySuffix + "XXXXXX";

  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) fail_errno("cannot save", path, errno);
  struct Remove {
    const std::string& name;
    bool armed = true;
    ~Remove() {
      if (armed) ::unlink(name.c_str());
    }
  } remove{temporary};

  for (std::string_view bytes : pieces) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = write_some(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail_errno("cannot save", path, errno);
      if (n == 0) fail_errno("cannot save", path, EIO);
      done += static_cast<std::size_t>(n);
    }
  }
  if (::fchmod(fd.get(), st.st_mode & 07777) != 0) fail_errno("cannot save", path, errno);
  if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
    fail_errno("cannot keep the owner and group of", path, errno);
  }
  if (flush(fd.get()) != 0) fail_errno("cannot save", path, errno);
  if (::close(fd.release()) != 0) fail_errno("cannot save", path, errno);
  if (rename_file(temporary.c_str(), target.c_str()) != 0) fail_errno("cannot save", path, errno);
  remove.armed = false;

  // The rename is durable only once the folder itself is flushed; the new content is in place either way.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

ssize_t PosixFileStore::write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }

int PosixFileStore::flush(int fd) { return ::fsync(fd); }

int PosixFileStore::rename_file(const char* from, const char* to) { return ::rename(from, to); }

}  // namespace quelvar
