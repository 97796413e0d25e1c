#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/error.h"
#include "platform/posix/posix_file_store.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(PosixFileStore, ReplacesContentKeepingModeAndLeavesNothingBehind) {
  TempDir dir;
  const auto file = dir.write("Web.config", "old");
  ::chmod(file.c_str(), 0640);
  PosixFileStore store;
  store.replace(file, "new content");
  EXPECT_EQ(dir.read("Web.config"), "new content");
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"Web.config"});
}

TEST(PosixFileStore, ASymbolicLinkStaysALinkAndItsTargetIsReplaced) {
  TempDir dir;
  const auto target = dir.write("real/Web.config", "old");
  const auto link = dir.path() / "Web.config";
  fs::create_symlink("real/Web.config", link);
  PosixFileStore store;
  store.replace(link, "new");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"Web.config", "real"}));
  EXPECT_EQ(fs::directory_iterator(dir.path() / "real")->path().filename(), "Web.config");
}

TEST(PosixFileStore, AReadOnlyFileIsRefusedWhoeverRuns) {
  TempDir dir;
  const auto file = dir.write("Web.config", "old");
  ::chmod(file.c_str(), 0444);
  PosixFileStore store;
  try {
    store.replace(file, "new");
    FAIL() << "a read-only file was replaced";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos);
  }
  EXPECT_EQ(dir.read("Web.config"), "old");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"Web.config"});
}

// Each write step failing in turn: the original stays and no temporary file is left.
TEST(PosixFileStore, AFailingStepLeavesTheOriginalAndNoTemporary) {
  enum class Step { Write, Flush, Rename };
  struct Faulty : PosixFileStore {
    Step step;
    explicit Faulty(Step s) : step(s) {}
    ssize_t write_some(int fd, const char* data, std::size_t size) override {
      if (step == Step::Write) {
        errno = ENOSPC;
        return -1;
      }
      return PosixFileStore::write_some(fd, data, size);
    }
    int flush(int fd) override {
      if (step == Step::Flush) {
        errno = EIO;
        return -1;
      }
      return PosixFileStore::flush(fd);
    }
    int rename_file(const char* from, const char* to) override {
      if (step == Step::Rename) {
        errno = EXDEV;
        return -1;
      }
      return PosixFileStore::rename_file(from, to);
    }
  };
  const struct {
    Step step;
    const char* message;
  } cases[] = {{Step::Write, "No space left"}, {Step::Flush, "Input/output error"}, {Step::Rename, "cross-device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    const auto file = dir.write("Web.config", "old");
    Faulty store(c.step);
    try {
      store.replace(file, "new");
      FAIL() << "the failure was not reported";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos);
    }
    EXPECT_EQ(dir.read("Web.config"), "old");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"Web.config"});
  }
}

TEST(PosixFileStore, ReadRefusesWhatIsNotAFile) {
  TempDir dir;
  PosixFileStore store;
  EXPECT_THROW(store.read(dir.str() + "/absent"), Error);
  EXPECT_THROW(store.read(dir.str()), Error);
  EXPECT_THROW(store.replace(dir.str() + "/gone/Web.config", "x"), Error);
}

}  // namespace
}  // namespace quelvar
