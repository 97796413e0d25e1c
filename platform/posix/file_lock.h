#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/posix/fd.h"

namespace quelvar {

// Takes a lock on the regular file that `path` finally names (through any symbolic links) and
// returns the descriptor that holds it. A save replaces the file by rename, so the lock is taken on
// the file's inode and then checked to be still the one the path names: a waiter that was let in on
// the inode a save just replaced tries again on the new one. The lock dies with its descriptor, and
// so with a killed process. Gives up after `wait` (0: at once) with an Error saying that the file is
// busy; fails at once, without blocking, on what is not a regular file (a FIFO, a device).
// `try_lock(fd, exclusive)` is one non-blocking attempt, 0 or -1 with errno (EWOULDBLOCK while held).
UniqueFd lock_file(const std::string& path, bool exclusive, std::chrono::milliseconds wait,
                   const std::function<int(int fd, bool exclusive)>& try_lock);

// flock(2), not waiting.
int try_flock(int fd, bool exclusive);

}  // namespace quelvar
