#include "model/pattern.h"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/pattern_program.h"
#include "model/pattern_states.h"
#include "platform/env_settings.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "values/evaluation_budget.h"

namespace pelg {
namespace {

constexpr std::u32string_view kEscapable = U"^$\\.*+?()[]{}|/";

bool isEscapable(char32_t c) { return kEscapable.find(c) != std::u32string_view::npos; }
bool isSetEscape(char32_t c) { return c == 'd' || c == 'D' || c == 'w' || c == 'W'; }
bool isControlEscape(char32_t c) { return c == 't' || c == 'n' || c == 'r'; }

char32_t controlCharacter(char32_t c) {
  switch (c) {
    case 't': return '\t';
    case 'n': return '\n';
    default: return '\r';
  }
}

std::string badEscape(std::u32string_view cps, size_t backslash) {
  std::string message = "escape \\";
  if (backslash + 1 < cps.size()) utf8::append(message, cps[backslash + 1]);
  message += " is not portable";
  return message;
}

std::string quoted(char32_t c) {
  std::string s = "'";
  utf8::append(s, c);
  s += "'";
  return s;
}

const std::string& maxText() {
  static const std::string text = std::to_string(kMaxRepetition);
  return text;
}

enum class ItemKind { Character, Set, Dash };
struct ClassItem {
  ItemKind Kind;
  char32_t Cp;
};

// Reads a character class that starts at the '[' at position open. On success
// pos is the position after the closing ']'.
Status readClass(std::u32string_view cps, size_t open, size_t& pos) {
  size_t j = open + 1;
  if (j < cps.size() && cps[j] == '^') ++j;
  std::vector<ClassItem> items;
  for (;;) {
    if (j >= cps.size()) return Error("unterminated character class");
    char32_t c = cps[j];
    if (c == ']') {
      ++j;
      break;
    }
    if (c == '[') return Error("'[' inside a character class must be escaped");
    if (c == '&' && j + 1 < cps.size() && cps[j + 1] == '&') {
      return Error("'&&' inside a character class is not portable");
    }
    if (c == '\\') {
      // 0 stands for the end of the pattern; it is none of the escapable characters.
      char32_t e = j + 1 < cps.size() ? cps[j + 1] : 0;
      if (isSetEscape(e)) {
        items.push_back({ItemKind::Set, e});
      } else if (isControlEscape(e)) {
        items.push_back({ItemKind::Character, controlCharacter(e)});
      } else if (isEscapable(e) || e == '-') {
        items.push_back({ItemKind::Character, e});
      } else {
        return Error(badEscape(cps, j));
      }
      j += 2;
      continue;
    }
    items.push_back({c == '-' ? ItemKind::Dash : ItemKind::Character, c});
    ++j;
  }
  if (items.empty()) return Error("empty character class");
  for (size_t i = 0; i < items.size();) {
    if (i + 2 < items.size() && items[i + 1].Kind == ItemKind::Dash) {
      const ClassItem& low = items[i];
      const ClassItem& high = items[i + 2];
      if (low.Kind != ItemKind::Character || high.Kind != ItemKind::Character || high.Cp < low.Cp) {
        return Error("invalid range in a character class");
      }
      i += 3;
      continue;
    }
    if (items[i].Kind == ItemKind::Dash && i != 0 && i != items.size() - 1) {
      return Error("a literal '-' in a character class must be escaped, first or last");
    }
    ++i;
  }
  pos = j;
  return {};
}

// Reads up to four ASCII digits at pos; count is how many were read.
int readDigits(std::u32string_view cps, size_t& pos, int& count) {
  int value = 0;
  count = 0;
  while (count < 4 && pos < cps.size() && cps[pos] >= '0' && cps[pos] <= '9') {
    value = value * 10 + static_cast<int>(cps[pos] - '0');
    ++pos;
    ++count;
  }
  return value;
}

struct GroupRecord {
  int64_t Count = 1;       // the largest product of counted repetitions inside
  bool Unbounded = false;  // holds *, + or {n,} at any depth
};

// The portability check's reading of a pattern, one item at a time from left
// to right; what the items read so far tell of the next: whether it may
// repeat, and what repeating it would multiply.
class PortableReading {
 public:
  explicit PortableReading(std::u32string_view cps) : cps_(cps) {}

