#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/registry_tree.h"

namespace quelvar {

enum class RegistryTextFormat { WineSystemReg, RegExport5, Regedit4 };

// True when `bytes` start the way one of the text formats does (after any byte-order mark).
bool looks_like_registry_text(std::string_view bytes);

// Reads a Wine prefix's system.reg (keys relative to HKEY_LOCAL_MACHINE) or a `reg export` file
// (version 5.00 in UTF-16LE or UTF-8, or REGEDIT4 in windows-1252) into `tree`. Every line is checked,
// but only the keys of kKeptSubtrees are built, their values decoded when first read: `bytes` must live
// as long as `owner`, which the tree keeps. A file that is not what it claims fails with Error
// "PATH:LINE: what is wrong".
RegistryTextFormat load_registry_text(const std::string& path, std::string_view bytes, std::shared_ptr<const void> owner,
                                      RegistryTree& tree);

}  // namespace quelvar
