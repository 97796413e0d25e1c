#include "platform/posix/posix_file_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/error.h"
#include "platform/posix/fd.h"
#include "platform/posix/file_lock.h"

namespace quelvar {
namespace {

[[noreturn]] void fail_errno(const std::string& what, const std::string& path, int error) {
  fail(errno_kind(error), what + " " + path + ": " + std::strerror(error));
}

// A save writes a new file beside the old one, so a folder that refuses new files stops it even when
// the file itself is writable: say that it is the folder.
[[noreturn]] void fail_in_folder(const std::string& path, const std::string& folder, int error) {
  if (error == EACCES || error == EPERM || error == EROFS) {
    fail(errno_kind(error), "cannot save " + path + ": the folder " + folder + " does not let a new file be made in it (" +
         std::strerror(error) + "); a save replaces the file with a new one, so the folder must be writable");
  }
  fail_errno("cannot save", path, error);
}

// The file a path finally names, through any symbolic links, so that a link stays a link.
std::string final_target(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) fail_errno("cannot save", path, errno);
  return resolved.get();
}

struct stat stat_of(const std::string& path, const std::string& shown) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail_errno("cannot save", shown, errno);
  if (!S_ISREG(st.st_mode)) fail(ErrorKind::NotAFolder, "cannot save " + shown + ": not a regular file");
  return st;
}

// A resolved target split into its folder and its name.
struct Place {
  std::string folder;
  std::string name;
};

Place place_of(const std::string& target) {
  const auto slash = target.rfind('/');
  return {target.substr(0, slash == 0 ? 1 : slash), target.substr(slash + 1)};
}

std::string in_folder(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The prefix of our temporary names for `name`, fitted to the folder's limit on a name.
std::string prefix_for(int folder_fd, const std::string& name) {
  const long limit = ::fpathconf(folder_fd, _PC_NAME_MAX);
  return temporary_prefix<char>(name, limit > 32 ? static_cast<std::size_t>(limit) : NAME_MAX);
}

constexpr std::size_t kRandomLength = 6;

std::string random_suffix() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomLength];
  if (::getentropy(bytes, sizeof bytes) != 0) {
    // No entropy source: a name from the clock and the process still differs between saves.
    const auto seed = static_cast<unsigned long long>(::getpid()) * 2654435761u ^ static_cast<unsigned long long>(::clock());
    for (std::size_t i = 0; i < kRandomLength; ++i) bytes[i] = static_cast<unsigned char>(seed >> (8 * i));
  }
  std::string suffix(kRandomLength, 'X');
  for (std::size_t i = 0; i < kRandomLength; ++i) suffix[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
  return suffix;
}