  /// The first portability problem of the pattern, or none when it is read to its end.
  Status read();

 private:
  Status item();
  Status escape();
  Status characterClass();
  Status openGroup();
  Status closeGroup();
  Status repetition(char32_t c);
  /// After a character, an escape or a class: it may repeat, and holds no repetition.
  void atom() {
    canRepeat_ = true;
    lastUnbounded_ = false;
    lastCount_ = 1;
  }

  std::u32string_view cps_;
  size_t pos_ = 0;
  // The bottom record stands for the whole pattern; one more per open group.
  std::vector<GroupRecord> groups_ = std::vector<GroupRecord>(1);
  bool canRepeat_ = false;
  bool lastUnbounded_ = false;
  int64_t lastCount_ = 1;
};

Status PortableReading::read() {
  while (pos_ < cps_.size()) {
    if (Status step = item(); !step) return step;
  }
  if (groups_.size() > 1) return Error("unbalanced '('");
  return {};
}

// The item that starts at the position.
Status PortableReading::item() {
  char32_t c = cps_[pos_];
  switch (c) {
    case '\\':
      return escape();
    case '[':
      return characterClass();
    case '(':
      return openGroup();
    case ')':
      return closeGroup();
    case '*':
    case '+':
    case '?':
    case '{':
      return repetition(c);
    case ']':
    case '}':
      return Error(quoted(c) + " must be escaped");
    case '^':
    case '$':
    case '|':
      canRepeat_ = false;
      ++pos_;
      return {};
    default:
      atom();
      ++pos_;
      return {};
  }
}

Status PortableReading::escape() {
  char32_t e = pos_ + 1 < cps_.size() ? cps_[pos_ + 1] : 0;
  if (!(isSetEscape(e) || isControlEscape(e) || isEscapable(e))) {
    return Error(badEscape(cps_, pos_));
  }
  atom();
  pos_ += 2;
  return {};
}

Status PortableReading::characterClass() {
  size_t next = pos_;
  if (Status read = readClass(cps_, pos_, next); !read) return read;
  atom();
  pos_ = next;
  return {};
}

// A plain group or a non-capturing one.
Status PortableReading::openGroup() {
  size_t next = pos_ + 1;
  if (next < cps_.size() && cps_[next] == '?') {
    if (next + 1 >= cps_.size() || cps_[next + 1] != ':') {
      return Error("only plain (...) and non-capturing (?:...) groups are portable");
    }
    next += 2;
  }
  groups_.push_back(GroupRecord{});
  canRepeat_ = false;
  pos_ = next;
  return {};
}

// The group's repetitions count in the group around it.
Status PortableReading::closeGroup() {
  if (groups_.size() == 1) return Error("unbalanced ')'");
  GroupRecord group = groups_.back();
  groups_.pop_back();
  GroupRecord& outer = groups_.back();
  outer.Count = std::max(outer.Count, group.Count);
  outer.Unbounded = outer.Unbounded || group.Unbounded;
  canRepeat_ = true;
  lastUnbounded_ = group.Unbounded;
  lastCount_ = group.Count;
  ++pos_;
  return {};
}

// *, +, ? or a counted {n}, {n,} or {n,m}, each maybe lazy: counts within the
// limit, also multiplied over the groups it repeats, and no unbounded
// quantifier inside a group that repeats.
Status PortableReading::repetition(char32_t c) {
  if (!canRepeat_) return Error("nothing to repeat before " + quoted(c));
  bool unbounded = false;
  bool repeats = false;
  size_t next = pos_ + 1;
  if (c == '{') {
    Quantifier q = quantifier(cps_, pos_);
    if (!q.Ok) return Error("'{' must be escaped unless it starts a quantifier");
    if (q.Min > kMaxRepetition || (q.Max >= 0 && (q.Max > kMaxRepetition || q.Max < q.Min))) {
      return Error("repetition counts must be ordered and at most " + maxText());
    }
    int64_t n = q.Max >= 0 ? q.Max : q.Min;
    if (n == 0) n = 1;
    if (n * lastCount_ > kMaxRepetition) {
      return Error("nested repetition counts multiply to more than " + maxText());
    }
    groups_.back().Count = std::max(groups_.back().Count, n * lastCount_);
    unbounded = q.Max < 0;
    repeats = unbounded || q.Max > 1;
    next = q.Next;
  } else {
    unbounded = repeats = c != '?';
  }
  if (lastUnbounded_ && repeats) {
    return Error("a group that repeats must not contain an unbounded quantifier (*, + or {n,})");
  }
  if (unbounded) groups_.back().Unbounded = true;
  if (next < cps_.size() && cps_[next] == '?') ++next;
  canRepeat_ = false;
  pos_ = next;
  return {};
}

struct PatternCache {
  std::mutex Mutex;  // guards everything below; never held while a pattern compiles
  bool SettingRead = false;
  int64_t Size = 0;
  std::optional<Error> SettingError;
  struct Entry {
    CompiledPattern Compiled;
    int64_t Bytes = 0;
  };
  std::unordered_map<std::string, Entry> Entries;
  int64_t Bytes = 0;  // the sum of the entries' estimates
};

std::atomic<PatternCompileHook>& compileHook() {
  static std::atomic<PatternCompileHook> hook{nullptr};
  return hook;
}

PatternCache& theCache() {
  // Never destroyed: other threads may still compile while the process exits.
  static PatternCache* cache = new PatternCache;
  return *cache;
}

// Reads the setting the first time it is needed; the caller holds the mutex.
void readSettingLocked(PatternCache& cache) {
  if (cache.SettingRead) return;
  cache.SettingRead = true;
  cache.Size = kDefaultPatternCacheSize;
  cache.SettingError.reset();
  const std::optional<std::string> raw = envValue("PELLAGON_PATTERN_CACHE_SIZE");
  if (!raw) return;
  std::string_view text(*raw);
  int64_t size = 0;
  if (isDigits(text) && text.size() <= 19) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (ec == std::errc() && end == text.data() + text.size()) {
      cache.Size = size;
      return;
    }
  }
  cache.Size = 0;
  cache.SettingError = cacheSizeError("PELLAGON_PATTERN_CACHE_SIZE is not valid");
}

// The text the engine compiles: "(?s)" and the portable pattern, the numbers of
// its counted quantifiers written without leading zeros, which would make the
// engine read the braces as literal text ("a{02}" matching "a{02}", not "aa").
// Bytes are read as they are: the characters that matter here are ASCII and no
// byte of a longer character is one of them.
std::string engineText(std::string_view pattern) {
  std::string text = "(?s)";
  text.reserve(text.size() + pattern.size());
  bool inClass = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      text += pattern.substr(i, 2);
      ++i;
      continue;
    }
    text += c;
    if (inClass) {
      inClass = c != ']';
    } else if (c == '[') {
      inClass = true;
    } else if (c == '{') {
      // A portable pattern's unescaped '{' outside a class opens a counted quantifier.
      for (++i; i < pattern.size() && pattern[i] != '}'; ++i) {
        const bool leadingZero = pattern[i] == '0' && (text.back() == '{' || text.back() == ',') &&
                                 i + 1 < pattern.size() && pattern[i + 1] >= '0' && pattern[i + 1] <= '9';
        if (!leadingZero) text += pattern[i];
      }
      if (i < pattern.size()) text += '}';
    }
  }
  return text;
}

