// The allocation functions of the test programs that run on the C library's
// allocator, counting each block for the thread that makes or frees it
// (allocator::noteAllocated, noteFreed): that allocator keeps no count of a
// thread's, and the work admission measures the work of a call by those counts,
// as it does with jemalloc in the program. The sanitizer build keeps the
// sanitizer's own functions, which count through its hooks.

#include <malloc.h>

#include <cstdlib>
#include <new>

#include "platform/allocator.h"

namespace {

void* countedBlock(size_t size, size_t alignment) {
  void* block = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    block = std::malloc(size == 0 ? 1 : size);
  } else if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0) {
    block = nullptr;
  }
  if (block != nullptr) pelg::allocator::noteAllocated(malloc_usable_size(block));
  return block;
}

void* countedOrThrow(size_t size, size_t alignment) {
  for (;;) {
    if (void* block = countedBlock(size, alignment)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void uncount(void* block) {
  if (block == nullptr) return;
  pelg::allocator::noteFreed(malloc_usable_size(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return countedOrThrow(size, 0); }
void* operator new[](size_t size) { return countedOrThrow(size, 0); }
void* operator new(size_t size, std::align_val_t alignment) { return countedOrThrow(size, size_t(alignment)); }
void* operator new[](size_t size, std::align_val_t alignment) { return countedOrThrow(size, size_t(alignment)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return countedBlock(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return countedBlock(size, 0); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return countedBlock(size, size_t(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return countedBlock(size, size_t(alignment));
}

void operator delete(void* block) noexcept { uncount(block); }
void operator delete[](void* block) noexcept { uncount(block); }
void operator delete(void* block, size_t) noexcept { uncount(block); }
void operator delete[](void* block, size_t) noexcept { uncount(block); }
void operator delete(void* block, std::align_val_t) noexcept { uncount(block); }
void operator delete[](void* block, std::align_val_t) noexcept { uncount(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { uncount(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { uncount(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { uncount(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { uncount(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { uncount(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { uncount(block); }
