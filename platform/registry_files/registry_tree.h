#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <quelvar/web_config.h>

#include "uninstall/registry.h"
#include "uninstall/registry_case.h"

namespace quelvar {

// Value data a loader has checked but not decoded: a source file holds far more values than the lookup
// reads, so each is decoded the first time it is read. `text` points into bytes the tree keeps alive.
struct EncodedData {
  using Decoder = std::string (*)(const EncodedData&);
  // Reads the data straight into `out` (when `out` is set and `room` bytes hold it) and returns its size
  // in bytes, or kIndirect when only `decode` can read it: the lookup's reads then build no copy.
  using Writer = std::size_t (*)(const EncodedData&, std::uint8_t* out, std::size_t room);
  static constexpr std::size_t kIndirect = static_cast<std::size_t>(-1);
  Decoder decode = nullptr;
  Writer write = nullptr;
  const char* text = nullptr;
  std::size_t size = 0;   // in the source's units
  std::uint32_t form = 0; // the decoder's own tag
};

struct RegistryValue {
  // Once set in a key, the name lies in its tree's storage, alive as long as the tree; a value built
  // to be set may name anything that outlives the call.
  std::u16string_view name;
  std::uint32_t type = 0;
  std::string data;  // raw bytes as the registry stores them (UTF-16LE for the string types)
  EncodedData encoded{};  // while encoded.decode is set, `data` is still to be decoded from it
};

// Registry names compare upper-cased unit by unit through the registry's table, without building
// the upper-cased copies. Names of other lengths are told apart here, without a call: most are.
bool same_registry_units(const char16_t* a, const char16_t* b, std::size_t n);
inline bool same_registry_name(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && same_registry_units(a.data(), b.data(), a.size());
}

// Splits a backslash-separated path, empty parts left out; the second form reuses `parts`.
std::vector<std::u16string_view> split_registry_path(std::u16string_view path);
void split_registry_path(std::u16string_view path, std::vector<std::u16string_view>& parts);

// Where a 32-bit program on a 64-bit system finds a path below HKLM: SOFTWARE\X is
// SOFTWARE\WOW6432Node\X; a path outside SOFTWARE, or already in WOW6432Node, is not moved.
std::u16string wow64_path(std::u16string_view path);

// Which values of the kept keys a loader builds: every one, or only those the uninstall lookup reads
// (DisplayName, DisplayVersion, UninstallString). The others are checked all the same, then dropped.
enum class KeptValues { Every, Lookup };

// The keys a loader builds: one subtree below HKLM (the one uninstall/ reads), its place in the
// 32-bit view, and the keys on the way to them. A source file holds much more (a whole SOFTWARE
// hive); the rest is checked but never built, since the lookup cannot open it.
class KeptSubtrees {
 public:
  explicit KeptSubtrees(std::u16string_view path, KeptValues values = KeptValues::Every);
  // True when the key at `parts` (below HKLM) is on the way to a kept subtree or inside one.
  bool keeps(const std::vector<std::u16string_view>& parts) const { return place(parts, parts.size()) != Place::Dropped; }
  // Where the key at the first `n` of `parts` stands: inside a kept subtree every subkey is kept too,
  // and below a dropped key none is.
  enum class Place { Dropped, OnTheWay, Inside };
  Place place(const std::vector<std::u16string_view>& parts, std::size_t n) const;
  // The same for a key of `n` parts that a loader compares where they lie: `same(k, part)` says whether
  // the key's part k is the registry name `part`.
  template <typename Same>
  Place place_by(std::size_t n, const Same& same) const {
    Place place = Place::Dropped;
    for (const auto& subtree : parts_) {
      // A prefix of the subtree's path (on the way to it), or the path with the subtree as its prefix.
      const std::size_t common = n < subtree.size() ? n : subtree.size();
      std::size_t k = 0;
      while (k < common && same(k, subtree[k])) ++k;
      if (k < common) continue;
      if (n >= subtree.size()) return Place::Inside;
      place = Place::OnTheWay;
    }
    return place;
  }
  const std::vector<std::u16string>& paths() const { return paths_; }
  // True when a value of that name is built in a kept key.
  bool keeps_value(std::u16string_view name) const;
  bool keeps_every_value() const { return value_names_.empty(); }
  const std::vector<std::u16string>& value_names() const { return value_names_; }
  // The shortest kept value name: a name shorter than that in the source text is dropped unread.
  std::size_t shortest_value_name() const { return shortest_; }
  // False when no kept name is `units` long (always true when every value is kept).
  bool may_keep_length(std::size_t units) const {
    return value_names_.empty() || units >= 64 || (lengths_ >> units & 1);
  }

