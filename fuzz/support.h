#pragma once
// What every fuzz target shares: a fatal stop that libFuzzer records as a
// crash (with the input), the memory bound of one input, and small readers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "values/value.h"

namespace pelg::fuzz {

/// The memory one input may use beyond what was in use before it: this many
/// bytes per input byte plus a constant. A tree of small values costs a few
/// hundred bytes per input byte; YAML aliases, which may visit ten nodes per
/// node written, come near a thousand. The constant holds what one evaluation's
/// budget of steps can build (about 48 MB) and the caches. Anything that
/// multiplies the input exceeds it.
inline constexpr size_t kBytesPerInputByte = 2048;
inline constexpr size_t kConstantBytes = size_t{64} << 20;

/// Prints the message and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fatal(const std::string& message);

/// Watches the heap while one input runs (ASan's allocator hooks count every
/// allocation) and stops with fatal when the peak goes over the bound.
class MemoryBound {
 public:
  explicit MemoryBound(size_t inputSize);
  ~MemoryBound();
  MemoryBound(const MemoryBound&) = delete;
  MemoryBound& operator=(const MemoryBound&) = delete;

 private:
  size_t inputSize_;
  long long base_;
};

/// The input as text.
inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// Writes the value compactly and reads it back; stops with fatal when the
/// text is no JSON or reads back as another value.
void checkRoundTrip(const Value& value, std::string_view what);

}  // namespace pelg::fuzz
