#include "platform/posix/hive_reader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <hivex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/utf.h"
#include "platform/posix/errno_error.h"
#include "platform/registry_files/byte_blocks.h"
#include "uninstall/registry_case.h"

namespace quelvar {

namespace {

constexpr std::size_t kHeaderSize = 4096;
constexpr std::size_t kMaxKeys = 1'000'000;  // a loop-free uninstall subtree is far smaller

constexpr std::u16string_view kSoftware = u"SOFTWARE";

// hivex, loaded at the first hive: a save or a lookup in a text file never loads it, and a system
// without it still does everything else.
struct Hivex {
  decltype(&::hivex_open) open;
  decltype(&::hivex_close) close;
  decltype(&::hivex_root) root;
  decltype(&::hivex_node_get_child) node_get_child;
  decltype(&::hivex_node_get_value) node_get_value;
  decltype(&::hivex_node_children) node_children;
  decltype(&::hivex_node_name) node_name;
  decltype(&::hivex_node_values) node_values;
  decltype(&::hivex_value_key) value_key;
  decltype(&::hivex_value_value) value_value;
  decltype(&::hivex_value_data_cell_offset) value_data_cell_offset;
};

constexpr const char* kHivexLibrary = "libhivex.so.0";

const Hivex& hivex(const std::string& path) {
  static const Hivex calls = [&path] {
    void* lib = ::dlopen(kHivexLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = ::dlerror();
      fail(path + ": an offline hive is read through hivex, and " + kHivexLibrary +
           " cannot be loaded (install the libhivex0 package): " + (why ? why : "not found"));
    }
    Hivex h{};
    bool complete = true;
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      complete = complete && fn != nullptr;
    };
    bind(h.open, "hivex_open");
    bind(h.close, "hivex_close");
    bind(h.root, "hivex_root");
    bind(h.node_get_child, "hivex_node_get_child");
    bind(h.node_get_value, "hivex_node_get_value");
    bind(h.node_children, "hivex_node_children");
    bind(h.node_name, "hivex_node_name");
    bind(h.node_values, "hivex_node_values");
    bind(h.value_key, "hivex_value_key");
    bind(h.value_value, "hivex_value_value");
    bind(h.value_data_cell_offset, "hivex_value_data_cell_offset");
    if (!complete) {
      ::dlclose(lib);
      fail(path + ": " + kHivexLibrary + " lacks calls this reader needs: install the libhivex0 package");
    }
    return h;  // the library stays loaded for the process
  }();
  return calls;
}

struct HiveCloser {
  const Hivex* calls;
  void operator()(hive_h* h) const noexcept { calls->close(h); }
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

std::uint32_t le32(const unsigned char* b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Where a key's (nk) and a value's (vk) cell holds its flags, the length of its name and the name, a
// key's count of subkeys, and a value's length of data (its top bit: held in the cell itself) and the data.
constexpr std::size_t kNkFlags = 6, kNkSubkeys = 24, kNkValueList = 44, kNkNameLength = 76, kNkName = 80;
constexpr std::size_t kVkNameLength = 6, kVkDataLength = 8, kVkData = 12, kVkType = 16, kVkFlags = 20, kVkName = 24;
// Data up to this length is read in place; hivex refuses longer data from some length on (at least
// this one in every version), and that refusal is left to hivex to make.
constexpr std::size_t kInPlaceDataLimit = 1'000'000;
// How many keys ahead of the one read their cells are asked for.
constexpr std::size_t kFetchAhead = 8;
// Subkeys each thread of a copy takes at least: below that, starting the thread costs more than it saves.
constexpr std::size_t kSubkeysPerWorker = 256;
// Threads a copy uses at most, this one included.
constexpr std::size_t kMaxWorkers = 6;
// A hive this large may hold thousands of products: the threads that copy them start before hivex opens it.
constexpr std::uint64_t kCrewFileSize = 16u << 20;

// A copy on several threads that failed, or reached a key from two of them: the load copies again on one
// thread, whose first failure in its own order is the one reported. `why` is a thread's failure, told only
// when the copy on one thread does not fail (a failure that does not repeat, such as memory running out).
struct CopyAgainOnOneThread {
  std::exception_ptr why;
};

// The keys a copy has visited, by cell offset: open addressing in one array, since a node per key
// (5,000 of them below a real Uninstall key) costs more than the lookup's whole use of them.
class VisitedCells {
 public:
  // False when `cell` was visited before.
  bool insert(std::size_t cell) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    if (!place(slots_, cell + 1)) return false;
    ++count_;
    return true;
  }
  bool contains(std::size_t cell) const {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(cell + 1, mask);; i = (i + 1) & mask) {
      if (slots_[i] == cell + 1) return true;
      if (slots_[i] == 0) return false;
    }
  }
  std::size_t size() const { return count_; }
  // Every visited cell, in no particular order.
  template <typename Visit>
  void for_each(const Visit& visit) const {
    for (const std::size_t key : slots_)
      if (key) visit(key - 1);
  }
  // Room for `count` cells in all without growing on the way.
  void reserve(std::size_t count) {
    while (2 * count > slots_.size()) grow();
  }

