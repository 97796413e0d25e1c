/*
 * Writes caption and description to standard error, separated by a colon, and flushes.
 */
#include "platform/posix/stderr_notice.h"

#include <cstdio>

namespace quelvar {

void StderrNotice::show(const std::string& caption, const std::string& description) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), description.c_str());
  std::fflush(stderr);
}

}  // namespace quelvar
