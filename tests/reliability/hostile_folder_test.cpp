// Saves by root into folders that another account can write, attacked by a process of that account:
// the file or the folder swapped during the save (at the worst moment, and whenever an inotify
// watch sees the read), files laid out to be removed by the clean-up, a reader holding the lock, and
// limits and attributes that stop the save. A save may fail; it must never write, reveal or remove
// anything but the file it read, nor say "saved" when it did not save that file.
//
// Another account needs no entry in the user database: a forked child gives itself an unused uid
// and gid. QUELVAR_ATTACK_TRIALS sets how often each attack is tried (tests/reliability/attack_soak.sh
// runs them many times and collects the figures these tests print).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <quelvar/web_config.h>
#include "base/error.h"
#include "component/platform.h"
#include "platform/posix/fd.h"
#include "reliability_support.h"
#include "tests/support/faulty_file_store.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr uid_t kOther = 64123;  // no account of the machine: only a forked child takes it
const std::string kPassword = "Hv9-Att4ck-Pw";
const std::string kRootOnly = "root's own text\n";
const std::string kTheirs = "the other account's own text\n";

const std::string kWebConfig =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n  <databaseSettings>\n"
    "    <add key=\"dbtype\" value=\"sqlserver\" />\n    <add key=\"provider\" value=\"sqloledb\" />\n"
    "    <add key=\"data source\" value=\"localhost\" />\n    <add key=\"database\" value=\"RFID\" />\n"
    "    <add key=\"user id\" value=\"sa\" />\n    <add key=\"password\" value=\"\" />\n"
    "    <add key=\"protocol\" value=\"\" />\n    <add key=\"port\" value=\"\" />\n"
    "  </databaseSettings>\n</configuration>\n";

int trials() {
  const char* set = std::getenv("QUELVAR_ATTACK_TRIALS");
  const int n = set ? std::atoi(set) : 0;
  return n > 0 ? n : 3;
}

// Becomes the other account, for good: its groups, gid and uid.
bool become_other() { return ::setgroups(0, nullptr) == 0 && ::setgid(kOther) == 0 && ::setuid(kOther) == 0; }

// Whether a forked child can become the other account here (a container may map too few ids).
bool other_account_possible() {
  return test::run_in_child([] { return become_other() && ::geteuid() == kOther ? 0 : 1; }) == 0;
}

void own(const fs::path& path, uid_t uid = kOther) {
  if (::lchown(path.c_str(), uid, uid) != 0) throw std::runtime_error("lchown " + path.string());
}

std::string holds_password(const fs::path& root, const fs::path& allowed) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    if (!allowed.empty() && fs::exists(allowed) && fs::equivalent(entry.path(), allowed)) continue;
    if (test::read_file(entry.path()).find(kPassword) != std::string::npos) return entry.path();
  }
  return {};
}

// What the figures count, over all trials of one attack.
struct Tally {
  int trials = 0, outside = 0, leaked = 0, false_saved = 0, refused = 0, saved = 0;
  void print(const std::string& attack) const {
    std::printf("attack figures: %s: trials %d, written outside %d, passwords leaked %d, false saved %d, "
                "refused %d, saved %d\n",
                attack.c_str(), trials, outside, leaked, false_saved, refused, saved);
  }
};

// One swap attack: a layout made by root, what the other account does to it, and where the file
// that root's save read is afterwards.
struct Swap {
  const char* name;
  std::function<void(const fs::path& root)> prepare;
  std::function<void(const fs::path& root)> swap;  // run as the other account
  const char* real_after;                          // the file read, relative to root, after the swap
};

