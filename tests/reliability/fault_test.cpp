// Saves that meet a failing disk, a vanished folder or missing permissions: each must give one
// notice naming the file, leave the original byte for byte, and leave no temporary file behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <quelvar/web_config.h>
#include "tests/support/faulty_file_store.h"
#include "reliability_support.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

namespace fs = std::filesystem;
using test::RecordingNotice;
using test::TempDir;

// A tmpfs of `size` mounted over a folder of its own, when this process is allowed to mount.
class SmallFilesystem {
 public:
  // A refused mount is only recorded, not thrown, because mounting needs privileges. Callers must
  // check mounted() first, or they would be testing the plain folder underneath.
  explicit SmallFilesystem(const std::string& options) {
    mount_point_ = dir_.path() / "mnt";
    fs::create_directory(mount_point_);
    mounted_ = ::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  // This body runs before the members are destroyed, so the tmpfs is detached before dir_ goes.
  // MNT_DETACH takes it out of the tree even if something in it is still open.
  ~SmallFilesystem() {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return mount_point_; }
  bool remount_read_only() {
    return ::mount(nullptr, mount_point_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  // Declared before mount_point_, which is a path inside it.
  TempDir dir_;
  fs::path mount_point_;
  bool mounted_ = false;
};

using FaultyStore = test::FaultyFileStore;

struct Outcome {
  bool saved;
  std::vector<std::string> notices;
};

// Runs one save with fixed values. Without a store the platform keeps the one test_platform gave
// it. The notice recorder is shared, so its texts can still be read after the platform has been
// moved into the WebConfig.
Outcome save_into(const fs::path& folder, std::shared_ptr<FileStore> store = nullptr) {
  auto notice = std::make_shared<RecordingNotice>();
  Platform platform = test::test_platform(notice);
  if (store) platform.files = test::lent(std::move(store));
  WebConfig web = make_web_config(std::move(platform));
  std::string path = folder.string();
  const auto v = test::remoting_values(1);
  const bool saved = web.SaveRemotingSettings(path, v.srvName, v.ChnlTyp, v.sHost, v.sPort);
  return {saved, notice->descriptions};
}

void expect_clean_failure(const Outcome& outcome, const fs::path& folder, const std::string& original,
                          const std::string& reason) {
  EXPECT_FALSE(outcome.saved);
  // Must be an ASSERT, since the next line indexes the first notice. It returns from this helper
  // only, so the calling test carries on.
  ASSERT_EQ(outcome.notices.size(), 1u);
  const std::string& notice = outcome.notices[0];
  EXPECT_NE(notice.find((folder / "Web.config").string()), std::string::npos) << notice;
  EXPECT_NE(notice.find(reason), std::string::npos) << notice;
  // Two of the injected faults delete the folder itself. There is then no original to compare, and
  // the notice checks above are all that apply.
  if (fs::exists(folder)) {
    EXPECT_EQ(test::read_file(folder / "Web.config"), original);
    EXPECT_EQ(test::other_files(folder, "Web.config"), std::vector<std::string>{});
  }
}

TEST(Faults, EachFailingWriteStepLeavesTheOriginalAndNoTemporary) {
  const std::string original = test::remoting_config(200 * 1024);
  struct Case {
    const char* name;
    const char* reason;
    // Installs the fault in a fresh store. The folder is passed in because each case gets its own
    // temporary directory, unknown when the table is built.
    std::function<void(FaultyStore&, const fs::path& folder)> arm;
  };
  const Case cases[] = {
      {"disk full after the first block", "No space left on device",
       [](FaultyStore& s, const fs::path&) {
         // The counter is shared with the hook because the hook runs long after this lambda has
         // returned.
         auto written = std::make_shared<std::size_t>(0);
         s.on_write = [written](int fd, const char* data, std::size_t size) -> ssize_t {
           // The first call takes at most 4096 bytes of the roughly 200 KiB, a legal short write,
           // so the saver has to call again for the rest. That second call finds the count above
           // zero and gets ENOSPC, with a partial temporary already on disk.
           if (*written > 0) {
             errno = ENOSPC;
             return -1;
           }
           const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, 4096));
           *written += static_cast<std::size_t>(n);
           return n;
         };
       }},
      {"a folder that refuses new files", "does not let a new file be made in it (Permission denied)",
       [](FaultyStore& s, const fs::path&) {
         s.on_open_unnamed = test::failing_with(EACCES);
       }},
      {"a folder that refuses the rename", "does not let a new file be made in it (Permission denied)",
       [](FaultyStore& s, const fs::path&) { s.on_rename = test::failing_with(EACCES); }},
      {"a write that makes no progress", "Input/output error",
       [](FaultyStore& s, const fs::path&) { s.on_write = [](int, const char*, std::size_t) -> ssize_t { return 0; }; }},
      {"failing flush", "Input/output error",
       [](FaultyStore& s, const fs::path&) {
         s.on_flush = [](int) {
           errno = EIO;
           return -1;
         };
       }},
      {"failing rename", "Invalid cross-device link",
       [](FaultyStore& s, const fs::path&) {
         s.on_rename = [](int, const char*, const char*, unsigned) {
           errno = EXDEV;
           return -1;
         };
       }},
      {"folder removed during the write", "No such file or directory",
       [](FaultyStore& s, const fs::path& folder) {
         // The folder is captured by value, as the hook outlives the argument. Writing to the open
         // descriptor still works once its folder is gone, so the error has to surface at a later
         // step. Further calls find nothing to remove, which remove_all does not treat as an
         // error.
         s.on_write = [folder](int fd, const char* data, std::size_t size) -> ssize_t {
           fs::remove_all(folder);
           return ::write(fd, data, size);
         };
       }},
      {"folder removed just before the rename", "No such file or directory",
       [](FaultyStore& s, const fs::path& folder) {
         // The descriptor still refers to the deleted directory, so the real rename fails with
         // ENOENT. Calling the system here gives the kernel's own error instead of an invented
         // one.
         s.on_rename = [folder](int at, const char* from, const char* to, unsigned flags) {
           fs::remove_all(folder);
           return ::renameat2(at, from, at, to, flags);
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir.path() / "app";
    // The comma expression is a single argument: it creates the folder first, then yields the file
    // path.
    test::write_file((fs::create_directories(folder), folder / "Web.config"), original);
    auto store = std::make_shared<FaultyStore>();
    c.arm(*store, folder);
    expect_clean_failure(save_into(folder, store), folder, original, c.reason);
    // A saver that recreated the missing folder would leave an entry here.
    if (!fs::exists(folder)) EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "the folder came back";
  }
}

TEST(Faults, AFullFilesystemLeavesTheOriginalAndNoTemporary) {
  SmallFilesystem small("size=64k,mode=0755");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount here; the injected ENOSPC case above stands in for it";
  // 40 KiB fits once, not twice: the temporary copy runs out of space part way.
  const std::string original = test::remoting_config(40 * 1024);
  // With 4 KiB pages the original takes about 10 of the 16 that 64k allows, leaving some 24 KiB
  // for a 40 KiB copy.
  test::write_file(small.path() / "Web.config", original);
  expect_clean_failure(save_into(small.path()), small.path(), original, "No space left on device");
}

TEST(Faults, AReadOnlyFilesystemIsRefused) {
  SmallFilesystem small("size=1m,mode=0755");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount here";
  const std::string original = test::remoting_config(4 * 1024);
  test::write_file(small.path() / "Web.config", original);
  // The original has to be written before this point, as nothing can be created afterwards.
  ASSERT_TRUE(small.remount_read_only());
  expect_clean_failure(save_into(small.path()), small.path(), original, "Read-only file system");
}

TEST(Faults, AReadOnlyFileIsRefusedWhoeverRuns) {
  TempDir dir;
  const std::string original = test::remoting_config(4 * 1024);
  const auto file = dir.write("Web.config", original);
  ::chmod(file.c_str(), 0444);
  // Root can open a 0444 file for writing, so the refusal cannot rest on a failed open. The
  // lower-case reason also keeps this apart from the "Read-only file system" error.
  expect_clean_failure(save_into(dir.path()), dir.path(), original, "read-only");
}

// Permission checks mean nothing to root, so as root the save runs in a child that has become an
// ordinary user.
int as_ordinary_user(const std::function<int()>& body) {
  return test::run_in_child([&] {
    // The group goes first, because after setuid the process may no longer change it. 90 lies
    // outside the codes the body returns, so it can only mean that the switch failed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 90;
    return body();
  });
}

TEST(Faults, PermissionDeniedIsOneClearNotice) {
  const std::string original = test::remoting_config(4 * 1024);
  struct Case {
    const char* name;
    mode_t folder_mode;
    mode_t file_mode;
    const char* reason;
  };
  // Each row blocks one thing: 0555 stops new files while the file itself stays open to all, 0200
  // stops the read, and 0644 leaves the file readable but owned by someone else.
  const Case cases[] = {
      {"folder not writable", 0555, 0666, "Permission denied"},
      {"file not readable", 0777, 0200, "Permission denied"},
      // Only meaningful as root: the file stays root's while the save runs as another user.
      {"file of another user", 0777, 0644, "not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path folder = dir.path() / "app";
    fs::create_directory(folder);
    const auto file = folder / "Web.config";
    test::write_file(file, original);
    ::chmod(file.c_str(), c.file_mode);
    ::chmod(folder.c_str(), c.folder_mode);
    // Only the third row has mode 0644. Unless root runs the test, the file would belong to the
    // very user who saves, and nothing would be refused.
    if (c.file_mode == 0644 && ::geteuid() != 0) continue;
    // Test assertions that fail in a child process are not seen by the parent, so each check
    // becomes an exit code that is judged below.
    const int code = as_ordinary_user([&] {
      const Outcome outcome = save_into(folder);
      if (outcome.saved) return 1;
      if (outcome.notices.size() != 1) return 2;
      if (outcome.notices[0].find(c.reason) == std::string::npos) return 3;
      if (outcome.notices[0].find(file.string()) == std::string::npos) return 4;
      return 0;
    });
    if (code == 90) GTEST_SKIP() << "cannot become an ordinary user";
    EXPECT_EQ(code, 0) << "1 saved, 2 not one notice, 3 reason missing, 4 path missing";
    ::chmod(folder.c_str(), 0755);
    ::chmod(file.c_str(), 0644);
    // The modes have to be restored first: an ordinary user could not read back a 0200 file, nor
    // could the temporary directory be emptied while the folder is 0555.
    EXPECT_EQ(test::read_file(file), original);
    EXPECT_EQ(test::other_files(folder, "Web.config"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quelvar
