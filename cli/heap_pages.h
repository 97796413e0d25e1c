#pragma once

namespace quelvar {

// Asks for the rest of the process heap in huge pages where the kernel offers them on request. A
// registry lookup or the save of a large file makes hundreds of thousands of small allocations, and
// a page fault for every 4 KB of them costs more than the work they hold. Only the program that owns
// the process calls this, once, before its work; it is a hint and does nothing where unsupported.
void prefer_huge_heap_pages() noexcept;

}  // namespace quelvar
