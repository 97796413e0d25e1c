#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/posix/fd.h"
#include "settings/file_store.h"

namespace quelvar {

// Whole-file reads and crash-safe replacement, through handles. The path is resolved once: its
// folder opened, and a symbolic link at its end followed to the file it finally names (only where
// no other account could have planted it). From then on the save works in that open folder and on
// that file's inode: the lock, the read and the replacement all name the file by its folder and
// its name there, so whatever a path points at later is never written. The new content goes to an
// unnamed file in the folder (O_TMPFILE), gets the old file's owner, group, mode, access list and
// extended attributes, is flushed, and only then gets a name (".NAME.quelvar-XXXXXX", locked by
// the save) and takes the file's place; where the kernel can, the two are exchanged and the one
// displaced is checked to be the file that was read, else put back. A kill before that leaves
// nothing behind; where the file system has no unnamed files, the content is written under the
// temporary name from the start, and the next save's lock removes what a killed save left, and only
// what is provably ours. Saves of one file take turns through lock(), an flock(2) on the file.
//
// A large file is read for a save (read_text) into a private copy: an unnamed file in the same folder,
// which nothing else can reach, change or cut short, mapped read-only. Its memory goes back as the
// save's steps pass through it, and the backup and the new file are written from it. Where the folder
// or its file system refuses that copy, the file is read into memory as a small one is.
class PosixFileStore : public FileStore {
 public:
  std::unique_ptr<Lock> lock(const std::string& path, LockMode mode) override;
  std::string read(const std::string& path) override;
  FileText read_text(const std::string& path) override;
  void check_writable(const std::string& path) override;
  std::size_t names(const std::string& path) override;
  void replace(const std::string& path, const std::string& bytes) override;
  void replace_pieces(const std::string& path, const std::vector<std::string_view>& pieces) override;
  // Beside the file its path finally names (a symbolic link's target), in the folder resolved once,
  // with the file's owner, group, mode, access list and extended attributes, flushed, and named without
  // replacing anything.
  std::string create_beside(const std::string& path, const std::string& suffix, std::string_view bytes) override;

  // Files of at least this many bytes are read through a private copy (read_text).
  static constexpr std::size_t kCopiedFrom = 16u << 20;
  void set_copied_from(std::size_t bytes) { copied_from_ = bytes; }

  // The file a path is, resolved once.
  struct Held {
    std::string path;         // as given, for the messages
    UniqueFd folder;          // the folder the file is in
    std::string folder_path;  // how it was reached, to see at the end that it still is
    std::string name;         // the file's name in it
    UniqueFd file;            // the file, open (and locked, under a lock)
    struct stat st {};        // its status when opened
    std::weak_ptr<const FileText::Keeper> copy;  // its private copy while a save reads from it
  };

 protected:
  // The steps of a lock and a save, one call each, so that tests can make any of them fail or watch
  // it. Each returns what the system call it stands for returns, with errno.
  virtual int try_lock(int fd, bool exclusive);                            // flock, not waiting
  virtual int open_unnamed(int folder_fd);                                 // openat with O_TMPFILE
  virtual ssize_t write_some(int fd, const char* data, std::size_t size);
  // writev: the pieces of a save go out many at a time (a test store may take them one by one).
  virtual ssize_t write_pieces(int fd, const struct iovec* pieces, int count);
  virtual int flush(int fd);                                               // fsync
  virtual int give_name(int fd, int folder_fd, const char* name);          // linkat of an unnamed file
  // renameat2 in the folder; `flags` is 0, RENAME_EXCHANGE or RENAME_NOREPLACE.
  virtual int rename_file(int folder_fd, const char* from, const char* to, unsigned flags);
  // copy_file_range from `*from_offset` of `from_fd`, which it advances, to where `to_fd` stands.
  virtual ssize_t copy_range(int from_fd, off_t* from_offset, int to_fd, std::size_t size);
  // mmap of a whole file, read-only and shared; MAP_FAILED with errno when refused.
  virtual void* map_file(int fd, std::size_t size);

 private:
  class HeldLock;
  struct Temporary;
  Held* held(const std::string& path);
  Held& held_or_opened(const std::string& path, Held& local);
  void replace_held(Held& file, const std::vector<std::string_view>& pieces);
  void write_content(const Held& file, int fd, const std::vector<std::string_view>& pieces);
  bool make_unnamed(const Held& file, Temporary& temporary, const std::vector<std::string_view>& pieces);
  void make_named(const Held& file, Temporary& temporary, const std::vector<std::string_view>& pieces);
  void put_in_place(Held& file, Temporary& temporary);
  std::shared_ptr<const FileText::Keeper> private_copy(const Held& file);
  bool copy_content(const Held& file, int to_fd);

  std::mutex mutex_;
  std::map<std::string, Held*> held_;  // the files under a lock of this store, by path as given
  std::size_t copied_from_ = kCopiedFrom;
};

}  // namespace quelvar