 private:
  static std::size_t slot_of(std::size_t key, std::size_t mask) { return (key * 0x9E3779B97F4A7C15ull) >> 7 & mask; }
  static bool place(std::vector<std::size_t>& slots, std::size_t key) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
      if (slots[i] == key) return false;
      if (slots[i] == 0) {
        slots[i] = key;
        return true;
      }
    }
  }
  void grow() {
    std::vector<std::size_t> larger(slots_.empty() ? 64 : 2 * slots_.size());
    for (const std::size_t key : slots_)
      if (key) place(larger, key);
    slots_.swap(larger);
  }
  std::vector<std::size_t> slots_;  // a cell offset + 1; 0 is free
  std::size_t count_ = 0;
};

// The data of the values kept, copied side by side into a few large blocks the tree keeps rather
// than into a block each, and read from there as it stands.
class DataStore {
 public:
  EncodedData copy(const char* data, std::size_t size) {
    const char* const at = blocks_.copy(data, size);
    return EncodedData{&as_stored, &write_as_stored, at, size, 0};
  }

 private:
  static std::string as_stored(const EncodedData& d) { return std::string(d.text, d.size); }
  static std::size_t write_as_stored(const EncodedData& d, std::uint8_t* out, std::size_t room) {
    if (out && room >= d.size && d.size) std::memcpy(out, d.text, d.size);
    return d.size;
  }

  ByteBlocks blocks_;
};

// Threads beside this one that copy runs of a large key's subtrees. They start before hivex opens the
// file, which on a large hive takes milliseconds, so that neither their start nor the making of their
// heaps is waited for when the copy begins.
class CopyCrew {
 public:
  explicit CopyCrew(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::exception&) {
        break;  // a thread that cannot start (or its state not made): fewer threads, or this one alone
      }
    }
    // Only now: a thread making its heap holds up the start of the next one (both change the mappings).
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      all_started_ = true;
    }
    work_.notify_all();
  }
  ~CopyCrew() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
  }
  CopyCrew(const CopyCrew&) = delete;
  CopyCrew& operator=(const CopyCrew&) = delete;

  std::size_t size() const { return threads_.size(); }
  // Has the crew run task(0) to task(count - 1), count at most size(), one at a time per thread.
  void start(const std::function<void(std::size_t)>& task, std::size_t count) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      task_ = &task;
      given_ = count;
      taken_ = done_ = 0;
    }
    work_.notify_all();
  }
  // Until every task started is done.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_cv_.wait(lock, [this] { return done_ == given_; });
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    work_.wait(lock, [this] { return all_started_; });
    lock.unlock();
    void* volatile first = std::malloc(1);  // the thread's heap, made at its first block
    std::free(first);
    lock.lock();
    for (;;) {
      work_.wait(lock, [this] { return stop_ || taken_ < given_; });
      if (taken_ == given_) return;  // stopped
      const std::size_t index = taken_++;
      lock.unlock();
      (*task_)(index);
      lock.lock();
      if (++done_ == given_) done_cv_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable work_, done_cv_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t given_ = 0, taken_ = 0, done_ = 0;
  bool stop_ = false;
  bool all_started_ = false;
};

