#pragma once

#include <string>

namespace quelvar::cli {

// The first line of `source` without its line break: a file, or "-" for standard input, where a
// terminal is asked with "Password: " and echo off. Throws Failure with the system's reason when the
// source cannot be read; the password itself is never part of a message.
std::string read_password(const std::string& source);

}  // namespace quelvar::cli
