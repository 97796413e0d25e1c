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
namespace {

// The blocks that take the heap's start below its huge pages, held so that no leak checker counts them.
constexpr int kMaxSkips = 20;  // of 120 KB: 2 MB
void* volatile skipped[kMaxSkips];

// The first huge page of the heap, once prefer_huge_heap_pages has asked for them; 0 before, or after
// the heap's start was skipped.
std::uintptr_t huge_from = 0;

}  // namespace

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
  if (to <= from) return;
  ::madvise(reinterpret_cast<void*>(from), std::min(to - from, kHugePart), MADV_HUGEPAGE);
  huge_from = from;
#endif
}

void start_heap_at_huge_pages() noexcept {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE) && defined(M_TOP_PAD)
  const std::uintptr_t from = huge_from;
  if (from == 0) return;
  huge_from = 0;
  // The heap's start up to the first huge page is in small pages, each a fault of its own when first
  // touched (up to 512 of them, by where the heap happens to start). It is taken by blocks that stay
  // untouched but for their headers, one page in each, so what the command allocates from now on starts
  // at the huge pages. They are never freed: the process's exit gives back the address space.
  constexpr std::size_t kSkip = 120 << 10;  // below the size malloc serves from mmap
  for (int i = 0; i < kMaxSkips; ++i) {
    void* const block = std::malloc(kSkip);
    if (!block) break;
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    if (at + kSkip + 64 <= from) {
      skipped[i] = block;
      continue;
    }
    // The last one reaches past the huge pages' start: given back to the heap's top, and taken again
    // to end just below it (the next block's header then lies in the last small page).
    std::free(block);
    if (at + 64 < from) skipped[i] = std::malloc(from - at - 32);
    break;
  }
#endif
}

}  // namespace quelvar
