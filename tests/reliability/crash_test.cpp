// Saves killed with SIGKILL at random moments. After every kill the file must be byte for byte the
// version before the interrupted save or the one it was writing, anything else left in the folder
// must be a temporary file of the documented name, and the next save must run (the killed save's
// lock died with it) and leave nothing of ours in the folder. Each file size runs twice: with
// unnamed temporaries, and as on a file system without them. QUELVAR_CRASH_KILLS sets the kills per
// run (50 by default, 200 in all; the full run uses 1000).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include <quelvar/web_config.h>
#include "tests/support/faulty_file_store.h"
#include "reliability_support.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum Phase : int {
  kStarting,
  kPreparing,
  kLocking,
  kWriting,
  kFlushing,
  kFlushed,
  kNaming,
  kRenaming,
  kRenamed,
  kPhaseCount
};
constexpr const char* kPhaseNames[] = {"starting", "before the lock", "locked: load/walk/patch/check", "writing",
                                       "flushing", "flushed",         "naming",                        "renaming",
                                       "renamed"};

// Written by the saving child, read by the parent after the kill.
struct Shared {
  std::atomic<int> phase;
  std::atomic<long> completed;  // saves whose rename has returned
};

// The real store, telling the parent which step it is in.
std::unique_ptr<FileStore> phase_store(Shared* shared, bool unnamed) {
  auto store = std::make_unique<test::FaultyFileStore>();
  auto* s = store.get();
  s->on_try_lock = [s, shared](int fd, bool exclusive) {
    shared->phase = kLocking;
    return s->real_try_lock(fd, exclusive);
  };
  if (!unnamed) s->on_open_unnamed = test::failing_with(EOPNOTSUPP);
  s->on_write = [s, shared](int fd, const char* data, std::size_t size) {
    shared->phase = kWriting;
    return s->real_write(fd, data, size);
  };
  s->on_flush = [s, shared](int fd) {
    shared->phase = kFlushing;
    const int result = s->real_flush(fd);
    shared->phase = kFlushed;
    return result;
  };
  s->on_give_name = [s, shared](int fd, int folder, const char* name) {
    shared->phase = kNaming;
    return s->real_give_name(fd, folder, name);
  };
  s->on_rename = [s, shared](int folder, const char* from, const char* to, unsigned flags) {
    shared->phase = kRenaming;
    const int result = s->real_rename(folder, from, to, flags);
    shared->phase = kRenamed;
    return result;
  };
  return store;
}

// Save n writes values 2 + n % 2, forever, until killed.
[[noreturn]] void save_forever(const fs::path& folder, Shared* shared, bool unnamed) {
  Platform platform = default_platform();
  platform.files = phase_store(shared, unnamed);
  platform.notice = std::make_unique<test::RecordingNotice>();
  WebConfig web = make_web_config(std::move(platform));
  for (long n = 0;; ++n) {
    shared->phase = kPreparing;
    const auto v = test::remoting_values(2 + static_cast<int>(n % 2));
    std::string path = folder.string();
    if (!web.SaveRemotingSettings(path, v.srvName, v.ChnlTyp, v.sHost, v.sPort)) ::_exit(3);
    shared->completed = n + 1;
  }
}

int kills_per_size() {
  const char* text = std::getenv("QUELVAR_CRASH_KILLS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 50;
}

void busy_wait(std::chrono::nanoseconds span) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
  }
}

