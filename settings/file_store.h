#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "settings/file_text.h"

namespace quelvar {

// The file seam of the settings engine: whole-file read and crash-safe replacement, and the lock
// that makes saves of one file take turns.
class FileStore {
 public:
  // A lock on one file, given back when destroyed (or when the process ends, however it ends).
  class Lock {
   public:
    virtual ~Lock() = default;
  };
  enum class LockMode {
    Read,   // a dry run: waits for a save in progress, runs beside other readers
    Write,  // a save: alone, from before it reads the file until after the replacement
  };
  static constexpr std::chrono::milliseconds kDefaultLockWait{30'000};

  virtual ~FileStore() = default;

  // Waits while another save holds the file at `path` (through any link, by any process), for at
  // most lock_wait(), then fails (Error) saying the file is busy; fails at once on what is not a
  // regular file. A Write lock also removes what killed saves of this file left behind: only under
  // it is no other save using them. A store that no other process can reach needs no lock and
  // returns none.
  virtual std::unique_ptr<Lock> lock(const std::string& path, LockMode mode) {
    (void)path;
    (void)mode;
    return nullptr;
  }
  void set_lock_wait(std::chrono::milliseconds wait) { lock_wait_ = wait; }
  std::chrono::milliseconds lock_wait() const { return lock_wait_; }

  // Throws Error naming the path when the file is missing or unreadable.
  virtual std::string read(const std::string& path) = 0;
  // The same bytes for a save, which keeps them until it is done: by default read() in memory; a
  // store may keep them elsewhere, out of the heap.
  virtual FileText read_text(const std::string& path) { return FileText(read(path)); }
  // Fails (Error) without touching the file when it is read-only or cannot be replaced.
  virtual void check_writable(const std::string& path) = 0;
  // How many names the file has. A replacement gives the saved name a new file; any other name
  // (a hard link) keeps the old content.
  virtual std::size_t names(const std::string& path) {
    (void)path;
    return 1;
  }
  // Replaces the content atomically; on failure the original is left as it was and nothing
  // else is left behind. Takes turns with other saves only under a Write lock.
  virtual void replace(const std::string& path, const std::string& bytes) = 0;
  // Writes a new file at `path`: the bytes are flushed under a temporary name first, so the name is
  // either absent or holds all of them. Returns false, writing nothing, when the name is taken. A
  // store that cannot make new files fails (Error).
  virtual bool create(const std::string& path, const std::string& bytes) {
    (void)bytes;
    fail("cannot create " + path + ": this file store makes no new files");
  }
  // Writes a copy of the file at `path` that holds `bytes` (its content before a save replaces it)
  // beside it, under the file's name with `suffix` appended, made as create() makes a file and given
  // the file's owner and access where the system lets a new file have them; under a Write lock, in
  // the folder the lock resolved. Returns the copy's path, or empty, writing nothing, when that name
  // is taken.
  virtual std::string create_beside(const std::string& path, const std::string& suffix, std::string_view bytes) {
    const std::string copy = path + suffix;
    return create(copy, std::string(bytes)) ? copy : std::string();
  }
  // The same with the content given as consecutive pieces, so that a large file's unchanged spans can
  // be written straight from the buffer they were read into rather than from a joined copy.
  virtual void replace_pieces(const std::string& path, const std::vector<std::string_view>& pieces) {
    std::string bytes;
    for (std::string_view piece : pieces) bytes += piece;
    replace(path, bytes);
  }

 private:
  std::chrono::milliseconds lock_wait_ = kDefaultLockWait;
};

// What a save or a dry run says when another save of the file kept it waiting past its wait;
// `holder` names the process holding the lock where the system can tell ("process 1234 (flock)").
inline std::string busy_description(const std::string& path, FileStore::LockMode mode, std::chrono::milliseconds wait,
                                    const std::string& holder = {}) {
  std::string waited;
  if (wait.count() == 0) {
    waited = "is in progress";
  } else {
    char seconds[32];
    if (wait.count() % 1000 == 0) {
      std::snprintf(seconds, sizeof seconds, "%lld s", static_cast<long long>(wait.count() / 1000));
    } else {
      std::snprintf(seconds, sizeof seconds, "%g s", static_cast<double>(wait.count()) / 1000.0);
    }
    waited = std::string("did not finish within ") + seconds;
  }
  return (mode == FileStore::LockMode::Write ? "cannot save " : "cannot read ") + path +
         ": the file is busy: another save of it " + waited +
         (holder.empty() ? std::string() : " (its lock is held by " + holder + ")") + "; nothing was changed";
}

inline constexpr std::string_view kTemporaryMark = ".quelvar-";

// The start of the names of our temporary files for a file named `name`: ".NAME.quelvar-", to which
// six random letters or digits are added. A name too long to take that within `max_units` (the file
// system's limit on a name, in the units of `Char`) keeps its start and gains a hash of the whole,
// so the prefix stays one file's own.
template <typename Char>
std::basic_string<Char> temporary_prefix(std::basic_string_view<Char> name, std::size_t max_units) {
  using Unit = std::make_unsigned_t<Char>;
  constexpr std::size_t kRandom = 6;
  constexpr std::size_t kHash = 9;  // '~' and eight hex digits
  std::basic_string<Char> prefix(1, Char('.'));
  const std::size_t room = max_units - 1 - kTemporaryMark.size() - kRandom;
  if (name.size() <= room) {
    prefix.append(name);
  } else {
    std::uint32_t hash = 2166136261u;  // FNV-1a over the code units
    for (Char c : name) hash = (hash ^ static_cast<Unit>(c)) * 16777619u;
    std::size_t keep = room - kHash;
    // Cut between characters: not before a UTF-8 continuation byte or a UTF-16 low surrogate.
    auto inside = [](Unit u) { return sizeof(Char) == 1 ? (u & 0xC0) == 0x80 : (u >= 0xDC00 && u <= 0xDFFF); };
    while (keep > 0 && inside(static_cast<Unit>(name[keep]))) --keep;
    prefix.append(name.substr(0, keep));
    prefix.push_back(Char('~'));
    for (int shift = 28; shift >= 0; shift -= 4) prefix.push_back(Char("0123456789abcdef"[(hash >> shift) & 0xF]));
  }
  for (char c : kTemporaryMark) prefix.push_back(Char(c));
  return prefix;
}

inline constexpr std::size_t kTemporaryRandomLength = 6;
inline constexpr std::string_view kTemporaryLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The random end of a temporary name, six letters or digits taken from `bits`.
template <typename Char>
std::basic_string<Char> temporary_suffix(std::uint64_t bits) {
  std::basic_string<Char> suffix(kTemporaryRandomLength, Char('X'));
  for (auto& c : suffix) {
    c = Char(kTemporaryLetters[bits % kTemporaryLetters.size()]);
    bits /= kTemporaryLetters.size();
  }
  return suffix;
}

// Whether a folder entry has the exact form of our temporary names for `prefix`: the prefix and
// six letters or digits. Only the form: whether it is ours to remove is the store's to prove.
template <typename Char>
bool is_temporary_name(std::basic_string_view<Char> entry, std::basic_string_view<Char> prefix) {
  if (entry.size() != prefix.size() + kTemporaryRandomLength || entry.substr(0, prefix.size()) != prefix) return false;
  for (Char c : entry.substr(prefix.size())) {
    if (c > 0x7F || kTemporaryLetters.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace quelvar
