#pragma once

#include <functional>
#include <string>

namespace quelvar::cli {

// The first line of `source` without its line break: a file, or "-" for standard input, where a
// terminal is asked with "Password: " and echo off. Throws Failure with the system's reason when the
// source cannot be read; the password itself is never part of a message.
std::string read_password(const std::string& source);

// The line up to the first line break, without a CR before it, from `next`, which gives one byte
// at a time (false at the end of the input), so that nothing after the line is taken from a shared
// input. Each system's reader (password_posix.cpp, password_win32.cpp) supplies `next`.
std::string first_line(const std::function<bool(char&)>& next);

}  // namespace quelvar::cli
