/*
 * Checks for an armed refusal before each of four file operations and otherwise passes the call on
 * to Win32FileStore.
 */
#include "com/refusing_file_store.h"

#include "base/error.h"

namespace quelvar::com {

// Throwing does not disarm the refusal: later operations fail too until clear() is called.
void RefusingFileStore::throw_refusal() const {
  if (refusal_) fail(*refusal_);
}

std::string RefusingFileStore::read(const std::string& path) {
  throw_refusal();
  return Win32FileStore::read(path);
}

void RefusingFileStore::check_writable(const std::string& path) {
  throw_refusal();
  Win32FileStore::check_writable(path);
}

void RefusingFileStore::replace(const std::string& path, const std::string& bytes) {
  throw_refusal();
  Win32FileStore::replace(path, bytes);
}

void RefusingFileStore::replace_pieces(const std::string& path, const std::vector<std::string_view>& pieces) {
  throw_refusal();
  Win32FileStore::replace_pieces(path, pieces);
}

}  // namespace quelvar::com
