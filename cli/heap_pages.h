#pragma once

namespace quelvar {

// Asks for the next 64 MB of the process heap in huge pages where the kernel offers them on request.
// A registry lookup makes hundreds of thousands of small allocations, and a page fault for every 4 KB
// of them costs more than the work they hold; beyond that size (a large save) the heap grows in
// ordinary pages. Only the program that owns the process calls this, once, before its work; it is a
// hint and does nothing where unsupported.
void prefer_huge_heap_pages() noexcept;

}  // namespace quelvar
