#pragma once
// The allocator's controls and counts: giving freed memory back to the system,
// and what the calling thread has allocated and freed, which measures the
// memory a piece of work holds on its thread. The program links jemalloc, which
// keeps both (reached through its mallctl, a weak symbol here: nothing else
// names it); the sanitizer build counts through the sanitizer's allocation
// hooks; a program on the C library's allocator counts only what a counting
// replacement of the allocation functions notes (the test programs link one,
// tests/counted_allocation.cc), and else counts nothing.

#include <cstddef>
#include <cstdint>

namespace pelg::allocator {

/// Gives the memory that the process has freed back to the system, where the
/// allocator can: jemalloc purges every arena, the C library trims its heaps.
void returnFreedMemory();

/// The bytes handed out to the calling thread and those it gave back, since it
/// began or since counting began, whichever came later. A block freed on
/// another thread than the one it was handed to counts there.
struct ThreadBytes {
  uint64_t Allocated = 0;
  uint64_t Freed = 0;
};
ThreadBytes threadBytes();

/// Whether threadBytes counts anything: false when the allocator keeps no
/// count of its own and nothing notes allocations for it (then it gives zeros).
bool counts();

/// The most that the calling thread has held at once beyond what it held at its
/// last resetThreadPeak (its allocations less its frees, as closely as the
/// allocator follows them: jemalloc samples), blocks made and freed between two
/// looks at threadBytes included; 0 when the allocator follows no such peak.
int64_t threadPeak();
void resetThreadPeak();

/// For a replacement of the allocation functions over an allocator that keeps
/// no per-thread count: from the first call on, counts() is true and
/// threadBytes gives what noteAllocated and noteFreed were told on the thread.
/// Safe inside the allocation functions themselves (they allocate nothing).
void noteAllocated(size_t bytes);
void noteFreed(size_t bytes);

}  // namespace pelg::allocator
