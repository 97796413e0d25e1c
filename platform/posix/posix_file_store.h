#pragma once

#include "settings/file_store.h"

namespace quelvar {

// Whole-file reads and crash-safe replacement: a temporary file beside the target (".NAME.quelvar-XXXXXX"),
// written and flushed, renamed over the target, then the folder flushed. A symbolic link stays a
// link: its final target is the file replaced. Mode, owner and group are carried over.
class PosixFileStore : public FileStore {
 public:
  std::string read(const std::string& path) override;
  void check_writable(const std::string& path) override;
  void replace(const std::string& path, const std::string& bytes) override;
  void replace_pieces(const std::string& path, const std::vector<std::string_view>& pieces) override;

 protected:
  // The write steps, one call each, so that tests can make any of them fail.
  virtual ssize_t write_some(int fd, const char* data, std::size_t size);
  virtual int flush(int fd);
  virtual int rename_file(const char* from, const char* to);
};

inline constexpr const char* kTemporarySuffix = ".quelvar-";

}  // namespace quelvar
