#pragma once

#include <string>
#include <string_view>

#include "platform/posix/registry_tree.h"

namespace quelvar {

enum class RegistryTextFormat { WineSystemReg, RegExport5, Regedit4 };

// True when `bytes` start the way one of the text formats does (after any byte-order mark).
bool looks_like_registry_text(std::string_view bytes);

// Reads a Wine prefix's system.reg (keys relative to HKEY_LOCAL_MACHINE) or a `reg export` file
// (version 5.00 in UTF-16LE or UTF-8, or REGEDIT4 in windows-1252; only its HKEY_LOCAL_MACHINE keys
// are kept) into `tree`. A file that is not what it claims fails with Error "PATH:LINE: what is wrong".
RegistryTextFormat load_registry_text(const std::string& path, std::string_view bytes, RegistryTree& tree);

}  // namespace quelvar