class HiveCopier {
 public:
  // `bytes` is the whole file mapped, to read names and data where they lie; null reads them through hivex.
  HiveCopier(const std::string& path, const Hivex& hx, hive_h* hive, RegistryTree& tree, const unsigned char* bytes,
             std::size_t size, DataStore& store)
      : path_(path), hx_(hx), hive_(hive), tree_(tree), kept_(tree.kept()), bytes_(bytes), size_(size), store_(store) {}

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

  // A name stored as Latin-1 (the flag Windows sets for names it can), read where it lies: each byte
  // is its own unit, cut at a NUL as the C string hivex hands out would be. Nothing when the name is
  // stored as UTF-16 or does not fit its cell: hivex then reads it, or says what is wrong.
  std::optional<std::u16string_view> latin1_name(std::size_t at, std::size_t header, std::size_t length_at,
                                                 std::size_t flags_at, unsigned latin1_flag) {
    if (!bytes_ || at > size_ || size_ - at < header) return std::nullopt;
    const unsigned char* cell = bytes_ + at;
    const std::int32_t seg_len = static_cast<std::int32_t>(le32(cell, 0));
    const std::size_t cell_len = seg_len < 0 ? static_cast<std::size_t>(-static_cast<std::int64_t>(seg_len))
                                             : static_cast<std::size_t>(seg_len);
    const std::size_t flags = cell[flags_at] | cell[flags_at + 1] << 8;
    const std::size_t len = cell[length_at] | cell[length_at + 1] << 8;
    if (!(flags & latin1_flag) || header + len > cell_len || size_ - at - header < len) return std::nullopt;
    const unsigned char* name = cell + header;
    const void* nul = std::memchr(name, 0, len);
    const std::size_t units = nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - name) : len;
    name_units_.resize(units);
    for (std::size_t i = 0; i < units; ++i) name_units_[i] = name[i];
    return std::u16string_view(name_units_);
  }

  // A value's data where it lies in the file, when it is held whole in one cell (or in the value's own)
  // that hivex vouches for: hivex would read it so and copy it into a block of its own. Nothing when it
  // is held otherwise (in parts, or longer than kInPlaceDataLimit): hivex then reads it, or says what is
  // wrong. Damage hivex finds on the way fails as its reading of the data would.
  std::optional<std::string_view> data_in_place(hive_value_h v) const {
    if (!bytes_ || v > size_ || size_ - v < kVkName) return std::nullopt;
    const std::uint32_t declared = le32(bytes_ + v, kVkDataLength);
    const std::size_t len = declared & 0x7fffffffu;
    if (len > kInPlaceDataLimit) return std::nullopt;
    errno = 0;
    std::size_t cell_len = 0;
    const hive_value_h cell = hx_.value_data_cell_offset(hive_, v, &cell_len);
    if (!cell) {
      if (errno) damaged(v, "unreadable value data");
      // Held in the value's own cell (hivex has checked that it is at most 4 bytes).
      return std::string_view(reinterpret_cast<const char*>(bytes_ + v + kVkData), len);
    }
    if (cell > size_ || size_ - cell < 4) return std::nullopt;
    const std::int32_t seg_len = static_cast<std::int32_t>(le32(bytes_ + cell, 0));
    const std::size_t block = seg_len < 0 ? static_cast<std::size_t>(-static_cast<std::int64_t>(seg_len))
                                          : static_cast<std::size_t>(seg_len);
    if (len > block - 4 || block > size_ - cell) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes_ + cell + 4), len);
  }

  // A key hivex has read the values of is a valid key: when it holds no subkeys, hivex's list of them
  // is empty without any further check.
  bool has_no_subkeys(hive_node_h node) const {
    return bytes_ && node <= size_ && size_ - node >= kNkName && le32(bytes_ + node, kNkSubkeys) == 0;
  }

  // The cells a key's copy reads next are scattered through the file, each a miss of the caches: asked
  // for ahead, they come in side by side instead of one after another.
  void fetch_ahead(std::size_t at, std::size_t bytes = 1) const {
    if (!bytes_ || at >= size_) return;
    for (std::size_t line = 0; line < bytes && at + line < size_; line += 64) __builtin_prefetch(bytes_ + at + line);
  }
  // 0 where the file does not reach.
  std::uint32_t le32_at(std::size_t at, std::size_t field) const {
    return bytes_ && at <= size_ && size_ - at >= field + 4 ? le32(bytes_ + at, field) : 0;
  }
  // A cell's offset in the file from the field that names it, which counts from the first bin.
  std::size_t cell_at(std::size_t at, std::size_t field) const { return kHeaderSize + le32_at(at, field); }

  hive_node_h find(hive_node_h node, const std::vector<std::u16string_view>& parts) const {
    for (const auto part : parts) {
      if (!node) break;
      const std::string name = utf16_to_utf8_keeping_lone_surrogates(part);
      errno = 0;
      const hive_node_h next = hx_.node_get_child(hive_, node, name.c_str());
      if (!next && errno) damaged(node, "damaged key");
      node = next;
    }
    return node;
  }

  // The text of a string value, empty when it is absent or not text.
  std::u16string text_value(hive_node_h node, const char* name) const {
    errno = 0;
    const hive_value_h v = hx_.node_get_value(hive_, node, name);
    if (!v) return {};
    hive_type type{};
    std::size_t len = 0;
    Malloced<char> raw(hx_.value_value(hive_, v, &type, &len));
    if (!raw || (type != hive_t_REG_SZ && type != hive_t_REG_EXPAND_SZ)) return {};
    std::u16string units = utf16_units(std::string_view(raw.get(), len & ~std::size_t{1}), ByteOrder::Little, path_);
    return units.substr(0, units.find(u'\0'));
  }

  // Copies the subtree at `top` into `top_dst`. The subtrees of a key of many subkeys are read by the
  // crew's threads and this one at once (see copy_runs); the tree built is the one this thread alone builds.
  void copy(hive_node_h top, RegistryNode& top_dst, CopyCrew* crew) {
    const Pending item{top, &top_dst, kNoRecord, 0};
    const Malloced<hive_node_h> kids = visit(item);
    std::size_t count = 0;
    while (kids && kids.get()[count]) ++count;
    const std::size_t threads = crew ? std::min(crew->size() + 1, count / kSubkeysPerWorker) : 1;
    if (threads > 1) return copy_runs(top_dst, kids.get(), count, threads, *crew);
    std::vector<Pending> work;
    add_subkeys(item, kids.get(), count, work);
    while (!work.empty()) step(work);
  }

 private:
  static constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);
  struct Pending {
    hive_node_h node;
    RegistryNode* dst;   // where it is copied to; null in a run, which reads it into records_ at `record`
    std::size_t record;  // kNoRecord: the key whose subkeys are the run's
    std::size_t depth;
  };

  // What a run read, for the thread that owns the tree to put there: its keys (each after its parent,
  // and a parent's subkeys in stored order) and their kept values, in the order read. The tree is not
  // touched from the run's thread: its keys live in storage of the tree's own, taken by one thread.
  struct Records {
    struct Key {
      std::size_t parent;  // a record, or kNoRecord
      std::u16string_view name;
    };
    struct Value {
      std::size_t key;
      std::u16string_view name;
      std::uint32_t type;
      EncodedData encoded;
    };
    std::vector<Key> keys;
    std::vector<Value> values;
    ByteBlocks names;

    std::u16string_view copy_name(std::u16string_view name) {
      const char* at = names.copy(reinterpret_cast<const char*>(name.data()), name.size() * sizeof(char16_t));
      return {reinterpret_cast<const char16_t*>(at), name.size()};
    }
    void build(RegistryNode& top) const {
      std::vector<RegistryNode*> nodes(keys.size());
      for (std::size_t i = 0; i < keys.size(); ++i)
        nodes[i] = &(keys[i].parent == kNoRecord ? top : *nodes[keys[i].parent]).add_stored_child(keys[i].name);
      for (const Value& v : values) nodes[v.key]->set_value(v.name, v.type, v.encoded);
    }
  };

  // Copies the key on top of `work` and leaves its subkeys there in its place, the last stored on top.
  void step(std::vector<Pending>& work) {
    const Pending item = work.back();
    work.pop_back();
    if (!work.empty()) fetch_ahead(cell_at(work.back().node, kNkValueList));
    const Malloced<hive_node_h> kids = visit(item);
    if (!kids) return;
    std::size_t count = 0;
    while (kids.get()[count]) ++count;
    add_subkeys(item, kids.get(), count, work);
  }

  // The key's checks and values; its list of subkeys, or null when it has none.
  Malloced<hive_node_h> visit(const Pending& item) {
    if (!seen_.insert(item.node) || (earlier_ && earlier_->contains(item.node)))
      damaged(item.node, "key is its own ancestor (a loop in the hive)");
    if (earlier_count_ + seen_.size() > kMaxKeys) damaged(item.node, "too many keys");
    if (item.depth > RegistryTree::kMaxDepth) damaged(item.node, "keys nested too deeply");
    copy_values(item);
    if (has_no_subkeys(item.node)) return nullptr;
    errno = 0;
    Malloced<hive_node_h> kids(hx_.node_children(hive_, item.node));
    if (!kids) damaged(item.node, "unreadable subkey list");
    return kids;
  }

  // As stored, which is the order Windows enumerates, and every stored key: none is merged.
  void add_subkeys(const Pending& item, const hive_node_h* kids, std::size_t count, std::vector<Pending>& work) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i + kFetchAhead < count) fetch_ahead(kids[i + kFetchAhead], kNkName + 32);
      const hive_node_h kid = kids[i];
      errno = 0;
      const auto stored = latin1_name(kid, kNkName, kNkNameLength, kNkFlags, 0x20);
      std::u16string read_by_hivex;
      const std::u16string_view name = stored ? *stored : (read_by_hivex = name_of(kid, hx_.node_name(hive_, kid)));
      if (records_) {
        records_->keys.push_back({item.record, records_->copy_name(name)});
        work.push_back({kid, nullptr, records_->keys.size() - 1, item.depth + 1});
      } else {
        work.push_back({kid, &item.dst->add_stored_child(name), kNoRecord, item.depth + 1});
      }
    }
  }

  // The subtrees below `kids` (the subkeys of the key copied into `top`) read by `threads` threads (the
  // crew's and this one), each over a run of them side by side, into records of its own with a copier of
  // its own (its own data blocks and visited keys); this thread then puts the records into the tree run
  // by run, as the copy on one thread builds it.
  //
  // hivex's read calls are safe on one handle from several threads: they read the mapping, the bitmap
  // of valid cells and the handle's fields that hivex_open set, report through errno (each thread's own)
  // and hand out blocks from malloc; the one state they share, the handle's cache of iconv conversions
  // for names, is taken under its mutex.
  //
  // A run that fails, a key reached from two runs, or more keys in all than kMaxKeys throw
  // CopyAgainOnOneThread: a copy on one thread fails there too, and its first failure is the one told.
  void copy_runs(RegistryNode& top, const hive_node_h* kids, std::size_t count, std::size_t threads, CopyCrew& crew) {
    struct Run {
      const hive_node_h* kids = nullptr;
      std::size_t count = 0;
      Records records;
      std::optional<HiveCopier> copier;
      std::exception_ptr failed;
      void operator()() noexcept {
        try {
          std::vector<Pending> work;
          copier->add_subkeys({0, nullptr, kNoRecord, 0}, kids, count, work);
          while (!work.empty()) copier->step(work);
        } catch (...) {
          failed = std::current_exception();
        }
      }
    };
    std::vector<Run> runs(threads);
    for (std::size_t r = 0; r < threads; ++r) {
      const std::size_t from = count * r / threads, to = count * (r + 1) / threads;
      runs[r].kids = kids + from;
      runs[r].count = to - from;
      auto store = std::make_shared<DataStore>();
      tree_.keep_alive(store);
      runs[r].copier.emplace(path_, hx_, hive_, tree_, bytes_, size_, *store);
      runs[r].copier->records_ = &runs[r].records;
      runs[r].copier->earlier_ = &seen_;
      runs[r].copier->earlier_count_ = seen_.size();
    }
    const std::function<void(std::size_t)> task = [&runs](std::size_t r) { runs[r + 1](); };
    crew.start(task, threads - 1);
    runs[0]();
    crew.wait();
    std::size_t total = 0;
    for (const Run& run : runs) {
      if (run.failed) throw CopyAgainOnOneThread{run.failed};
      total += run.copier->seen_.size();
    }
    if (seen_.size() + total > kMaxKeys) throw CopyAgainOnOneThread{};
    seen_.reserve(seen_.size() + total);
    bool twice = false;
    for (const Run& run : runs) run.copier->seen_.for_each([&](std::size_t cell) { twice = !seen_.insert(cell) || twice; });
    if (twice) throw CopyAgainOnOneThread{};
    for (const Run& run : runs) run.records.build(top);
  }

  void copy_values(const Pending& item) {
    const hive_node_h node = item.node;
    errno = 0;
    Malloced<hive_value_h> values(hx_.node_values(hive_, node));
    if (!values) damaged(node, "unreadable value list");
    for (std::size_t i = 0; values.get()[i]; ++i) fetch_ahead(values.get()[i], kVkName + 32);
    for (std::size_t i = 0; values.get()[i]; ++i)
      if (!(le32_at(values.get()[i], kVkDataLength) & 0x80000000u)) fetch_ahead(cell_at(values.get()[i], kVkData));
    for (std::size_t i = 0; values.get()[i]; ++i) {
      const hive_value_h v = values.get()[i];
      // Every value's data is read (in place where hivex vouches for its cell), so a damaged one is
      // found; only the kept ones are built.
      std::u16string read_by_hivex;
      std::u16string_view name;
      if (const auto stored = latin1_name(v, kVkName, kVkNameLength, kVkFlags, 0x01)) {
        name = *stored;
      } else {
        errno = 0;
        read_by_hivex = name_of(v, hx_.value_key(hive_, v));
        name = read_by_hivex;
      }
      const bool keep = kept_.keeps_value(name);
      const auto data = data_in_place(v);
      hive_type type{};
      std::size_t len = 0;
      Malloced<char> raw;
      if (!data) {
        errno = 0;
        raw.reset(hx_.value_value(hive_, v, &type, &len));
        if (!raw) damaged(v, "unreadable value data");
      }
      if (!keep) continue;
      // Any 32-bit type may be stored; read as bytes so no out-of-range enum value is ever loaded.
      std::uint32_t stored_type = 0;
      static_assert(sizeof type == sizeof stored_type);
      EncodedData encoded;
      if (data) {
        stored_type = le32(bytes_ + v, kVkType);
        encoded = store_.copy(data->data(), data->size());
      } else {
        std::memcpy(&stored_type, &type, sizeof type);
        encoded = store_.copy(raw.get(), len);
      }
      if (records_)
        records_->values.push_back({item.record, records_->copy_name(name), stored_type, encoded});
      else
        item.dst->set_value(name, stored_type, encoded);
    }
  }

  const std::string& path_;
  const Hivex& hx_;
  hive_h* hive_;
  RegistryTree& tree_;  // keeps the data blocks of the runs copied on other threads
  const KeptSubtrees& kept_;
  const unsigned char* bytes_;
  std::size_t size_;
  DataStore& store_;
  std::u16string name_units_;
  VisitedCells seen_;
  Records* records_ = nullptr;  // a run's copier reads into these instead of into the tree
  // A run's copier: the keys visited before the run began, which it must not reach again either.
  const VisitedCells* earlier_ = nullptr;
  std::size_t earlier_count_ = 0;
};

