#include <csignal>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/ending.h"
#include "cli/heap_pages.h"

int main(int argc, char** argv) {
  // A file size limit (ulimit -f) then fails the write with "File too large" instead of killing
  // the command mid-save with no word.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    quelvar::prefer_huge_heap_pages();
    return quelvar::cli::run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (...) {
    return quelvar::cli::end_unexpectedly();
  }
}
