#pragma once

#include <memory>

#include "component/notice.h"
#include "component/platform.h"
#include <quelvar/web_config.h>
#include "platform/registry_files/registry_tree.h"

namespace quelvar::fuzz {

// Runs the uninstall lookup over a freshly loaded tree, as the command would, and checks that it
// closes every key it opened.
inline void look_up(std::unique_ptr<RegistryTree> tree) {
  const RegistryTree& loaded = *tree;
  Platform platform = default_platform();
  platform.notice = nullptr;
  platform.registry = std::move(tree);
  WebConfig web = make_web_config(std::move(platform));
  web.GetUnInstallString("RFID Server");
  if (loaded.open_keys() != 0) __builtin_trap();
}

}  // namespace quelvar::fuzz