// Compiles engineText(pattern) within the smallest memory bound, from
// kPatternFirstMemory up by fours to kPatternCompileMemory, that holds both its
// programs (the forward one made now, the backward one that matching would
// otherwise make later, and do without were it too large) and gives the state
// tables room in proportion to the program, up to kPatternTableMemory. What is
// left of the bound is all the state tables may take. Only the engine's refusal at its
// bound tries a larger one; at the largest, what it gives is taken. A program
// too large to keep is the same within any bound, and is given at once.
std::shared_ptr<PatternProgram> compileWithin(std::string_view pattern) {
  const std::string text = engineText(pattern);
  for (int64_t memory = kPatternFirstMemory;; memory = std::min(memory * 4, kPatternCompileMemory)) {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(memory);
    auto compiled = std::make_shared<PatternProgram>(text, options);
    if (memory >= kPatternCompileMemory) return compiled;
    if (!compiled->ok()) {
      if (compiled->error_code() != RE2::ErrorPatternTooLarge) return compiled;
    } else if (compiled->ProgramSize() > kMaxPatternProgram) {
      return compiled;
    } else if (compiled->ReverseProgramSize() >= 0) {
      const int64_t tables = std::min(kPatternTableMemoryPerInstruction * compiled->ProgramSize(), kPatternTableMemory);
      if (tables <= memory) return compiled;
    }
  }
}

