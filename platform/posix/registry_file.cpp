#include "platform/registry_files/loaded_registry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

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

// Memory for a whole file, mapped for it alone and in huge pages where the kernel offers them: a
// registry file is read whole, and a page fault for every 4 KB of it costs more than the read.
class FileBuffer {
 public:
  explicit FileBuffer(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
    void* p = ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
#ifdef MADV_HUGEPAGE
    ::madvise(data_, capacity_, MADV_HUGEPAGE);  // a hint: without it the pages are merely smaller
#endif
  }
  ~FileBuffer() { ::munmap(data_, capacity_); }
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  char* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }

 private:
  std::size_t capacity_;
  char* data_ = nullptr;
};

struct FileBytes {
  std::shared_ptr<const FileBuffer> buffer;
  std::size_t size = 0;
};

// A FileBuffer as read_all fills it: regrown (into a new mapping) only if the file grew.
struct GrowingBuffer {
  std::shared_ptr<FileBuffer> buffer;
  char* data() { return buffer->data(); }
  std::size_t capacity() const { return buffer->capacity(); }
  void grow(std::size_t n) {
    auto bigger = std::make_shared<FileBuffer>(n);
    std::memcpy(bigger->data(), buffer->data(), buffer->capacity());
    buffer = std::move(bigger);
  }
};

FileBytes read_rest(const std::string& path, int fd, const std::string& head) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) read_failed(path, "cannot read");
  GrowingBuffer bytes{std::make_shared<FileBuffer>(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), head.size()))};
  std::memcpy(bytes.data(), head.data(), head.size());
  const ssize_t have = read_all(fd, bytes, head.size());
  if (have < 0) read_failed(path, "read error");
  return {std::move(bytes.buffer), static_cast<std::size_t>(have)};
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
  head.resize(static_cast<std::size_t>(have));
  LoadedRegistry loaded{std::make_unique<RegistryTree>(view, NameOrder::Upcased, values), {}};
  if (looks_like_hive(head)) {
    fd.reset();
    load_software_hive(path, *loaded.tree);
    loaded.format = "SOFTWARE hive";
  } else {
    const FileBytes bytes = read_rest(path, fd.get(), head);
    fd.reset();
    loaded.format = registry_text_format_name(
        load_registry_text(path, std::string_view(bytes.buffer->data(), bytes.size), bytes.buffer, *loaded.tree));
  }
  if (loaded.tree->is_32_bit_system()) loaded.format += " of a 32-bit system";
  return loaded;
}

}  // namespace quelvar
