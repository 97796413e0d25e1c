#pragma once

#include <string>

namespace quelvar {

// One installed product as its uninstall key describes it. An entry that was not filled is empty
// and false throughout.
struct UninstallEntry {
  std::string KeyName;
  std::string DisplayName;
  std::string DisplayVersion;
  bool HasUninstallString = false;
  std::string UninstallString;
};

}  // namespace quelvar
