// `--pwd-file -` on a terminal: a prompt on the terminal, echo off while typing, echo back on after,
// also when the user gives up with Ctrl-C.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "command_fixture.h"

namespace quelvar::test {
namespace {

// Distinctive enough that finding it in the terminal's output can only mean the typing was echoed.
const std::string kSecret = "Xy7-distinctive-S3cret";

// Reads what the terminal shows until `wanted` appears, the other side closes, or 10 s pass.
std::string read_until(int master, const std::string& wanted, std::string& seen) {
  // Each quiet round waits 100 ms, so 100 rounds make the 10 s. An empty `wanted` never ends the
  // loop, which then drains output until the other side closes. The search covers all of `seen`,
  // so a text split over two reads is still found.
  for (int waited = 0; waited < 100 && (wanted.empty() || seen.find(wanted) == std::string::npos); ++waited) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the command has closed the terminal
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

bool echo_on(int master) {
  termios settings{};
  // On Linux the master side answers with the settings of the terminal the child uses, so the
  // child's echo flag can be watched from here.
  return ::tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO);
}

TEST_F(CommandTest, OnATerminalThePasswordIsAskedWithEchoOff) {
  struct Case {
    const char* what;
    std::string typed;
    bool saved;
  } cases[] = {
      {"typed and entered", kSecret + "\n", true},
      {"given up with Ctrl-C", "\x03", false},
  };
  const std::string original = web_config();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("web-app/Web.config", original);
    const std::vector<std::string> args = {QUELVAR_BINARY,
                                           "save-db-settings",
                                           web(),
                                           "--db-type",
                                           "sqlserver",
                                           "--uid",
                                           "u",
                                           "--ini-cat",
                                           "c",
                                           "--data-src",
                                           "s",
                                           "--pwd-file",
                                           "-"};
    int master = -1;
    // The child gets the new terminal as its controlling terminal, which is what turns the typed
    // byte 0x03 into a SIGINT.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    std::string seen;
    // Nothing may be typed before the prompt is seen: with echo still on, the terminal itself
    // would show the password.
    read_until(master, "Password: ", seen);
    EXPECT_NE(seen.find("Password: "), std::string::npos) << seen;
    EXPECT_FALSE(echo_on(master));
    ASSERT_EQ(::write(master, c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
    read_until(master, c.saved ? "saved " : "", seen);
    const bool echo_after = echo_on(master);
    // Drained before waitpid, so that the child cannot hang on a full terminal buffer while the
    // test waits for it.
    read_until(master, "", seen);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);

    EXPECT_TRUE(echo_after);
    EXPECT_EQ(seen.find(kSecret), std::string::npos) << "echoed: " << seen;
    if (c.saved) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
      EXPECT_EQ(value_in(web_config(), "databaseSettings", "password"), kSecret);
    } else {
      // The command must die of SIGINT itself, not exit with a code, so that a calling shell can
      // tell it was interrupted.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << seen;
      EXPECT_EQ(web_config(), original);
    }
  }
}

}  // namespace
}  // namespace quelvar::test
