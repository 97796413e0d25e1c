#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/posix/posix_file_store.h"
#include "tests/support/faulty_file_store.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileStore;
using test::TempDir;
using LockMode = FileStore::LockMode;
using namespace std::chrono_literals;

struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st;
}

// This process's command name, as /proc shows it to another.
std::string self_command() {
  std::ifstream comm("/proc/self/comm");
  std::string command;
  std::getline(comm, command);
  return command;
}

std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& e) {
    return e.what();
  }
  return {};
}

TEST(PosixFileStore, ReplacesContentKeepingModeAndLeavesNothingBehind) {
  TempDir dir;
  const auto file = dir.write("Web.config", "old");
  ::chmod(file.c_str(), 0640);
  PosixFileStore store;
  store.replace(file, "new content");
  EXPECT_EQ(dir.read("Web.config"), "new content");
  EXPECT_EQ(stat_of(file).st_mode & 07777, 0640u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"Web.config"});
}

// Thousands of pieces (a save that edits thousands of values), empty ones among them, come out
// whole and in order, whether each call takes them all, a part that ends inside a piece, or one at
// a time; an interrupted call is made again.
TEST(PosixFileStore, ManyPiecesAreWrittenWholeHoweverTheWritesAreCut) {
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) {
    texts.push_back(i % 7 == 0 ? "" : std::string(static_cast<std::size_t>(i % 13 + 1), static_cast<char>('a' + i % 26)));
  }
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  std::string expected;
  for (const std::string& t : texts) expected += t;
  struct Case {
    const char* name;
    std::function<void(FaultyFileStore&)> setup;
  };
  const Case cases[] = {
      {"whole calls", [](FaultyFileStore&) {}},
      {"calls cut inside a piece, some interrupted",
       [](FaultyFileStore& s) {
         auto calls = std::make_shared<int>(0);
         s.on_write_pieces = [&s, calls](int fd, const struct iovec* iov, int count) -> ssize_t {
           if (++*calls % 5 == 0) {
             errno = EINTR;
             return -1;
           }
           // A third of what was asked, plus one byte, so that the call ends inside some piece.
           std::size_t total = 0;
           for (int i = 0; i < count; ++i) total += iov[i].iov_len;
           std::size_t room = total / 3 + 1;
           std::vector<struct iovec> part;
           for (int i = 0; i < count && room > 0; ++i) {
             const std::size_t n = std::min(room, iov[i].iov_len);
             part.push_back({iov[i].iov_base, n});
             room -= n;
           }
           return s.real_write_pieces(fd, part.data(), static_cast<int>(part.size()));
         };
       }},
      {"one piece a call", [](FaultyFileStore& s) {
         s.on_write = [&s](int fd, const char* data, std::size_t size) {
           return s.real_write(fd, data, std::min<std::size_t>(size, 3));
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("f.txt", "old");
    FaultyFileStore store;
    c.setup(store);
    store.replace_pieces(dir.str() + "/f.txt", pieces);
    EXPECT_EQ(dir.read("f.txt"), expected);
  }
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
  EXPECT_NE(error_of([&] { store.replace(file, "new"); }).find("read-only"), std::string::npos);
  EXPECT_EQ(dir.read("Web.config"), "old");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"Web.config"});
}

// Each write step failing in turn, with and without unnamed temporary files: the original stays
// and no temporary is left.
TEST(PosixFileStore, AFailingStepLeavesTheOriginalAndNoTemporary) {
  const struct {
    const char* step;
    std::function<void(FaultyFileStore&)> arm;
    const char* message;
  } cases[] = {
      {"write", [](FaultyFileStore& s) { s.on_write = test::failing_with(ENOSPC); }, "No space left"},
      {"flush", [](FaultyFileStore& s) { s.on_flush = test::failing_with(EIO); }, "Input/output error"},
      {"rename", [](FaultyFileStore& s) { s.on_rename = test::failing_with(EXDEV); }, "cross-device"},
  };
  for (const bool unnamed : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.step) + (unnamed ? ", unnamed temporary" : ", named temporary"));
      TempDir dir;
      const auto file = dir.write("Web.config", "old");
      FaultyFileStore store;
      c.arm(store);
      if (!unnamed) store.on_open_unnamed = test::failing_with(EOPNOTSUPP);
      const std::string error = error_of([&] { store.replace(file, "new"); });
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
      EXPECT_NE(error.find(file.string()), std::string::npos) << error;
      EXPECT_EQ(dir.read("Web.config"), "old");
      EXPECT_EQ(dir.names(), std::vector<std::string>{"Web.config"});
    }
  }
}

