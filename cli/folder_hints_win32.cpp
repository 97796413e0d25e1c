#include "cli/folder_hints.h"

#include <windows.h>

#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace quelvar::cli {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string base_name(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Separators at the end go, but not the one of a drive's root ("C:\").
std::string without_trailing_separators(std::string path) {
  while (path.size() > 1 && is_separator(path.back()) && !(path.size() == 3 && path[1] == ':')) path.pop_back();
  return path;
}

std::string parent_of(const std::string& path) {
  const std::string trimmed = without_trailing_separators(path);
  const auto cut = trimmed.find_last_of("\\/");
  if (cut == std::string::npos) return ".";
  if (cut == 0 || (cut == 2 && trimmed[1] == ':')) return trimmed.substr(0, cut + 1);
  return trimmed.substr(0, cut);
}

DWORD attributes_of(const std::string& path) { return GetFileAttributesW(win32::to_wide(path).c_str()); }

// Whether this user may make a file in `folder`, asked the only way that takes every rule into
// account (ACLs, read-only media, a share's permissions): by making one, deleted when closed.
DWORD can_create_in(const std::string& folder) {
  const std::wstring probe =
      win32::to_wide(folder) + L"\\.quelvar-write-check-" + std::to_wstring(GetCurrentProcessId());
  const win32::Handle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return file ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

std::string folder_hint(const std::string& folder, const std::string& path, const OperationError& error, bool wrote) {
  const bool where = error.kind == ErrorKind::NotFound || error.kind == ErrorKind::NotAFolder;
  const bool refused = wrote && (error.kind == ErrorKind::Permission || error.kind == ErrorKind::ReadOnly);
  if (!where && !refused) return {};
  const std::string file_name = base_name(path);
  // Without its trailing separators, so that a file given as FOLDER\ is still seen as a file.
  const std::string plain = without_trailing_separators(folder);
  const DWORD attributes = attributes_of(plain);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return "the folder " + folder + " does not exist (" + win32::describe_error(GetLastError()) + ")";
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (base_name(plain) == file_name) {
      return "FOLDER is the folder that holds " + file_name + "; did you mean " + parent_of(plain) + "?";
    }
    return "FOLDER " + folder + " is not a folder";
  }
  if (attributes_of(path) == INVALID_FILE_ATTRIBUTES) {
    return "the folder " + folder + " holds no " + file_name + " (" + win32::describe_error(GetLastError()) + ")";
  }
  if (refused) {
    const std::string target_folder = parent_of(path);
    const DWORD refused = can_create_in(target_folder);
    if (refused == ERROR_ACCESS_DENIED || refused == ERROR_WRITE_PROTECT) {
      return "the folder " + target_folder + " does not let this user write in it (" + win32::describe_error(refused) +
             "): a save makes the new file beside the old one, so the folder must be writable, not only the file";
    }
  }
  return {};
}

// The system opens a file whatever the case of its name, so a save never misses one for its case.
std::string name_in_other_case(const std::string&, const std::string&) { return {}; }

bool is_folder(const std::string& path) {
  const DWORD attributes = attributes_of(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool file_exists(const std::string& path) { return attributes_of(path) != INVALID_FILE_ATTRIBUTES; }

bool others_may_read(const std::string&, unsigned&) { return false; }

}  // namespace quelvar::cli
