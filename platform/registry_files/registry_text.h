#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/registry_files/registry_tree.h"

namespace quelvar {

enum class RegistryTextFormat { WineSystemReg, RegExport5, Regedit4 };

// Reads up to `size` bytes of a file into `data` and returns how many, 0 at its end; throws Error when
// the file cannot be read.
using ReadBytes = std::function<std::size_t(char* data, std::size_t size)>;

// What a loader reads at a time into the one buffer it reuses; a line longer than half of it grows it.
// Below the 128 KB from which malloc maps a block of its own, so the buffer comes from the heap (in the
// command, its huge pages) instead of a fresh mapping faulted in 4 KB at a time.
inline constexpr std::size_t kRegistryTextChunk = 120 << 10;

// Reads a Wine prefix's system.reg (keys relative to HKEY_LOCAL_MACHINE) or a `reg export` file
// (version 5.00 in UTF-16LE or UTF-8, or REGEDIT4 in windows-1252) into `tree`, `chunk` bytes at a time
// from `read`. Every line is checked, but only the keys the tree keeps are built, their values' text
// copied aside and decoded when first read. Subkeys enumerate in the order a program sees: Wine's for
// a system.reg, Windows' for an export; `#arch=win32` makes the tree a 32-bit system. A file that is
// not what it claims, or not the machine's registry (a user.reg, an export of HKEY_CURRENT_USER), fails
// with Error "PATH:LINE: what is wrong" (or "PATH: offset N: ...").
RegistryTextFormat load_registry_text(const std::string& path, const ReadBytes& read, RegistryTree& tree,
                                      std::size_t chunk = kRegistryTextChunk);
// The same from bytes in memory.
RegistryTextFormat load_registry_text(const std::string& path, std::string_view bytes, RegistryTree& tree,
                                      std::size_t chunk = kRegistryTextChunk);

// What the format is, for people: "Wine system.reg", "reg export 5.00", "REGEDIT4".
const char* registry_text_format_name(RegistryTextFormat format);

}  // namespace quelvar
