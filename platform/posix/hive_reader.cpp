#include "platform/posix/hive_reader.h"

#include <hivex.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <unordered_set>

#include "base/error.h"
#include "base/utf.h"

namespace quelvar {

namespace {

constexpr std::size_t kHeaderSize = 4096;
constexpr std::size_t kMaxKeys = 1'000'000;  // a loop-free uninstall subtree is far smaller

// Where the uninstall keys live inside a SOFTWARE hive (whose root is HKLM\SOFTWARE).
const char* const kSubtrees[] = {"Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                 "WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};

struct HiveCloser {
  void operator()(hive_h* h) const noexcept { hivex_close(h); }
};
using HivePtr = std::unique_ptr<hive_h, HiveCloser>;

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using Malloced = std::unique_ptr<T, FreeDeleter>;

std::string hex_offset(std::size_t offset) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%zx", offset);
  return buf;
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

class HiveCopier {
 public:
  HiveCopier(const std::string& path, hive_h* hive) : path_(path), hive_(hive) {}

  [[noreturn]] void damaged(hive_node_h at, const char* what) const {
    const int err = errno;
    std::string text = path_ + ": offset " + hex_offset(static_cast<std::size_t>(at)) + ": " + what;
    if (err) text += std::string(" (") + std::strerror(err) + ")";
    fail(text);
  }

  // Up to a NUL, which no name written through the Windows API can hold: hivex's own length call
  // converts the name a second time, and names are most of what a lookup reads.
  std::u16string name_of(hive_node_h node, char* utf8) const {
    Malloced<char> owned(utf8);
    if (!utf8) damaged(node, "unreadable name");
    auto units = utf8_to_utf16_keeping_lone_surrogates(std::string_view(utf8));
    if (!units) damaged(node, "name is not valid text");
    return *units;
  }

  hive_node_h find(hive_node_h node, std::string_view path) const {
    std::size_t pos = 0;
    while (node && pos < path.size()) {
      std::size_t end = path.find('\\', pos);
      if (end == std::string_view::npos) end = path.size();
      const std::string part(path.substr(pos, end - pos));
      errno = 0;
      const hive_node_h next = hivex_node_get_child(hive_, node, part.c_str());
      if (!next && errno) damaged(node, "damaged key");
      node = next;
      pos = end + 1;
    }
    return node;
  }

  void copy(hive_node_h top, RegistryNode& top_dst) {
    struct Pending {
      hive_node_h node;
      RegistryNode* dst;
      std::size_t depth;
    };
    std::vector<Pending> work{{top, &top_dst, 0}};
    while (!work.empty()) {
      const Pending item = work.back();
      work.pop_back();
      if (!seen_.insert(item.node).second) damaged(item.node, "key is its own ancestor (a loop in the hive)");
      if (seen_.size() > kMaxKeys) damaged(item.node, "too many keys");
      if (item.depth > RegistryTree::kMaxDepth) damaged(item.node, "keys nested too deeply");
      copy_values(item.node, *item.dst);
      errno = 0;
      Malloced<hive_node_h> kids(hivex_node_children(hive_, item.node));
      if (!kids) damaged(item.node, "unreadable subkey list");
      for (std::size_t i = 0; kids.get()[i]; ++i) {
        const hive_node_h kid = kids.get()[i];
        errno = 0;
        std::u16string name = name_of(kid, hivex_node_name(hive_, kid));
        work.push_back({kid, &item.dst->ensure_child(name), item.depth + 1});
      }
    }
  }

 private:
  void copy_values(hive_node_h node, RegistryNode& dst) const {
    errno = 0;
    Malloced<hive_value_h> values(hivex_node_values(hive_, node));
    if (!values) damaged(node, "unreadable value list");
    for (std::size_t i = 0; values.get()[i]; ++i) {
      const hive_value_h v = values.get()[i];
      RegistryValue value;
      errno = 0;
      value.name = name_of(v, hivex_value_key(hive_, v));
      hive_type type{};
      std::size_t len = 0;
      errno = 0;
      Malloced<char> raw(hivex_value_value(hive_, v, &type, &len));
      if (!raw) damaged(v, "unreadable value data");
      // Any 32-bit type may be stored; copied as bytes so no out-of-range enum value is ever loaded.
      static_assert(sizeof type == sizeof value.type);
      std::memcpy(&value.type, &type, sizeof type);
      value.data.assign(raw.get(), len);
      dst.set_value(std::move(value));
    }
  }

  const std::string& path_;
  hive_h* hive_;
  std::unordered_set<hive_node_h> seen_;
};

}  // namespace

bool looks_like_hive(std::string_view bytes) { return bytes.substr(0, 4) == "regf"; }

void load_software_hive(const std::string& path, RegistryTree& tree) {
  // hivex says only "invalid argument" for most damage; the commonest one, a cut-off file, gets a
  // precise message first. hivex maps the file itself, so here only its header is read.
  std::string header;
  std::uint64_t file_size = 0;
  {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) fail(path + ": cannot open (" + std::strerror(errno ? errno : ENOENT) + ")");
    file_size = static_cast<std::uint64_t>(in.tellg());
    header.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kHeaderSize + 32)));
    in.seekg(0);
    in.read(header.data(), static_cast<std::streamsize>(header.size()));
    if (!in) fail(path + ": read error");
  }
  const std::string_view bytes = header;
  if (file_size < kHeaderSize + 32)
    fail(path + ": offset " + hex_offset(file_size) +
                                    ": truncated hive (a hive has a 4096-byte header and at least one bin)");
  const std::uint64_t declared = le32(bytes, 0x28);
  if (kHeaderSize + declared > file_size)
    fail(path + ": offset " + hex_offset(file_size) + ": truncated hive (the header declares " +
                                    std::to_string(kHeaderSize + declared) + " bytes, the file has " +
                                    std::to_string(file_size) + ")");
  errno = 0;
  HivePtr hive(hivex_open(path.c_str(), 0));
  if (!hive) {
    const int err = errno;
    fail(path + ": offset 0x0: not a readable registry hive" +
                                    (err ? std::string(" (") + std::strerror(err) + ")" : std::string()));
  }
  HiveCopier copier(path, hive.get());
  const hive_node_h root = hivex_root(hive.get());
  if (!root) copier.damaged(0, "no root key");
  tree.ensure_path(u"SOFTWARE");
  for (const char* subtree : kSubtrees) {
    const hive_node_h node = copier.find(root, subtree);
    if (!node) continue;
    copier.copy(node, tree.ensure_path(u"SOFTWARE\\" + *utf8_to_utf16_keeping_lone_surrogates(subtree)));
  }
}

}  // namespace quelvar
