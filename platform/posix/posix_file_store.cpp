#include "platform/posix/posix_file_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/error.h"
#include "platform/posix/errno_error.h"
#include "platform/posix/file_lock.h"

namespace quelvar {
namespace {

using Held = PosixFileStore::Held;

[[noreturn]] void fail_changed(const std::string& path, const std::string& what) {
  fail(ErrorKind::ChangedDuringSave, "cannot save " + path + ": " + what + " during the save; nothing was written");
}

// A save writes a new file beside the old one, so a folder that refuses new files stops it even when
// the file itself is writable: say that it is the folder.
[[noreturn]] void fail_in_folder(const Held& file, int error) {
  if (error == EACCES || error == EPERM || error == EROFS) {
    fail(kind_of_errno(error), "cannot save " + file.path + ": the folder " + file.folder_path +
                                   " does not let a new file be made in it (" + std::strerror(error) +
                                   "); a save replaces the file with a new one, so the folder must be writable");
  }
  fail_errno("cannot save", file.path, error);
}

// A path split at its last slash: the folder ("." when none) and the name.
std::pair<std::string, std::string> split(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string in_folder(const std::string& folder, const std::string& name) {
  if (folder == ".") return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A symbolic link is followed only where the account that made it could have written what it
// stands for anyway: in a folder that no other account can write, or when it is the folder owner's
// or ours. That is the kernel's protected_symlinks rule, applied whatever that switch says.
void check_link(int folder, const std::string& folder_path, const std::string& name, const struct stat& link,
                const std::string& shown) {
  struct stat st {};
  if (::fstat(folder, &st) != 0) fail_errno("cannot open", shown, errno);
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (others_write && link.st_uid != st.st_uid && link.st_uid != ::geteuid()) {
    fail(ErrorKind::UnsafePath, "cannot open " + shown + ": " + in_folder(folder_path, name) +
                                    " is a symbolic link made by another account (uid " + std::to_string(link.st_uid) +
                                    ") in a folder that others can write, so it is not followed");
  }
}

std::string link_target(int folder, const std::string& name, const std::string& shown) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
  if (n < 0) fail_errno("cannot open", shown, errno);
  target.resize(static_cast<std::size_t>(n));
  return target;
}

constexpr int kMostLinks = 40;

// Opens the folder `path` names, from the open folder `at` (for a relative path), one name at a
// time, so that each symbolic link on the way is checked before it is followed. `text` is how the
// folder was reached so far, and ends as how this one was.
UniqueFd open_folder(UniqueFd at, std::string& text, const std::string& path, const std::string& shown, int& links) {
  if (!path.empty() && path.front() == '/') {
    at.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at) fail_errno("cannot open", shown, errno);
    text = "/";
  }
  for (std::size_t begin = 0; begin < path.size();) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(begin, end - begin);
    begin = end + 1;
    if (name.empty() || name == ".") continue;
    struct stat st {};
    if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail_errno("cannot open", shown, errno);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMostLinks) fail_errno("cannot open", shown, ELOOP);
      check_link(at.get(), text, name, st, shown);
      const std::string target = link_target(at.get(), name, shown);
      at = open_folder(std::move(at), text, target, shown, links);
      continue;
    }
    UniqueFd next(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) fail_errno("cannot open", shown, errno);
    at = std::move(next);
    text = in_folder(text, name);
  }
  return at;
}

