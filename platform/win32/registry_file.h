#pragma once

#include <memory>
#include <string>

#include "platform/registry_files/registry_tree.h"

namespace quelvar {

// The same loading of a registry file as on Linux, with the file read through the Win32 calls (so a
// path in any script works) and the portable text readers. Only Linux reads an offline hive (through
// hivex); here a hive is refused with a message that says what to pass instead.
struct LoadedRegistry {
  std::unique_ptr<RegistryTree> tree;
  // What the file turned out to be, for people: "Wine system.reg", ..., with " of a 32-bit system"
  // when it describes one.
  std::string format;

  // The key the lookup reads in the tree's view, from HKEY_LOCAL_MACHINE.
  std::string uninstall_key() const;
  // Empty on a 64-bit system; on a 32-bit one, what either view reads there.
  std::string view_note() const;
};

// A Wine prefix's system.reg or a `reg export` file (5.00 or REGEDIT4), recognised by its content.
// Throws Error naming the path (and the line) when the file cannot be read or is not one of these.
LoadedRegistry load_registry_file(const std::string& path, RegistryView view);

// The registry of a file, read at the first call, so that a file that cannot be read fails the
// lookup that needs it (with its notice) rather than the making of the object.
class RegistryFileSource final : public Registry {
 public:
  RegistryFileSource(std::string path, RegistryView view);

  long open_key(RegKey parent, const std::u16string& sub_key, std::uint32_t access, RegKey* result) override;
  long query_info_key(RegKey key, std::uint32_t* sub_keys, std::uint32_t* max_sub_key_len) override;
  long enum_key(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_len) override;
  long query_value(RegKey key, const std::u16string& value_name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* data_size) override;
  long close_key(RegKey key) override;

 private:
  RegistryTree& tree();

  std::string path_;
  RegistryView view_;
  std::unique_ptr<RegistryTree> tree_;
};

}  // namespace quelvar
