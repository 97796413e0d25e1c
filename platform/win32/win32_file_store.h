#pragma once

#include <string>

#include "settings/file_store.h"

namespace quelvar::win32 {

// Whole-file reads and replacement through ReplaceFileW: the new bytes go to a temporary file in the
// target's folder, are flushed, and then take the target's place, which keeps the target's
// attributes, ACL and alternate streams; the original passes through a backup name and is put
// back if the replacement fails half-way. A file with the read-only attribute is refused. A symbolic
// link stays a link: its final target is the file replaced.
class Win32FileStore : public FileStore {
 public:
  std::string read(const std::string& path) override;
  void check_writable(const std::string& path) override;
  void replace(const std::string& path, const std::string& bytes) override;

 protected:
  // The last step, its own call so that tests can make it fail after the temporary exists.
  virtual bool replace_file(const std::wstring& target, const std::wstring& replacement, const std::wstring& backup);
};

}  // namespace quelvar::win32
