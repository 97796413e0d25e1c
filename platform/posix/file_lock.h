#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/posix/fd.h"

namespace quelvar {

// Takes a lock on the regular file named `name` in the open folder `folder` (never through a
// symbolic link) and returns the descriptor that holds it, with the file's status in `held`. A save
// replaces the file by rename, so the lock is taken on the file's inode and then checked to be still
// the one the name names: a waiter that was let in on the inode a save just replaced tries again on
// the new one. The lock dies with its descriptor, and so with a killed process. Gives up after `wait`
// (0: at once) with an Error saying that the file is busy and, where /proc tells, which process holds
// it; fails at once, without blocking, on what is not a regular file (a FIFO, a device). `shown` is
// the path the messages name. `try_lock(fd, exclusive)` is one non-blocking attempt, 0 or -1 with
// errno (EWOULDBLOCK while held).
UniqueFd lock_file(int folder, const std::string& name, const std::string& shown, bool exclusive,
                   std::chrono::milliseconds wait, const std::function<int(int fd, bool exclusive)>& try_lock,
                   struct stat& held);

// flock(2), not waiting.
int try_flock(int fd, bool exclusive);

// Who holds a lock on the file: "process 1234 (flock)" from /proc/locks and /proc/PID/comm, or ""
// where that cannot be read. Any process that can open the file for reading can hold one.
std::string lock_holder(const struct stat& file);

bool same_file(const struct stat& a, const struct stat& b);

}  // namespace quelvar
