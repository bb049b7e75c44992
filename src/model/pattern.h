#pragma once
// Portable regular expressions: a small subset that behaves the same in every
// evaluator, checked before compiling, and the process-wide cache of compiled
// patterns (one map behind one mutex that is never held while compiling,
// emptied whole when full).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace re2 { class RE2; }

namespace pelg {

/// The longest portable pattern, in code points.
inline constexpr size_t kMaxPatternLength = 1000;
/// The largest repetition count, alone or multiplied along nested quantifiers.
inline constexpr int kMaxRepetition = 1000;
/// The cache size when PELLAGON_PATTERN_CACHE_SIZE is not set.
inline constexpr int64_t kDefaultPatternCacheSize = 2048;

/// The most memory the engine may take for one pattern: its own default. A
/// thousand code points of sibling counted repeats over multi-byte classes
/// would take hundreds of megabytes and seconds to compile; such patterns are
/// refused instead. The largest programs it allows (some 400,000 instructions,
/// well under a second to compile) are estimated within the cache's memory bound.
inline constexpr int64_t kPatternCompileMemory = int64_t{8} << 20;

/// The most instructions a compiled pattern may have. Matching can cost up to
/// its instructions for every byte of the subject, and compiling takes time in
/// proportion to them; the patterns rulesets and API descriptions hold compile
/// to a few hundred at most.
inline constexpr int kMaxPatternProgram = 20000;

/// The memory the cached patterns may hold together; beyond it the cache is
/// emptied whole, as when it holds its number of entries.
inline constexpr int64_t kPatternCacheMemory = int64_t{64} << 20;

/// A compiled pattern; immutable, shared between threads, valid after leaving the cache.
using CompiledPattern = std::shared_ptr<const re2::RE2>;

/// Fails, unless the pattern is portable, with the message of its first problem from the left.
Status checkPortablePattern(std::string_view pattern);

/// A counted quantifier read by `quantifier`; max is -1 when there is no upper bound.
struct Quantifier {
  size_t Next = 0;  // the position after the closing brace
  int Min = 0;
  int Max = 0;
  bool Ok = false;
};
/// Reads "{n}", "{n,}" or "{n,m}" (1 to 4 digits each) at the brace at position brace.
Quantifier quantifier(std::u32string_view codePoints, size_t brace);

/// Compiles a portable pattern in single-line mode through the cache. Errors: the
/// setting's error, "pattern %q: <portability problem>", "pattern %q: needs more
/// than 8 MiB to compile; ...", "pattern %q: " followed by patternTooLarge(), or
/// "pattern %q: <engine's refusal>".
Result<CompiledPattern> compilePattern(std::string_view pattern);
/// "compiles to more than 20000 instructions; use fewer or smaller repetition
/// counts": the problem of a pattern whose program exceeds kMaxPatternProgram.
const std::string& patternTooLarge();

/// The error of the PELLAGON_PATTERN_CACHE_SIZE setting, or none.
Status patternCacheProblem();
/// The cache size from PELLAGON_PATTERN_CACHE_SIZE, read once per process; or its error.
Result<int64_t> patternCacheFromEnv();
/// "<prefix>: expected a whole number, 0 or more (0 turns the cache off)".
Error cacheSizeError(std::string_view prefix);

/// The entries the cache holds and the memory they are estimated to hold (see
/// patternMemory).
struct PatternCacheUsage {
  int64_t Entries = 0;
  int64_t Bytes = 0;
};
PatternCacheUsage patternCacheUsage();
/// The memory a compiled pattern is estimated to come to hold, in bytes: its
/// program compiled forwards and backwards, and the state tables matching
/// builds, which grow with the square of the program for counted repeats.
int64_t patternMemory(const re2::RE2& compiled, size_t patternBytes);

/// For tests only: empties the cache and forgets the setting, so the next use reads
/// PELLAGON_PATTERN_CACHE_SIZE again.
void resetPatternCacheForTests();
/// For tests only: a function called with the pattern text just before the engine
/// compiles it (nullptr for none). Set it while no pattern is being compiled.
using PatternCompileHook = void (*)(std::string_view pattern);
void setPatternCompileHookForTests(PatternCompileHook hook);

}  // namespace pelg
