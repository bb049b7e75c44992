#include "support.h"

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "values/json.h"
#include "values/value_ops.h"

namespace pelg::fuzz {

namespace {

// Bytes handed out and not yet freed since the hooks were installed (it may go
// below zero when older blocks are freed), and the highest value it reached.
std::atomic<long long> live{0};
std::atomic<long long> peak{0};

void onMalloc(const volatile void*, size_t size) {
  long long now = live.fetch_add(static_cast<long long>(size), std::memory_order_relaxed) +
                  static_cast<long long>(size);
  long long seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void onFree(const volatile void* p) {
  if (p == nullptr) return;
  size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(p));
  live.fetch_sub(static_cast<long long>(size), std::memory_order_relaxed);
}

const bool kHooked = [] {
  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
  return true;
}();

}  // namespace

void fatal(const std::string& message) {
  std::fprintf(stderr, "\n==fuzz== %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

MemoryBound::MemoryBound(size_t inputSize) : inputSize_(inputSize) {
  (void)kHooked;
  base_ = live.load(std::memory_order_relaxed);
  peak.store(base_, std::memory_order_relaxed);
}

MemoryBound::~MemoryBound() {
  long long used = peak.load(std::memory_order_relaxed) - base_;
  long long bound = static_cast<long long>(kBytesPerInputByte * inputSize_ + kConstantBytes);
  // PELG_FUZZ_MEMORY=1 prints the figure of every input (run a target on chosen files to see it).
  static const bool report = std::getenv("PELG_FUZZ_MEMORY") != nullptr;
  if (report) {
    std::fprintf(stderr, "==fuzz== memory: %zu input bytes, %lld heap bytes at the peak (%.0f per input byte)\n",
                 inputSize_, used, inputSize_ ? static_cast<double>(used) / static_cast<double>(inputSize_) : 0.0);
  }
  if (used > bound) {
    fatal("an input of " + std::to_string(inputSize_) + " bytes used " + std::to_string(used) +
          " bytes of heap, more than the bound of " + std::to_string(bound));
  }
}

void checkRoundTrip(const Value& value, std::string_view what) {
  std::string written = writeJSON(value);
  auto back = ParseJSON(written);
  if (!back) fatal(std::string(what) + ": the written JSON does not read back: " + back.error().message());
  if (!equal(value, *back)) fatal(std::string(what) + ": the written JSON reads back as another value");
}

}  // namespace pelg::fuzz
