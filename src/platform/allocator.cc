#include "platform/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELG_ALLOCATOR_SANITIZED 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define PELG_ALLOCATOR_SANITIZED 1
#endif

#if defined(PELG_ALLOCATOR_SANITIZED)
#include <sanitizer/allocator_interface.h>
#endif

// jemalloc's controls, present when the program links jemalloc.
extern "C" int mallctl(const char* name, void* oldValue, size_t* oldSize, void* newValue, size_t newSize)
    __attribute__((weak));
extern "C" int mallctlnametomib(const char* name, size_t* mib, size_t* length) __attribute__((weak));
extern "C" int mallctlbymib(const size_t* mib, size_t length, void* oldValue, size_t* oldSize, void* newValue,
                            size_t newSize) __attribute__((weak));

namespace pelg::allocator {

namespace {

// Arena 4096 is jemalloc's name for all of them.
constexpr const char* kPurgeEveryArena = "arena.4096.purge";

// What noteAllocated and noteFreed were told on this thread.
thread_local constinit uint64_t threadNotedAllocated = 0;
thread_local constinit uint64_t threadNotedFreed = 0;
// What the thread held, noted, at its last peak reset, and the most since.
thread_local constinit int64_t threadNotedBase = 0;
thread_local constinit int64_t threadNotedPeak = 0;
std::atomic<bool> anyNoted{false};

// jemalloc's own counts of this thread, found once a thread.
struct JemallocCounts {
  bool Looked = false;
  uint64_t* Allocated = nullptr;
  uint64_t* Freed = nullptr;
};
thread_local constinit JemallocCounts threadJemallocCounts;

const JemallocCounts& jemallocCountsOfThread() {
  JemallocCounts& counts = threadJemallocCounts;
  if (counts.Looked) return counts;
  counts.Looked = true;
  uint64_t* allocated = nullptr;
  uint64_t* freed = nullptr;
  size_t size = sizeof(allocated);
  if (mallctl("thread.allocatedp", &allocated, &size, nullptr, 0) != 0) return counts;
  size = sizeof(freed);
  if (mallctl("thread.deallocatedp", &freed, &size, nullptr, 0) != 0) return counts;
  counts.Allocated = allocated;
  counts.Freed = freed;
  return counts;
}

// A control of jemalloc looked up once: a look at a thread's peak comes with every look at
// the work of a call.
class JemallocName {
 public:
  explicit JemallocName(const char* name) {
    if (mallctlnametomib == nullptr || mallctlnametomib(name, mib_, &length_) != 0) length_ = 0;
  }
  /// Reads (or carries out) the control; false when jemalloc has no such control.
  bool get(void* value, size_t* size) const {
    return length_ > 0 && mallctlbymib != nullptr && mallctlbymib(mib_, length_, value, size, nullptr, 0) == 0;
  }

 private:
  size_t mib_[4] = {};
  size_t length_ = 4;
};

#if defined(PELG_ALLOCATOR_SANITIZED)
void sanitizedAllocated(const volatile void*, size_t bytes) { noteAllocated(bytes); }

void sanitizedFreed(const volatile void* block) {
  const void* plain = const_cast<const void*>(block);
  // A block the sanitizer does not own is one it reports itself.
  if (plain != nullptr && __sanitizer_get_ownership(plain)) noteFreed(__sanitizer_get_allocated_size(plain));
}

// The sanitizer's allocator keeps no count of a thread's: its hooks note each block,
// from the first look at the counts on.
bool sanitizerHooked() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(sanitizedAllocated, sanitizedFreed) != 0;
  return installed;
}
#else
bool sanitizerHooked() { return false; }
#endif

}  // namespace

void returnFreedMemory() {
  if (mallctl != nullptr) {
    (void)mallctl(kPurgeEveryArena, nullptr, nullptr, nullptr, 0);
    return;
  }
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

bool counts() {
  if (mallctl != nullptr) return jemallocCountsOfThread().Allocated != nullptr;
  return sanitizerHooked() || anyNoted.load(std::memory_order_relaxed);
}

ThreadBytes threadBytes() {
  if (mallctl != nullptr) {
    const JemallocCounts& counts = jemallocCountsOfThread();
    if (counts.Allocated == nullptr) return {};
    return {*counts.Allocated, *counts.Freed};
  }
  (void)sanitizerHooked();
  return {threadNotedAllocated, threadNotedFreed};
}

int64_t threadPeak() {
  if (mallctl != nullptr) {
    static const JemallocName read("thread.peak.read");
    uint64_t peak = 0;
    size_t size = sizeof(peak);
    return read.get(&peak, &size) ? int64_t(peak) : 0;
  }
  (void)sanitizerHooked();
  return threadNotedPeak - threadNotedBase;
}

void resetThreadPeak() {
  if (mallctl != nullptr) {
    static const JemallocName reset("thread.peak.reset");
    (void)reset.get(nullptr, nullptr);
    return;
  }
  threadNotedBase = threadNotedPeak = int64_t(threadNotedAllocated - threadNotedFreed);
}

void noteAllocated(size_t bytes) {
  threadNotedAllocated += bytes;
  int64_t held = int64_t(threadNotedAllocated - threadNotedFreed);
  if (held > threadNotedPeak) threadNotedPeak = held;
  if (!anyNoted.load(std::memory_order_relaxed)) anyNoted.store(true, std::memory_order_relaxed);
}

void noteFreed(size_t bytes) { threadNotedFreed += bytes; }

}  // namespace pelg::allocator
