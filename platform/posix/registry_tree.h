#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <quelvar/web_config.h>

#include "uninstall/registry.h"

namespace quelvar {

// Value data a loader has checked but not decoded: a source file holds far more values than the lookup
// reads, so each is decoded the first time it is read. `text` points into bytes the tree keeps alive.
struct EncodedData {
  using Decoder = std::string (*)(const EncodedData&);
  Decoder decode = nullptr;
  const char* text = nullptr;
  std::size_t size = 0;   // in the source's units
  std::uint32_t form = 0; // the decoder's own tag
};

struct RegistryValue {
  std::u16string name;
  std::uint32_t type = 0;
  std::string data;  // raw bytes as the registry stores them (UTF-16LE for the string types)
  EncodedData encoded{};  // while encoded.decode is set, `data` is still to be decoded from it
};

// Registry names compare upper-cased unit by unit, without building the upper-cased copies.
bool same_registry_name(std::u16string_view a, std::u16string_view b);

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

  // Values are decoded from their source text here, on first read.
  const std::vector<RegistryValue>& values() const;
  const RegistryValue* value(std::u16string_view name) const;
  void set_value(RegistryValue value);
  bool remove_value(std::u16string_view name);

 private:
  std::u16string name_;
  std::u16string folded_;
  std::vector<std::unique_ptr<RegistryNode>> children_;
  // Upper-cased name to subkey, for keys of kIndexedChildren subkeys or more; built by the first search
  // and kept in step with every change after it, so adding and searching in turn never rebuilds it. Like
  // the values decoded on first read, it makes a search a write: a tree is used by one thread at a time.
  static constexpr std::size_t kIndexedChildren = 32;
  mutable std::unordered_map<std::u16string_view, RegistryNode*> index_;
  mutable std::vector<RegistryValue> values_;
};

// The keys the loaders build: the uninstall subtrees of both views and the keys on the way to them.
// A source file holds much more (a whole SOFTWARE hive); the rest is checked but never built, since
// the lookup cannot open it.
inline constexpr std::u16string_view kKeptSubtrees[] = {
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};

// True when the key at `parts` (below HKLM) is one the loaders build.
bool is_kept_key(const std::vector<std::u16string_view>& parts);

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

  // The bytes that values still to be decoded point into.
  void keep_alive(std::shared_ptr<const void> bytes) { kept_.push_back(std::move(bytes)); }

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

  std::vector<std::shared_ptr<const void>> kept_;  // before root_: values may point into it
  RegistryNode root_;
  RegistryView view_;
  std::unordered_map<RegKey, OpenKey> open_;
  RegKey next_key_ = 0x100;
};

}  // namespace quelvar