// Until the rename, the new content has no name in the folder, so that a kill leaves nothing. Where
// the file system has no unnamed files, or an unnamed file cannot be named (no /proc, say), it has a
// temporary name from the start, and the save still succeeds.
TEST(PosixFileStore, TheNewContentIsNamedOnlyJustBeforeTheRename) {
  enum Way { kUnnamed, kNoUnnamedFiles, kCannotBeNamed };
  for (const Way way : {kUnnamed, kNoUnnamedFiles, kCannotBeNamed}) {
    SCOPED_TRACE(way);
    const bool unnamed = way == kUnnamed;
    TempDir dir;
    const auto file = dir.write("Web.config", "old");
    FaultyFileStore store;
    if (way == kNoUnnamedFiles) store.on_open_unnamed = test::failing_with(EOPNOTSUPP);
    if (way == kCannotBeNamed) store.on_give_name = test::failing_with(ENOENT);
    std::vector<std::string> while_flushing;
    std::vector<std::string> at_rename;
    store.on_flush = [&](int fd) {
      while_flushing = dir.names();
      return store.real_flush(fd);
    };
    store.on_rename = [&](int folder, const char* from, const char* to, unsigned flags) {
      if (at_rename.empty()) at_rename = dir.names();
      return store.real_rename(folder, from, to, flags);
    };
    store.replace(file, "new");
    EXPECT_EQ(dir.read("Web.config"), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"Web.config"});
    ASSERT_EQ(at_rename.size(), 2u);
    EXPECT_EQ(at_rename[0].rfind(".Web.config.quelvar-", 0), 0u) << at_rename[0];
    EXPECT_EQ(while_flushing.size(), unnamed ? 1u : 2u);
  }
}

TEST(PosixFileStore, ReadRefusesWhatIsNotAFile) {
  TempDir dir;
  PosixFileStore store;
  EXPECT_THROW(store.read(dir.str() + "/absent"), Error);
  EXPECT_THROW(store.read(dir.str()), Error);
  EXPECT_THROW(store.replace(dir.str() + "/gone/Web.config", "x"), Error);
}

// A FIFO in the file's place would make an open wait for a writer forever: every step refuses it
// at once. (The alarm turns a regression into a killed test rather than a hung one.)
TEST(PosixFileStore, AFifoIsRefusedAtOnce) {
  TempDir dir;
  const auto fifo = dir.path() / "Web.config";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  PosixFileStore store;
  ::alarm(20);
  for (const auto& step : std::vector<std::function<void()>>{
           [&] { store.lock(fifo, LockMode::Write); }, [&] { store.lock(fifo, LockMode::Read); },
           [&] { store.read(fifo); }, [&] { store.replace(fifo, "x"); }}) {
    EXPECT_NE(error_of(step).find("not a regular file"), std::string::npos);
  }
  ::alarm(0);
}

