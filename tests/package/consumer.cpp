// A program built against the installed library, as a user would build one: it saves a file and
// looks up a product in the registry file it is given.
#include <cstdio>
#include <string>

#include <quelvar/web_config.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: consumer FOLDER REGISTRY-FILE PRODUCT\n");
    return 2;
  }
  quelvar::Options options;
  options.registry_file = argv[2];
  quelvar::WebConfig web(options);
  std::string folder = argv[1];
  if (!web.SaveRemotingSettings(folder, "ConsumerService", "tcp", "consumer-host", "4242")) return 1;
  std::printf("saved %s\n", folder.c_str());
  const std::string command = web.GetUnInstallString(argv[3]);
  if (command.empty()) return 1;
  std::printf("uninstall: %s\n", command.c_str());
  return 0;
}
