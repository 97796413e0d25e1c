#include "platform/win32/win32_file_store.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace quelvar::win32 {
namespace {

ErrorKind kind_of_error(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD: return ErrorKind::Permission;
    case ERROR_WRITE_PROTECT: return ErrorKind::ReadOnly;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return ErrorKind::NoSpace;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ErrorKind::NotFound;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return ErrorKind::Busy;  // another program holds the file open
    default: return ErrorKind::Io;
  }
}

[[noreturn]] void fail_with(const std::string& what, const std::string& path, DWORD error) {
  fail(kind_of_error(error), what + " " + path + ": " + describe_error(error));
}

// The folder part of a path, for the temporary file; only the backslash and the slash separate.
std::wstring folder_of(const std::wstring& path) {
  const auto cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return L".";
  if (cut == 0 || (cut == 2 && path[1] == L':')) return path.substr(0, cut + 1);
  return path.substr(0, cut);
}

// Where the bytes really go: the file at the end of any links. Asked of every path, not only of
// those marked as reparse points, because Wine shows a Unix symbolic link as a plain file, and
// replacing the link there would move its target away.
std::wstring final_path(const std::wstring& path) {
  Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return path;  // the steps that follow report why
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD n = 0;
  for (;;) {
    n = GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return path;  // some file systems cannot say: the path as given
    if (n < buffer.size()) break;
    buffer.resize(n + 1);
  }
  std::wstring resolved(buffer.data(), n);
  // Back to the ordinary form where it fits, so that the temporary file's folder stays short.
  if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0 && resolved.size() - 6 < MAX_PATH) {
    resolved = L"\\\\" + resolved.substr(8);
  } else if (resolved.rfind(L"\\\\?\\", 0) == 0 && resolved.size() - 4 < MAX_PATH) {
    resolved = resolved.substr(4);
  }
  return resolved;
}

void write_all(HANDLE file, std::string_view bytes, const std::string& shown) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      fail_with("cannot save", shown, GetLastError());
    }
    done += written;
  }
}

// Deletes the temporary file on every path out unless the replacement consumed it.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::wstring path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) {
      SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path_.c_str());
    }
  }
  const std::wstring& path() const { return path_; }
  void consumed() { path_.clear(); }

 private:
  std::wstring path_;
};

std::wstring in_folder(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) return folder + name;
  return folder + L'\\' + name;
}

