/*
 * Reads one line of password from a file, a pipe or a terminal, by single-byte reads that leave
 * whatever follows the line in the input. At a terminal an EchoOff object brackets the prompt and
 * the reading: it saves the settings, turns echo off and puts both the settings and the signal
 * handlers back when its scope ends. The saved settings live in file-level state shared with the
 * signal handler, so only one EchoOff may exist at a time.
 */
#include "cli/password.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/output.h"
#include "platform/posix/fd.h"

namespace quelvar::cli {
namespace {

// The terminal's settings while echo is off, for the signal handler to put back: a password prompt
// interrupted with Ctrl-C must not leave the terminal silent.
struct termios g_saved_terminal;
volatile sig_atomic_t g_terminal_fd = -1;

// The signal is blocked while its handler runs, so the raised one takes its default action after
// the return, once the terminal is restored.
void restore_and_reraise(int signal_number) {
  if (g_terminal_fd >= 0) ::tcsetattr(g_terminal_fd, TCSAFLUSH, &g_saved_terminal);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

class EchoOff {
 public:
  explicit EchoOff(int fd) {
    if (::tcgetattr(fd, &g_saved_terminal) != 0) return;
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    // Installed before echo goes off. Until g_terminal_fd is set below, a signal takes its default
    // action without touching the terminal.
    for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i) ::sigaction(kRestoredSignals[i], &action, &old_[i]);
    struct termios silent = g_saved_terminal;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    g_terminal_fd = fd;
    ::tcsetattr(fd, TCSAFLUSH, &silent);
  }
  ~EchoOff() {
    if (g_terminal_fd < 0) return;
    ::tcsetattr(g_terminal_fd, TCSAFLUSH, &g_saved_terminal);
    // Cleared before the old handlers return, so a signal arriving between the two steps finds
    // nothing to restore.
    g_terminal_fd = -1;
    for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i) ::sigaction(kRestoredSignals[i], &old_[i], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct sigaction old_[std::size(kRestoredSignals)]{};
};

void write_all(int fd, const char* text) {
  for (std::size_t done = 0, size = std::strlen(text); done < size;) {
    const ssize_t n = ::write(fd, text + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a prompt that cannot be shown does not stop the reading
    done += static_cast<std::size_t>(n);
  }
}

std::string first_line(int fd, const std::string& shown) {
  return cli::first_line([&](char& c) {
    for (;;) {
      const ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Failure("cannot read the password from " + shown + ": " + std::strerror(errno));
      return n == 1;
    }
  });
}

}  // namespace

std::string read_password(const std::string& source) {
  if (source != "-") {
    const UniqueFd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) throw Failure("cannot read the password from " + source + ": " + std::strerror(errno));
    return first_line(file.get(), source);
  }
  // A pipe or redirected file has no echo to turn off and gets no prompt.
  if (!::isatty(STDIN_FILENO)) return first_line(STDIN_FILENO, "standard input");
  // Asked on the terminal itself, so a redirected standard error does not hide the prompt.
  const UniqueFd terminal(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
  const int prompt_fd = terminal ? terminal.get() : STDERR_FILENO;
  std::string password;
  {
    EchoOff silent(STDIN_FILENO);
    write_all(prompt_fd, "Password: ");
    password = first_line(STDIN_FILENO, "the terminal");
  }
  write_all(prompt_fd, "\n");
  return password;
}

}  // namespace quelvar::cli
