// The lock that makes saves of one file take turns, seen from the command: a save held up past its
// --wait fails cleanly and says why, a dry run waits for a save in progress, and a holder that is
// killed releases the lock with its process, so the next save runs and clears what it left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <quelvar/web_config.h>
#include "component/platform.h"
#include "reliability_support.h"
#include "tests/support/faulty_file_store.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A child that saves into `folder` and stops in the middle of writing the new content, holding the
// file's lock, until the test closes `release` (or kills it).
class Holder {
 public:
  Holder(const fs::path& folder, bool unnamed) {
    int held[2], release[2];
    if (::pipe(held) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(held[0]);
      ::close(release[1]);
      Platform platform = default_platform();
      auto store = std::make_unique<test::FaultyFileStore>();
      auto* raw = store.get();
      if (!unnamed) store->on_open_unnamed = test::failing_with(EOPNOTSUPP);
      auto stopped = std::make_shared<bool>(false);
      store->on_write = [raw, stopped, held = held[1], release = release[0]](int fd, const char* data, std::size_t size) {
        if (*stopped) return raw->real_write(fd, data, size);
        *stopped = true;
        const ssize_t n = raw->real_write(fd, data, size / 2);
        (void)!::write(held, "h", 1);
        char c;
        (void)!::read(release, &c, 1);  // until the test lets go
        return n;
      };
      platform.files = std::move(store);
      platform.notice = std::make_unique<test::RecordingNotice>();
      WebConfig web = make_web_config(std::move(platform));
      const auto v = test::remoting_values(2);
      std::string path = folder.string();
      ::_exit(web.SaveRemotingSettings(path, v.srvName, v.ChnlTyp, v.sHost, v.sPort) ? 0 : 1);
    }
    ::close(held[1]);
    ::close(release[0]);
    release_ = release[1];
    char c;
    if (::read(held[0], &c, 1) != 1) throw std::runtime_error("the holder did not start");
    ::close(held[0]);
  }
  ~Holder() {
    if (pid_ > 0) kill();
  }
  int let_go() {
    ::close(release_);
    return wait();
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    wait();
  }