// Resolves the path once: opens its folder and follows a symbolic link at its end (and any it leads
// to) to the name of a file in an open folder, checking every link on the way. Fails on what is
// missing; the file itself is opened by the caller, without following anything more.
Held resolve(const std::string& path) {
  Held file;
  file.path = path;
  std::string folder;
  std::tie(folder, file.name) = split(path);
  file.folder_path = ".";
  UniqueFd cwd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cwd && (path.empty() || path.front() != '/')) fail_errno("cannot open", path, errno);
  int links = 0;
  file.folder = open_folder(std::move(cwd), file.folder_path, folder, path, links);
  for (;;) {
    if (file.name.empty() || file.name == "." || file.name == "..") {
      fail(ErrorKind::NotAFolder, "cannot read " + path + ": not a regular file");
    }
    struct stat st {};
    if (::fstatat(file.folder.get(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      fail_errno("cannot open", path, errno);
    }
    if (!S_ISLNK(st.st_mode)) return file;
    if (++links > kMostLinks) fail_errno("cannot open", path, ELOOP);
    check_link(file.folder.get(), file.folder_path, file.name, st, path);
    const std::string target = link_target(file.folder.get(), file.name, path);
    std::string next_name;
    std::tie(folder, next_name) = split(target);
    file.folder = open_folder(std::move(file.folder), file.folder_path, folder, path, links);
    file.name = next_name;
  }
}

// The file opened in its resolved folder, as it is now.
void open_file(Held& file) {
  file.file.reset(::openat(file.folder.get(), file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.file && errno == ELOOP) fail_changed(file.path, "the file was replaced by a symbolic link");
  if (!file.file) fail_errno("cannot open", file.path, errno);
  if (::fstat(file.file.get(), &file.st) != 0) fail_errno("cannot read", file.path, errno);
  if (!S_ISREG(file.st.st_mode)) fail(ErrorKind::NotAFolder, "cannot read " + file.path + ": not a regular file");
}

// The inode flags of chattr(1); 0 where the file system has none.
int inode_flags(int fd) {
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : 0;
}

// The prefix of our temporary names for `name`, fitted to the folder's limit on a name.
std::string prefix_for(int folder_fd, const std::string& name) {
  const long limit = ::fpathconf(folder_fd, _PC_NAME_MAX);
  return temporary_prefix<char>(name, limit > 32 ? static_cast<std::size_t>(limit) : NAME_MAX);
}

std::string random_suffix() {
  std::uint64_t bits = 0;
  if (::getentropy(&bits, sizeof bits) != 0) {
    // No entropy source: a name from the clock and the process still differs between saves.
    bits = static_cast<std::uint64_t>(::getpid()) * 2654435761u ^ static_cast<std::uint64_t>(::clock());
  }
  return temporary_suffix<char>(bits);
}

struct CloseDir {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Removes the temporary files of `name` that killed saves left in the folder, and only those that
// are provably ours: a regular file of our own account with one name, of the exact form, that no
// live save holds (each save locks its temporary, and this takes the lock without waiting, so a
// save through another view of the folder keeps its own). Best effort: what cannot be removed now
// is tried again by the next save.
void remove_leftovers(const Held& file) {
  const std::string prefix = prefix_for(file.folder.get(), file.name);
  UniqueFd listed(::openat(file.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::unique_ptr<DIR, CloseDir> listing(listed ? ::fdopendir(listed.get()) : nullptr);
  if (!listing) return;
  listed.release();  // the listing owns it now
  const uid_t self = ::geteuid();
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_temporary_name<char>(entry->d_name, prefix)) continue;
    struct stat st {};
    if (::fstatat(file.folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != self || st.st_nlink != 1) continue;
    UniqueFd fd(::openat(file.folder.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !same_file(opened, st)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live save's
    if (::fstatat(file.folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, st)) {
      ::unlinkat(file.folder.get(), entry->d_name, 0);
    }
  }
}

// The extended attributes of a file (POSIX access lists included), name and value.
std::vector<std::pair<std::string, std::string>> attributes_of(int fd, const std::string& path) {
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string names;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return attributes;
    if (size < 0) fail_errno("cannot read the extended attributes of", path, errno);
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) fail_errno("cannot read the extended attributes of", path, errno);
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    std::string value;
    for (;;) {
      const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
      if (size < 0 && errno == ENODATA) break;
      if (size < 0) fail_errno("cannot read the extended attribute " + name + " of", path, errno);
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        attributes.emplace_back(name, std::move(value));
        break;
      }
      if (errno != ERANGE) fail_errno("cannot read the extended attribute " + name + " of", path, errno);
    }
  }
  return attributes;
}

constexpr const char* kAccessList = "system.posix_acl_access";

// Gives the new file the old one's extended attributes. An access list that cannot be kept fails the
// save, as the file's access must not change silently; so does a user attribute. A security or
// trusted attribute that this account may not set is left to the kernel's default for the folder.
void copy_attributes(int from, int to, const std::string& path) {
  bool had_access_list = false;
  for (const auto& [name, value] : attributes_of(from, path)) {
    had_access_list = had_access_list || name == kAccessList;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0) continue;
    const int error = errno;
    const bool privileged = name.rfind("security.", 0) == 0 || name.rfind("trusted.", 0) == 0;
    if (privileged && (error == EPERM || error == EACCES || error == ENOTSUP)) continue;
    if (name.rfind("system.posix_acl", 0) == 0) {
      fail(kind_of_errno(error), "cannot save " + path + ": cannot keep the file's access list (ACL): " +
                                     std::strerror(error) + "; nothing was written");
    }
    fail(kind_of_errno(error), "cannot save " + path + ": cannot keep the file's extended attribute " + name + ": " +
                                   std::strerror(error) + "; nothing was written");
  }
  // A folder's default access list reaches a new file in it; the old file had none of its own.
  if (!had_access_list && ::fremovexattr(to, kAccessList) != 0 && errno != ENODATA && errno != ENOTSUP) {
    fail_errno("cannot save", path, errno);
  }
}

// Fails, changing nothing, when the file or its folder refuses the replacement.
void check_replaceable(const Held& file) {
  const std::string& path = file.path;
  // No write permission bit means read-only, whoever runs this (root included).
  if ((file.st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    fail(ErrorKind::ReadOnly, "cannot save " + path + ": the file is read-only");
  }
  const int flags = inode_flags(file.file.get());
  if (flags & FS_IMMUTABLE_FL) {
    fail(ErrorKind::ReadOnly, "cannot save " + path + ": the file is immutable (chattr +i); nothing was changed");
  }
  if (flags & FS_APPEND_FL) {
    fail(ErrorKind::ReadOnly, "cannot save " + path + ": the file is append-only (chattr +a); nothing was changed");
  }
  // A folder that lets files be made but not removed or replaced would keep each try's temporary.
  const int folder_flags = inode_flags(file.folder.get());
  if (folder_flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) {
    fail(ErrorKind::ReadOnly, "cannot save " + path + ": the folder " + file.folder_path + " is " +
                                  (folder_flags & FS_IMMUTABLE_FL ? "immutable (chattr +i)" : "append-only (chattr +a)") +
                                  ", so the file in it cannot be replaced; nothing was changed");
  }
}

// The bytes of a file as a save read them, in an unnamed file of ours mapped read-only and shared.
// Memory given back (MADV_DONTNEED) leaves every pointer into the mapping valid: a page read again
// comes back from the copy, which nobody else can reach to change or cut short.
class PrivateCopy final : public FileText::Keeper {
 public:
  PrivateCopy(const char* base, std::size_t size) : base_(base), size_(size) {}
  ~PrivateCopy() override { ::munmap(const_cast<char*>(base_), size_); }
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;

  std::string_view bytes() const override { return {base_, size_}; }
  void passed(std::size_t end) const noexcept override {
    end = std::min(end, size_);
    if (end < from_) from_ = 0;
    if (end - from_ < kGiveBackEvery) return;
    give_back(from_, end);
    from_ = end;
  }
  void passed_all() const noexcept override {
    give_back(0, size_);
    from_ = 0;
  }

 private:
  // A madvise call every few MB: what a step holds of the text stays that small, and each page of it
  // is read again at most once per step.
  static constexpr std::size_t kGiveBackEvery = 4u << 20;

  void give_back(std::size_t begin, std::size_t end) const noexcept {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    begin -= begin % page;
    if (end < size_) end -= end % page;
    if (end > begin) ::madvise(const_cast<char*>(base_) + begin, end - begin, MADV_DONTNEED);
  }

  const char* base_;
  std::size_t size_;
  mutable std::size_t from_ = 0;  // where the memory of the pass at hand was last given back
};

std::string read_whole(const Held& file) {
  std::string bytes;
  if (::lseek(file.file.get(), 0, SEEK_SET) < 0 ||
      read_all(file.file.get(), bytes, static_cast<std::size_t>(file.st.st_size)) < 0) {
    fail_errno("cannot read", file.path, errno);
  }
  return bytes;
}

}  // namespace

// Holds the file's lock, and the file resolved for the save's other steps, until destroyed.
class PosixFileStore::HeldLock final : public FileStore::Lock {
 public:
  HeldLock(PosixFileStore& store, Held file) : store_(store), file_(std::move(file)) {
    const std::lock_guard guard(store_.mutex_);
    store_.held_[file_.path] = &file_;
  }
  ~HeldLock() override {
    const std::lock_guard guard(store_.mutex_);
    const auto it = store_.held_.find(file_.path);
    if (it != store_.held_.end() && it->second == &file_) store_.held_.erase(it);
  }

 private:
  PosixFileStore& store_;
  Held file_;
};

// The new content while it is made: its descriptor, locked, and its name once it has one, removed
// again on every way out short of taking the file's place.
struct PosixFileStore::Temporary {
  int folder = -1;
  UniqueFd fd;
  std::string name;
  ~Temporary() {
    if (!name.empty()) ::unlinkat(folder, name.c_str(), 0);
  }
};

PosixFileStore::Held* PosixFileStore::held(const std::string& path) {
  const std::lock_guard guard(mutex_);
  const auto it = held_.find(path);
  return it == held_.end() ? nullptr : it->second;
}

// The file this store holds locked under `path`, or else the one `path` leads to now, opened into `local`.
PosixFileStore::Held& PosixFileStore::held_or_opened(const std::string& path, Held& local) {
  if (Held* file = held(path)) return *file;
  local = resolve(path);
  open_file(local);
  return local;
}

std::unique_ptr<FileStore::Lock> PosixFileStore::lock(const std::string& path, LockMode mode) {
  const bool exclusive = mode == LockMode::Write;
  Held file = resolve(path);
  file.file = lock_file(file.folder.get(), file.name, path, exclusive, lock_wait(),
                        [this](int f, bool e) { return try_lock(f, e); }, file.st);
  if (exclusive) remove_leftovers(file);
  return std::make_unique<HeldLock>(*this, std::move(file));
}

std::string PosixFileStore::read(const std::string& path) {
  Held local;
  return read_whole(held_or_opened(path, local));
}

FileText PosixFileStore::read_text(const std::string& path) {
  Held local;
  Held& file = held_or_opened(path, local);
  if (static_cast<std::size_t>(file.st.st_size) >= copied_from_) {
    if (auto copy = private_copy(file)) {
      file.copy = copy;  // the writes from it give its memory back too
      return FileText(std::move(copy));
    }
  }
  return FileText(read_whole(file));
}

// The file's bytes in an unnamed file of ours in the folder resolved, mapped; null, with nothing left
// behind, where the folder, its file system or the memory refuses any step. A copy rather than a
// mapping of the file itself: another process may change the file or cut it short (and a mapped page
// past its end ends the process), while the bytes a save parses, checks and writes stay as read.
std::shared_ptr<const FileText::Keeper> PosixFileStore::private_copy(const Held& file) {
  UniqueFd copy(open_unnamed(file.folder.get()));
  if (!copy || !copy_content(file, copy.get())) return nullptr;
  struct stat st {};
  if (::fstat(copy.get(), &st) != 0 || st.st_size <= 0) return nullptr;
  const auto size = static_cast<std::size_t>(st.st_size);
  void* at = map_file(copy.get(), size);
  if (at == MAP_FAILED) return nullptr;
  try {
    return std::make_shared<const PrivateCopy>(static_cast<const char*>(at), size);
  } catch (...) {
    ::munmap(at, size);
    throw;
  }
}

// The file from its start to its end into `to_fd`: in the kernel where the file system can, else
// through a buffer. False when the copy cannot be made (no room, say).
bool PosixFileStore::copy_content(const Held& file, int to_fd) {
  off_t at = 0;
  for (;;) {
    const ssize_t n = copy_range(file.file.get(), &at, to_fd, std::size_t{1} << 30);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS) break;
    return false;
  }
  std::string buffer(std::size_t{1} << 16, '\0');
  for (;;) {
    const ssize_t got = ::pread(file.file.get(), buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::write(to_fd, buffer.data() + put, static_cast<std::size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      put += n;
    }
    at += got;
  }
}

void PosixFileStore::check_writable(const std::string& path) {
  Held local;
  check_replaceable(held_or_opened(path, local));
}

std::size_t PosixFileStore::names(const std::string& path) {
  if (Held* file = held(path)) {
    // Asked again of the held file, so that a save deciding on it counts a link made since the lock.
    struct stat now {};
    if (::fstat(file->file.get(), &now) == 0) return static_cast<std::size_t>(now.st_nlink);
    return static_cast<std::size_t>(file->st.st_nlink);
  }
  Held local = resolve(path);
  open_file(local);
  return static_cast<std::size_t>(local.st.st_nlink);
}

void PosixFileStore::replace(const std::string& path, const std::string& bytes) {
  replace_pieces(path, {std::string_view(bytes)});
}

void PosixFileStore::replace_pieces(const std::string& path, const std::vector<std::string_view>& pieces) {
  Held local;
  replace_held(held_or_opened(path, local), pieces);
}

std::string PosixFileStore::create_beside(const std::string& path, const std::string& suffix,
                                          std::string_view bytes) {
  Held local;
  const Held& file = held_or_opened(path, local);
  const std::string name = file.name + suffix;
  const int folder = file.folder.get();
  // Made as a replacement is (owner, mode, access list, flushed), then named only where the name is free.
  Temporary temporary;
  temporary.folder = folder;
  const std::vector<std::string_view> pieces = {bytes};
  if (!make_unnamed(file, temporary, pieces)) make_named(file, temporary, pieces);
  if (rename_file(folder, temporary.name.c_str(), name.c_str(), RENAME_NOREPLACE) == 0) {
    temporary.name.clear();
  } else {
    if (errno == EEXIST) return {};
    // A file system without the flag: a second name fails on a taken one just the same, and the
    // temporary name then goes with the Temporary.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) fail_in_folder(file, errno);
    if (::linkat(folder, temporary.name.c_str(), folder, name.c_str(), 0) != 0) {
      if (errno == EEXIST) return {};
      fail_in_folder(file, errno);
    }
  }
  // The copy's name is durable once the folder is flushed (a file system that cannot flush a folder
  // says EINVAL).
  if (::fsync(folder) != 0 && errno != EINVAL) fail_errno("cannot save", path, errno);
  return in_folder(file.folder_path, name);
}

void PosixFileStore::replace_held(Held& file, const std::vector<std::string_view>& pieces) {
  check_replaceable(file);
  Temporary temporary;
  temporary.folder = file.folder.get();
  if (!make_unnamed(file, temporary, pieces)) make_named(file, temporary, pieces);
  put_in_place(file, temporary);
}

void PosixFileStore::write_content(const Held& file, int fd, const std::vector<std::string_view>& pieces) {
  // Up to IOV_MAX pieces a call: a save that edits thousands of values writes twice as many pieces,
  // which one call each made as many system calls. And up to a few MB: pieces from the file's private
  // copy come into memory as a call reads them, and go back after it.
  constexpr std::size_t kPiecesACall = IOV_MAX;
  constexpr std::size_t kBytesACall = 4u << 20;
  const std::shared_ptr<const FileText::Keeper> copy = file.copy.lock();
  const std::string_view kept = copy ? copy->bytes() : std::string_view();
  const auto kept_begin = reinterpret_cast<std::uintptr_t>(kept.data());
  std::vector<struct iovec> batch;
  batch.reserve(std::min(pieces.size(), kPiecesACall));
  std::size_t next = 0;  // the first piece not written whole, of which `done` bytes are
  std::size_t done = 0;
  while (next < pieces.size()) {
    batch.clear();
    std::size_t bytes = 0;
    for (std::size_t i = next; i < pieces.size() && batch.size() < kPiecesACall && bytes < kBytesACall; ++i) {
      const std::string_view rest = pieces[i].substr(i == next ? done : 0).substr(0, kBytesACall - bytes);
      if (!rest.empty()) batch.push_back({const_cast<char*>(rest.data()), rest.size()});
      bytes += rest.size();
    }
    if (batch.empty()) break;
    const ssize_t n = write_pieces(fd, batch.data(), static_cast<int>(batch.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno("cannot save", file.path, errno);
    if (n == 0) fail_errno("cannot save", file.path, EIO);
    if (copy) {
      // Where what went out ends in the copy, by the last piece from it.
      std::size_t end = 0;
      auto out = static_cast<std::size_t>(n);
      for (const struct iovec& piece : batch) {
        const std::size_t sent = std::min(out, piece.iov_len);
        const auto at = reinterpret_cast<std::uintptr_t>(piece.iov_base);
        if (sent > 0 && at >= kept_begin && at - kept_begin + sent <= kept.size()) end = at - kept_begin + sent;
        out -= sent;
        if (out == 0) break;
      }
      if (end > 0) copy->passed(end);
    }
    // Past what went out: whole pieces, then part of the next.
    auto left = static_cast<std::size_t>(n);
    while (next < pieces.size() && left >= pieces[next].size() - done) {
      left -= pieces[next].size() - done;
      ++next;
      done = 0;
    }
    done += left;
  }
  if (copy) copy->passed_all();
  const struct stat& st = file.st;
  // The owner first: changing it clears the setuid and setgid bits, which the mode then restores;
  // the access list last, as setting the mode would rewrite its mask.
  if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    fail_errno("cannot keep the owner and group of", file.path, errno);
  }
  if (::fchmod(fd, st.st_mode & 07777) != 0) fail_errno("cannot save", file.path, errno);
  copy_attributes(file.file.get(), fd, file.path);
  if (flush(fd) != 0) fail_errno("cannot save", file.path, errno);
}

// The content in an unnamed file, then named under our lock; false where the file system has no
// unnamed files or the file cannot be named (no /proc, say), which the named way then does.
bool PosixFileStore::make_unnamed(const Held& file, Temporary& temporary, const std::vector<std::string_view>& pieces) {
  temporary.fd.reset(open_unnamed(file.folder.get()));
  if (!temporary.fd) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) return false;
    fail_in_folder(file, errno);
  }
  ::flock(temporary.fd.get(), LOCK_EX | LOCK_NB);  // new, so free: held until the save ends
  write_content(file, temporary.fd.get(), pieces);
  const std::string prefix = prefix_for(file.folder.get(), file.name);
  for (int attempt = 0;; ++attempt) {
    const std::string name = prefix + random_suffix();
    if (give_name(temporary.fd.get(), file.folder.get(), name.c_str()) == 0) {
      temporary.name = name;
      return true;
    }
    if (errno != EEXIST || attempt == 100) {
      temporary.fd.reset();
      return false;
    }
  }
}

// The content under the temporary name from the start, locked as soon as it exists.
void PosixFileStore::make_named(const Held& file, Temporary& temporary, const std::vector<std::string_view>& pieces) {
  const std::string prefix = prefix_for(file.folder.get(), file.name);
  for (int attempt = 0; !temporary.fd; ++attempt) {
    const std::string name = prefix + random_suffix();
    temporary.fd.reset(::openat(file.folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (temporary.fd) {
      temporary.name = name;
    } else if (errno != EEXIST || attempt == 100) {
      fail_in_folder(file, errno);
    }
  }
  ::flock(temporary.fd.get(), LOCK_EX | LOCK_NB);
  write_content(file, temporary.fd.get(), pieces);
}

// The temporary takes the file's place, in the folder resolved at the start, and only while the
// file's name there is still the file that was read and the folder is still where it was.
void PosixFileStore::put_in_place(Held& file, Temporary& temporary) {
  const int folder = file.folder.get();
  struct stat now {};
  struct stat folder_now {};
  struct stat folder_then {};
  if (::fstatat(folder, file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    fail_changed(file.path, std::string("the file was moved or removed (") + std::strerror(errno) + ")");
  }
  if (!same_file(now, file.st)) fail_changed(file.path, "the file was replaced");
  if (::fstat(folder, &folder_then) != 0 || ::stat(file.folder_path.c_str(), &folder_now) != 0) {
    fail_changed(file.path, "the folder " + file.folder_path + " was moved or removed (" + std::strerror(errno) + ")");
  }
  if (!same_file(folder_now, folder_then)) fail_changed(file.path, "the folder " + file.folder_path + " was replaced");

  bool exchanged = rename_file(folder, temporary.name.c_str(), file.name.c_str(), RENAME_EXCHANGE) == 0;
  if (!exchanged) {
    // A file system without the exchange (or, in an overlay, not for a file of the lower layer): the
    // check above is the last word.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EXDEV) fail_in_folder(file, errno);
    if (rename_file(folder, temporary.name.c_str(), file.name.c_str(), 0) != 0) fail_in_folder(file, errno);
    temporary.name.clear();
  } else {
    struct stat displaced {};
    const bool ours = ::fstatat(folder, temporary.name.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) == 0 &&
                      same_file(displaced, file.st);
    if (!ours) {
      // Swapped in the last instant: the other file goes back to its name, and ours is removed.
      if (rename_file(folder, temporary.name.c_str(), file.name.c_str(), RENAME_EXCHANGE) != 0) temporary.name.clear();
      fail_changed(file.path, "the file was replaced");
    }
    ::unlinkat(folder, temporary.name.c_str(), 0);  // the old file
    temporary.name.clear();
  }
  // The rename is durable only once the folder itself is flushed; the new content is in place either way.
  ::fsync(folder);
  // Later steps under the same lock see the new file, which the temporary's lock still guards.
  ::fstat(temporary.fd.get(), &file.st);
  file.file = std::move(temporary.fd);
}

int PosixFileStore::try_lock(int fd, bool exclusive) { return try_flock(fd, exclusive); }

int PosixFileStore::open_unnamed(int folder_fd) { return ::openat(folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }

ssize_t PosixFileStore::write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }

ssize_t PosixFileStore::write_pieces(int fd, const struct iovec* pieces, int count) {
  return ::writev(fd, pieces, count);
}

int PosixFileStore::flush(int fd) { return ::fsync(fd); }

ssize_t PosixFileStore::copy_range(int from_fd, off_t* from_offset, int to_fd, std::size_t size) {
  return ::copy_file_range(from_fd, from_offset, to_fd, nullptr, size, 0);
}

void* PosixFileStore::map_file(int fd, std::size_t size) { return ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0); }

int PosixFileStore::give_name(int fd, int folder_fd, const char* name) {
  // Through the descriptor itself where allowed (it takes a capability), else through /proc.
  if (::linkat(fd, "", folder_fd, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), folder_fd, name, AT_SYMLINK_FOLLOW);
}

int PosixFileStore::rename_file(int folder_fd, const char* from, const char* to, unsigned flags) {
  return ::renameat2(folder_fd, from, folder_fd, to, flags);
}

}  // namespace quelvar