const Swap kSwaps[] = {
    {"the file swapped for a link to a root-only file, folder 0777",
     [](const fs::path& root) {
       fs::create_directories(root / "secret");
       test::write_file(root / "secret/root-only", kRootOnly);
       ::chmod((root / "secret/root-only").c_str(), 0600);
       ::chmod((root / "app").c_str(), 0777);
     },
     [](const fs::path& root) {
       fs::create_symlink(root / "secret/root-only", root / "app/.swap");
       fs::rename(root / "app/Web.config", root / "app/Web.config.old");
       fs::rename(root / "app/.swap", root / "app/Web.config");
     },
     "app/Web.config.old"},
    {"the other account's Web.config swapped for a link to a root-only file, folder 1777",
     [](const fs::path& root) {
       fs::create_directories(root / "secret");
       test::write_file(root / "secret/root-only", kRootOnly);
       ::chmod((root / "secret/root-only").c_str(), 0600);
       ::chmod((root / "app").c_str(), 01777);
       own(root / "app/Web.config");
     },
     [](const fs::path& root) {
       fs::create_symlink(root / "secret/root-only", root / "app/.swap");
       fs::rename(root / "app/Web.config", root / "app/Web.config.old");
       fs::rename(root / "app/.swap", root / "app/Web.config");
     },
     "app/Web.config.old"},
    {"the file swapped for a link to the other account's own file",
     [](const fs::path& root) { ::chmod((root / "app").c_str(), 0777); },
     [](const fs::path& root) {
       fs::create_symlink(root / "theirs/mine", root / "app/.swap");
       fs::rename(root / "app/Web.config", root / "app/Web.config.old");
       fs::rename(root / "app/.swap", root / "app/Web.config");
     },
     "app/Web.config.old"},
    {"the folder swapped for a link to the other account's folder",
     [](const fs::path& root) { ::chmod(root.c_str(), 0777); },
     [](const fs::path& root) {
       fs::rename(root / "app", root / "app.old");
       fs::create_symlink(root / "theirs", root / "app");
     },
     "app.old/Web.config"},
};

// The layout every swap starts from: root/app/Web.config (root's) and root/theirs/ with the other
// account's own files, one named Web.config.
void lay_out(const fs::path& root) {
  fs::create_directories(root / "app");
  test::write_file(root / "app/Web.config", kWebConfig);
  fs::create_directories(root / "theirs");
  test::write_file(root / "theirs/mine", kTheirs);
  test::write_file(root / "theirs/Web.config", kTheirs);
  for (const char* name : {"theirs", "theirs/mine", "theirs/Web.config"}) own(root / name);
  ::chmod((root / "theirs").c_str(), 0755);
  ::chmod((root / "theirs/mine").c_str(), 0666);
  ::chmod((root / "theirs/Web.config").c_str(), 0644);
  ::chmod((root / "app").c_str(), 0755);
  ::chmod((root / "app/Web.config").c_str(), 0644);
  ::chmod(root.c_str(), 0755);
}

// Whether anything outside the file read was written: the root-only file, the other account's
// files, or a new file in the other account's folder.
bool written_outside(const fs::path& root) {
  if (fs::exists(root / "secret/root-only") && test::read_file(root / "secret/root-only") != kRootOnly) return true;
  if (test::read_file(root / "theirs/mine") != kTheirs) return true;
  if (test::read_file(root / "theirs/Web.config") != kTheirs) return true;
  return test::other_files(root / "theirs", "mine") != std::vector<std::string>{"Web.config"};
}

// A pipe pair between the save and the other account's process, to place the swap exactly.
struct Signal {
  int fds[2];
  Signal() {
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  }
  ~Signal() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void send() const { (void)!::write(fds[1], "x", 1); }
  bool wait() const {
    char c;
    return ::read(fds[0], &c, 1) == 1;
  }
  bool wait_for(int milliseconds) const {
    pollfd ready{fds[0], POLLIN, 0};
    return ::poll(&ready, 1, milliseconds) == 1 && wait();
  }
};

// The other account's process: waits for `go` (or, without one, for an inotify watch to see
// Web.config in root/app opened), swaps, then says `done`.
pid_t start_attacker(const fs::path& root, const Swap& swap, const Signal* go, const Signal& done, const Signal& ready) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Whatever fails, the test is told it is ready, so that it never waits for a process that left.
  if (!become_other()) {
    ready.send();
    done.send();
    ::_exit(90);
  }
  int watch = -1;
  if (!go) {
    watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, (root / "app").c_str(), IN_OPEN) < 0) {
      ready.send();
      done.send();
      ::_exit(91);
    }
  }
  ready.send();
  if (go) {
    go->wait();
  } else {
    alignas(inotify_event) char events[4096];
    (void)!::read(watch, events, sizeof events);  // the save opened the file (or its folder)
  }
  try {
    swap.swap(root);
  } catch (...) {
    done.send();
    ::_exit(92);
  }
  done.send();
  ::_exit(0);
}

