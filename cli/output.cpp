/*
 * Writes the command's messages and makes arbitrary text fit on one line of output.
 */
#include "cli/output.h"

#include <cstdio>
#include <iostream>

namespace quelvar::cli {

void say(const std::string& message) {
  // Through the stream, which each system's entry point may point at its console.
  std::cerr << "quelvar: " << message << '\n' << std::flush;
}

std::string escaped(const std::string& text, std::string_view with_backslash) {
  std::string out;
  for (const char ch : text) {
    // Where char is signed, the bytes of a UTF-8 letter are negative and would pass the test for
    // control characters below; as unsigned they are 0x80 or more and go through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (with_backslash.find(ch) != std::string_view::npos) {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string quoted(const std::string& text) { return "\"" + escaped(text, "\"\\") + "\""; }

}  // namespace quelvar::cli