 private:
  int wait() {
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid_ = -1;
  int release_ = -1;
};

test::CommandResult save(const fs::path& folder, const std::vector<std::string>& extra) {
  const auto v = test::remoting_values(3);
  std::vector<std::string> args = {"save-remoting-settings", folder.string(), "--srv-name", v.srvName, "--chnl-typ",
                                   v.ChnlTyp, "--host", v.sHost, "--port", v.sPort, "--quiet"};
  args.insert(args.end(), extra.begin(), extra.end());
  return test::run_command(QUELVAR_BINARY, args);
}

TEST(Locking, ASaveHeldUpPastItsWaitFailsCleanlyAndSaysWhy) {
  const std::string original = test::remoting_config(10 * 1024);
  test::TempDir dir;
  const fs::path folder = dir.path() / "app";
  const fs::path file = folder / "Web.config";
  fs::create_directory(folder);
  test::write_file(file, original);
  Holder holder(folder, true);

  const struct {
    std::vector<std::string> extra;
    const char* says;
  } cases[] = {
      {{"--wait", "1"}, "cannot save FILE: the file is busy: another save of it did not finish within 1 s"},
      {{"--wait", "0"}, "cannot save FILE: the file is busy: another save of it is in progress"},
      {{"--wait", "0.2", "--dry-run"}, "cannot read FILE: the file is busy: another save of it did not finish within 0.2 s"},
      {{"--wait", "0", "--json"}, "the file is busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.back());
    const auto began = Clock::now();
    const auto result = save(folder, c.extra);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::string says = c.says;
    if (const auto at = says.find("FILE"); at != std::string::npos) says.replace(at, 4, file.string());
    EXPECT_EQ(result.exit_code, 75);  // busy, and only busy, is worth trying again
    EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
    if (c.extra.back() == "--json") EXPECT_NE(result.out.find("\"kind\":\"busy\""), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("nothing was changed"), std::string::npos) << result.err;
    EXPECT_EQ(test::read_file(file), original);
    std::printf("    held up with %s %s: failed after %.2f s\n", c.extra[0].c_str(), c.extra[1].c_str(), seconds);
  }
  EXPECT_EQ(holder.let_go(), 0);
  EXPECT_EQ(test::read_file(file), test::saved_version(original, test::remoting_values(2)));
  // Not busy any more: the same command saves now.
  EXPECT_EQ(save(folder, {"--wait", "0"}).exit_code, 0);
  EXPECT_EQ(test::other_files(folder, "Web.config"), std::vector<std::string>{});
}

// The lock is the holder's open file: it ends with the process, however the process ends. With
// unnamed temporaries the killed save leaves nothing; with named ones (a file system without
// unnamed files) it leaves its temporary, and the next save removes it.
TEST(Locking, AKilledHolderDoesNotBlockTheNextSave) {
  const std::string original = test::remoting_config(10 * 1024);
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporaries" : "named temporaries");
    test::TempDir dir;
    const fs::path folder = dir.path() / "app";
    fs::create_directory(folder);
    test::write_file(folder / "Web.config", original);
    {
      Holder holder(folder, unnamed);
      holder.kill();
    }
    const auto left = test::other_files(folder, "Web.config");
    EXPECT_EQ(left.size(), unnamed ? 0u : 1u);
    for (const auto& name : left) EXPECT_TRUE(test::is_temporary_name(name, "Web.config")) << name;
    EXPECT_EQ(test::read_file(folder / "Web.config"), original);
    const auto began = Clock::now();
    const auto result = save(folder, {"--wait", "5"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(test::read_file(folder / "Web.config"), test::saved_version(original, test::remoting_values(3)));
    EXPECT_EQ(test::other_files(folder, "Web.config"), std::vector<std::string>{});
    std::printf("    %s: the save after the kill took %.3f s and left %zu files\n",
                unnamed ? "unnamed" : "named", std::chrono::duration<double>(Clock::now() - began).count(),
                test::other_files(folder, "Web.config").size());
  }
}

// A save through one of several hard links replaces the file under that name only, and warns so.
TEST(Locking, ASaveSaysThatOtherHardLinksKeepTheOldContent) {
  const std::string original = test::remoting_config(4 * 1024);
  test::TempDir dir;
  const fs::path folder = dir.path() / "app";
  fs::create_directory(folder);
  test::write_file(folder / "Web.config", original);
  fs::create_hard_link(folder / "Web.config", dir.path() / "elsewhere.config");
  const auto v = test::remoting_values(3);
  const std::vector<std::string> args = {"save-remoting-settings", folder.string(), "--srv-name", v.srvName,
                                         "--chnl-typ", v.ChnlTyp, "--host", v.sHost, "--port", v.sPort};
  auto result = test::run_command(QUELVAR_BINARY, args);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.err.find("quelvar: warning: " + (folder / "Web.config").string() +
                            ": 1 other hard link to this file keeps the old content"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.out.find("hard link"), std::string::npos) << result.out;
  EXPECT_EQ(test::read_file(dir.path() / "elsewhere.config"), original);
  fs::create_hard_link(folder / "Web.config", dir.path() / "second.config");
  fs::create_hard_link(folder / "Web.config", dir.path() / "third.config");
  auto json = args;
  json.push_back("--json");
  json.push_back("--always-write");  // the same values again: only asked for, the file is replaced
  result = test::run_command(QUELVAR_BINARY, json);
  EXPECT_NE(result.out.find("\"saved\":true,"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"other_hard_links\":2,"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("2 other hard links to this file keep the old content"), std::string::npos) << result.out;
  // --strict refuses to leave one with the old content: nothing is written.
  const std::string before = test::read_file(folder / "Web.config");
  fs::create_hard_link(folder / "Web.config", dir.path() / "fourth.config");
  json.push_back("--strict");
  result = test::run_command(QUELVAR_BINARY, json);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.out.find("\"kind\":\"invalid_value\""), std::string::npos) << result.out;
  EXPECT_EQ(test::read_file(folder / "Web.config"), before);
  EXPECT_EQ(fs::hard_link_count(folder / "Web.config"), 2u);
}

}  // namespace
}  // namespace quelvar