 private:
  std::vector<std::u16string> paths_;
  std::vector<std::vector<std::u16string_view>> parts_;
  std::vector<std::u16string> value_names_;  // empty: every value
  std::size_t shortest_ = 0;
  std::uint64_t lengths_ = 0;  // bit n: a kept name n units long (below 64), which sets most names apart
};

// Where a tree's keys, their names and their lists of subkeys and values live: side by side in large
// blocks given back all at once with the tree, not a heap block each (5,000 products were 30,000
// blocks). Nothing is given back before: a removed key's room stays taken until the tree goes.
class TreeStorage final : public std::pmr::memory_resource {
 public:
  TreeStorage() = default;
  TreeStorage(const TreeStorage&) = delete;
  TreeStorage& operator=(const TreeStorage&) = delete;
  // A copy of `name` held here; a value name used before (a source repeats a few over and over) is
  // handed out again rather than copied.
  std::u16string_view keep_name(std::u16string_view name, bool value_name = false) {
    // The value name kept first of its length is tried here, without a call: the few names a source
    // repeats are mostly of lengths of their own.
    if (value_name)
      if (const unsigned k = by_length_[name.size() % kLengthSlots]; k != 0) {
        const std::u16string_view kept = recent_[k - 1];
        if (kept.size() == name.size() && std::memcmp(kept.data(), name.data(), name.size() * sizeof(char16_t)) == 0)
          return kept;
      }
    return keep_other_name(name, value_name);
  }
  // Room made for a key's values at its first: as many as a loader keeps of each.
  std::size_t first_values() const { return first_values_; }
  void set_first_values(std::size_t n) { first_values_ = n; }
  // Room for `bytes` at `alignment` (at most max_align_t's), without the call through the resource:
  // the keys and their names are taken here, nearly always from the current block's room.
  void* take(std::size_t bytes, std::size_t alignment) {
    const std::size_t pad = -reinterpret_cast<std::uintptr_t>(next_) & (alignment - 1);
    if (!next_ || bytes > kBlock / 4 || bytes + pad > room_) return take_elsewhere(bytes);
    char* const at = next_ + pad;
    next_ = at + bytes;
    room_ -= pad + bytes;
    return at;
  }

 private:
  static constexpr std::size_t kBlock = 64 << 10;
  std::u16string_view keep_other_name(std::u16string_view name, bool value_name);
  // A new block, or for a long list one of its own.
  void* take_elsewhere(std::size_t bytes);
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
  static constexpr std::size_t kRecentNames = 8;
  std::u16string_view recent_[kRecentNames];
  std::size_t recent_count_ = 0;
  static constexpr std::size_t kLengthSlots = 16;
  std::uint8_t by_length_[kLengthSlots] = {};  // 1 + where in recent_ the first name of that length (modulo) is
  std::size_t first_values_ = 4;
};

// One key. A text source's subkeys enumerate sorted by the source's registry order (names that are
// the same registry name are one key); a hive's as the hive stores them, none merged. Subkeys may be
// added and removed in any order: the sort happens once, at the first read by index after a change.
class RegistryNode {
 public:
  RegistryNode(const RegistryNode&) = delete;
  RegistryNode& operator=(const RegistryNode&) = delete;

  std::u16string_view name() const { return name_; }
  std::size_t child_count() const;
  // The length of the longest subkey's name, in units.
  std::size_t longest_child_name() const;
  const RegistryNode& child_at(std::size_t index) const;
  // The subkey of that registry name; of stored twins, the first stored.
  RegistryNode* child(std::u16string_view name) const;
  RegistryNode& ensure_child(std::u16string_view name);
  // A hive's subkey, taken as stored: appended, never merged with one of the same name.
  RegistryNode& add_stored_child(std::u16string_view name);
  bool remove_child(std::u16string_view name);

  // Values are decoded from their source text here, on first read.
  const std::pmr::vector<RegistryValue>& values() const;
  const RegistryValue* value(std::u16string_view name) const;
  // The value as stored, perhaps still encoded.
  const RegistryValue* stored_value(std::u16string_view name) const;
  // The name is copied into the tree's storage (or one copy of it is shared there).
  void set_value(RegistryValue value);
  // The same value made in place, as the loaders set each one they keep.
  void set_value(std::u16string_view name, std::uint32_t type, const EncodedData& encoded, std::string&& data = {});
  bool remove_value(std::u16string_view name);

 private:
  friend class RegistryTree;  // makes the root, sets its order, ends the keys
  // Keys are made by the tree (its root) and by their parent, in the tree's storage.
  RegistryNode(std::u16string_view name, NameOrder order, TreeStorage& storage);
  ~RegistryNode() = default;
  TreeStorage& storage() const { return *static_cast<TreeStorage*>(children_.get_allocator().resource()); }
  RegistryNode& make_child(std::u16string_view name);
  // Ends the keys below `node` (not `node` itself), level by level so a deep tree cannot exhaust the stack.
  static void end_below(RegistryNode& node);
  // `after_last`: the caller knows the node orders after the last subkey, so nothing is compared again.
  RegistryNode& append(RegistryNode& node, bool after_last = false);
  RegistryNode* find(std::u16string_view name) const;
  // Closes the slots and sorts, when a change left any to do.
  void settle() const {
    if (empty_slots_ != 0 || unsorted_) settle_changed();
  }
  void settle_changed() const;
  // True when no two subkeys are the same registry name, as always in a text source and nearly always
  // in a hive. Decided once after a change, from hashes of the upper-cased names: two names of one hash
  // count as twins.
  bool without_twins() const;

