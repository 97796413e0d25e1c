#pragma once

#include <string>

#include <quelvar/outcome.h>

namespace quelvar::cli {

// After a failed save of `path` (FOLDER with the file name appended), what FOLDER itself tells about
// the common mistakes the failure's kind points to: a folder that does not exist (or a `~` no shell
// expanded), the file given instead of its folder, a folder without the file (not_found,
// not_a_folder), a folder that cannot take the new file (permission, read_only, when it `wrote`).
// Empty when none applies. Every hint carries the system's reason where there is one.
std::string folder_hint(const std::string& folder, const std::string& path, const OperationError& error, bool wrote);

// The name in `folder` that differs from `file_name` only in case ("web.config" for "Web.config"): a
// file no save or show opens, since names are matched exactly. Empty when there is none, and always
// on Windows, whose file names already match whatever their case.
std::string name_in_other_case(const std::string& folder, const std::string& file_name);

// "it holds web.config, which differs only in case from Web.config (names are case-sensitive here)",
// or empty.
inline std::string other_case_note(const std::string& folder, const std::string& file_name) {
  const std::string other = name_in_other_case(folder, file_name);
  if (other.empty()) return {};
  return "it holds " + other + ", which differs only in case from " + file_name + " (names are case-sensitive here)";
}

// What is at `path`, in this system's terms (folder_hints_posix.cpp, folder_hints_win32.cpp).
bool is_folder(const std::string& path);
bool file_exists(const std::string& path);
// Whether every account may read the file at `path`, with its permission bits in `mode`; false
// where the system keeps access in lists that this does not read (Windows).
bool others_may_read(const std::string& path, unsigned& mode);

}  // namespace quelvar::cli
