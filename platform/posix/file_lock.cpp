#include "platform/posix/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "base/error.h"
#include "settings/file_store.h"

namespace quelvar {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail_errno(const std::string& what, const std::string& path, int error) {
  fail(errno_kind(error), what + " " + path + ": " + std::strerror(error));
}

std::string resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> target(::realpath(path.c_str(), nullptr), &std::free);
  if (!target) fail_errno("cannot open", path, errno);
  return target.get();
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

int try_flock(int fd, bool exclusive) { return ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB); }

UniqueFd lock_file(const std::string& path, bool exclusive, std::chrono::milliseconds wait,
                   const std::function<int(int, bool)>& try_lock) {
  const auto deadline = Clock::now() + wait;
  // Waiters poll: flock cannot wait with a time limit. The pauses grow from a fraction of a
  // millisecond, about the time a small save takes, to 10 ms, and are jittered so that waiters
  // polling together spread out instead of meeting the holder's release in step.
  std::minstd_rand jitter(static_cast<unsigned>(Clock::now().time_since_epoch().count()));
  auto pause = std::chrono::microseconds(250);
  auto busy = [&] {
    fail(ErrorKind::Busy, busy_description(path, exclusive ? FileStore::LockMode::Write : FileStore::LockMode::Read, wait));
  };
  for (;;) {
    const std::string target = resolved(path);
    // Non-blocking, so that opening a FIFO does not wait for a writer; a regular file ignores it.
    UniqueFd fd(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) fail_errno("cannot open", path, errno);
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0) fail_errno("cannot read", path, errno);
    if (!S_ISREG(held.st_mode)) fail(ErrorKind::NotAFolder, "cannot read " + path + ": not a regular file");
    while (try_lock(fd.get(), exclusive) != 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF && exclusive && (::fcntl(fd.get(), F_GETFL) & O_ACCMODE) == O_RDONLY) {
        // NFS makes flock a byte-range lock, and an exclusive one needs the file open for writing.
        UniqueFd writable(::open(target.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!writable) fail_errno("cannot lock", path, EBADF);
        fd = std::move(writable);
        if (::fstat(fd.get(), &held) != 0) fail_errno("cannot read", path, errno);
        continue;
      }
      if (errno != EWOULDBLOCK) fail_errno("cannot lock", path, errno);
      const auto now = Clock::now();
      if (now >= deadline) busy();
      const auto jittered = pause / 2 + std::chrono::microseconds(jitter() % (pause.count() + 1));
      std::this_thread::sleep_for(std::min<Clock::duration>(jittered, deadline - now));
      pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
    struct stat now {};
    if (::stat(target.c_str(), &now) == 0 && same_file(now, held)) return fd;
    // Replaced while this waited: the lock is on a file no save will touch again.
    if (Clock::now() >= deadline) busy();
  }
}

}  // namespace quelvar
