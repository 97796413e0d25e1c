/*
 * Reads one line from a character source, without its LF or CRLF ending.
 */
#include "cli/password.h"

namespace quelvar::cli {

std::string first_line(const std::function<bool(char&)>& next) {
  std::string line;
  char c = 0;
  while (next(c) && c != '\n') line += c;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace quelvar::cli
