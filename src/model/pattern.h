#pragma once
// Portable regular expressions: a small subset that behaves the same in every
// evaluator, checked before compiling, the process-wide cache of compiled
// patterns (one map behind one mutex that is never held while compiling,
// emptied whole when full), and the pattern sets of the rulesets in use, which
// keep what they compiled whatever the cache lets go.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/test_seam.h"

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

/// The memory a pattern is first compiled within. The engine's memory bound
/// holds its programs and the state tables matching builds as it goes, which
/// for patterns like "[ab]*a[ab]{20}q" gain a state at almost every byte and
/// would fill megabytes; past the bound the engine matches without them, in
/// time still linear in the subject. A pattern whose programs do not fit is
/// compiled again within four times as much, up to kPatternCompileMemory, so
/// that the tables a pattern may fill stay in proportion to its programs.
inline constexpr int64_t kPatternFirstMemory = int64_t{64} << 10;

/// The room for state tables a pattern is given for each of its instructions,
/// up to kPatternTableMemory: a pattern of some hundreds of instructions (a
/// counted repeat such as "[a-z]{1,100}@") cannot start its tables within the
/// first bound, and would match every subject the slow way. Past
/// kPatternTableMemory only what its programs need raises a pattern's bound, so
/// that a thousand patterns hold a few hundred megabytes at most.
inline constexpr int64_t kPatternTableMemoryPerInstruction = 512;
inline constexpr int64_t kPatternTableMemory = int64_t{256} << 10;

/// The most instructions a compiled pattern may have. Matching can cost up to
/// its instructions for every byte of the subject, and compiling takes time in
/// proportion to them; the patterns rulesets and API descriptions hold compile
/// to a few hundred at most.
inline constexpr int kMaxPatternProgram = 20000;

/// The memory the cached patterns may hold together; beyond it the cache is
/// emptied whole, as when it holds its number of entries.
inline constexpr int64_t kPatternCacheMemory = int64_t{64} << 20;

class PatternProgram;  // model/pattern_program.h
/// A compiled pattern; immutable, shared between threads, valid after leaving the cache.
using CompiledPattern = std::shared_ptr<const PatternProgram>;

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

/// Compiles a portable pattern in single-line mode: from the pattern set in use
/// on this thread when it holds the pattern, else through the cache. A pattern
/// that is not the set's is charged to the open evaluation budget on its first
/// use in the evaluation, whether the cache held it or not (spendPatternUse of
/// its instructions and of the work of judging how it matches, after the cache
/// has kept it), and a refused one each time it was compiled; running out
/// raises the budget's EvalError.
/// Errors: the setting's error, "pattern %q: <portability problem>", "pattern
/// %q: needs more than 8 MiB to compile; ...", "pattern %q: " followed by
/// patternTooLarge() (with the PatternTooLarge detail), or "pattern %q:
/// <engine's refusal>".
Result<CompiledPattern> compilePattern(std::string_view pattern);

/// The patterns one ruleset holds (the literal patterns of its expressions),
/// each compiled once, as the ruleset is made ready for evaluation, and kept
/// while the set lives. A handful of large patterns fill the process-wide
/// cache's memory bound, which then drops them all; a ruleset in use compiles
/// its own patterns once however often it is evaluated. Compiling them is the
/// ruleset's work, as its load checks are, and no evaluation's. Filled before
/// it is shared; then threads share it freely.
class PatternSet {
 public:
  PatternSet() = default;
  PatternSet(const PatternSet&) = delete;
  PatternSet& operator=(const PatternSet&) = delete;

  /// Compiles a pattern text and keeps what compilePattern gives, the pattern
  /// or its error (a text added again is not compiled again), or takes what
  /// known (may be null) kept for it. Charges nothing.
  void add(std::string_view text, const PatternSet* known = nullptr);
  /// What was kept for the text, or null when the set does not hold it.
  const Result<CompiledPattern>* find(std::string_view text) const;

 private:
  std::map<std::string, Result<CompiledPattern>, std::less<>> entries_;
};

/// Makes the set the pattern set in use on this thread for its lifetime (null
/// for none); the set in use before comes back after.
class PatternsInUse {
 public:
  explicit PatternsInUse(const PatternSet* set);
  ~PatternsInUse();
  PatternsInUse(const PatternsInUse&) = delete;
  PatternsInUse& operator=(const PatternsInUse&) = delete;

 private:
  const PatternSet* previous_;
};

/// "compiles to more than 20000 instructions; use fewer or smaller repetition
/// counts": the problem of a pattern whose program exceeds kMaxPatternProgram.
const std::string& patternTooLarge();
/// The detail of that error (find<PatternTooLarge>()); a pattern the engine
/// refuses at its memory bound has none.
class PatternTooLarge : public ErrorDetail {};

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
/// The most memory a compiled pattern comes to hold, in bytes, however often
/// and on whatever texts it is matched: the engine's memory bound it was
/// compiled within (its programs, forwards and backwards, and their state
/// tables), and the parsed pattern kept beside them.
int64_t patternMemory(const re2::RE2& compiled, size_t patternBytes);

/// For tests only: the cache emptied and its setting forgotten as the guard
/// begins and again as it ends, so that the next use reads
/// PELLAGON_PATTERN_CACHE_SIZE again, and a setting a test gave and the patterns
/// compiled under it end with the test.
class [[nodiscard]] FreshPatternCacheForTests {
 public:
  FreshPatternCacheForTests();
  ~FreshPatternCacheForTests();
  FreshPatternCacheForTests(const FreshPatternCacheForTests&) = delete;
  FreshPatternCacheForTests& operator=(const FreshPatternCacheForTests&) = delete;
};
/// For tests only: a function called with the pattern text just before the engine
/// compiles it (nullptr for none); set for the guard's life, while no pattern
/// is being compiled.
using PatternCompileHook = void (*)(std::string_view pattern);
ScopedSeam<PatternCompileHook> setPatternCompileHookForTests(PatternCompileHook hook);

}  // namespace pelg
