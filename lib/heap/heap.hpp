#pragma once
// The process's memory allocator. Release builds link jemalloc in place of
// the C library's malloc: its per-thread caches serve the many small,
// short-lived allocations of a request without the C library's slower paths.
// Sanitized builds keep the C library's malloc, which the sanitizers replace.

namespace heap {

// Gives the pages of freed memory back to the system now, instead of when
// the allocator would on its own (for an idle server, possibly never).
void GiveBackFreeMemory();

}  // namespace heap
