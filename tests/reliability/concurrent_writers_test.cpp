// Two processes saving different values into one file, 500 times each, while a third reads it:
// every read and the final file are one complete result, never a mix or a truncation.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <quelvar/web_config.h>
#include "reliability_support.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

namespace fs = std::filesystem;

constexpr int kSavesEach = 500;

pid_t start_writer(const fs::path& folder, int which) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  auto notice = std::make_shared<test::RecordingNotice>();
  WebConfig web(test::test_platform(notice));
  const auto v = test::remoting_values(which);
  int failed = 0;
  for (int i = 0; i < kSavesEach; ++i) {
    std::string path = folder.string();
    if (!web.SaveRemotingSettings(path, v.srvName, v.ChnlTyp, v.sHost, v.sPort)) ++failed;
  }
  ::_exit(failed > 255 ? 255 : failed);
}

TEST(ConcurrentWriters, EveryStateOfTheFileIsOneCompleteResult) {
  const std::string original = test::remoting_config(10 * 1024);
  const std::string by_4 = test::saved_version(original, test::remoting_values(4));
  const std::string by_5 = test::saved_version(original, test::remoting_values(5));
  ASSERT_NE(by_4, by_5);

  test::TempDir dir;
  const fs::path folder = dir.path() / "app";
  fs::create_directory(folder);
  test::write_file(folder / "Web.config", original);

  const pid_t first = start_writer(folder, 4);
  const pid_t second = start_writer(folder, 5);
  long reads = 0, bad = 0, seen_4 = 0, seen_5 = 0;
  int finished = 0;
  int codes[2] = {-1, -1};
  while (finished < 2) {
    const std::string now = test::read_file(folder / "Web.config");
    ++reads;
    if (now == by_4) {
      ++seen_4;
    } else if (now == by_5) {
      ++seen_5;
    } else if (now != original) {
      ++bad;
    }
    for (int w = 0; w < 2; ++w) {
      int status = 0;
      if (codes[w] == -1 && ::waitpid(w ? second : first, &status, WNOHANG) > 0) {
        codes[w] = WIFEXITED(status) ? WEXITSTATUS(status) : 256;
        ++finished;
      }
    }
  }
  EXPECT_EQ(codes[0], 0) << "saves of the first writer failed";
  EXPECT_EQ(codes[1], 0) << "saves of the second writer failed";
  EXPECT_EQ(bad, 0) << "reads that were neither the original nor one writer's complete result";
  const std::string last = test::read_file(folder / "Web.config");
  EXPECT_TRUE(last == by_4 || last == by_5);
  EXPECT_EQ(test::other_files(folder, "Web.config"), std::vector<std::string>{});
  std::printf("    2 writers x %d saves: %ld reads during the run, %ld saw writer A's result, %ld writer B's, %ld "
              "anything else\n",
              kSavesEach, reads, seen_4, seen_5, bad);
}

}  // namespace
}  // namespace quelvar
