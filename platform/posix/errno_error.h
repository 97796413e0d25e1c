#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"

namespace quelvar {

// The kind a failed system call's errno stands for.
inline ErrorKind kind_of_errno(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return ErrorKind::Permission;
    case EROFS:
    case ETXTBSY: return ErrorKind::ReadOnly;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ErrorKind::NoSpace;
    case ENOENT: return ErrorKind::NotFound;
    case ENOTDIR:
    case EISDIR: return ErrorKind::NotAFolder;
    default: return ErrorKind::Io;
  }
}

// "WHAT PATH: the system's words for `error`", of the kind the error stands for.
[[noreturn]] inline void fail_errno(const std::string& what, const std::string& path, int error) {
  fail(kind_of_errno(error), what + " " + path + ": " + std::strerror(error));
}

}  // namespace quelvar