// A name at the file system's limit still leaves room for the temporary name, and two long names
// that differ only past the cut get temporary names of their own.
TEST(PosixFileStore, ATemporaryNameFitsWhateverTheTargetsName) {
  TempDir dir;
  const std::string stem(240, 'n');
  const std::string names[] = {stem + std::string(15, 'a'), stem + std::string(15, 'b'),
                               std::string(120, 'x') + "\xC3\xA9" + std::string(133, 'y')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    // Saved through a link, as the long name of a link's target is what used to fail.
    const auto target = dir.write("real/" + name, "old");
    const auto link = dir.path() / "Web.config";
    fs::remove(link);
    fs::create_symlink(target, link);
    FaultyFileStore store;
    std::string temporary;
    store.on_rename = [&](int folder, const char* from, const char* to, unsigned flags) {
      temporary = from;
      return store.real_rename(folder, from, to, flags);
    };
    store.replace(link, "new");
    EXPECT_EQ(test::read_file(target), "new");
    EXPECT_LE(temporary.size(), 255u);
    EXPECT_EQ(temporary[0], '.');
  }
  // A leftover of the first long name is removed by its own lock only.
  std::string leftover;
  {
    FaultyFileStore killed;
    killed.on_rename = [&](int folder, const char* from, const char*, unsigned) {
      leftover = from;  // as if killed before the rename: the named temporary stays
      ::linkat(folder, from, folder, "kept", 0);
      return test::failing_with(EIO)();
    };
    EXPECT_THROW(killed.replace(dir.path() / "real" / names[0], "lost"), Error);
    fs::rename(dir.path() / "real" / "kept", dir.path() / "real" / leftover);
  }
  ASSERT_TRUE(fs::exists(dir.path() / "real" / leftover));
  PosixFileStore store;
  store.lock(dir.path() / "real" / names[1], LockMode::Write);
  EXPECT_TRUE(fs::exists(dir.path() / "real" / leftover)) << "another file's lock removed it";
  store.lock(dir.path() / "real" / names[0], LockMode::Write);
  EXPECT_FALSE(fs::exists(dir.path() / "real" / leftover));
}

// Setuid, setgid and sticky survive, and so do owner and group; the owner is set first, as setting
// it clears the setuid and setgid bits. Only root can give a file to another owner.
TEST(PosixFileStore, SpecialModeBitsOwnerAndGroupAreKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
  const mode_t modes[] = {02775, 04755, 07775, 01644};
  for (const mode_t mode : modes) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const auto file = dir.write("Web.config", "old");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    PosixFileStore store;
    store.replace(file, "new");
    const struct stat st = stat_of(file);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

// A copy beside the file: its owner and mode, beside a symbolic link's target, never over a name
// that is taken, whichever way the file system names it; a failing step leaves nothing.
TEST(PosixFileStore, ACopyBesideTheFileHasItsOwnerAndModeAndTakesNoNameThatIsThere) {
  enum Way { kUnnamed, kNoUnnamedFiles, kNoNoReplace };
  for (const Way way : {kUnnamed, kNoUnnamedFiles, kNoNoReplace}) {
    SCOPED_TRACE(way);
    TempDir dir;
    const auto target = dir.write("real/Web.config", "new");
    fs::create_symlink("real/Web.config", dir.path() / "Web.config");
    ::chmod(target.c_str(), 0640);
    const bool root = ::geteuid() == 0;
    if (root) ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    FaultyFileStore store;
    if (way == kNoUnnamedFiles) store.on_open_unnamed = test::failing_with(EOPNOTSUPP);
    if (way == kNoNoReplace) {
      store.on_rename = [&](int folder, const char* from, const char* to, unsigned flags) {
        if (flags == RENAME_NOREPLACE) return test::failing_with(EINVAL)();
        return store.real_rename(folder, from, to, flags);
      };
    }
    const std::string link = (dir.path() / "Web.config").string();
    const auto lock = store.lock(link, LockMode::Write);
    const std::string copy = store.create_beside(link, ".1.bak", "previous");
    EXPECT_EQ(copy, dir.str() + "/real/Web.config.1.bak");
    EXPECT_EQ(test::read_file(copy), "previous");
    const struct stat st = stat_of(copy);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(store.create_beside(link, ".1.bak", "other"), "");
    EXPECT_EQ(test::read_file(copy), "previous");
    EXPECT_EQ(test::read_file(target), "new");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() / "real")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Web.config", "Web.config.1.bak"}));
  }
  TempDir dir;
  const auto file = dir.write("Web.config", "new");
  FaultyFileStore store;
  store.on_write = test::failing_with(ENOSPC);
  EXPECT_NE(error_of([&] { store.create_beside(file, ".1.bak", "previous"); }).find("No space left"),
            std::string::npos);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"Web.config"});
}

