#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "settings/file_store.h"

namespace quelvar::win32 {

// Whole-file reads and replacement through ReplaceFileW: the new bytes go to a temporary file in the
// target's folder, are flushed, and then take the target's place, which keeps the target's
// attributes, ACL and alternate streams; the original passes through a backup name and is put
// back if the replacement fails half-way. Both are named ".NAME.quelvar-XXXXXX". A file with the
// read-only attribute is refused. A symbolic link stays a link: its final target is the file replaced.
// Saves of one file take turns through lock(): a named mutex of the file's folder (by its file ID)
// and name, in the global namespace so that every session's saves meet there. A mutex has no shared
// mode, so a dry run waits like a save. A holder that dies abandons the mutex, and the next save
// takes it. The file read is known by its identity (volume serial and file index), and the
// replacement happens only while the path still leads to that file, in the folder it was read from.
// Where a replacement stopped with the original under the backup name, the save puts it back, and a
// later save that finds no file but one such backup restores it.
class Win32FileStore : public FileStore {
 public:
  std::unique_ptr<Lock> lock(const std::string& path, LockMode mode) override;
  std::string read(const std::string& path) override;
  void check_writable(const std::string& path) override;
  std::size_t names(const std::string& path) override;
  void replace(const std::string& path, const std::string& bytes) override;
  // A temporary file in the same folder, flushed, then moved to the name without replacing anything.
  bool create(const std::string& path, const std::string& bytes) override;
  // Beside the file the path finally names, as create() makes a file, with the file's access list.
  std::string create_beside(const std::string& path, const std::string& suffix, std::string_view bytes) override;

 protected:
  // The last step, its own call so that tests can make it fail after the temporary exists.
  virtual bool replace_file(const std::wstring& target, const std::wstring& replacement, const std::wstring& backup);

 public:
  // A file's or a folder's identity: volume serial and file index.
  struct Identity {
    unsigned long volume = 0, high = 0, low = 0;
    bool operator==(const Identity&) const = default;
  };

 private:
  struct Seen {
    Identity file, folder;
  };
  SRWLOCK guard_ = SRWLOCK_INIT;  // of seen_ (std::mutex is not in every MinGW thread model)
  std::map<std::string, Seen> seen_;  // what each path was when it was last read, by path as given
};

}  // namespace quelvar::win32