  // No upper-cased copy of the name is kept: names are upper-cased unit by unit as they are compared,
  // ordered and hashed, which costs less than a second string for every key.
  std::u16string_view name_;
  // Removed subkeys leave an empty slot and a new one is appended, so loading N subkeys and
  // deleting N is linear; settle() closes the slots and sorts, O(N log N), before a read by index.
  // Like the values decoded on first read, it makes a read a write: a tree is used by one thread at a time.
  mutable std::pmr::vector<RegistryNode*> children_;
  mutable std::pmr::vector<RegistryValue> values_;
  // Registry name to subkey, for keys of kIndexedChildren subkeys or more, kept in step with every
  // change once built; a stored twin is never in it.
  static constexpr std::size_t kIndexedChildren = 32;
  struct NameHash {
    std::size_t operator()(std::u16string_view name) const;
  };
  struct SameName {
    bool operator()(std::u16string_view a, std::u16string_view b) const { return same_registry_name(a, b); }
  };
  using Index = std::unordered_map<std::u16string_view, RegistryNode*, NameHash, SameName>;
  mutable std::unique_ptr<Index> index_;  // built for the few keys of many subkeys only
  mutable std::size_t slot_ = 0;  // where the parent holds this node in its children_
  mutable std::uint32_t empty_slots_ = 0;
  // Kept as subkeys are added; after the removal of one as long, found again when asked.
  mutable std::uint32_t longest_ = 0;
  mutable bool longest_known_ = true;
  NameOrder order_;
  mutable bool unsorted_ = false;
  enum class Twins : unsigned char { Unknown, None, Maybe };
  mutable Twins twins_ = Twins::Unknown;
};

// HKEY_LOCAL_MACHINE held in memory, with the five calls over it. The 32-bit view is what a 32-bit
// program sees: on a 64-bit system a path opened below HKLM\SOFTWARE is looked up below
// HKLM\SOFTWARE\WOW6432Node; a 32-bit system has one view, which both views read, as the registry
// ignores a program's choice of view there.
class RegistryTree final : public Registry {
 public:
  // Deeper keys than Windows allows are refused by the loaders.
  static constexpr std::size_t kMaxDepth = 512;

  // `kept` is what loaders build; by default the uninstall key of uninstall/, every value of it.
  explicit RegistryTree(RegistryView view = RegistryView::Bits64, NameOrder order = NameOrder::Upcased,
                        KeptValues values = KeptValues::Every);
  RegistryTree(RegistryView view, NameOrder order, KeptSubtrees kept);
  ~RegistryTree();
  RegistryTree(const RegistryTree&) = delete;
  RegistryTree& operator=(const RegistryTree&) = delete;

  RegistryNode& local_machine() { return root_; }
  const RegistryNode& local_machine() const { return root_; }
  RegistryView view() const { return view_; }
  void set_view(RegistryView view) { view_ = view; }
  // How keys built from now on order their subkeys; a loader sets it before it builds any.
  void set_order(NameOrder order);
  NameOrder order() const { return order_; }
  const KeptSubtrees& kept() const { return kept_; }
  // A 32-bit system: no WOW6432Node, nothing redirected in either view.
  void set_32_bit_system(bool yes) { bits32_system_ = yes; }
  bool is_32_bit_system() const { return bits32_system_; }
  // The path a lookup of `path` (below HKLM) reads in this tree's view.
  std::u16string path_in_view(std::u16string_view path) const;

  // Backslash-separated path below HKLM; empty parts are ignored. Throws Error past kMaxDepth.
  RegistryNode& ensure_path(std::u16string_view path);
  RegistryNode* find_path(std::u16string_view path) const;
  bool remove_path(std::u16string_view path);

  // The bytes that values still to be decoded point into.
  void keep_alive(std::shared_ptr<const void> bytes) { kept_bytes_.push_back(std::move(bytes)); }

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
    RegKey key;
    const RegistryNode* node;
    bool redirects;  // HKLM\SOFTWARE opened in the 32-bit view: its subkeys come from WOW6432Node
    // The subkey the last enumeration below this key named: the open that follows it is found at
    // once, without the name's index (a walk enumerates a subkey, then opens it).
    std::size_t enumerated;
  };
  static constexpr std::size_t kNoneEnumerated = static_cast<std::size_t>(-1);
  const OpenKey* find_open(RegKey key) const;
  bool redirected() const { return view_ == RegistryView::Bits32 && !bits32_system_; }

  std::vector<std::shared_ptr<const void>> kept_bytes_;  // before root_: values may point into it
  TreeStorage storage_;  // before root_: every key lives in it
  RegistryNode root_;
  RegistryView view_;
  NameOrder order_;
  KeptSubtrees kept_;
  bool bits32_system_ = false;
  // Sorted by key, as keys are handed out in increasing order: an open appends, a close of the last
  // opened (as nearly every close is) pops, and neither allocates once the vector has its room.
  std::vector<OpenKey> open_;
  RegKey next_key_ = 0x100;
};

}  // namespace quelvar
