#include "platform/win32/win32_file_store.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/error.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace quelvar::win32 {
namespace {

[[noreturn]] void fail_with(const std::string& what, const std::string& path, DWORD error) {
  fail(what + " " + path + ": " + describe_error(error));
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

void write_all(HANDLE file, const std::string& bytes, const std::string& shown) {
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

}  // namespace

std::string Win32FileStore::read(const std::string& path) {
  const std::wstring wide = to_wide(path);
  Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) fail_with("cannot read", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) fail_with("cannot read", path, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    fail("cannot read " + path + ": not a regular file");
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

  wchar_t temporary_name[MAX_PATH + 1] = {};
  wchar_t backup_name[MAX_PATH + 1] = {};
  if (!GetTempFileNameW(folder.c_str(), L"qvr", 0, temporary_name)) fail_with("cannot save", path, GetLastError());
  TemporaryFile temporary(temporary_name);  // GetTempFileNameW created it, empty
  if (!GetTempFileNameW(folder.c_str(), L"qvb", 0, backup_name)) fail_with("cannot save", path, GetLastError());
  TemporaryFile backup(backup_name);
  {
    Handle file(CreateFileW(temporary.path().c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) fail_with("cannot save", path, GetLastError());
    write_all(file.get(), bytes, path);
    if (!FlushFileBuffers(file.get())) fail_with("cannot save", path, GetLastError());
    if (!file.close()) fail_with("cannot save", path, GetLastError());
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

bool Win32FileStore::replace_file(const std::wstring& target, const std::wstring& replacement,
                                  const std::wstring& backup) {
  return ReplaceFileW(target.c_str(), replacement.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                      nullptr) != 0;
}

}  // namespace quelvar::win32
