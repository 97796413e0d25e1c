/*
 * Gives tests a self-removing folder, whole-file reading and writing, a lookup of one value in
 * XML, and wrappers that forward to shared services. TempDir makes its folder on construction, and
 * its write and read go through the free functions write_file and read_file, which throw on
 * failure. Each wrapper holds a shared_ptr and passes its calls on, so the owner of the wrapper
 * and the test reach the same object; test_platform installs its notice that way.
 */
#include "tests/support/temp_dir.h"

#include "platform/posix/libxml_document.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quelvar::test {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so it needs a writable string, and pattern
  // holds the real folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "quelvar-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // A destructor must not throw, so each step of the cleanup reports into this code and goes on.
  std::error_code ignored;
  // Tests may leave read-only files and folders behind; make everything removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // This runs before the iterator steps on, so a locked folder has its rights back before the
    // walk goes down into it. With nofollow, a symbolic link does not pass the change on to its
    // target, which may lie outside the folder.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow,
                                 ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& bytes) const {
  const auto file = path_ / name;
  // The name may contain folders, as in "prefix/system.reg"; they are created here because opening
  // a file for writing does not create them.
  std::filesystem::create_directories(file.parent_path());
  write_file(file, bytes);
  return file;
}

std::string TempDir::read(const std::string& name) const { return read_file(path_ / name); }

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> result;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) result.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so sorting is what lets a test compare the whole list.
  std::sort(result.begin(), result.end());
  return result;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  // For an empty file this copies nothing and sets failbit on out, but str() still returns the
  // empty string, so only a failed open throws.
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // A failed open leaves the stream failed, so this check after the write covers that as well.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> value_in(const std::string& bytes, const std::string& section, const std::string& key) {
  LibxmlDocument doc;
  doc.parse(bytes, "check");
  const auto s = doc.find_element(section);
  if (!s) return std::nullopt;
  for (auto c = doc.first_child(s); c; c = doc.next_sibling(c)) {
    // Only direct children of the section are looked at, and the first one with the key decides. A
    // missing section and a missing key both end in nullopt.
    if (doc.kind(c) == XmlDocument::Kind::Element && doc.attribute(c, "key") == key) return doc.attribute(c, "value");
  }
  return std::nullopt;
}

namespace {

// Accepts a null target, in which case show does nothing.
class LentNotice final : public Notice {
 public:
  explicit LentNotice(std::shared_ptr<Notice> to) : to_(std::move(to)) {}
  void show(const std::string& caption, const std::string& description) override {
    if (to_) to_->show(caption, description);
  }

 private:
  std::shared_ptr<Notice> to_;
};

// Forwards without a null check, because lent makes no wrapper for a null registry. Return codes
// and output parameters pass through unchanged.
class LentRegistry final : public Registry {
 public:
  explicit LentRegistry(std::shared_ptr<Registry> to) : to_(std::move(to)) {}
  long open_key(RegKey parent, const std::u16string& sub_key, std::uint32_t access, RegKey* result) override {
    return to_->open_key(parent, sub_key, access, result);
  }
  long query_info_key(RegKey key, std::uint32_t* sub_keys, std::uint32_t* max_sub_key_len) override {
    return to_->query_info_key(key, sub_keys, max_sub_key_len);
  }
  long enum_key(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_len) override {
    return to_->enum_key(key, index, name, name_len);
  }
  long query_value(RegKey key, const std::u16string& value_name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* data_size) override {
    return to_->query_value(key, value_name, type, data, data_size);
  }
  long close_key(RegKey key) override { return to_->close_key(key); }

 private:
  std::shared_ptr<Registry> to_;
};

// Needs a non-null store, since neither this class nor lent checks for one.
class LentFileStore final : public FileStore {
 public:
  explicit LentFileStore(std::shared_ptr<FileStore> to) : to_(std::move(to)) {}
  std::unique_ptr<Lock> lock(const std::string& path, LockMode mode) override { return to_->lock(path, mode); }
  std::string read(const std::string& path) override { return to_->read(path); }
  FileText read_text(const std::string& path) override { return to_->read_text(path); }
  void check_writable(const std::string& path) override { to_->check_writable(path); }
  std::size_t names(const std::string& path) override { return to_->names(path); }
  void replace(const std::string& path, const std::string& bytes) override { to_->replace(path, bytes); }
  void replace_pieces(const std::string& path, const std::vector<std::string_view>& pieces) override {
    to_->replace_pieces(path, pieces);
  }
  bool create(const std::string& path, const std::string& bytes) override { return to_->create(path, bytes); }
  std::string create_beside(const std::string& path, const std::string& suffix, std::string_view bytes) override {
    return to_->create_beside(path, suffix, bytes);
  }

 private:
  std::shared_ptr<FileStore> to_;
};

}  // namespace

std::unique_ptr<FileStore> lent(std::shared_ptr<FileStore> files) {
  return std::make_unique<LentFileStore>(std::move(files));
}

std::unique_ptr<Notice> lent(std::shared_ptr<Notice> notice) { return std::make_unique<LentNotice>(std::move(notice)); }

std::unique_ptr<Registry> lent(std::shared_ptr<Registry> registry) {
  // Null stays null, so the receiver can still tell that there is no registry.
  return registry ? std::make_unique<LentRegistry>(std::move(registry)) : nullptr;
}

Platform test_platform(const std::shared_ptr<RecordingNotice>& notice) {
  Platform platform = default_platform();
  // The shared_ptr converts to one of Notice, which picks that overload. Destroying the platform
  // drops the wrapper's share, and the recorder lives on in the test.
  platform.notice = lent(notice);
  return platform;
}

}  // namespace quelvar::test
