#include "cli/heap_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quelvar {

void prefer_huge_heap_pages() noexcept {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE) && defined(M_TOP_PAD)
  constexpr std::uintptr_t kHugePage = 2u << 20;
  constexpr int kReserve = 512 << 20;      // address space only: pages are taken when first touched
  // Only the start of it in huge pages: all a lookup needs. A save of a large file touches hundreds of
  // megabytes, and there huge pages, which the kernel may first have to make by moving others, cost more
  // than the faults they save on a busy machine.
  constexpr std::uintptr_t kHugePart = 64u << 20;
  constexpr std::size_t kProbe = 64 << 10;  // below the size malloc serves from mmap instead of the heap
  constexpr int kMaxProbes = 8;
  constexpr int kDefaultTopPad = 128 << 10;
  // The heap now grows by the padding at once, so one hint covers it; without it the heap grows in
  // small steps, each a new range the hint would not reach.
  const int saved_errno = errno;  // a refused reservation is no error of the caller's
  struct RestoreErrno {
    int value;
    ~RestoreErrno() { errno = value; }
  } restore{saved_errno};
  if (mallopt(M_TOP_PAD, kReserve) == 0) return;
  char* const before = static_cast<char*>(sbrk(0));
  void* probes[kMaxProbes];
  int taken = 0;
  while (taken < kMaxProbes && static_cast<char*>(sbrk(0)) == before) {
    probes[taken] = std::malloc(kProbe);
    if (!probes[taken]) break;
    ++taken;
  }
  char* const after = static_cast<char*>(sbrk(0));
  for (int i = 0; i < taken; ++i) std::free(probes[i]);  // back to the heap's top, which keeps the padding
  if (before == reinterpret_cast<char*>(-1) || after - before < kReserve) {
    // The address space was not there (a memory limit): grow in the usual small steps after all.
    mallopt(M_TOP_PAD, kDefaultTopPad);
    return;
  }
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(before) + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(after) & ~(kHugePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), std::min(to - from, kHugePart), MADV_HUGEPAGE);
#endif
}

}  // namespace quelvar
