/*
 * Explains a failed save by looking at the file system afterwards. folder_hint goes from the
 * outside in: whether the folder exists, whether it is a folder, whether it holds the file, and
 * last whether a new file can be made there. Each check relies on the earlier ones having passed,
 * so their order matters. The small path helpers work on text alone, except folder_of_target,
 * which follows links.
 */
#include "cli/folder_hints.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/ascii_case.h"

namespace quelvar::cli {
namespace {

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Stops at one character, so "/" stays the root and does not become empty.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "/srv/rfid/" gives "/srv", "/srv" gives "/", and a bare "rfid" gives ".".
std::string parent_of(const std::string& path) {
  const std::string trimmed = without_trailing_slashes(path);
  const auto slash = trimmed.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : trimmed.substr(0, slash);
}

// The folder the new file is made in: the one of the file a symbolic link finally names.
std::string folder_of_target(const std::string& path) {
  // realpath allocates the result with malloc, so it is released with free. When it fails, the
  // path as given is used.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return parent_of(resolved ? std::string(resolved.get()) : path);
}

}  // namespace

std::string folder_hint(const std::string& folder, const std::string& path, const OperationError& error, bool wrote) {
  const bool where = error.kind == ErrorKind::NotFound || error.kind == ErrorKind::NotAFolder;
  const bool refused = wrote && (error.kind == ErrorKind::Permission || error.kind == ErrorKind::ReadOnly);
  if (!where && !refused) return {};
  const std::string file_name = base_name(path);
  // Without its trailing slashes, so that a file given as FOLDER/ is still seen as a file.
  const std::string plain = without_trailing_slashes(folder);
  struct stat st {};
  if (::stat(plain.c_str(), &st) != 0) {
    // Taken before any further call can change errno.
    const std::string reason = std::strerror(errno);
    if (folder[0] == '~') {
      return "the folder " + folder + " does not exist (" + reason +
             "): no shell replaced its '~' by the home "
             "folder (it was quoted, or followed '='); write $HOME or the full path instead";
    }
    return "the folder " + folder + " does not exist (" + reason + ")";
  }
  if (!S_ISDIR(st.st_mode)) {
    // With /srv/rfid/Web.config given as FOLDER, path ends in Web.config/Web.config; both last
    // names agree, so /srv/rfid is suggested.
    if (base_name(plain) == file_name) {
      return "FOLDER is the folder that holds " + file_name + "; did you mean " + parent_of(plain) + "?";
    }
    return "FOLDER " + folder + " is not a folder";
  }
  if (::access(path.c_str(), F_OK) != 0) {
    const std::string reason = std::strerror(errno);
    const std::string other = other_case_note(folder, file_name);
    return "the folder " + folder + " holds no " + file_name + " (" + reason + ")" +
           (other.empty() ? "" : "; " + other);
  }
  // The folder and file are both there, so a not-found kind has nothing left to explain.
  if (!refused) return {};
  const std::string target_folder = folder_of_target(path);
  if (::access(target_folder.c_str(), W_OK) != 0) {
    return "the folder " + target_folder + " does not let this user write in it (" + std::strerror(errno) +
           "): a save makes the new file beside the old one, so the folder must be writable, not only the file";
  }
  return {};
}

std::string name_in_other_case(const std::string& folder, const std::string& file_name) {
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  // unique_ptr does not call its deleter on null, so closedir runs only for a folder that was
  // opened.
  const std::unique_ptr<DIR, Closer> dir(::opendir(folder.c_str()));
  if (!dir) return {};
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != file_name && equal_but_for_case(name, file_name)) return name;
  }
  return {};
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool others_may_read(const std::string& path, unsigned& mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Drops the file type bits: 0100644 becomes 0644. S_IROTH is the read bit for others, set in
  // 0644 but not in 0640.
  mode = st.st_mode & 07777;
  return (st.st_mode & S_IROTH) != 0;
}

}  // namespace quelvar::cli
