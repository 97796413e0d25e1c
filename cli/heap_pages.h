#pragma once

namespace quelvar {

// Asks for the next 64 MB of the process heap in huge pages where the kernel offers them on request.
// A registry lookup makes hundreds of thousands of small allocations, and a page fault for every 4 KB
// of them costs more than the work they hold; beyond that size (a large save) the heap grows in
// ordinary pages. Only the program that owns the process calls this, once, before its work; it is a
// hint and does nothing where unsupported.
void prefer_huge_heap_pages() noexcept;

// Then, for a command about to build a large tree (a registry's lookup), moves the heap's next
// allocations to its first huge page, past the small pages below it, each of which would be a fault
// of its own. Not for every command: a small save fits in those small pages, and its first huge page
// would cost the kernel 2 MB of zeroing for nothing. Does nothing unless the hint above was taken.
void start_heap_at_huge_pages() noexcept;

}  // namespace quelvar
