/*
 * Keeps a tree of registry keys in memory and answers handle-based registry calls over it with
 * status codes. Building and removing go by path: split_path cuts it at backslashes and the walk
 * takes one child per part from root_. Reading starts at open_key, which resolves a path, with the
 * 32-bit redirection, and files the node in open_ under a new handle; the later calls get the node
 * back through find_open until close_key drops the entry. Parents own their child nodes, while
 * open_ holds plain pointers.
 */
#include "platform/posix/registry_tree.h"

#include <algorithm>
#include <cstring>

#include "component/error.h"
#include "uninstall/utf16.h"

namespace quelvar {

namespace {

constexpr long kInvalidHandle = 6;
constexpr long kInvalidParameter = 87;

std::vector<std::u16string_view> split_path(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find(u'\\', pos);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > pos) parts.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

bool same_name(std::u16string_view a, std::u16string_view b) {
  // Comparing lengths first rejects most mismatches before two upper-cased copies are built.
  return a.size() == b.size() && registry_upcased(a) == registry_upcased(b);
}

const std::u16string kSoftware = u"SOFTWARE";
const std::u16string kWow64Node = u"WOW6432Node";

}  // namespace

// folded_ is computed from name_, not from the moved-from argument; this relies on name_ being
// declared first.
RegistryNode::RegistryNode(std::u16string name) : name_(std::move(name)), folded_(registry_upcased(name_)) {}

// Children are released level by level so a deep tree cannot exhaust the stack.
RegistryNode::~RegistryNode() {
  std::vector<std::unique_ptr<RegistryNode>> pending = std::move(children_);
  while (!pending.empty()) {
    std::unique_ptr<RegistryNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& c : node->children_) pending.push_back(std::move(c));
    // With its children moved out, the node's own destructor finds nothing to release and does not
    // recurse.
    node->children_.clear();
  }
}

// The binary search needs children_ sorted by folded_, the order ensure_child keeps.
RegistryNode* RegistryNode::child(std::u16string_view name) const {
  const std::u16string folded = registry_upcased(name);
  auto it = std::lower_bound(children_.begin(), children_.end(), folded,
                             [](const auto& c, const std::u16string& f) { return c->folded_ < f; });
  return (it != children_.end() && (*it)->folded_ == folded) ? it->get() : nullptr;
}

RegistryNode& RegistryNode::ensure_child(std::u16string_view name) {
  const std::u16string folded = registry_upcased(name);
  auto it = std::lower_bound(children_.begin(), children_.end(), folded,
                             [](const auto& c, const std::u16string& f) { return c->folded_ < f; });
  if (it != children_.end() && (*it)->folded_ == folded) return **it;
  // Inserting at the lower bound keeps the sort order. Nodes sit on the heap, so references to
  // siblings survive the vector's shifting.
  return **children_.insert(it, std::make_unique<RegistryNode>(std::u16string(name)));
}

bool RegistryNode::remove_child(std::u16string_view name) {
  const std::u16string folded = registry_upcased(name);
  auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c->folded_ == folded; });
  if (it == children_.end()) return false;
  children_.erase(it);
  return true;
}

const RegistryValue* RegistryNode::value(std::u16string_view name) const {
  for (const auto& v : values_)
    if (same_name(v.name, name)) return &v;
  return nullptr;
}

void RegistryNode::set_value(RegistryValue value) {
  for (auto& v : values_) {
    if (same_name(v.name, value.name)) {
      // A duplicate name, in whatever case, overwrites in place: the value keeps its position but
      // takes the new spelling.
      v = std::move(value);
      return;
    }
  }
  values_.push_back(std::move(value));
}

bool RegistryNode::remove_value(std::u16string_view name) {
  auto it = std::find_if(values_.begin(), values_.end(), [&](const auto& v) { return same_name(v.name, name); });
  if (it == values_.end()) return false;
  values_.erase(it);
  return true;
}

RegistryTree::RegistryTree(RegistryView view) : root_(u"HKEY_LOCAL_MACHINE"), view_(view) {}

RegistryNode& RegistryTree::ensure_path(std::u16string_view path) {
  const auto parts = split_path(path);
  // Checked before the walk, so a refused path leaves no partial keys behind. 512 parts pass, 513
  // do not.
  if (parts.size() > kMaxDepth)
    fail(Error::Kind::Platform, "key nested deeper than " + std::to_string(kMaxDepth) + " levels");
  RegistryNode* node = &root_;
  for (auto part : parts) node = &node->ensure_child(part);
  return *node;
}

RegistryNode* RegistryTree::find_path(std::u16string_view path) const {
  const RegistryNode* node = &root_;
  for (auto part : split_path(path)) {
    node = node->child(part);
    if (!node) return nullptr;
  }
  return const_cast<RegistryNode*>(node);
}

bool RegistryTree::remove_path(std::u16string_view path) {
  const auto parts = split_path(path);
  // An empty path would mean the root, which has no parent to remove it from.
  if (parts.empty()) return false;
  RegistryNode* node = &root_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    node = node->child(parts[i]);
    if (!node) return false;
  }
  return node->remove_child(parts.back());
}

