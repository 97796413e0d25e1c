#include "platform/registry_files/registry_tree.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>

#include "base/error.h"
#include "base/utf.h"
#include "uninstall/registry_reading.h"

namespace quelvar {

namespace {

constexpr long kInvalidHandle = 6;
constexpr long kInvalidParameter = 87;

// Where the first `n` units of `a` and `b` first differ (n when nowhere), four units at a time: sibling
// keys share long prefixes ("{8D495B68-7B3D-...") and a value's name is mostly the one looked for.
std::size_t first_difference(const char16_t* a, const char16_t* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    if (x != y) break;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// How a key's name stands to another's in its parent: the same registry name, before it in the
// registry's order, or neither. The order compares the upper-cased forms (or, downcased, the lower case
// of those: the pairs make lower(upper(c)) the lower case of c), upper-cased unit by unit.
enum class Stand { Same, Before, After };
Stand stand(std::u16string_view a, std::u16string_view b, NameOrder order) {
  const std::size_t n = std::min(a.size(), b.size());
  bool same = a.size() == b.size();
  for (std::size_t i = first_difference(a.data(), b.data(), n); i < n; ++i) {
    if (a[i] == b[i]) continue;
    char16_t x = registry_upcase(a[i]), y = registry_upcase(b[i]);
    if (x == y) continue;
    same = false;
    if (order == NameOrder::Downcased) {
      x = registry_downcase(x);
      y = registry_downcase(y);
      if (x == y) continue;
    }
    return x < y ? Stand::Before : Stand::After;
  }
  if (same) return Stand::Same;
  return a.size() < b.size() ? Stand::Before : Stand::After;
}

bool name_before(std::u16string_view a, std::u16string_view b, NameOrder order) {
  return stand(a, b, order) == Stand::Before;
}

void decode(RegistryValue& v) {
  if (!v.encoded.decode) return;
  v.data = v.encoded.decode(v.encoded);
  v.encoded = {};
}

// An uninstall entry holds about ten values, of which the lookup keeps three: room for as many as a
// loader keeps (a few when it keeps every one) spares the regrowings without room for ten in every key.
constexpr std::size_t kTypicalValues = 4;

constexpr std::u16string_view kSoftware = u"SOFTWARE";
constexpr std::u16string_view kWow64Node = u"WOW6432Node";

// The values ReadUninstallEntry reads of each entry.
constexpr const char* kLookupValues[] = {"DisplayName", "DisplayVersion", "UninstallString"};

std::u16string uninstall_root() { return *utf8_to_utf16_keeping_lone_surrogates(kUninstallRoot); }

}  // namespace

bool same_registry_units(const char16_t* a, const char16_t* b, std::size_t n) {
  for (std::size_t i = first_difference(a, b, n); i < n; ++i)
    if (a[i] != b[i] && registry_upcase(a[i]) != registry_upcase(b[i])) return false;
  return true;
}

void split_registry_path(std::u16string_view path, std::vector<std::u16string_view>& parts) {
  parts.clear();
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find(u'\\', pos);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > pos) parts.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
}

std::vector<std::u16string_view> split_registry_path(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  split_registry_path(path, parts);
  return parts;
}

std::u16string wow64_path(std::u16string_view path) {
  const auto parts = split_registry_path(path);
  std::u16string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += u'\\';
    out += parts[i];
    if (i == 0 && same_registry_name(parts[0], kSoftware) &&
        !(parts.size() > 1 && same_registry_name(parts[1], kWow64Node)))
      (out += u'\\') += kWow64Node;
  }
  return out;
}

