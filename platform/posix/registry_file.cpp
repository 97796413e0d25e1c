/*
 * Loads one registry file into a fresh tree and names the kind it turned out to be. The first four
 * bytes decide the route: a hive is handed to its own loader by path, while other content goes to
 * the text loader through a callback that reads the open descriptor. Failures to open or read are
 * raised as errors carrying the path and the system's reason.
 */
#include "platform/registry_files/loaded_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/error.h"
#include "platform/posix/errno_error.h"
#include "platform/posix/fd.h"
#include "platform/posix/hive_reader.h"
#include "platform/registry_files/registry_text.h"
#include "base/utf.h"
#include "uninstall/registry_reading.h"

namespace quelvar {

namespace {

[[noreturn]] void read_failed(const std::string& path, const char* what) {
  fail(path + ": " + what + " (" + std::strerror(errno ? errno : EIO) + ")");
}

}  // namespace

LoadedRegistry load_registry_file(const std::string& path, RegistryView view, KeptValues values) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) fail(ErrorKind::NotAFolder, path + ": is a folder, not a registry file");
  errno = 0;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) fail(kind_of_errno(errno ? errno : ENOENT), path + ": cannot open (" + std::strerror(errno ? errno : ENOENT) + ")");
  // A hive is read by hivex from its path, so of a hive only the signature is read here.
  std::string head(4, '\0');
  const ssize_t have = read_up_to(fd.get(), head.data(), head.size());
  if (have < 0) read_failed(path, "read error");
  // A file shorter than four bytes must not leave NUL padding in `head`, which the text loader
  // would get as content.
  head.resize(static_cast<std::size_t>(have));
  LoadedRegistry loaded{std::make_unique<RegistryTree>(view, NameOrder::Upcased, values), {}};
  if (looks_like_hive(head)) {
    fd.reset();
    load_software_hive(path, *loaded.tree);
    loaded.format = "SOFTWARE hive";
  } else {
    // The signature's bytes first, then the rest as the loader asks for it.
    std::string_view unread = head;
    // Those bytes have already left the descriptor, so they are handed out before it is read
    // again. A first call for 4096 bytes gets just the 4 held ones: a short count here does not
    // mean the end of the file. `unread` points into `head`, which must stay unchanged while the
    // loader runs.
    const ReadBytes read = [&](char* data, std::size_t size) -> std::size_t {
      if (!unread.empty()) {
        size = std::min(size, unread.size());
        std::memcpy(data, unread.data(), size);
        unread.remove_prefix(size);
        return size;
      }
      const ssize_t got = read_up_to(fd.get(), data, size);
      if (got < 0) read_failed(path, "read error");
      return static_cast<std::size_t>(got);
    };
    loaded.format = registry_text_format_name(load_registry_text(path, read, *loaded.tree));
  }
  // Asked after loading, since the answer comes from the filled tree.
  if (loaded.tree->is_32_bit_system()) loaded.format += " of a 32-bit system";
  return loaded;
}

}  // namespace quelvar
