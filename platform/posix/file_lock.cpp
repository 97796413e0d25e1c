#include "platform/posix/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "base/error.h"
#include "platform/posix/errno_error.h"
#include "settings/file_store.h"

namespace quelvar {
namespace {

using Clock = std::chrono::steady_clock;

// Opens the name in the folder as the file it is now, refusing a symbolic link (ELOOP): the name
// was resolved before, and a link that appears in its place since is another account's doing.
UniqueFd open_in(int folder, const std::string& name, const std::string& shown, int access, struct stat& st) {
  UniqueFd fd(::openat(folder, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd && errno == ELOOP) {
    fail(ErrorKind::ChangedDuringSave,
         "cannot open " + shown + ": the file was replaced by a symbolic link while it was being opened; nothing was written");
  }
  if (!fd) fail_errno("cannot open", shown, errno);
  if (::fstat(fd.get(), &st) != 0) fail_errno("cannot read", shown, errno);
  if (!S_ISREG(st.st_mode)) fail(ErrorKind::NotAFolder, "cannot read " + shown + ": not a regular file");
  return fd;
}

}  // namespace

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int try_flock(int fd, bool exclusive) { return ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB); }

std::string lock_holder(const struct stat& file) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
    char type[16], advisory[16], access[16];
    int pid = 0;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %d %x:%x:%llu", type, advisory, access, &pid, &major_number,
                    &minor_number, &inode) != 7) {
      continue;
    }
    if (inode != file.st_ino || major_number != major(file.st_dev) || minor_number != minor(file.st_dev) || pid <= 0) {
      continue;
    }
    std::string command;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, command);
    return "process " + std::to_string(pid) + (command.empty() ? "" : " (" + command + ")");
  }
  return {};
}

UniqueFd lock_file(int folder, const std::string& name, const std::string& shown, bool exclusive,
                   std::chrono::milliseconds wait, const std::function<int(int, bool)>& try_lock, struct stat& held) {
  const auto deadline = Clock::now() + wait;
  // Waiters poll: flock cannot wait with a time limit. The pauses grow from a fraction of a
  // millisecond, about the time a small save takes, to 10 ms, and are jittered so that waiters
  // polling together spread out instead of meeting the holder's release in step.
  std::minstd_rand jitter(static_cast<unsigned>(Clock::now().time_since_epoch().count()));
  auto pause = std::chrono::microseconds(250);
  auto busy = [&] {
    fail(ErrorKind::Busy, busy_description(shown, exclusive ? FileStore::LockMode::Write : FileStore::LockMode::Read,
                                           wait, lock_holder(held)));
  };
  for (;;) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; a regular file ignores it.
    UniqueFd fd = open_in(folder, name, shown, O_RDONLY, held);
    while (try_lock(fd.get(), exclusive) != 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF && exclusive && (::fcntl(fd.get(), F_GETFL) & O_ACCMODE) == O_RDONLY) {
        // NFS makes flock a byte-range lock, and an exclusive one needs the file open for writing.
        struct stat writable_st {};
        UniqueFd writable = open_in(folder, name, shown, O_RDWR, writable_st);
        if (!same_file(writable_st, held)) {
          fd.reset();  // replaced meanwhile: start again on the new one
          break;
        }
        fd = std::move(writable);
        continue;
      }
      if (errno != EWOULDBLOCK) fail_errno("cannot lock", shown, errno);
      const auto now = Clock::now();
      if (now >= deadline) busy();
      const auto jittered = pause / 2 + std::chrono::microseconds(jitter() % (pause.count() + 1));
      std::this_thread::sleep_for(std::min<Clock::duration>(jittered, deadline - now));
      pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
    if (!fd) continue;
    struct stat now {};
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, held)) {
      // The lock is ours only once taken; the status is read again for the content it guards.
      if (::fstat(fd.get(), &held) != 0) fail_errno("cannot read", shown, errno);
      return fd;
    }
    // Replaced while this waited: the lock is on a file no save will touch again.
    if (Clock::now() >= deadline) busy();
  }
}

}  // namespace quelvar