void crash_run(std::size_t size, bool unnamed) {
  const int kills = kills_per_size();
  const std::string original = test::remoting_config(size);
  // versions[k] is the file after k completed saves.
  const std::string saved2 = test::saved_version(original, test::remoting_values(2));
  const std::string saved3 = test::saved_version(original, test::remoting_values(3));
  auto version = [&](long k) -> const std::string& { return k == 0 ? original : (k % 2 ? saved2 : saved3); };

  void* page = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  auto* shared = new (page) Shared{};

  test::TempDir dir;
  const fs::path folder = dir.path() / "app";
  fs::create_directory(folder);
  const fs::path file = folder / "Web.config";

  auto start_child = [&] {
    test::write_file(file, original);
    shared->phase = kStarting;
    shared->completed = 0;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) save_forever(folder, shared, unnamed);
    return pid;
  };
  auto kill_child = [](pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  };

  // How long one save takes here, so that the random kills spread over several of them.
  const pid_t probe = start_child();
  const auto probe_start = Clock::now();
  while (shared->completed < 3) ::usleep(200);
  const auto cycle = (Clock::now() - probe_start) / 3;
  kill_child(probe);

  // The steps to kill at: all of the write seam's that this way of saving goes through.
  std::vector<int> steps = {kLocking, kWriting, kFlushing, kFlushed, kRenaming, kRenamed};
  if (unnamed) steps.insert(steps.begin() + 4, kNaming);
  // The save after each kill, in this process, with the real store.
  auto notice = std::make_shared<test::RecordingNotice>();
  Platform next_platform = test::test_platform(notice);
  next_platform.files->set_lock_wait(std::chrono::seconds(5));
  WebConfig next = make_web_config(std::move(next_platform));

  std::mt19937_64 random(20240611 + size + unnamed);
  std::map<int, int> by_phase;
  int survived = 0, temporaries = 0, at_random = 0, in_the_middle = 0, next_saved = 0, left_after_next = 0;
  for (int i = 0; i < kills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    const pid_t pid = start_child();
    if (i % 2 == 0) {
      // Anywhere in the first few saves, process start included.
      std::uniform_int_distribution<long> delay(0, std::chrono::duration_cast<std::chrono::nanoseconds>(cycle * 2).count());
      busy_wait(std::chrono::nanoseconds(delay(random)));
    } else {
      // Just as a chosen write step begins, a little later, so that the write, the flush and both
      // sides of the rename are all hit.
      const int target = steps[std::uniform_int_distribution<std::size_t>(0, steps.size() - 1)(random)];
      const long after = std::uniform_int_distribution<long>(0, 1)(random);
      const auto give_up = Clock::now() + std::chrono::seconds(60);
      while ((shared->completed < after || shared->phase != target) && Clock::now() < give_up) {
      }
      busy_wait(std::chrono::nanoseconds(std::uniform_int_distribution<long>(0, 20000)(random)));
    }
    const int phase = shared->phase;
    ASSERT_TRUE(kill_child(pid)) << "the saver ended on its own";
    const long completed = shared->completed;
    ++by_phase[phase];

    const std::string now = test::read_file(file);
    const bool before = now == version(completed);
    const bool after = now == version(completed + 1);
    EXPECT_TRUE(before || after) << "after " << completed << " saves, killed while " << kPhaseNames[phase]
                                 << ": the file is neither the previous nor the next version (" << now.size()
                                 << " bytes)";
    if (before || after) ++survived;
    if (phase >= kLocking && phase <= kRenamed) ++in_the_middle;
    for (const std::string& name : test::other_files(folder, "Web.config")) {
      EXPECT_TRUE(test::is_temporary_name(name, "Web.config")) << name;
      ++temporaries;
      if (i % 2 == 0) ++at_random;
    }
    // The next save: not held up by the killed one, and it clears what that one left.
    std::string path = folder.string();
    const auto v = test::remoting_values(4);
    if (next.SaveRemotingSettings(path, v.srvName, v.ChnlTyp, v.sHost, v.sPort)) ++next_saved;
    const auto left = test::other_files(folder, "Web.config");
    EXPECT_EQ(left, std::vector<std::string>{}) << "left after the next save";
    left_after_next += static_cast<int>(left.size());
    for (const std::string& name : left) fs::remove(folder / name);
  }
  EXPECT_EQ(next_saved, kills) << (notice->descriptions.empty() ? "" : notice->descriptions[0]);
  ::munmap(page, sizeof(Shared));
  std::printf("    %zu-byte file, %s temporaries, one save ~%.2f ms: %d of %d kills survived, %d during the lock and "
              "write steps, %d temporary files left by killed saves (all named .Web.config.quelvar-XXXXXX; %d of them by "
              "the kills at random moments), %d next saves ran, %d files of ours left after them\n",
              original.size(), unnamed ? "unnamed" : "named", std::chrono::duration<double, std::milli>(cycle).count(),
              survived, kills, in_the_middle, temporaries, at_random, next_saved, left_after_next);
  for (const auto& [phase, count] : by_phase) std::printf("      killed while %-22s %d\n", kPhaseNames[phase], count);
}

TEST(CrashConsistency, KilledSavesOfASmallFileLeaveOneCompleteVersion) { crash_run(10 * 1024, true); }

TEST(CrashConsistency, KilledSavesOfALargeFileLeaveOneCompleteVersion) { crash_run(10 * 1024 * 1024, true); }

TEST(CrashConsistency, WithNamedTemporariesTheNextSaveRemovesWhatAKillLeft) {
  crash_run(10 * 1024, false);
  crash_run(10 * 1024 * 1024, false);
}

}  // namespace
}  // namespace quelvar
