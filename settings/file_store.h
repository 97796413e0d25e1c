#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelvar {

// The file seam of the settings engine: whole-file read and crash-safe replacement.
class FileStore {
 public:
  virtual ~FileStore() = default;
  // Throws Error (Platform) naming the path when the file is missing or unreadable.
  virtual std::string read(const std::string& path) = 0;
  // Fails (Error) without touching the file when it is read-only or cannot be replaced.
  virtual void check_writable(const std::string& path) = 0;
  // Replaces the file's content atomically; on failure the original is left as it was and nothing
  // else is left behind.
  virtual void replace(const std::string& path, const std::string& bytes) = 0;
  // The same with the content given as consecutive pieces, so that a large file's unchanged spans can
  // be written straight from the buffer they were read into rather than from a joined copy.
  virtual void replace_pieces(const std::string& path, const std::vector<std::string_view>& pieces) {
    std::string bytes;
    for (std::string_view piece : pieces) bytes += piece;
    replace(path, bytes);
  }
};

}  // namespace quelvar
