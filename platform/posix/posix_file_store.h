#pragma once

#include <sys/types.h>

#include "settings/file_store.h"

namespace quelvar {

// Whole-file reads and crash-safe replacement. The new content is written to an unnamed file in the
// target's folder (O_TMPFILE), given the target's owner and group and then its mode, and flushed;
// only then does it get a name (".NAME.quelvar-XXXXXX"), which is at once renamed over the target,
// and the folder is flushed. A kill before that leaves nothing behind; where the file system has no
// unnamed files, the content is written under the temporary name from the start, and what a killed
// save leaves is removed by the next save's lock. A symbolic link stays a link: its final target is
// the file replaced. Saves of one file take turns through lock(), an flock(2) on the file itself.
class PosixFileStore : public FileStore {
 public:
  std::unique_ptr<Lock> lock(const std::string& path, LockMode mode) override;
  std::string read(const std::string& path) override;
  void check_writable(const std::string& path) override;
  std::size_t names(const std::string& path) override;
  void replace(const std::string& path, const std::string& bytes) override;
  void replace_pieces(const std::string& path, const std::vector<std::string_view>& pieces) override;

 protected:
  // The steps of a lock and a save, one call each, so that tests can make any of them fail or watch
  // it. Each returns what the system call it stands for returns, with errno.
  virtual int try_lock(int fd, bool exclusive);                      // flock, not waiting
  virtual int open_unnamed(const char* folder);                      // open with O_TMPFILE
  virtual ssize_t write_some(int fd, const char* data, std::size_t size);
  virtual int flush(int fd);                                         // fsync
  virtual int give_name(int fd, int folder_fd, const char* name);    // linkat of an unnamed file
  virtual int rename_file(const char* from, const char* to);
};

}  // namespace quelvar
