#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/registry_files/registry_tree.h"

namespace quelvar {

enum class RegistryTextFormat { WineSystemReg, RegExport5, Regedit4 };

// Reads a Wine prefix's system.reg (keys relative to HKEY_LOCAL_MACHINE) or a `reg export` file
// (version 5.00 in UTF-16LE or UTF-8, or REGEDIT4 in windows-1252) into `tree`. Every line is checked,
// but only the keys the tree keeps are built, their values decoded when first read: `bytes` must live
// as long as `owner`, which the tree keeps. Subkeys enumerate in the order a program sees: Wine's for
// a system.reg, Windows' for an export; `#arch=win32` makes the tree a 32-bit system. A file that is
// not what it claims, or not the machine's registry (a user.reg, an export of HKEY_CURRENT_USER), fails
// with Error "PATH:LINE: what is wrong" (or "PATH: offset N: ...").
RegistryTextFormat load_registry_text(const std::string& path, std::string_view bytes, std::shared_ptr<const void> owner,
                                      RegistryTree& tree);

// What the format is, for people: "Wine system.reg", "reg export 5.00", "REGEDIT4".
const char* registry_text_format_name(RegistryTextFormat format);

}  // namespace quelvar
