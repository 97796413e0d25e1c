#pragma once

#include <string>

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
};

}  // namespace quelvar