// The mapping hivex made of the file as it opened it, when there is exactly one mapping of that file
// (its device and inode) shared and read-only in this process: names and data are read there, since a
// second mapping of a large hive costs page tables of its own, set up and torn down page by page (some
// 2 ms for 117 MB). Null when there is none, or more than one (another thread holding the same file
// open through hivex); the file is then mapped again here.
const unsigned char* hivex_mapping(const std::string& path, std::size_t& size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size <= 0) return nullptr;
  std::ifstream maps("/proc/self/maps");
  const unsigned char* found = nullptr;
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0, to = 0, offset = 0, inode = 0;
    unsigned major_dev = 0, minor_dev = 0;
    char perms[8] = "";
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %x:%x %lu", &from, &to, perms, &offset, &major_dev, &minor_dev,
                    &inode) != 7)
      continue;
    if (inode != st.st_ino || major_dev != major(st.st_dev) || minor_dev != minor(st.st_dev) || offset != 0 ||
        std::strcmp(perms, "r--s") != 0 || to - from < static_cast<unsigned long>(st.st_size))
      continue;
    if (found) return nullptr;
    found = reinterpret_cast<const unsigned char*>(from);
  }
  if (found && std::memcmp(found, "regf", 4) != 0) return nullptr;
  size = static_cast<std::size_t>(st.st_size);
  return found;
}