KeptSubtrees::KeptSubtrees(std::u16string_view path, KeptValues values) {
  if (values == KeptValues::Lookup)
    for (const char* name : kLookupValues) {
      value_names_.push_back(*utf8_to_utf16_keeping_lone_surrogates(name));
      shortest_ = shortest_ == 0 ? value_names_.back().size() : std::min(shortest_, value_names_.back().size());
      if (value_names_.back().size() < 64) lengths_ |= std::uint64_t{1} << value_names_.back().size();
    }
  paths_.emplace_back(path);
  std::u16string moved = wow64_path(path);
  if (!same_registry_name(moved, paths_[0])) paths_.push_back(std::move(moved));
  for (const auto& p : paths_) parts_.push_back(split_registry_path(p));
}

KeptSubtrees::Place KeptSubtrees::place(const std::vector<std::u16string_view>& parts, std::size_t n) const {
  return place_by(n, [&](std::size_t k, std::u16string_view part) { return same_registry_name(parts[k], part); });
}

bool KeptSubtrees::keeps_value(std::u16string_view name) const {
  if (value_names_.empty()) return true;
  if (name.size() < 64 && !(lengths_ >> name.size() & 1)) return false;
  for (const auto& kept : value_names_)
    if (same_registry_name(kept, name)) return true;
  return false;
}

void* TreeStorage::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (alignment > alignof(std::max_align_t)) throw std::bad_alloc();
  return take(bytes, alignment);
}

void* TreeStorage::take_elsewhere(std::size_t bytes) {
  // Below the size malloc maps on its own, so the blocks come from the heap's huge pages.
  constexpr std::size_t kUnit = sizeof(std::max_align_t);
  // A long list (the thousands of subkeys of Uninstall) takes a block of its own, leaving the current
  // block's room to the small ones.
  if (bytes > kBlock / 4) {
    auto own = std::make_unique_for_overwrite<std::max_align_t[]>((bytes + kUnit - 1) / kUnit);
    void* at = own.get();
    blocks_.insert(blocks_.end() - (blocks_.empty() ? 0 : 1), std::move(own));
    return at;
  }
  blocks_.push_back(std::make_unique_for_overwrite<std::max_align_t[]>(kBlock / kUnit));
  char* const at = reinterpret_cast<char*>(blocks_.back().get());
  next_ = at + bytes;
  room_ = kBlock - bytes;
  return at;
}

std::u16string_view TreeStorage::keep_other_name(std::u16string_view name, bool value_name) {
  const std::size_t bytes = name.size() * sizeof(char16_t);
  if (value_name)
    for (std::size_t i = 0; i < recent_count_; ++i)
      if (recent_[i].size() == name.size() && std::memcmp(recent_[i].data(), name.data(), bytes) == 0) return recent_[i];
  if (name.empty()) return {};
  auto* const at = static_cast<char16_t*>(take(bytes, alignof(char16_t)));
  std::memcpy(at, name.data(), bytes);
  const std::u16string_view kept(at, name.size());
  if (value_name && recent_count_ < kRecentNames) {
    recent_[recent_count_++] = kept;
    if (by_length_[name.size() % kLengthSlots] == 0) by_length_[name.size() % kLengthSlots] = static_cast<std::uint8_t>(recent_count_);
  }
  return kept;
}

RegistryNode::RegistryNode(std::u16string_view name, NameOrder order, TreeStorage& storage)
    : name_(name), children_(&storage), values_(&storage), order_(order) {}

