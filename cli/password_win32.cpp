/*
 * Reads one line of password through Windows handles, a byte per ReadFile call, so the rest of a
 * shared input stays unread. A named file is opened directly; for "-" an unechoed console prompt
 * is tried first, and plain standard input is read when that gives no line.
 */
#include "cli/password.h"

#include <windows.h>

#include "cli/output.h"
#include "platform/win32/console_text.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace quelvar::cli {
namespace {

std::string first_line(HANDLE input, const std::string& shown) {
  return cli::first_line([&](char& c) {
    DWORD got = 0;
    // A successful read of zero bytes is the end of a file, so it ends the input too.
    if (ReadFile(input, &c, 1, &got, nullptr)) return got == 1;
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return false;  // the writer is done: end of input
    throw Failure("cannot read the password from " + shown + ": " + win32::describe_error(error));
  });
}

}  // namespace

std::string read_password(const std::string& source) {
  if (source != "-") {
    const win32::Handle file(CreateFileW(win32::to_wide(source).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw Failure("cannot read the password from " + source + ": " + win32::describe_error(GetLastError()));
    return first_line(file.get(), source);
  }
  // At a console: asked there, with echo off.
  if (auto typed = win32::read_console_line_unechoed("Password: ")) return *typed;
  return first_line(GetStdHandle(STD_INPUT_HANDLE), "standard input");
}

}  // namespace quelvar::cli