const RegistryTree::OpenKey* RegistryTree::find_open(RegKey key) const {
  // A null node stands for root_: this static is shared by all trees, so it cannot point at the
  // root of one.
  static const OpenKey kRoot{nullptr, false};
  if (key == kHkeyLocalMachine) return &kRoot;
  auto it = open_.find(key);
  return it == open_.end() ? nullptr : &it->second;
}

long RegistryTree::open_key(RegKey parent, const std::u16string& sub_key, std::uint32_t, RegKey* result) {
  if (!result) return kInvalidParameter;
  const OpenKey* from = find_open(parent);
  if (!from) return kInvalidHandle;
  const auto parts = split_path(sub_key);
  const RegistryNode* node = from->node ? from->node : &root_;
  std::size_t i = 0;
  // Where the next part is looked up below WOW6432Node instead (32-bit view, just below SOFTWARE).
  bool below_software = from->redirects;
  // SOFTWARE itself is stepped into here, so that the redirection below applies to the part after
  // it. In the 32-bit view SOFTWARE\Microsoft resolves to SOFTWARE\WOW6432Node\Microsoft.
  if (!from->node && view_ == RegistryView::Bits32 && !parts.empty() && same_name(parts[0], kSoftware)) {
    node = root_.child(parts[0]);
    if (!node) return kRegFileNotFound;
    i = 1;
    below_software = true;
  }
  // A path that already names WOW6432Node is not redirected again, and one that ends at SOFTWARE
  // stays on SOFTWARE.
  if (below_software && i < parts.size() && !same_name(parts[i], kWow64Node)) {
    node = node->child(kWow64Node);
    if (!node) return kRegFileNotFound;
  }
  for (; i < parts.size(); ++i) {
    node = node->child(parts[i]);
    if (!node) return kRegFileNotFound;
  }
  // Only a handle on SOFTWARE itself carries the redirection on: opening SOFTWARE sets it, and
  // reopening that handle with an empty path keeps it. Opening Microsoft from it clears it, as
  // that node already lies below WOW6432Node.
  const bool redirects = below_software && (parts.empty() || (parts.size() == 1 && !from->redirects));
  const RegKey key = next_key_++;
  open_.emplace(key, OpenKey{node, redirects});
  *result = key;
  return kRegSuccess;
}

long RegistryTree::query_info_key(RegKey key, std::uint32_t* sub_keys, std::uint32_t* max_sub_key_len) {
  const OpenKey* open = find_open(key);
  if (!open) return kInvalidHandle;
  const RegistryNode& node = open->node ? *open->node : root_;
  std::size_t longest = 0;
  // The length leaves out the terminating null, so a buffer for enum_key needs one unit more.
  for (std::size_t i = 0; i < node.child_count(); ++i) longest = std::max(longest, node.child_at(i).name().size());
  if (sub_keys) *sub_keys = static_cast<std::uint32_t>(node.child_count());
  if (max_sub_key_len) *max_sub_key_len = static_cast<std::uint32_t>(longest);
  return kRegSuccess;
}

// On entry `name_len` is the buffer's capacity with the null, on success the length without it: a
// 9-unit name needs 10 and reports 9.
long RegistryTree::enum_key(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_len) {
  const OpenKey* open = find_open(key);
  if (!open) return kInvalidHandle;
  if (!name || !name_len) return kInvalidParameter;
  const RegistryNode& node = open->node ? *open->node : root_;
  if (index >= node.child_count()) return kRegNoMoreItems;
  const std::u16string& child = node.child_at(index).name();
  // As Wine does: a name that does not fit leaves buffer and length as they were.
  if (child.size() + 1 > *name_len) return kRegMoreData;
  std::copy(child.begin(), child.end(), name);
  name[child.size()] = u'\0';
  *name_len = static_cast<std::uint32_t>(child.size());
  return kRegSuccess;
}

long RegistryTree::query_value(RegKey key, const std::u16string& value_name, std::uint32_t* type, std::uint8_t* data,
                               std::uint32_t* data_size) {
  const OpenKey* open = find_open(key);
  if (!open) return kInvalidHandle;
  if (data && !data_size) return kInvalidParameter;
  const RegistryNode& node = open->node ? *open->node : root_;
  const RegistryValue* value = node.value(value_name);
  if (!value) return kRegFileNotFound;
  if (type) *type = value->type;
  // Without `data_size` the call only tests that the value exists and reports its type.
  if (!data_size) return kRegSuccess;
  const auto need = static_cast<std::uint32_t>(value->data.size());
  // A 10-byte value with an 8-byte buffer copies nothing and reports 10; with null `data` the same
  // size comes back with kRegSuccess.
  if (data && *data_size < need) {
    *data_size = need;
    return kRegMoreData;
  }
  if (data && need > 0) std::memcpy(data, value->data.data(), need);
  *data_size = need;
  return kRegSuccess;
}

long RegistryTree::close_key(RegKey key) {
  // The root has no entry in open_, so closing it succeeds however often it is done.
  if (key == kHkeyLocalMachine) return kRegSuccess;
  return open_.erase(key) ? kRegSuccess : kInvalidHandle;
}

}  // namespace quelvar