// Over the upper-cased units four at a time, as they lie in memory: the same registry name, the same
// hash. Four ASCII units (nearly every name is ASCII) are upper-cased at once, each 16-bit lane of
// 'a' to 'z' less 0x20; any other four unit by unit through the table.
std::size_t RegistryNode::NameHash::operator()(std::u16string_view name) const {
  constexpr std::uint64_t kLanes = 0x0001000100010001u;
  std::uint64_t h = 0xcbf29ce484222325u ^ name.size();
  const auto mix = [&h](std::uint64_t w) {
    h = (h ^ w) * 0x9e3779b97f4a7c15u;
    h ^= h >> 32;
  };
  std::size_t i = 0;
  for (; i + 4 <= name.size(); i += 4) {
    std::uint64_t w;
    std::memcpy(&w, name.data() + i, sizeof w);
    if ((w & 0xff80 * kLanes) == 0) {
      const std::uint64_t lower = (w + (0x80 - u'a') * kLanes) & ~(w + (0x80 - u'z' - 1) * kLanes) & 0x80 * kLanes;
      w -= lower >> 2;
    } else {
      const char16_t up[4] = {registry_upcase(name[i]), registry_upcase(name[i + 1]), registry_upcase(name[i + 2]),
                              registry_upcase(name[i + 3])};
      std::memcpy(&w, up, sizeof w);
    }
    mix(w);
  }
  if (i < name.size()) {
    char16_t up[4] = {};
    for (std::size_t k = 0; i + k < name.size(); ++k) up[k] = registry_upcase(name[i + k]);
    std::uint64_t w;
    std::memcpy(&w, up, sizeof w);
    mix(w);
  }
  return static_cast<std::size_t>(h);
}

void RegistryNode::end_below(RegistryNode& top) {
  std::vector<RegistryNode*> pending;
  for (RegistryNode* c : top.children_)
    if (c) pending.push_back(c);
  top.children_.clear();
  while (!pending.empty()) {
    RegistryNode* const node = pending.back();
    pending.pop_back();
    for (RegistryNode* c : node->children_)
      if (c) pending.push_back(c);
    node->~RegistryNode();  // its room stays in the storage, given back with the tree
  }
}

RegistryNode& RegistryNode::make_child(std::u16string_view name) {
  TreeStorage& storage = this->storage();
  auto* const at = static_cast<RegistryNode*>(storage.take(sizeof(RegistryNode), alignof(RegistryNode)));
  return *new (at) RegistryNode(storage.keep_name(name), order_, storage);
}

void RegistryNode::settle_changed() const {
  if (empty_slots_ > 0) {
    std::erase(children_, static_cast<RegistryNode*>(nullptr));
    empty_slots_ = 0;
  }
  if (unsorted_) {
    if (order_ != NameOrder::Stored)
      std::sort(children_.begin(), children_.end(),
                [order = order_](const auto& a, const auto& b) { return name_before(a->name_, b->name_, order); });
    unsorted_ = false;
  }
  for (std::size_t i = 0; i < children_.size(); ++i) children_[i]->slot_ = i;
}

std::size_t RegistryNode::child_count() const {
  settle();
  return children_.size();
}

std::size_t RegistryNode::longest_child_name() const {
  if (!longest_known_) {
    longest_ = 0;
    for (const RegistryNode* c : children_)
      if (c) longest_ = std::max(longest_, static_cast<std::uint32_t>(c->name_.size()));
    longest_known_ = true;
  }
  return longest_;
}

const RegistryNode& RegistryNode::child_at(std::size_t index) const {
  settle();
  return *children_[index];
}

RegistryNode* RegistryNode::find(std::u16string_view name) const {
  // A key with many subkeys (Uninstall holds thousands, often with long common prefixes) is searched
  // through an index built on first use; keys with few are searched in place.
  if (index_ || children_.size() >= kIndexedChildren) {
    if (!index_) {
      index_ = std::make_unique<Index>();
      index_->reserve(children_.size());
      for (RegistryNode* c : children_)
        if (c) index_->emplace(c->name_, c);  // the first of stored twins stays
    }
    const auto hit = index_->find(name);
    return hit == index_->end() ? nullptr : hit->second;
  }
  for (RegistryNode* c : children_)
    if (c && same_registry_name(c->name_, name)) return c;
  return nullptr;
}

RegistryNode* RegistryNode::child(std::u16string_view name) const { return find(name); }

