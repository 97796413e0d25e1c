#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace quelvar::test {

// A Web.config with the four remoting entries, padded with untouched entries of a section no
// operation walks until it is about `size` bytes long.
std::string remoting_config(std::size_t size);

// The remoting values each writer of these tests sets, by number.
struct RemotingValues {
  std::string srvName, ChnlTyp, sHost, sPort;
};
RemotingValues remoting_values(int which);

// What `config` becomes once `values` are saved into it, computed through a real save elsewhere.
std::string saved_version(const std::string& config, const RemotingValues& values);

// Names a save leaves behind only when it is killed: ".NAME.quelvar-XXXXXX" beside the file.
bool is_temporary_name(const std::string& name, const std::string& file_name);

// Files in `folder` other than `keep`.
std::vector<std::string> other_files(const std::filesystem::path& folder, const std::string& keep);

// Runs `body` in a forked child and returns its exit status (as from waitpid), or -1 when the child
// did not exit normally. The child never returns into the test.
int run_in_child(const std::function<int()>& body);

// Peak resident memory of finished children, in MiB.
long children_peak_mib();

}  // namespace quelvar::test
