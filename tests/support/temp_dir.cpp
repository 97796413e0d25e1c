#include "tests/support/temp_dir.h"

#include "platform/posix/libxml_document.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quelvar::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quelvar-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only files and folders behind; make everything removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow,
                                 ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& bytes) const {
  const auto file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  write_file(file, bytes);
  return file;
}

std::string TempDir::read(const std::string& name) const { return read_file(path_ / name); }

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> result;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) result.push_back(entry.path().filename());
  std::sort(result.begin(), result.end());
  return result;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> value_in(const std::string& bytes, const std::string& section, const std::string& key) {
  LibxmlDocument doc;
  doc.parse(bytes, "check");
  const auto s = doc.find_element(section);
  if (!s) return std::nullopt;
  for (auto c = doc.first_child(s); c; c = doc.next_sibling(c)) {
    if (doc.kind(c) == XmlDocument::Kind::Element && doc.attribute(c, "key") == key) return doc.attribute(c, "value");
  }
  return std::nullopt;
}

Platform test_platform(const std::shared_ptr<RecordingNotice>& notice) {
  Platform platform = default_platform();
  platform.notice = notice;
  return platform;
}

}  // namespace quelvar::test
