/*
 * Runs a child process to its end and gathers what it printed. The parent makes three pipes and
 * forks; the child puts its pipe ends on descriptors 0, 1 and 2 and execs the program. The parent
 * then feeds the input and reads both outputs in one poll loop, and takes the exit status after
 * that loop.
 */
#include "tests/support/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quelvar::test {

CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input, const std::vector<std::string>& env) {
  int in[2], out[2], err[2];
  // Close-on-exec drops the original pipe ends at execv, while the copies made by dup2 stay open.
  // Otherwise the child would hold the write end of its own input and never see end of file.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // putenv keeps the pointer, so these strings must stay alive until execv.
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);

  CommandResult result;
  std::size_t written = 0;
  int to_child = in[1];
  if (input.empty()) {
    ::close(to_child);
    to_child = -1;
  }
  int from_child[2] = {out[0], err[0]};
  std::string* sink[2] = {&result.out, &result.err};
  while (from_child[0] >= 0 || from_child[1] >= 0 || to_child >= 0) {
    pollfd fds[3];
    int which[3];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
      if (from_child[i] >= 0) {
        fds[n] = {from_child[i], POLLIN, 0};
        which[n++] = i;
      }
    }
    if (to_child >= 0) {
      fds[n] = {to_child, POLLOUT, 0};
      which[n++] = 2;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      // A hangup can come without POLLIN; the read then returns 0 and that end is closed.
      if (!fds[k].revents) continue;
      if (which[k] < 2) {
        char buffer[65536];
        const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
        if (got > 0) {
          sink[which[k]]->append(buffer, static_cast<std::size_t>(got));
        } else {
          ::close(fds[k].fd);
          from_child[which[k]] = -1;
        }
      } else {
        const ssize_t put = ::write(to_child, input.data() + written, input.size() - written);
        if (put > 0) written += static_cast<std::size_t>(put);
        // A failed write, as when the child has closed its input, ends the feeding while the
        // outputs are still collected.
        if (put < 0 || written == input.size()) {
          ::close(to_child);
          to_child = -1;
        }
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A failed execv shows as 127, a death by signal as -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace quelvar::test