// The save gives the saved name a new file: another hard link keeps the old content, and the store
// says how many names the file had.
TEST(PosixFileStore, AnotherHardLinkKeepsTheOldContent) {
  TempDir dir;
  const auto file = dir.write("Web.config", "old");
  fs::create_hard_link(file, dir.path() / "Other.config");
  PosixFileStore store;
  EXPECT_EQ(store.names(file), 2u);
  store.replace(file, "new");
  EXPECT_EQ(dir.read("Web.config"), "new");
  EXPECT_EQ(dir.read("Other.config"), "old");
  EXPECT_EQ(store.names(file), 1u);
  // Under the lock, the count is the held file's as it is when asked: a link made since is counted.
  const auto lock = store.lock(file, LockMode::Write);
  fs::create_hard_link(file, dir.path() / "Later.config");
  EXPECT_EQ(store.names(file), 2u);
}

TEST(PosixFileStore, LocksExcludeWritersAndLetReadersShare) {
  const struct {
    LockMode held;
    LockMode asked;
    bool waits;
  } cases[] = {
      {LockMode::Write, LockMode::Write, true},
      {LockMode::Write, LockMode::Read, true},
      {LockMode::Read, LockMode::Write, true},
      {LockMode::Read, LockMode::Read, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.held)) + " then " + std::to_string(int(c.asked)));
    TempDir dir;
    const auto file = dir.write("Web.config", "old");
    fs::create_symlink("Web.config", dir.path() / "link.config");
    PosixFileStore holder;
    PosixFileStore other;
    other.set_lock_wait(0ms);
    const auto held = holder.lock(file, c.held);
    // Through a link too: the lock is on the file, not on a name of it.
    const std::string error = error_of([&] { other.lock(dir.path() / "link.config", c.asked); });
    if (c.waits) {
      EXPECT_NE(error.find("the file is busy"), std::string::npos) << error;
      EXPECT_NE(error.find((dir.path() / "link.config").string()), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
    }
  }
}

// On NFS an exclusive flock is a byte-range lock, which needs the file open for writing.
TEST(PosixFileStore, AnExclusiveLockThatNeedsAWritableFileGetsOne) {
  TempDir dir;
  const auto file = dir.write("Web.config", "old");
  FaultyFileStore nfs;
  nfs.on_try_lock = [&nfs](int fd, bool exclusive) {
    if (exclusive && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) return test::failing_with(EBADF)();
    return nfs.real_try_lock(fd, exclusive);
  };
  const auto held = nfs.lock(file, LockMode::Write);
  PosixFileStore other;
  other.set_lock_wait(0ms);
  EXPECT_NE(error_of([&] { other.lock(file, LockMode::Read); }).find("busy"), std::string::npos);
}

// A waiter let in on the file that the holder's save just replaced must take the lock again, on the
// new file: otherwise it would run beside the next save.
TEST(PosixFileStore, AWaiterLocksTheFileThatReplacedTheOneItWaitedFor) {
  TempDir dir;
  const auto file = dir.write("Web.config", "old");
  PosixFileStore first;
  auto held = first.lock(file, LockMode::Write);
  std::promise<void> locked;
  std::promise<void> done;
  std::thread waiter([&] {
    PosixFileStore second;
    const auto lock = second.lock(file, LockMode::Write);
    locked.set_value();
    done.get_future().wait();
  });
  std::this_thread::sleep_for(50ms);  // the waiter is polling the old file now (or soon)
  first.replace(file, "new");
  held.reset();
  locked.get_future().wait();
  PosixFileStore third;
  third.set_lock_wait(0ms);
  EXPECT_NE(error_of([&] { third.lock(file, LockMode::Write); }).find("busy"), std::string::npos);
  done.set_value();
  waiter.join();
  EXPECT_NO_THROW(third.lock(file, LockMode::Write));
}

