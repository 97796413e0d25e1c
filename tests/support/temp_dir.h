#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "component/notice.h"
#include "component/platform.h"
#include "settings/file_store.h"
#include "uninstall/registry.h"

namespace quelvar::test {

// A fresh folder under the system's temporary folder, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  // Names in the folder (not recursive), sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Remembers every notice instead of showing it.
class RecordingNotice final : public Notice {
 public:
  void show(const std::string& caption, const std::string& description) override {
    captions.push_back(caption);
    descriptions.push_back(description);
  }
  std::vector<std::string> captions;
  std::vector<std::string> descriptions;
};

// The value of the first entry with `key` in the first `section`, read back through the parser.
std::optional<std::string> value_in(const std::string& bytes, const std::string& section, const std::string& key);

// The real Linux platform with a recording notice, which the test keeps to read.
Platform test_platform(const std::shared_ptr<RecordingNotice>& notice);

// A Platform owns its services; these lend it one the test keeps and reads after the calls.
std::unique_ptr<Notice> lent(std::shared_ptr<Notice> notice);
std::unique_ptr<Registry> lent(std::shared_ptr<Registry> registry);
std::unique_ptr<FileStore> lent(std::shared_ptr<FileStore> files);

}  // namespace quelvar::test