bool RegistryNode::without_twins() const {
  if (order_ != NameOrder::Stored) return true;
  if (twins_ == Twins::Unknown) {
    std::vector<std::size_t> hashes;
    hashes.reserve(children_.size());
    for (RegistryNode* c : children_)
      if (c) hashes.push_back(NameHash{}(c->name_));
    std::sort(hashes.begin(), hashes.end());
    twins_ = std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end() ? Twins::None : Twins::Maybe;
  }
  return twins_ == Twins::None;
}

RegistryNode& RegistryNode::append(RegistryNode& added, bool after_last) {
  twins_ = Twins::Unknown;
  // Files mostly list keys in order: then nothing is left to sort.
  if (!after_last && !unsorted_ && !children_.empty() &&
      (!children_.back() || !name_before(children_.back()->name_, added.name_, order_)))
    unsorted_ = true;
  added.slot_ = children_.size();
  children_.push_back(&added);
  longest_ = std::max(longest_, static_cast<std::uint32_t>(added.name_.size()));
  if (index_) index_->emplace(added.name_, &added);
  return added;
}

RegistryNode& RegistryNode::ensure_child(std::u16string_view name) {
  RegistryNode* last = children_.empty() ? nullptr : children_.back();
  const Stand to_last = last ? stand(last->name_, name, order_) : Stand::After;
  if (to_last == Stand::Same) return *last;
  // Past the last of sorted subkeys it cannot be one of them: no search.
  const bool past_the_end = !unsorted_ && to_last == Stand::Before;
  if (!past_the_end)
    if (RegistryNode* existing = find(name)) return *existing;
  return append(make_child(name), past_the_end);
}

RegistryNode& RegistryNode::add_stored_child(std::u16string_view name) { return append(make_child(name)); }

bool RegistryNode::remove_child(std::u16string_view name) {
  RegistryNode* found = child(name);
  if (!found) return false;
  const std::u16string_view removed = found->name_;  // in the storage, which keeps it
  if (index_) index_->erase(removed);
  twins_ = Twins::Unknown;
  if (found->slot_ + 1 == children_.size()) {
    children_.pop_back();
  } else {
    children_[found->slot_] = nullptr;
    ++empty_slots_;
  }
  if (found->name_.size() == longest_) longest_known_ = false;
  end_below(*found);
  found->~RegistryNode();
  if (index_ && order_ == NameOrder::Stored)  // a stored twin takes the name over
    for (RegistryNode* c : children_)
      if (c && same_registry_name(c->name_, removed)) {
        index_->emplace(c->name_, c);
        break;
      }
  return true;
}

const std::pmr::vector<RegistryValue>& RegistryNode::values() const {
  for (auto& v : values_) decode(v);
  return values_;
}

const RegistryValue* RegistryNode::stored_value(std::u16string_view name) const {
  for (auto& v : values_)
    if (same_registry_name(v.name, name)) return &v;
  return nullptr;
}

const RegistryValue* RegistryNode::value(std::u16string_view name) const {
  const RegistryValue* v = stored_value(name);
  if (v) decode(const_cast<RegistryValue&>(*v));  // values_ is the node's own, mutable for this
  return v;
}

void RegistryNode::set_value(RegistryValue value) {
  set_value(value.name, value.type, value.encoded, std::move(value.data));
}

void RegistryNode::set_value(std::u16string_view given, std::uint32_t type, const EncodedData& encoded, std::string&& data) {
  const std::u16string_view name = storage().keep_name(given, true);
  RegistryValue* set = nullptr;
  for (auto& v : values_)
    if (same_registry_name(v.name, given)) {
      set = &v;
      break;
    }
  if (!set) {
    if (values_.empty()) values_.reserve(storage().first_values());
    set = &values_.emplace_back();
  }
  set->name = name;
  set->type = type;
  // Nearly every value's data is still encoded and its string empty: moving one would copy its
  // inner buffer all the same.
  if (!data.empty() || !set->data.empty()) set->data = std::move(data);
  set->encoded = encoded;
}