TEST(PosixFileStore, TheWaitIsBoundedAndNamedInTheMessage) {
  TempDir dir;
  const auto file = dir.write("Web.config", "old");
  PosixFileStore holder;
  const auto held = holder.lock(file, LockMode::Write);
  const struct {
    std::chrono::milliseconds wait;
    const char* says;
  } cases[] = {{0ms, "another save of it is in progress"}, {300ms, "another save of it did not finish within 0.3 s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    PosixFileStore other;
    other.set_lock_wait(c.wait);
    const auto began = std::chrono::steady_clock::now();
    const std::string error = error_of([&] { other.lock(file, LockMode::Write); });
    EXPECT_GE(std::chrono::steady_clock::now() - began, c.wait);
    EXPECT_EQ(error, "cannot save " + file.string() + ": the file is busy: " + c.says + " (its lock is held by process " +
                         std::to_string(::getpid()) + " (" + self_command() + ")); nothing was changed");
  }
}

// The last instant: another file renamed over the name between the check and the exchange is found
// displaced, put back under its name, and the save fails without leaving its own file; where the
// file system has no exchange, the checked rename still saves.
TEST(PosixFileStore, TheExchangeChecksWhatItDisplacedAndPutsAForeignFileBack) {
  {
    TempDir dir;
    const auto file = dir.write("Web.config", "old");
    dir.write("foreign", "someone else's");
    FaultyFileStore store;
    bool swapped = false;
    store.on_rename = [&](int folder, const char* from, const char* to, unsigned flags) {
      if (!swapped) {
        swapped = true;
        fs::rename(dir.path() / "foreign", file);
      }
      return store.real_rename(folder, from, to, flags);
    };
    const auto lock = store.lock(file, LockMode::Write);
    EXPECT_EQ(store.read(file), "old");
    EXPECT_EQ(error_of([&] { store.replace(file, "new"); }),
              "cannot save " + file.string() + ": the file was replaced during the save; nothing was written");
    EXPECT_EQ(dir.read("Web.config"), "someone else's");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"Web.config"});
  }
  {
    TempDir dir;
    const auto file = dir.write("Web.config", "old");
    FaultyFileStore store;
    std::vector<unsigned> asked;
    store.on_rename = [&](int folder, const char* from, const char* to, unsigned flags) {
      asked.push_back(flags);
      if (flags == RENAME_EXCHANGE) return test::failing_with(EINVAL)();
      return store.real_rename(folder, from, to, flags);
    };
    store.replace(file, "new");
    EXPECT_EQ(asked, (std::vector<unsigned>{RENAME_EXCHANGE, 0}));
    EXPECT_EQ(dir.read("Web.config"), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"Web.config"});
  }
}

// Only a write lock clears leftovers, and only those named after this file.
TEST(PosixFileStore, AWriteLockRemovesThisFilesLeftoversOnly) {
  TempDir dir;
  const auto file = dir.write("Web.config", "old");
  const std::vector<std::string> ours = {".Web.config.quelvar-a1B2c3", ".Web.config.quelvar-ZZZZZZ"};
  const std::vector<std::string> kept = {".Web.config.quelvar-a1B2c", ".Web.config.quelvar-a1B2c3d",
                                         ".Other.config.quelvar-a1B2c3", "Web.config.quelvar-a1B2c3",
                                         ".Web.config.quelvar-a1B2.3"};
  for (const auto& name : ours) dir.write(name, "left by a killed save");
  for (const auto& name : kept) dir.write(name, "someone else's");
  fs::create_directory(dir.path() / ".Web.config.quelvar-d1r3ct");
  PosixFileStore store;
  store.lock(file, LockMode::Read);
  EXPECT_EQ(dir.names().size(), 1 + ours.size() + kept.size() + 1);
  store.lock(file, LockMode::Write);
  for (const auto& name : ours) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir.path() / ".Web.config.quelvar-d1r3ct"));
}

}  // namespace
}  // namespace quelvar
