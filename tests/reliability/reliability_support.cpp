/*
 * Produces the inputs and expected results of the reliability tests and inspects what a save
 * leaves behind. A test writes a generated configuration, saves numbered values into it, and
 * compares the file with the result of an undisturbed save of the same text. The folder is then
 * searched for left-over files. Work that needs its own process runs in a forked child, whose exit
 * status and peak memory the parent reads.
 */
#include "reliability_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <quelvar/web_config.h>
#include "tests/support/temp_dir.h"

namespace quelvar::test {

std::string remoting_config(std::size_t size) {
  std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<configuration>\r\n"
      "  <!-- remoting endpoint, rewritten by the installer -->\r\n"
      "  <remotingSettings>\r\n"
      "    <add key=\"service name\" value=\"RFIDReaderService\" />\r\n"
      "    <add key='channel type' value='tcp' />\r\n"
      "    <add key=\"host\" value=\"localhost\" />\r\n"
      "    <add key=\"port\" value=\"8085\" />\r\n"
      "  </remotingSettings>\r\n"
      "  <paddingSettings>\r\n";
  const std::string tail = "  </paddingSettings>\r\n</configuration>\r\n";
  // The tail counts towards the size, so the result ends at or just past it, by less than one
  // entry; a small size gets no padding.
  for (std::size_t i = 0; text.size() + tail.size() < size; ++i) {
    text += "    <add key=\"padding" + std::to_string(i) + "\" value=\"untouched &amp; kept " + std::to_string(i * 7919) +
            "\" />\r\n";
  }
  return text + tail;
}

// For example, 2 gives Service-2, ipc, host-2.example and 9002, while odd numbers use http.
RemotingValues remoting_values(int which) {
  const std::string n = std::to_string(which);
  return {"Service-" + n, which % 2 ? "http" : "ipc", "host-" + n + ".example", std::to_string(9000 + which)};
}

std::string saved_version(const std::string& config, const RemotingValues& values) {
  TempDir dir;
  dir.write("Web.config", config);
  auto notice = std::make_shared<RecordingNotice>();
  WebConfig web = make_web_config(test_platform(notice));
  std::string folder = dir.str();
  // A failed reference save throws, so that no test compares against an unsaved file.
  if (!web.SaveRemotingSettings(folder, values.srvName, values.ChnlTyp, values.sHost, values.sPort)) {
    throw std::runtime_error("the reference save failed: " + notice->descriptions.at(0));
  }
  return dir.read("Web.config");
}

bool is_temporary_name(const std::string& name, const std::string& file_name) {
  static const std::regex suffix(R"(\.quelvar-[A-Za-z0-9]{6})");
  const std::string prefix = "." + file_name;
  // The prefix test comes first because substr throws when the name is shorter than the prefix.
  return name.rfind(prefix, 0) == 0 && std::regex_match(name.substr(prefix.size()), suffix);
}

std::vector<std::string> other_files(const std::filesystem::path& folder, const std::string& keep) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename();
    if (name != keep) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int run_in_child(const std::function<int()>& body) {
  // Output still buffered at the fork would be printed by both processes.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int code = 100;
    try {
      code = body();
    } catch (...) {
      code = 101;
    }
    // _exit does not flush stdio, so the child's output would be lost without this.
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long children_peak_mib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace quelvar::test