// The file mapped read-only here; empty when it cannot be, and names are then read through hivex.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        bytes_ = static_cast<const unsigned char*>(p);
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (bytes_) ::munmap(const_cast<unsigned char*>(bytes_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const unsigned char* bytes() const { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  const unsigned char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

// A hive of another kind than SOFTWARE, recognised by the file name Windows writes into the header or
// by the keys of a user's hive at its root, is refused: it cannot hold the machine's products.
void refuse_other_hives(const std::string& path, std::string_view header, const HiveCopier& copier, hive_node_h root) {
  std::u16string name = utf16_units(header.substr(0x30, 64), ByteOrder::Little, path);
  name = name.substr(0, name.find(u'\0'));
  if (const auto slash = name.find_last_of(u"\\/"); slash != std::u16string::npos) name.erase(0, slash + 1);
  const std::u16string upper = registry_upcased(name);
  const auto user = {u"NTUSER.DAT", u"USRCLASS.DAT"};
  const auto machine = {u"SYSTEM", u"SAM", u"SECURITY", u"DEFAULT", u"COMPONENTS", u"DRIVERS", u"BCD", u"ELAM"};
  bool users = std::find(user.begin(), user.end(), upper) != user.end();
  const bool other = std::find(machine.begin(), machine.end(), upper) != machine.end();
  users = users || (copier.find(root, {u"Software"}) && !copier.find(root, {u"Microsoft"}));
  const std::string instead = "pass the SOFTWARE hive (Windows\\System32\\config\\SOFTWARE) instead";
  if (users) fail(path + ": a user's hive, not the machine's registry: " + instead);
  if (other) fail(path + ": the " + utf16_to_utf8_keeping_lone_surrogates(name) + " hive, not SOFTWARE: " + instead);
}

// Certain only when the hive says so: no WOW6432Node, and Windows' own build tag names a 32-bit
// processor. A hive without either is read as a 64-bit system's.
bool is_32_bit_system(const HiveCopier& copier, hive_node_h root) {
  if (copier.find(root, {u"WOW6432Node"})) return false;
  const hive_node_h version = copier.find(root, {u"Microsoft", u"Windows NT", u"CurrentVersion"});
  if (!version) return false;
  const std::u16string build = copier.text_value(version, "BuildLabEx");
  for (const char16_t* tag : {u".x86fre.", u".x86chk.", u".armfre.", u".armchk."})
    if (registry_upcased(build).find(registry_upcased(tag)) != std::u16string::npos) return true;
  return false;
}

}  // namespace

bool looks_like_hive(std::string_view bytes) { return bytes.substr(0, 4) == "regf"; }

namespace {

// `crew_from`: the least file size for which the threads beside this one start.
void load_hive(const std::string& path, RegistryTree& tree, std::size_t workers, std::uint64_t crew_from) {
  // hivex says only "invalid argument" for most damage; the commonest one, a cut-off file, gets a
  // precise message first. hivex maps the file itself, so here only its header is read.
  std::string header;
  std::uint64_t file_size = 0;
  {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) fail(kind_of_errno(errno ? errno : ENOENT), path + ": cannot open (" + std::strerror(errno ? errno : ENOENT) + ")");
    file_size = static_cast<std::uint64_t>(in.tellg());
    header.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kHeaderSize + 32)));
    in.seekg(0);
    in.read(header.data(), static_cast<std::streamsize>(header.size()));
    if (!in) fail(path + ": read error");
  }
  const std::string_view bytes = header;
  if (file_size < kHeaderSize + 32)
    fail(ErrorKind::NotWellFormed, path + ": offset " + hex_offset(file_size) +
                                    ": truncated hive (a hive has a 4096-byte header and at least one bin)");
  const std::uint64_t declared = le32(bytes, 0x28);
  if (kHeaderSize + declared > file_size)
    fail(ErrorKind::NotWellFormed, path + ": offset " + hex_offset(file_size) + ": truncated hive (the header declares " +
                                    std::to_string(kHeaderSize + declared) + " bytes, the file has " +
                                    std::to_string(file_size) + ")");
  std::optional<CopyCrew> crew;
  if (workers > 1 && file_size >= crew_from) crew.emplace(workers - 1);
  errno = 0;
  const Hivex& hx = hivex(path);
  HivePtr hive(hx.open(path.c_str(), 0), HiveCloser{&hx});
  if (!hive) {
    const int err = errno;
    fail(ErrorKind::NotWellFormed, path + ": offset 0x0: not a readable registry hive" +
                                    (err ? std::string(" (") + std::strerror(err) + ")" : std::string()));
  }
  std::size_t mapped_size = 0;
  const unsigned char* mapped = hivex_mapping(path, mapped_size);
  std::optional<MappedFile> own;
  if (!mapped) {
    own.emplace(path);
    mapped = own->bytes();
    mapped_size = own->size();
  }
  auto store = std::make_shared<DataStore>();
  tree.keep_alive(store);  // the values point into it
  HiveCopier copier(path, hx, hive.get(), tree, mapped, mapped_size, *store);
  const hive_node_h root = hx.root(hive.get());
  if (!root) copier.damaged(0, "no root key");
  refuse_other_hives(path, bytes, copier, root);
  tree.set_order(NameOrder::Stored);
  tree.ensure_path(kSoftware);
  // The hive's root is HKLM\SOFTWARE: the kept subtrees below it are looked for there.
  const auto copy_kept = [&](HiveCopier& c, CopyCrew* with) {
    for (const std::u16string& subtree : tree.kept().paths()) {
      auto parts = split_registry_path(subtree);
      if (parts.empty() || !same_registry_name(parts[0], kSoftware)) continue;
      parts.erase(parts.begin());
      const hive_node_h node = c.find(root, parts);
      if (!node) continue;
      c.copy(node, tree.ensure_path(subtree), with);
    }
  };
  try {
    copy_kept(copier, crew ? &*crew : nullptr);
  } catch (const CopyAgainOnOneThread& again) {
    // The same copy from the start on this thread alone, to fail as it fails. It adds to the keys the
    // threads made, which no one reads: a load that fails leaves its tree to be dropped.
    auto again_store = std::make_shared<DataStore>();
    tree.keep_alive(again_store);
    HiveCopier one(path, hx, hive.get(), tree, mapped, mapped_size, *again_store);
    copy_kept(one, nullptr);
    if (again.why) std::rethrow_exception(again.why);
    throw std::logic_error(path + ": a copy on several threads failed where the copy on one does not");
  }
  tree.set_32_bit_system(is_32_bit_system(copier, root));
}

}  // namespace

void load_software_hive(const std::string& path, RegistryTree& tree) {
  const std::size_t cores = std::thread::hardware_concurrency();
  load_hive(path, tree, std::clamp<std::size_t>(cores, 1, kMaxWorkers), kCrewFileSize);
}

void load_software_hive(const std::string& path, RegistryTree& tree, std::size_t workers) {
  load_hive(path, tree, workers, 0);
}

}  // namespace quelvar