bool RegistryNode::remove_value(std::u16string_view name) {
  auto it = std::find_if(values_.begin(), values_.end(), [&](const auto& v) { return same_registry_name(v.name, name); });
  if (it == values_.end()) return false;
  values_.erase(it);
  return true;
}

RegistryTree::RegistryTree(RegistryView view, NameOrder order, KeptValues values)
    : RegistryTree(view, order, KeptSubtrees(uninstall_root(), values)) {}

RegistryTree::RegistryTree(RegistryView view, NameOrder order, KeptSubtrees kept)
    : root_(u"HKEY_LOCAL_MACHINE", order, storage_), view_(view), order_(order), kept_(std::move(kept)) {
  storage_.set_first_values(kept_.keeps_every_value() ? kTypicalValues : kept_.value_names().size());
}

RegistryTree::~RegistryTree() { RegistryNode::end_below(root_); }

void RegistryTree::set_order(NameOrder order) {
  order_ = order;
  root_.order_ = order;
  root_.unsorted_ = root_.unsorted_ || !root_.children_.empty();
}

std::u16string RegistryTree::path_in_view(std::u16string_view path) const {
  return redirected() ? wow64_path(path) : std::u16string(path);
}

RegistryNode& RegistryTree::ensure_path(std::u16string_view path) {
  const auto parts = split_registry_path(path);
  if (parts.size() > kMaxDepth)
    fail("key nested deeper than " + std::to_string(kMaxDepth) + " levels");
  RegistryNode* node = &root_;
  for (auto part : parts) node = &node->ensure_child(part);
  return *node;
}

RegistryNode* RegistryTree::find_path(std::u16string_view path) const {
  const RegistryNode* node = &root_;
  for (auto part : split_registry_path(path)) {
    node = node->child(part);
    if (!node) return nullptr;
  }
  return const_cast<RegistryNode*>(node);
}

bool RegistryTree::remove_path(std::u16string_view path) {
  const auto parts = split_registry_path(path);
  if (parts.empty()) return false;
  RegistryNode* node = &root_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    node = node->child(parts[i]);
    if (!node) return false;
  }
  return node->remove_child(parts.back());
}

const RegistryTree::OpenKey* RegistryTree::find_open(RegKey key) const {
  static const OpenKey kRoot{kHkeyLocalMachine, nullptr, false, kNoneEnumerated};
  if (key == kHkeyLocalMachine) return &kRoot;
  if (!open_.empty() && open_.back().key == key) return &open_.back();
  const auto it = std::lower_bound(open_.begin(), open_.end(), key, [](const OpenKey& o, RegKey k) { return o.key < k; });
  return it == open_.end() || it->key != key ? nullptr : &*it;
}

long RegistryTree::open_key(RegKey parent, const std::u16string& sub_key, std::uint32_t, RegKey* result) {
  if (!result) return kInvalidParameter;
  const OpenKey* from = find_open(parent);
  if (!from) return kInvalidHandle;
  // The parts of the path, empty ones skipped, without building a list of them.
  std::u16string_view rest = sub_key;
  std::u16string_view part;
  auto next = [&] {
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find(u'\\'), rest.size());
      part = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (!part.empty()) return true;
    }
    return false;
  };
  const RegistryNode* node = from->node ? from->node : &root_;
  // The subkey just enumerated, named as enumerated: where names are unique below a key (a text
  // source's always), it is the one the name finds. Of a hive's twins the name finds the first.
  if (from->node && !from->redirects && from->enumerated < node->child_count() && node->without_twins()) {
    const RegistryNode& named = node->child_at(from->enumerated);
    const std::u16string_view name = named.name();
    if (name.size() == sub_key.size() &&
        (name.empty() || std::memcmp(name.data(), sub_key.data(), name.size() * sizeof(char16_t)) == 0) &&
        std::find(sub_key.begin(), sub_key.end(), u'\\') == sub_key.end()) {
      open_.push_back(OpenKey{next_key_, &named, false, kNoneEnumerated});
      *result = next_key_++;
      return kRegSuccess;
    }
  }
  bool have = next();
  std::size_t parts = 0;
  // Where the next part is looked up below WOW6432Node instead (32-bit view, just below SOFTWARE).
  bool below_software = from->redirects;
  if (!from->node && redirected() && have && same_registry_name(part, kSoftware)) {
    node = root_.child(part);
    if (!node) return kRegFileNotFound;
    have = next();
    ++parts;
    below_software = true;
  }
  if (below_software && have && !same_registry_name(part, kWow64Node)) {
    node = node->child(kWow64Node);
    if (!node) return kRegFileNotFound;
  }
  for (; have; have = next(), ++parts) {
    node = node->child(part);
    if (!node) return kRegFileNotFound;
  }
  const bool redirects = below_software && (parts == 0 || (parts == 1 && !from->redirects));
  const RegKey key = next_key_++;
  open_.push_back(OpenKey{key, node, redirects, kNoneEnumerated});
  *result = key;
  return kRegSuccess;
}