// The portability check and the compilation, without the cache; work becomes
// the instructions the engine compiled (nothing when it compiled nothing).
Result<CompiledPattern> compileUncached(std::string_view pattern, int64_t& work) {
  if (Status portable = checkPortablePattern(pattern); !portable) {
    return Error("pattern " + quote(pattern) + ": " + portable.error().message());
  }
  if (PatternCompileHook hook = compileHook().load()) hook(pattern);
  std::shared_ptr<PatternProgram> compiled = compileWithin(pattern);
  work = std::max(compiled->ProgramSize(), 0);
  if (compiled->error_code() == RE2::ErrorPatternTooLarge) {
    // The engine gave up at its memory limit, having built as large a program as allowed.
    work = kMaxPatternProgram;
    return Error("pattern " + quote(pattern) + ": needs more than " + std::to_string(kPatternCompileMemory >> 20) +
                 " MiB to compile; use fewer or smaller repetition counts");
  }
  if (!compiled->ok()) return Error("pattern " + quote(pattern) + ": " + compiled->error());
  if (compiled->ProgramSize() > kMaxPatternProgram) {
    return Error("pattern " + quote(pattern) + ": " + patternTooLarge(), std::make_shared<const PatternTooLarge>());
  }
  compiled->judge(searchStates(pattern, stateCountWork(work)));
  return CompiledPattern(std::move(compiled));
}

// The ruleset's pattern set in use on this thread, or null.
thread_local const PatternSet* patternsInUse = nullptr;

}  // namespace

Quantifier quantifier(std::u32string_view codePoints, size_t brace) {
  Quantifier q;
  size_t pos = brace + 1;
  int digits = 0;
  q.Min = readDigits(codePoints, pos, digits);
  if (digits == 0) return Quantifier{};
  q.Max = q.Min;
  if (pos < codePoints.size() && codePoints[pos] == ',') {
    ++pos;
    int value = readDigits(codePoints, pos, digits);
    q.Max = digits == 0 ? -1 : value;
  }
  if (pos >= codePoints.size() || codePoints[pos] != '}') return Quantifier{};
  q.Next = pos + 1;
  q.Ok = true;
  return q;
}

Status checkPortablePattern(std::string_view pattern) {
  const std::u32string cps = utf8::codePoints(pattern);
  if (cps.size() > kMaxPatternLength) {
    return Error("a pattern has at most " + std::to_string(kMaxPatternLength) + " characters");
  }
  return PortableReading(cps).read();
}

const std::string& patternTooLarge() {
  static const std::string text = "compiles to more than " + std::to_string(kMaxPatternProgram) +
                                  " instructions; use fewer or smaller repetition counts";
  return text;
}

Error cacheSizeError(std::string_view prefix) {
  return Error(std::string(prefix) + ": expected a whole number, 0 or more (0 turns the cache off)");
}

Result<int64_t> patternCacheFromEnv() {
  PatternCache& cache = theCache();
  std::lock_guard<std::mutex> lock(cache.Mutex);
  readSettingLocked(cache);
  if (cache.SettingError) return *cache.SettingError;
  return cache.Size;
}

Status patternCacheProblem() {
  PatternCache& cache = theCache();
  std::lock_guard<std::mutex> lock(cache.Mutex);
  readSettingLocked(cache);
  if (cache.SettingError) return *cache.SettingError;
  return {};
}

