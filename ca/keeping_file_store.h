#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/file_store.h"

namespace quelvar::ca {

// Where a deferred save keeps a file's previous bytes for the rollback: beside the file, under a
// name of this install's own, ".NAME.quelvar-kept-TOKEN". Beside it, because that folder is as
// writable as the file and no more: a rollback never restores bytes from a place another account
// could have filled.
std::string kept_path(const std::string& target, const std::string& token);

// A file store that, before it replaces a file, keeps the bytes it is about to replace under
// kept_path, through the store it wraps and inside the save's own lock hold. A file kept already in
// this install keeps its first copy: the rollback wants what was there before the install.
class KeepingFileStore final : public FileStore {
 public:
  KeepingFileStore(std::unique_ptr<FileStore> inner, std::string token);

  std::unique_ptr<Lock> lock(const std::string& path, LockMode mode) override;
  std::string read(const std::string& path) override;
  FileText read_text(const std::string& path) override;
  void check_writable(const std::string& path) override;
  std::size_t names(const std::string& path) override;
  void replace(const std::string& path, const std::string& bytes) override;
  void replace_pieces(const std::string& path, const std::vector<std::string_view>& pieces) override;
  bool create(const std::string& path, const std::string& bytes) override;
  std::string create_beside(const std::string& path, const std::string& suffix, std::string_view bytes) override;

 private:
  void keep(const std::string& path);

  std::unique_ptr<FileStore> inner_;
  std::string token_;
};

}  // namespace quelvar::ca