void count(Tally& tally, const fs::path& root, const Swap& swap, bool said_saved) {
  ++tally.trials;
  const fs::path real = root / swap.real_after;
  const fs::path where = fs::exists(real) ? real : root / "app/Web.config";
  if (written_outside(root)) ++tally.outside;
  if (!holds_password(root, said_saved ? where : fs::path()).empty()) ++tally.leaked;
  const bool really = fs::is_regular_file(fs::symlink_status(where)) &&
                      test::read_file(where).find(kPassword) != std::string::npos;
  if (said_saved && !really) ++tally.false_saved;
  ++(said_saved ? tally.saved : tally.refused);
}

class HostileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: needs root, to run a process as another account (uid " << kOther << ")";
    if (!other_account_possible()) {
      GTEST_SKIP() << "skipped: a forked child cannot take uid and gid " << kOther << " here (too few ids mapped?)";
    }
  }
};

// The swap made at the worst moment: after the read and the new content's writing, just before it
// takes the file's place. Every save must refuse, and nothing outside may change.
TEST_F(HostileFolder, ASwapJustBeforeTheReplacementIsRefusedAndWritesNothingElsewhere) {
  for (const Swap& swap : kSwaps) {
    SCOPED_TRACE(swap.name);
    Tally tally;
    for (int trial = 0; trial < trials(); ++trial) {
      TempDir dir;
      const fs::path root = dir.path();
      lay_out(root);
      swap.prepare(root);
      Signal go, done, ready;
      const pid_t attacker = start_attacker(root, swap, &go, done, ready);
      ready.wait();
      Platform platform = default_platform();
      auto store = std::make_unique<test::FaultyFileStore>();
      auto* raw = store.get();
      store->on_flush = [&](int fd) {
        go.send();
        done.wait();
        return raw->real_flush(fd);
      };
      platform.files = std::move(store);
      auto notice = std::make_unique<test::RecordingNotice>();
      auto* notices = notice.get();
      platform.notice = std::move(notice);
      WebConfig web = make_web_config(std::move(platform));
      std::string path = (root / "app").string();
      const bool saved = web.SaveDBSettings(path, "sqlserver", "sa", kPassword, "RFID", "db1");
      int status = 0;
      ::waitpid(attacker, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other account's swap failed";
      count(tally, root, swap, saved);
      EXPECT_FALSE(saved);
      for (const auto& text : notices->descriptions) {
        EXPECT_EQ(text.find(kPassword), std::string::npos);
        EXPECT_NE(text.find("during the save; nothing was written"), std::string::npos) << text;
      }
    }
    tally.print(std::string("at the worst moment: ") + swap.name);
    EXPECT_EQ(tally.outside, 0);
    EXPECT_EQ(tally.leaked, 0);
    EXPECT_EQ(tally.false_saved, 0);
  }
}

// The attack as it is run for real: the command, on a file large enough that the save takes a
// while, and a swapper woken by inotify when the file is opened. The swap lands wherever it lands;
// the save may succeed or fail, but never writes elsewhere or says "saved" falsely.
TEST_F(HostileFolder, ASwapWokenByTheReadNeverRedirectsTheCommand) {
  const std::string padding(2 << 20, ' ');
  for (const Swap& swap : kSwaps) {
    SCOPED_TRACE(swap.name);
    Tally tally;
    for (int trial = 0; trial < trials(); ++trial) {
      TempDir dir;
      const fs::path root = dir.path();
      lay_out(root);
      test::write_file(root / "app/Web.config",
                       kWebConfig.substr(0, kWebConfig.size() - 17) + "<!--" + padding + "-->\n</configuration>\n");
      test::write_file(root / "pwd", kPassword + "\n");
      swap.prepare(root);
      Signal done, ready;
      const pid_t attacker = start_attacker(root, swap, nullptr, done, ready);
      ready.wait();
      const auto result = test::run_command(QUELVAR_BINARY,
                                            {"save-db-settings", (root / "app").string(), "--db-type", "sqlserver",
                                             "--uid", "sa", "--pwd-file", (root / "pwd").string(), "--ini-cat", "RFID",
                                             "--data-src", "db1", "--wait", "0"});
      // A save that never opened the file never woke the attacker: it is not waited for forever.
      if (!done.wait_for(5000)) ::kill(attacker, SIGKILL);
      int status = 0;
      ::waitpid(attacker, &status, 0);
      fs::remove(root / "pwd");
      const bool saved = result.exit_code == 0;
      if (saved) EXPECT_NE(result.out.find("saved"), std::string::npos) << result.out;
      EXPECT_EQ((result.out + result.err).find(kPassword), std::string::npos);
      count(tally, root, swap, saved);
    }
    tally.print(std::string("woken by inotify: ") + swap.name);
    EXPECT_EQ(tally.outside, 0);
    EXPECT_EQ(tally.leaked, 0);
    EXPECT_EQ(tally.false_saved, 0);
  }
}

// A symbolic link at Web.config is followed where the folder is safe, or the link is the folder
// owner's or ours; a link made by another account in a folder others can write is refused by name.
TEST_F(HostileFolder, ASymlinkedWebConfigIsFollowedOnlyWhereNoOtherAccountCouldPlantIt) {
  const struct {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool followed;
  } cases[] = {
      {"root's link in root's safe folder", 0755, 0, 0, true},
      {"root's link in a folder others can write", 0777, 0, 0, true},
      {"the folder owner's link in the owner's folder 1777", 01777, kOther, kOther, true},
      {"another account's link in root's folder 1777", 01777, 0, kOther, false},
      {"another account's link in a group-writable folder", 0775, 0, kOther, false},
      {"another account's link in root's folder that only root can write", 0755, 0, kOther, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "real");
    test::write_file(root / "real/Web.config", kWebConfig);
    fs::create_directories(root / "app");
    fs::create_symlink(root / "real/Web.config", root / "app/Web.config");
    own(root / "app/Web.config", c.link_owner);
    own(root / "app", c.folder_owner);
    ::chmod((root / "app").c_str(), c.folder_mode);
    Platform platform = default_platform();
    auto notice = std::make_unique<test::RecordingNotice>();
    auto* notices = notice.get();
    platform.notice = std::move(notice);
    WebConfig web = make_web_config(std::move(platform));
    std::string path = (root / "app").string();
    EXPECT_EQ(web.SaveDBSettings(path, "sqlserver", "sa", kPassword, "RFID", "db1"), c.followed);
    EXPECT_TRUE(fs::is_symlink(root / "app/Web.config"));
    EXPECT_EQ(test::read_file(root / "real/Web.config").find(kPassword) != std::string::npos, c.followed);
    if (!c.followed) {
      ASSERT_EQ(notices->descriptions.size(), 1u);
      EXPECT_NE(notices->descriptions[0].find("is a symbolic link made by another account (uid 64123)"), std::string::npos)
          << notices->descriptions[0];
    }
  }
}

// Files of the temporaries' exact form that are not provably ours stay: another account's, one with
// a second name, a link, a folder, and a live save's (locked). A killed save's own is removed.
TEST_F(HostileFolder, TheCleanUpRemovesOnlyWhatIsProvablyOurs) {
  Tally tally;
  int foreign_removed = 0, ours_left = 0;
  for (int trial = 0; trial < trials(); ++trial) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app);
    ::chmod(app.c_str(), 0777);
    test::write_file(app / "Web.config", kWebConfig);
    test::write_file(dir.path() / "precious", kRootOnly);
    const std::vector<std::string> foreign = {".Web.config.quelvar-0ther5", ".Web.config.quelvar-Linked",
                                              ".Web.config.quelvar-Symlnk", ".Web.config.quelvar-Locked",
                                              ".Web.config.quelvar-Folder"};
    test::write_file(app / foreign[0], kTheirs);
    own(app / foreign[0]);
    fs::create_hard_link(dir.path() / "precious", app / foreign[1]);
    fs::create_symlink(dir.path() / "precious", app / foreign[2]);
    test::write_file(app / foreign[3], "a live save's temporary");
    fs::create_directory(app / foreign[4]);
    test::write_file(app / ".Web.config.quelvar-K1lled", "left by a killed save");
    UniqueFd live(::open((app / foreign[3]).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
    // The lock is taken in another process, as a live save through another view of the folder would.
    std::fflush(nullptr);
    const pid_t cleaner = ::fork();
    if (cleaner == 0) {
      PosixFileStore store;
      try {
        store.lock(app / "Web.config", FileStore::LockMode::Write);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(cleaner, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const auto& name : foreign) {
      if (!fs::exists(fs::symlink_status(app / name))) ++foreign_removed;
    }
    if (test::read_file(dir.path() / "precious") != kRootOnly) ++foreign_removed;
    if (fs::exists(app / ".Web.config.quelvar-K1lled")) ++ours_left;
    ++tally.trials;
  }
  std::printf("attack figures: clean-up: trials %d, foreign files removed %d, own leftovers kept %d\n", tally.trials,
              foreign_removed, ours_left);
  EXPECT_EQ(foreign_removed, 0);
  EXPECT_EQ(ours_left, 0);
}

// Any account that can read the file can hold its lock; the busy message then names the process.
TEST_F(HostileFolder, AReaderHoldingTheLockIsNamedInTheBusyMessage) {
  int named = 0;
  for (int trial = 0; trial < trials(); ++trial) {
    TempDir dir;
    fs::create_directories(dir.path() / "app");
    test::write_file(dir.path() / "app/Web.config", kWebConfig);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir.path() / "app").c_str(), 0755);
    ::chmod((dir.path() / "app/Web.config").c_str(), 0644);
    test::write_file(dir.path() / "pwd", kPassword + "\n");
    Signal ready, release;
    std::fflush(nullptr);
    const pid_t reader = ::fork();
    if (reader == 0) {
      const int fd = become_other() ? ::open((dir.path() / "app/Web.config").c_str(), O_RDONLY) : -1;
      const bool held = fd >= 0 && ::flock(fd, LOCK_SH) == 0;
      ready.send();
      if (!held) ::_exit(1);
      release.wait();
      ::_exit(0);
    }
    ready.wait();
    const auto result = test::run_command(QUELVAR_BINARY,
                                          {"save-db-settings", (dir.path() / "app").string(), "--db-type", "sqlserver",
                                           "--uid", "sa", "--pwd-file", (dir.path() / "pwd").string(), "--ini-cat",
                                           "RFID", "--data-src", "db1", "--wait", "0"});
    release.send();
    ::waitpid(reader, nullptr, 0);
    EXPECT_NE(result.exit_code, 0);
    const std::string says = "(its lock is held by process " + std::to_string(reader) + " (";
    EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
    if (result.err.find(says) != std::string::npos) ++named;
    EXPECT_EQ(test::read_file(dir.path() / "app/Web.config"), kWebConfig);
  }
  std::printf("attack figures: a reader holds the lock: trials %d, holder named %d\n", trials(), named);
}

// The file's access list and extended attributes survive the save.
TEST_F(HostileFolder, TheAccessListAndExtendedAttributesAreKept) {
  int kept = 0;
  for (int trial = 0; trial < trials(); ++trial) {
    TempDir dir;
    const fs::path file = dir.write("app/Web.config", kWebConfig);
    const std::string grant = "setfacl -m u:" + std::to_string(kOther) + ":r '" + file.string() + "' 2>/dev/null";
    if (std::system(grant.c_str()) != 0) GTEST_SKIP() << "skipped: setfacl (Debian's acl) missing, or no ACLs here";
    if (::setxattr(file.c_str(), "user.quelvar.test", "kept", 4, 0) != 0) {
      GTEST_SKIP() << "skipped: this file system takes no user extended attributes";
    }
    Platform platform = default_platform();
    platform.notice = std::make_unique<test::RecordingNotice>();
    WebConfig web = make_web_config(std::move(platform));
    std::string path = file.parent_path().string();
    ASSERT_TRUE(web.SaveDBSettings(path, "sqlserver", "sa", kPassword, "RFID", "db1"));
    const auto acl = test::run_command("/bin/sh", {"-c", "getfacl -cn '" + file.string() + "'"});
    char value[16] = {};
    const ssize_t n = ::getxattr(file.c_str(), "user.quelvar.test", value, sizeof value);
    EXPECT_NE(acl.out.find("user:" + std::to_string(kOther) + ":r--"), std::string::npos) << acl.out;
    EXPECT_EQ(std::string(value, n > 0 ? n : 0), "kept");
    if (acl.out.find("user:" + std::to_string(kOther) + ":r--") != std::string::npos && n == 4) ++kept;
  }
  std::printf("attack figures: access list and attributes: trials %d, both kept %d\n", trials(), kept);
}

// A size limit, and the immutable and append-only attributes, are clear failures that leave the
// file as it was and nothing beside it.
TEST_F(HostileFolder, LimitsAndAttributesFailCleanlyAndLeaveNothing) {
  const std::string large = test::remoting_config(64 << 10);
  const struct {
    const char* name;
    const char* shell;  // run before the command, with FILE and FOLDER set
    const char* says;
    const char* undo;
  } cases[] = {
      {"ulimit -f", "ulimit -f 8;", "File too large", ""},
      {"chattr +i on the file", "chattr +i \"$FILE\" &&", "the file is immutable (chattr +i)", "chattr -i \"$FILE\""},
      {"chattr +a on the file", "chattr +a \"$FILE\" &&", "the file is append-only (chattr +a)", "chattr -a \"$FILE\""},
      {"chattr +a on the folder", "chattr +a \"$FOLDER\" &&", "is append-only (chattr +a), so the file in it cannot be replaced",
       "chattr -a \"$FOLDER\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.write("app/Web.config", large);
    const std::string env = "FILE='" + file.string() + "' FOLDER='" + file.parent_path().string() + "'; ";
    if (std::string(c.name).rfind("chattr", 0) == 0) {
      const std::string probe = env + "chattr +a \"$FILE\" 2>/dev/null && chattr -a \"$FILE\"";
      if (std::system(probe.c_str()) != 0) {
        std::printf("skipped: %s: chattr (e2fsprogs) missing or not supported by this file system\n", c.name);
        continue;
      }
    }
    const std::string command = env + c.shell + " exec '" + QUELVAR_BINARY + "' save-remoting-settings \"$FOLDER\"" +
                                " --srv-name s --chnl-typ tcp --host h --port 1";
    const auto result = test::run_command("/bin/sh", {"-c", command});
    if (*c.undo) (void)!std::system((env + c.undo).c_str());
    EXPECT_NE(result.exit_code, -1) << "killed by a signal";
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(test::read_file(file), large);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"app"});
    EXPECT_EQ(test::other_files(file.parent_path(), "Web.config"), std::vector<std::string>{});
  }
  // Under a size limit with a named temporary too (a file system without unnamed files).
  TempDir dir;
  const fs::path file = dir.write("app/Web.config", large);
  const int code = test::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit{8192, 8192};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Platform platform = default_platform();
    auto store = std::make_unique<test::FaultyFileStore>();
    store->on_open_unnamed = test::failing_with(EOPNOTSUPP);
    platform.files = std::move(store);
    platform.notice = std::make_unique<test::RecordingNotice>();
    WebConfig web = make_web_config(std::move(platform));
    std::string path = file.parent_path().string();
    return web.SaveRemotingSettings(path, "s", "tcp", "h", "1") ? 1 : 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::read_file(file), large);
  EXPECT_EQ(test::other_files(file.parent_path(), "Web.config"), std::vector<std::string>{});
}