namespace {

// compilePattern through the process-wide cache alone.
Result<CompiledPattern> compileCached(std::string_view pattern, int64_t& work) {
  PatternCache& cache = theCache();
  std::string key(pattern);
  {
    std::lock_guard<std::mutex> lock(cache.Mutex);
    readSettingLocked(cache);
    if (cache.SettingError) return *cache.SettingError;
    if (auto found = cache.Entries.find(key); found != cache.Entries.end()) return found->second.Compiled;
  }

  // Compiling takes far longer than anything done under the lock, so it runs
  // without it: one caller's large patterns never hold up another's. Two
  // callers of the same new pattern may both compile it; the first stored is
  // the one kept.
  Result<CompiledPattern> compiled = compileUncached(pattern, work);
  if (!compiled) return compiled;

  // Bounded by count and by memory: patterns with large repeat counts hold
  // megabytes each, so a count alone lets the cache grow to gigabytes.
  int64_t bytes = patternMemory(**compiled, key.size());
  std::lock_guard<std::mutex> lock(cache.Mutex);
  if (cache.Size <= 0 || bytes > kPatternCacheMemory) return compiled;
  if (auto found = cache.Entries.find(key); found != cache.Entries.end()) return found->second.Compiled;
  if (static_cast<int64_t>(cache.Entries.size()) >= cache.Size || cache.Bytes + bytes > kPatternCacheMemory) {
    cache.Entries.clear();
    cache.Bytes = 0;
  }
  cache.Entries.emplace(std::move(key), PatternCache::Entry{*compiled, bytes});
  cache.Bytes += bytes;
  return compiled;
}

}  // namespace

Result<CompiledPattern> compilePattern(std::string_view pattern) {
  if (patternsInUse != nullptr) {
    if (const Result<CompiledPattern>* kept = patternsInUse->find(pattern)) return *kept;
  }
  int64_t work = 0;
  Result<CompiledPattern> compiled = compileCached(pattern, work);
  // Charged once the cache has kept the pattern, so that the evaluation that
  // runs out leaves it compiled for the next; a pattern the cache holds is
  // charged as one compiled now. A refused pattern was compiled again.
  if (compiled) {
    // Judging how it matches is part of compiling it: its work, a step a unit, in instructions.
    spendPatternUse(pattern, (*compiled)->ProgramSize() + (*compiled)->judgingWork() / kCompileStepsPerInstruction);
  } else if (work > 0) {
    spendCompile(work);
  }
  return compiled;
}

void PatternSet::add(std::string_view text, const PatternSet* known) {
  if (find(text) != nullptr) return;
  if (const Result<CompiledPattern>* kept = known != nullptr ? known->find(text) : nullptr) {
    entries_.emplace(std::string(text), *kept);
    return;
  }
  int64_t work = 0;
  entries_.emplace(std::string(text), compileCached(text, work));
}

const Result<CompiledPattern>* PatternSet::find(std::string_view text) const {
  auto found = entries_.find(text);
  return found == entries_.end() ? nullptr : &found->second;
}

PatternsInUse::PatternsInUse(const PatternSet* set) : previous_(patternsInUse) { patternsInUse = set; }

PatternsInUse::~PatternsInUse() { patternsInUse = previous_; }

int64_t patternMemory(const re2::RE2& compiled, size_t patternBytes) {
  // The programs and their tables stay within the bound. The parsed pattern
  // lies outside it: measured, some 4 KB for the smallest and under 16 bytes
  // for each byte of pattern text beyond, counted here twice over.
  constexpr int64_t kParsed = 4096;
  constexpr int64_t kParsedPerByte = 32;
  return compiled.options().max_mem() + kParsed + kParsedPerByte * static_cast<int64_t>(patternBytes);
}

PatternCacheUsage patternCacheUsage() {
  PatternCache& cache = theCache();
  std::lock_guard<std::mutex> lock(cache.Mutex);
  return PatternCacheUsage{static_cast<int64_t>(cache.Entries.size()), cache.Bytes};
}

namespace {

void resetPatternCache() {
  PatternCache& cache = theCache();
  std::lock_guard<std::mutex> lock(cache.Mutex);
  cache.Entries.clear();
  cache.Bytes = 0;
  cache.SettingRead = false;
  cache.Size = 0;
  cache.SettingError.reset();
}

}  // namespace

FreshPatternCacheForTests::FreshPatternCacheForTests() { resetPatternCache(); }

FreshPatternCacheForTests::~FreshPatternCacheForTests() { resetPatternCache(); }

ScopedSeam<PatternCompileHook> setPatternCompileHookForTests(PatternCompileHook hook) {
  return {[](PatternCompileHook next) { return compileHook().exchange(next); }, hook};
}

}  // namespace pelg