long RegistryTree::query_info_key(RegKey key, std::uint32_t* sub_keys, std::uint32_t* max_sub_key_len) {
  const OpenKey* open = find_open(key);
  if (!open) return kInvalidHandle;
  const RegistryNode& node = open->node ? *open->node : root_;
  if (sub_keys) *sub_keys = static_cast<std::uint32_t>(node.child_count());
  if (max_sub_key_len) *max_sub_key_len = static_cast<std::uint32_t>(node.longest_child_name());
  return kRegSuccess;
}

long RegistryTree::enum_key(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_len) {
  const OpenKey* open = find_open(key);
  if (!open) return kInvalidHandle;
  if (!name || !name_len) return kInvalidParameter;
  const RegistryNode& node = open->node ? *open->node : root_;
  if (index >= node.child_count()) return kRegNoMoreItems;
  const std::u16string_view child = node.child_at(index).name();
  // As Wine does: a name that does not fit leaves buffer and length as they were.
  if (child.size() + 1 > *name_len) return kRegMoreData;
  std::copy(child.begin(), child.end(), name);
  name[child.size()] = u'\0';
  *name_len = static_cast<std::uint32_t>(child.size());
  if (open->node) const_cast<OpenKey*>(open)->enumerated = index;
  return kRegSuccess;
}

long RegistryTree::query_value(RegKey key, const std::u16string& value_name, std::uint32_t* type, std::uint8_t* data,
                               std::uint32_t* data_size) {
  const OpenKey* open = find_open(key);
  if (!open) return kInvalidHandle;
  if (data && !data_size) return kInvalidParameter;
  const RegistryNode& node = open->node ? *open->node : root_;
  const RegistryValue* value = node.stored_value(value_name);
  if (!value) return kRegFileNotFound;
  if (type) *type = value->type;
  if (!data_size) return kRegSuccess;
  // Data still encoded is written straight into the caller's buffer where its form allows.
  std::size_t direct = EncodedData::kIndirect;
  if (value->encoded.decode && value->encoded.write) direct = value->encoded.write(value->encoded, data, data ? *data_size : 0);
  if (direct == EncodedData::kIndirect) value = node.value(value_name);
  const auto need = static_cast<std::uint32_t>(direct == EncodedData::kIndirect ? value->data.size() : direct);
  if (data && *data_size < need) {
    *data_size = need;
    return kRegMoreData;
  }
  if (data && need > 0 && direct == EncodedData::kIndirect) std::memcpy(data, value->data.data(), need);
  *data_size = need;
  return kRegSuccess;
}

long RegistryTree::close_key(RegKey key) {
  if (key == kHkeyLocalMachine) return kRegSuccess;
  const OpenKey* open = find_open(key);
  if (!open) return kInvalidHandle;
  open_.erase(open_.begin() + (open - open_.data()));
  return kRegSuccess;
}

}  // namespace quelvar