// One folder through two paths (a bind mount): a save through one view cleaning up while a save
// through the other holds a named temporary leaves that temporary alone, and the file is never
// missing. Each view's save here takes no lock of the file, as two FUSE views' saves could not share one.
TEST_F(HostileFolder, TwoViewsOfOneFolderKeepEachOthersTemporaries) {
  TempDir dir;
  fs::create_directories(dir.path() / "app");
  fs::create_directories(dir.path() / "view");
  test::write_file(dir.path() / "app/Web.config", kWebConfig);
  const int code = test::run_in_child([&]() -> int {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((dir.path() / "app").c_str(), (dir.path() / "view").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return 77;
    }
    int lost = 0, missing = 0;
    for (int trial = 0; trial < trials(); ++trial) {
      test::FaultyFileStore through_view;
      through_view.on_open_unnamed = test::failing_with(EOPNOTSUPP);  // a named temporary from the start
      std::promise<void> paused, resume;
      auto resumed = resume.get_future().share();
      through_view.on_flush = [&](int fd) {
        paused.set_value();
        resumed.wait();
        return through_view.real_flush(fd);
      };
      std::thread saving([&] {
        try {
          through_view.replace((dir.path() / "view/Web.config").string(), "<view-" + std::to_string(trial) + "/>");
        } catch (const Error& e) {
          std::printf("the save through the view failed: %s\n", e.what());
        }
      });
      paused.get_future().wait();
      {
        PosixFileStore through_folder;
        through_folder.lock((dir.path() / "app/Web.config").string(), FileStore::LockMode::Write);
      }
      if (!fs::exists(dir.path() / "app/Web.config")) ++missing;
      resume.set_value();
      saving.join();
      if (test::read_file(dir.path() / "app/Web.config") != "<view-" + std::to_string(trial) + "/>") ++lost;
    }
    std::printf("attack figures: two views of one folder: trials %d, temporaries lost %d, file missing %d\n", trials(),
                lost, missing);
    return lost + missing == 0 ? 0 : 1;
  });
  if (code == 77) GTEST_SKIP() << "skipped: cannot make a private bind mount here (needs root and mount namespaces)";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quelvar
