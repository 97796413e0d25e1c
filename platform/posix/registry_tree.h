#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "uninstall/registry.h"

namespace quelvar {

struct RegistryValue {
  std::u16string name;
  std::uint32_t type = 0;
  std::string data;  // raw bytes as the registry stores them (UTF-16LE for the string types)
};

// One key. Subkeys are kept the way a hive stores them, sorted by upper-cased name, so enumeration
// by index follows a real hive's order; names compare case-insensitively.
class RegistryNode {
 public:
  explicit RegistryNode(std::u16string name);
  ~RegistryNode();
  RegistryNode(const RegistryNode&) = delete;
  RegistryNode& operator=(const RegistryNode&) = delete;

  const std::u16string& name() const { return name_; }
  std::size_t child_count() const { return children_.size(); }
  const RegistryNode& child_at(std::size_t index) const { return *children_[index]; }
  RegistryNode* child(std::u16string_view name) const;
  RegistryNode& ensure_child(std::u16string_view name);
  bool remove_child(std::u16string_view name);

  const std::vector<RegistryValue>& values() const { return values_; }
  const RegistryValue* value(std::u16string_view name) const;
  void set_value(RegistryValue value);
  bool remove_value(std::u16string_view name);

 private:
  std::u16string name_;
  std::u16string folded_;
  std::vector<std::unique_ptr<RegistryNode>> children_;
  std::vector<RegistryValue> values_;
};

enum class RegistryView { Bits64, Bits32 };

// HKEY_LOCAL_MACHINE held in memory, with the five calls over it. The 32-bit view is what a 32-bit
// program sees: a path opened below HKLM\SOFTWARE is looked up below HKLM\SOFTWARE\WOW6432Node.
class RegistryTree : public Registry {
 public:
  // Deeper keys than Windows allows are refused by the loaders.
  static constexpr std::size_t kMaxDepth = 512;

  explicit RegistryTree(RegistryView view = RegistryView::Bits64);

  RegistryNode& local_machine() { return root_; }
  const RegistryNode& local_machine() const { return root_; }
  RegistryView view() const { return view_; }
  void set_view(RegistryView view) { view_ = view; }

  // Backslash-separated path below HKLM; empty parts are ignored. Throws Error past kMaxDepth.
  RegistryNode& ensure_path(std::u16string_view path);
  RegistryNode* find_path(std::u16string_view path) const;
  bool remove_path(std::u16string_view path);

  // Keys opened and not yet closed.
  std::size_t open_keys() const { return open_.size(); }

  long open_key(RegKey parent, const std::u16string& sub_key, std::uint32_t access, RegKey* result) override;
  long query_info_key(RegKey key, std::uint32_t* sub_keys, std::uint32_t* max_sub_key_len) override;
  long enum_key(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_len) override;
  long query_value(RegKey key, const std::u16string& value_name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* data_size) override;
  long close_key(RegKey key) override;

 private:
  struct OpenKey {
    const RegistryNode* node;
    bool redirects;  // HKLM\SOFTWARE opened in the 32-bit view: its subkeys come from WOW6432Node
  };
  const OpenKey* find_open(RegKey key) const;

  RegistryNode root_;
  RegistryView view_;
  std::unordered_map<RegKey, OpenKey> open_;
  RegKey next_key_ = 0x100;
};

}  // namespace quelvar
