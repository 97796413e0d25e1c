#include "ca/keeping_file_store.h"

namespace quelvar::ca {

std::string kept_path(const std::string& target, const std::string& token) {
  const std::size_t cut = target.find_last_of("\\/");
  const std::size_t name_at = cut == std::string::npos ? 0 : cut + 1;
  return target.substr(0, name_at) + "." + target.substr(name_at) + ".quelvar-kept-" + token;
}

KeepingFileStore::KeepingFileStore(std::unique_ptr<FileStore> inner, std::string token)
    : inner_(std::move(inner)), token_(std::move(token)) {}

std::unique_ptr<FileStore::Lock> KeepingFileStore::lock(const std::string& path, LockMode mode) {
  inner_->set_lock_wait(lock_wait());
  return inner_->lock(path, mode);
}
std::string KeepingFileStore::read(const std::string& path) { return inner_->read(path); }
FileText KeepingFileStore::read_text(const std::string& path) { return inner_->read_text(path); }
void KeepingFileStore::check_writable(const std::string& path) { inner_->check_writable(path); }
std::size_t KeepingFileStore::names(const std::string& path) { return inner_->names(path); }
bool KeepingFileStore::create(const std::string& path, const std::string& bytes) { return inner_->create(path, bytes); }
std::string KeepingFileStore::create_beside(const std::string& path, const std::string& suffix,
                                            std::string_view bytes) {
  return inner_->create_beside(path, suffix, bytes);
}

void KeepingFileStore::replace(const std::string& path, const std::string& bytes) {
  keep(path);
  inner_->replace(path, bytes);
}

void KeepingFileStore::replace_pieces(const std::string& path, const std::vector<std::string_view>& pieces) {
  keep(path);
  inner_->replace_pieces(path, pieces);
}

// Under the save's lock the file is what the save read, so these are exactly the bytes replaced.
// create() refuses a name that is taken: the copy of an earlier save of this install stays.
void KeepingFileStore::keep(const std::string& path) { inner_->create(kept_path(path, token_), inner_->read(path)); }

}  // namespace quelvar::ca