std::wstring name_of(const std::wstring& path) {
  const auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// The start of our temporary names for the file, within the 255 units a name may have, with room
// for the backup's mark.
constexpr std::wstring_view kBackupMark = L".bak";

std::wstring temporary_prefix_of(const std::wstring& target) {
  return temporary_prefix<wchar_t>(name_of(target), 255 - kBackupMark.size());
}

// A backup name: the original under it while ReplaceFileW runs, and its only copy where the
// replacement stopped half-way or the save was killed in it.
bool is_backup_name(std::wstring_view entry, std::wstring_view prefix) {
  return entry.size() > kBackupMark.size() && entry.substr(entry.size() - kBackupMark.size()) == kBackupMark &&
         is_temporary_name<wchar_t>(entry.substr(0, entry.size() - kBackupMark.size()), prefix);
}

using Identity = Win32FileStore::Identity;

class Exclusive {
 public:
  explicit Exclusive(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~Exclusive() { ReleaseSRWLockExclusive(&lock_); }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;

 private:
  SRWLOCK& lock_;
};

// A file's identity: its volume and file index, the same through every path and link to it.
std::optional<Identity> identity_of(const std::wstring& path, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, flags, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::wstring random_suffix() {
  static std::atomic<unsigned long long> counter{0};
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  // splitmix64 of the clock, the process and a count: names differ between saves and processes,
  // and a clash is simply tried again.
  unsigned long long x = static_cast<unsigned long long>(now.QuadPart) ^
                         (static_cast<unsigned long long>(GetCurrentProcessId()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  return temporary_suffix<wchar_t>(x);
}

// Removes the temporary and backup files that killed saves of the file left beside it. Only under
// the file's lock, so none of them belongs to a save still running, and only while the file itself
// exists, so none of them is the one copy of an original that a failed replacement kept.
void remove_leftovers(const std::wstring& target) {
  if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  const std::wstring folder = folder_of(target);
  const std::wstring prefix = temporary_prefix_of(target);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(in_folder(folder, prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view entry = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (!is_temporary_name<wchar_t>(entry, prefix) && !is_backup_name(entry, prefix))) {
      continue;
    }
    // A link (a reparse point) of that name is not ours: it is left, and so is what it points at.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    const std::wstring leftover = in_folder(folder, found.cFileName);
    SetFileAttributesW(leftover.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(leftover.c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Where a killed save or a replacement stopped half-way left the folder without the file but with
// the original under one backup name, puts it back (under the file's lock); with more than one,
// names them, as which is the latest cannot be told for sure.
void restore_backup(const std::wstring& target, const std::string& path) {
  if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES || GetLastError() != ERROR_FILE_NOT_FOUND) return;
  const std::wstring folder = folder_of(target);
  const std::wstring prefix = temporary_prefix_of(target);
  std::vector<std::wstring> backups;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(in_folder(folder, prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        is_backup_name(found.cFileName, prefix)) {
      backups.push_back(found.cFileName);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (backups.size() == 1) {
    if (MoveFileExW(in_folder(folder, backups[0]).c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return;
    fail_with("cannot save", path + " (the original is kept as " + to_utf8(in_folder(folder, backups[0])) + ")",
              GetLastError());
  }
  if (backups.size() > 1) {
    std::string names;
    for (const auto& b : backups) names += (names.empty() ? "" : ", ") + to_utf8(in_folder(folder, b));
    fail(ErrorKind::NotFound, "cannot read " + path + ": the file is missing, and earlier saves that stopped half-way " +
                                  "kept originals as " + names + "; rename the right one to the file's name");
  }
}

// The mutex of saves of one file: named after the folder's identity (volume and file index, the
// same through every path and link to it) and the file's name as Windows compares names.
std::wstring mutex_name(const std::wstring& target) {
  const std::wstring folder = folder_of(target);
  std::wstring name = name_of(target);
  CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  unsigned long long hash = 14695981039346656037ull;  // FNV-1a over the units
  auto mix = [&hash](const std::wstring& text) {
    for (wchar_t c : text) hash = (hash ^ static_cast<unsigned short>(c)) * 1099511628211ull;
  };
  mix(name);
  BY_HANDLE_FILE_INFORMATION info{};
  Handle dir(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir || !GetFileInformationByHandle(dir.get(), &info)) {
    std::wstring upper = folder;  // no identity to be had: the folder's path stands in for it
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    mix(upper);
    info = {};
  }
  wchar_t text[96];
  swprintf(text, sizeof text / sizeof text[0], L"Quelvar.save.%08lx.%08lx%08lx.%016llx", info.dwVolumeSerialNumber,
           info.nFileIndexHigh, info.nFileIndexLow, hash);
  return text;
}

// Holds the mutex from its wait until destroyed, on the thread that waited (as a mutex requires).
class MutexLock final : public FileStore::Lock {
 public:
  explicit MutexLock(Handle mutex) : mutex_(std::move(mutex)) {}
  ~MutexLock() override { ReleaseMutex(mutex_.get()); }

 private:
  Handle mutex_;
};


// A new file of ours named `prefix` and random letters, holding `bytes`, flushed and closed; its name.
// Any failure on the way removes it again.
std::wstring flushed_temporary(const std::wstring& prefix, std::string_view bytes, const std::string& path) {
  Handle file;
  std::wstring name;
  for (int attempt = 0; !file; ++attempt) {
    name = prefix + random_suffix();
    file = Handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD error = GetLastError();
    if (!file && ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100)) {
      fail_with("cannot save", path, error);
    }
  }
  TemporaryFile temporary(name);
  Handle written = std::move(file);  // closed before a failure removes the temporary
  write_all(written.get(), bytes, path);
  if (!FlushFileBuffers(written.get())) fail_with("cannot save", path, GetLastError());
  if (!written.close()) fail_with("cannot save", path, GetLastError());
  temporary.consumed();
  return name;
}
// Gives the file at `to` the access list of the file at `from`, in the same folder: a copy of a file
// that only some accounts may read must not be readable by more. Its inherited entries come again
// from the folder, the same one; a list protected from inheritance stays protected.
void give_access_list(const std::wstring& from, const std::wstring& to, const std::string& path) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &list, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) fail_with("cannot read the access list of", path, error);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  const SECURITY_INFORMATION which =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  error = SetNamedSecurityInfoW(const_cast<wchar_t*>(to.c_str()), SE_FILE_OBJECT, which, nullptr, nullptr, list,
                                nullptr);
  LocalFree(descriptor);
  if (error != ERROR_SUCCESS) fail_with("cannot give the backup the access list of", path, error);
}

}  // namespace

std::unique_ptr<FileStore::Lock> Win32FileStore::lock(const std::string& path, LockMode mode) {
  const std::wstring target = final_path(to_wide(path));
  const DWORD early = GetFileAttributesW(target.c_str());
  if (early != INVALID_FILE_ATTRIBUTES && (early & FILE_ATTRIBUTE_DIRECTORY)) {
    fail(ErrorKind::NotAFolder, "cannot read " + path + ": not a regular file");
  }
  if (early == INVALID_FILE_ATTRIBUTES && GetLastError() != ERROR_FILE_NOT_FOUND) {
    fail_with("cannot read", path, GetLastError());  // as the read would say
  }
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(lock_wait().count());
  std::wstring name = L"Global\\" + mutex_name(target);
  Handle mutex;
  for (;;) {
    mutex = Handle(CreateMutexExW(nullptr, name.c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE));
    if (mutex) break;
    const DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND && name.rfind(L"Global\\", 0) == 0) {
      name.replace(0, 7, L"Local\\");  // a system without the global namespace: this session's
      continue;
    }
    // Made by a process with more rights, which holds it while its save runs: wait for it to go.
    if (error != ERROR_ACCESS_DENIED) fail_with("cannot lock", path, error);
    if (GetTickCount64() >= deadline) fail(ErrorKind::Busy, busy_description(path, mode, lock_wait()));
    Sleep(10);
  }
  const ULONGLONG now = GetTickCount64();
  switch (WaitForSingleObject(mutex.get(), now >= deadline ? 0 : static_cast<DWORD>(deadline - now))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder died, and its save with it
      break;
    case WAIT_TIMEOUT:
      fail(ErrorKind::Busy, busy_description(path, mode, lock_wait()));
    default:
      fail_with("cannot lock", path, GetLastError());
  }
  auto held = std::make_unique<MutexLock>(std::move(mutex));
  restore_backup(target, path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) fail_with("cannot read", path, GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) fail(ErrorKind::NotAFolder, "cannot read " + path + ": not a regular file");
  if (mode == LockMode::Write) remove_leftovers(target);
  return held;
}

std::size_t Win32FileStore::names(const std::string& path) {
  Handle file(CreateFileW(final_path(to_wide(path)).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return 1;
  return info.nNumberOfLinks;
}

std::string Win32FileStore::read(const std::string& path) {
  const std::wstring wide = to_wide(path);
  Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) fail_with("cannot read", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) fail_with("cannot read", path, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    fail(ErrorKind::NotAFolder, "cannot read " + path + ": not a regular file");
  }
  {
    // What was read, so that the replacement can tell whether the path still leads to it.
    const auto folder = identity_of(folder_of(final_path(wide)), FILE_FLAG_BACKUP_SEMANTICS);
    Exclusive guard(guard_);
    if (folder) {
      seen_[path] = {{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow}, *folder};
    } else {
      seen_.erase(path);
    }
  }
  const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > 0x7FFFFFFFull) fail("cannot read " + path + ": the file is too large (over 2 GiB)");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr)) {
      fail_with("cannot read", path, GetLastError());
    }
    if (got == 0) break;  // shrank while we read: what we have is the file
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

void Win32FileStore::check_writable(const std::string& path) {
  const std::wstring target = final_path(to_wide(path));
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) fail_with("cannot save", path, GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) fail("cannot save " + path + ": not a regular file");
  if (attributes & FILE_ATTRIBUTE_READONLY) fail("cannot save " + path + ": the file is read-only");
  // Opening for writing asks the ACL and any other process holding the file, and changes nothing.
  Handle probe(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe) fail_with("cannot save", path, GetLastError());
}

void Win32FileStore::replace(const std::string& path, const std::string& bytes) {
  check_writable(path);
  const std::wstring target = final_path(to_wide(path));
  const std::wstring folder = folder_of(target);
  const DWORD attributes = GetFileAttributesW(target.c_str());

  const std::wstring prefix = in_folder(folder, temporary_prefix_of(target));
  TemporaryFile temporary(flushed_temporary(prefix, bytes, path));
  std::wstring backup_name;
  do {
    backup_name = prefix + random_suffix() + std::wstring(kBackupMark);
  } while (GetFileAttributesW(backup_name.c_str()) != INVALID_FILE_ATTRIBUTES);
  TemporaryFile backup(backup_name);
  // The path must still lead to the file that was read, in the folder it was read from: a file or
  // folder swapped since (a link, a junction, another file) is not replaced.
  std::optional<Seen> seen;
  {
    Exclusive guard(guard_);
    if (const auto it = seen_.find(path); it != seen_.end()) seen = it->second;
  }
  if (seen && (identity_of(target) != seen->file || identity_of(folder, FILE_FLAG_BACKUP_SEMANTICS) != seen->folder)) {
    fail(ErrorKind::ChangedDuringSave,
         "cannot save " + path + ": the file or its folder was moved or replaced during the save; nothing was written");
  }
  // With a backup name, every failure of the replacement leaves the original under its own name or
  // under the backup name, never nowhere.
  if (!replace_file(target, temporary.path(), backup.path())) {
    const DWORD error = GetLastError();
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
        !MoveFileExW(backup.path().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      backup.consumed();  // the original's only copy: keep it rather than lose it
      fail("cannot save " + path + ": " + describe_error(error) +
                                      "; the original is kept as " + to_utf8(backup_name));
    }
    fail_with("cannot save", path, error);
  }
  temporary.consumed();
  // ReplaceFileW carries the attributes over on Windows; Wine's does not, so they are set again
  // (only those a program may set, which is all a settings file has).
  constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    const DWORD now = GetFileAttributesW(target.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & kSettable) != (attributes & kSettable)) {
      SetFileAttributesW(target.c_str(), (now & ~kSettable & ~FILE_ATTRIBUTE_NORMAL) | (attributes & kSettable));
    }
  }
}

bool Win32FileStore::create(const std::string& path, const std::string& bytes) {
  const std::wstring target = to_wide(path);
  if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const std::wstring prefix = in_folder(folder_of(target), temporary_prefix_of(target));
  TemporaryFile temporary(flushed_temporary(prefix, bytes, path));
  if (!MoveFileExW(temporary.path().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
    fail_with("cannot save", path, error);
  }
  temporary.consumed();
  return true;
}

std::string Win32FileStore::create_beside(const std::string& path, const std::string& suffix,
                                          std::string_view bytes) {
  const std::wstring target = final_path(to_wide(path));
  const std::wstring copy = target + to_wide(suffix);
  if (GetFileAttributesW(copy.c_str()) != INVALID_FILE_ATTRIBUTES) return {};
  const std::wstring prefix = in_folder(folder_of(target), temporary_prefix_of(target));
  TemporaryFile temporary(flushed_temporary(prefix, bytes, path));
  give_access_list(target, temporary.path(), path);
  // MoveFileExW without MOVEFILE_REPLACE_EXISTING never takes a name that is there.
  if (!MoveFileExW(temporary.path().c_str(), copy.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return {};
    fail_with("cannot save", path, error);
  }
  temporary.consumed();
  return to_utf8(copy);
}

bool Win32FileStore::replace_file(const std::wstring& target, const std::wstring& replacement,
                                  const std::wstring& backup) {
  return ReplaceFileW(target.c_str(), replacement.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                      nullptr) != 0;
}

}  // namespace quelvar::win32