bool is_ours(std::string_view entry, std::string_view prefix) {
  if (entry.size() != prefix.size() + kRandomLength || entry.substr(0, prefix.size()) != prefix) return false;
  for (char c : entry.substr(prefix.size())) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

struct CloseDir {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Removes the temporary files of `name` that killed saves left in the folder. Only called under
// the file's write lock, so none of them belongs to a save still running. Best effort: what cannot
// be removed now is tried again by the next save.
void remove_leftovers(const std::string& target) {
  const Place place = place_of(target);
  UniqueFd folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  const std::string prefix = prefix_for(folder.get(), place.name);
  UniqueFd listed(::dup(folder.get()));
  std::unique_ptr<DIR, CloseDir> listing(listed ? ::fdopendir(listed.get()) : nullptr);
  if (!listing) return;
  listed.release();  // the listing owns it now
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_ours(entry->d_name, prefix)) continue;
    struct stat st {};
    if (::fstatat(folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(folder.get(), entry->d_name, 0);
    }
  }
}

class HeldLock final : public FileStore::Lock {
 public:
  explicit HeldLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<FileStore::Lock> PosixFileStore::lock(const std::string& path, LockMode mode) {
  const bool exclusive = mode == LockMode::Write;
  UniqueFd fd = lock_file(path, exclusive, lock_wait(), [this](int f, bool e) { return try_lock(f, e); });
  if (exclusive) remove_leftovers(final_target(path));
  return std::make_unique<HeldLock>(std::move(fd));
}

std::string PosixFileStore::read(const std::string& path) {
  // Non-blocking, so that a FIFO in the file's place is refused instead of waited on.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) fail_errno("cannot open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail_errno("cannot read", path, errno);
  if (!S_ISREG(st.st_mode)) fail(ErrorKind::NotAFolder, "cannot read " + path + ": not a regular file");
  std::string bytes;
  if (read_all(fd.get(), bytes, static_cast<std::size_t>(st.st_size)) < 0) fail_errno("cannot read", path, errno);
  return bytes;
}

void PosixFileStore::check_writable(const std::string& path) {
  const struct stat st = stat_of(final_target(path), path);
  // No write permission bit means read-only, whoever runs this (root included).
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    fail(ErrorKind::ReadOnly, "cannot save " + path + ": the file is read-only");
  }
}

std::size_t PosixFileStore::names(const std::string& path) {
  return static_cast<std::size_t>(stat_of(final_target(path), path).st_nlink);
}

void PosixFileStore::replace(const std::string& path, const std::string& bytes) {
  replace_pieces(path, {std::string_view(bytes)});
}

void PosixFileStore::replace_pieces(const std::string& path, const std::vector<std::string_view>& pieces) {
  check_writable(path);
  const std::string target = final_target(path);
  const struct stat st = stat_of(target, path);
  const Place place = place_of(target);
  UniqueFd folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) fail_errno("cannot save", path, errno);
  const std::string prefix = prefix_for(folder.get(), place.name);

  // The temporary's name once it has one, removed again on every way out short of the rename.
  struct Named {
    int folder;
    std::string name;
    ~Named() {
      if (!name.empty()) ::unlinkat(folder, name.c_str(), 0);
    }
  } named{folder.get(), {}};

  auto write_content = [&](int fd) {
    for (std::string_view bytes : pieces) {
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write_some(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_errno("cannot save", path, errno);
        if (n == 0) fail_errno("cannot save", path, EIO);
        done += static_cast<std::size_t>(n);
      }
    }
    // The owner first: changing it clears the setuid and setgid bits, which the mode then restores.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
      fail_errno("cannot keep the owner and group of", path, errno);
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0) fail_errno("cannot save", path, errno);
    if (flush(fd) != 0) fail_errno("cannot save", path, errno);
  };

  UniqueFd fd(open_unnamed(place.folder.c_str()));
  if (fd) {
    write_content(fd.get());
    for (int attempt = 0; named.name.empty(); ++attempt) {
      const std::string name = prefix + random_suffix();
      if (give_name(fd.get(), folder.get(), name.c_str()) == 0) {
        named.name = name;
      } else if (errno != EEXIST || attempt == 100) {
        fd.reset();  // cannot be named here (no /proc, say): written again under a name below
        break;
      }
    }
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
    fail_in_folder(path, place.folder, errno);
  }
  if (!fd) {
    // No unnamed files on this file system: the temporary has its name from the start.
    for (int attempt = 0; !fd; ++attempt) {
      const std::string name = prefix + random_suffix();
      fd.reset(::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd) {
        named.name = name;
      } else if (errno != EEXIST || attempt == 100) {
        fail_in_folder(path, place.folder, errno);
      }
    }
    write_content(fd.get());
  }
  if (!fd.close()) fail_errno("cannot save", path, errno);
  if (rename_file(in_folder(place.folder, named.name).c_str(), target.c_str()) != 0) {
    fail_in_folder(path, place.folder, errno);
  }
  named.name.clear();

  // The rename is durable only once the folder itself is flushed; the new content is in place either way.
  ::fsync(folder.get());
}

int PosixFileStore::try_lock(int fd, bool exclusive) { return try_flock(fd, exclusive); }

int PosixFileStore::open_unnamed(const char* folder) { return ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); }

ssize_t PosixFileStore::write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }

int PosixFileStore::flush(int fd) { return ::fsync(fd); }

int PosixFileStore::give_name(int fd, int folder_fd, const char* name) {
  // Through the descriptor itself where allowed (it takes a capability), else through /proc.
  if (::linkat(fd, "", folder_fd, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), folder_fd, name, AT_SYMLINK_FOLLOW);
}

int PosixFileStore::rename_file(const char* from, const char* to) { return ::rename(from, to); }

}  // namespace quelvar
