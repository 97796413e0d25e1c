#pragma once

#include <windows.h>

#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace quelvar::win32 {

// Text at a command's boundary with the system. The core speaks UTF-8; Windows hands a program
// UTF-16 arguments and a console that shows UTF-16, while a pipe or file takes whatever bytes it is
// given.

// The arguments after the program's name, in UTF-8. A lone surrogate is kept as its own sequence, so
// a name that holds one still finds the registry entry that holds it.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);

// True when `handle` is a console, not a pipe, a file or nothing.
bool is_console(HANDLE handle);

// Writes UTF-8 text to `handle` in the terms of what is behind it: a console gets UTF-16 through
// WriteConsoleW, so every character shows whatever its code page; a pipe or a file gets the UTF-8
// bytes as they are. False when the write failed.
bool write_text(HANDLE handle, std::string_view utf8);

// A stream buffer that writes to one handle through write_text. A console takes whole characters,
// so an incomplete UTF-8 sequence at the end of a write waits for its rest.
class HandleStreamBuf final : public std::streambuf {
 public:
  explicit HandleStreamBuf(HANDLE handle);
  ~HandleStreamBuf() override;
  HandleStreamBuf(const HandleStreamBuf&) = delete;
  HandleStreamBuf& operator=(const HandleStreamBuf&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize n) override;
  int sync() override;

 private:
  bool write_pending(bool all);

  HANDLE handle_;
  bool console_;
  std::string pending_;
};

// For the life of the holder std::cout and std::cerr write to the standard output and error handles
// through HandleStreamBuf, and are flushed and put back at its end.
class StandardStreams {
 public:
  StandardStreams();
  ~StandardStreams();
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

 private:
  HandleStreamBuf out_;
  HandleStreamBuf err_;
  std::streambuf* old_out_;
  std::streambuf* old_err_;
};

// One line typed at the console with echo off, after `prompt` (shown on the console itself, so a
// redirected standard error does not hide it), without its line break, in UTF-8. nullopt when
// standard input is not a console. Ctrl-C while it waits puts the echo back before the process ends.
std::optional<std::string> read_console_line_unechoed(std::string_view prompt);

}  // namespace quelvar::win32
