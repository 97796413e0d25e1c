#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/registry_files/registry_tree.h"

namespace quelvar {

// A registry read into memory: a file, or on Windows what the command copies of the system's.
struct LoadedRegistry {
  std::unique_ptr<RegistryTree> tree;
  // What the source turned out to be, for people: "Wine system.reg", ..., with " of a 32-bit system"
  // when it describes one.
  std::string format;

  // The key the lookup reads in the tree's view, from HKEY_LOCAL_MACHINE.
  std::string uninstall_key() const;
  // Empty on a 64-bit system; on a 32-bit one, what either view reads there.
  std::string view_note() const;
};

// Loads a registry file of any of the kinds this platform reads, recognised by its content: a Wine
// prefix's system.reg or a `reg export` file (5.00 or REGEDIT4) everywhere, and on Linux an offline
// SOFTWARE hive (through hivex; elsewhere a hive is refused, saying what to pass instead). Throws
// Error naming the path (and the line or offset) when the file cannot be read, is not valid, or is
// not the machine's registry (a user.reg, an export of another root, a user's hive), saying what to
// pass instead. Every value is checked; by default only those the lookup reads are kept (`values`).
// Defined by platform/<os>, which reads the file with its own calls.
LoadedRegistry load_registry_file(const std::string& path, RegistryView view,
                                  KeptValues values = KeptValues::Lookup);

// A registry read by `load` at the first call, so that a source that cannot be read fails the lookup
// that needs it (with its notice) rather than the making of the object.
class RegistryFileSource final : public Registry {
 public:
  explicit RegistryFileSource(std::function<LoadedRegistry()> load) : load_(std::move(load)) {}

  long open_key(RegKey parent, const std::u16string& sub_key, std::uint32_t access, RegKey* result) override;
  long query_info_key(RegKey key, std::uint32_t* sub_keys, std::uint32_t* max_sub_key_len) override;
  long enum_key(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_len) override;
  long query_value(RegKey key, const std::u16string& value_name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* data_size) override;
  long close_key(RegKey key) override;

 private:
  RegistryTree& tree();

  std::function<LoadedRegistry()> load_;
  std::unique_ptr<RegistryTree> tree_;
};

}  // namespace quelvar
