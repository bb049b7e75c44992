#include "model/pattern.h"
#include "model/pattern_program.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <re2/re2.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "failure_text.h"
#include "scoped_env.h"
#include "platform/quote.h"
#include "values/eval_error.h"
#include "values/evaluation_budget.h"

namespace pelg {
namespace {

using test_support::failureText;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

const char* const kUnbounded = "a group that repeats must not contain an unbounded quantifier (*, + or {n,})";
const char* const kCounts = "repetition counts must be ordered and at most 1000";
const char* const kNested = "nested repetition counts multiply to more than 1000";
const char* const kGroups = "only plain (...) and non-capturing (?:...) groups are portable";
const char* const kBrace = "'{' must be escaped unless it starts a quantifier";
const char* const kRange = "invalid range in a character class";
const char* const kDash = "a literal '-' in a character class must be escaped, first or last";
const char* const kLength = "a pattern has at most 1000 characters";

struct ProblemCase {
  std::string Pattern;
  std::string Problem;  // "" for a portable pattern
};

TEST(PatternProblem, PortableAndRefusedPatterns) {
  const std::vector<ProblemCase> cases = {
      // Portable.
      {"^[A-Z]{2}[0-9]{4}$", ""},
      {"a*?", ""},
      {"(?:ab|cd)+", ""},
      {"[\\d-]", ""},
      {"[-a]", ""},
      {"[a-]", ""},
      {"[ab-]", ""},
      {"[a-c-]", ""},
      {"\\.", ""},
      {"\\/", ""},
      {"()", ""},
      {"", ""},
      {"(a+)?", ""},
      {"(a+){1}", ""},
      {"(a+){0,1}", ""},
      {"(a?)*", ""},
      {"a{1000}", ""},
      {"a{0}", ""},
      {"a{2,}", ""},
      {"a{1,1000}?", ""},
      {"(a{50}){20}", ""},
      {"((a{10}){10}){10}", ""},
      {"a{1000}b{1000}(c{1000})", ""},
      {"[\\]\\[\\-]", ""},
      {"[\\t-\\r]", ""},
      {"[^a\\w]", ""},
      {"[a&b]", ""},
      {"\\d\\D\\w\\W\\t\\n\\r", ""},
      {"\\^\\$\\\\\\.\\*\\+\\?\\(\\)\\[\\]\\{\\}\\|\\/", ""},
      {"a|", ""},
      {"é{3}[à-ü]", ""},
      {repeat("é", 1000), ""},
      // Escapes.
      {"\\s+", "escape \\s is not portable"},
      {"abc\\", "escape \\ is not portable"},
      {"\\b", "escape \\b is not portable"},
      {"(a)\\1", "escape \\1 is not portable"},
      {"\\x41", "escape \\x is not portable"},
      {"\\u0041", "escape \\u is not portable"},
      {"\\p{L}", "escape \\p is not portable"},
      {"\\-", "escape \\- is not portable"},
      {"\\\xff", "escape \\\xEF\xBF\xBD is not portable"},  // an invalid byte reads as U+FFFD
      {std::string("\\\0", 2), std::string("escape \\\0 is not portable", 25)},
      {std::string("[\\\0]", 4), std::string("escape \\\0 is not portable", 25)},
      // Groups.
      {"(?i)abc", kGroups},
      {"(?=a)", kGroups},
      {"(?<name>a)", kGroups},
      {"(?P<name>a)", kGroups},
      {"(?", kGroups},
      {"(a", "unbalanced '('"},
      {"((a)", "unbalanced '('"},
      {"a)", "unbalanced ')'"},
      {"())", "unbalanced ')'"},
      // Repeated groups that hold an unbounded quantifier.
      {"(a+)+", kUnbounded},
      {"(a*){2}", kUnbounded},
      {"((a*)b){2,}", kUnbounded},
      {"(?:a{2,})*", kUnbounded},
      {"(a|b+){1,2}", kUnbounded},
      // Counts.
      {"a{1001}", kCounts},
      {"a{5,3}", kCounts},
      {"a{0,1001}", kCounts},
      {"a{12345}", kBrace},
      {"a{", kBrace},
      {"a{,5}", kBrace},
      {"a{1,2,3}", kBrace},
      {"a{x}", kBrace},
      {"(a{50}){21}", kNested},
      {"((a{10}){10}){11}", kNested},
      {"(a{2}|b{600}){2}", kNested},  // the largest product inside the group counts
      // Nothing to repeat.
      {"*a", "nothing to repeat before '*'"},
      {"a**", "nothing to repeat before '*'"},
      {"^*", "nothing to repeat before '*'"},
      {"$*", "nothing to repeat before '*'"},
      {"(*a)", "nothing to repeat before '*'"},
      {"a|+", "nothing to repeat before '+'"},
      {"a???", "nothing to repeat before '?'"},
      {"{1}", "nothing to repeat before '{'"},
      {"a{2}{3}", "nothing to repeat before '{'"},
      // Character classes.
      {"[a-b-c]", kDash},
      {"[a-bc-d-]", ""},
      {"[z-a]", kRange},
      {"[\\d-z]", kRange},
      {"[a-\\d]", kRange},
      {"[a--]", kRange},
      {"[]", "empty character class"},
      {"[^]", "empty character class"},
      {"[]a]", "empty character class"},
      {"[a", "unterminated character class"},
      {"[", "unterminated character class"},
      {"[\\]", "unterminated character class"},
      {"[[]", "'[' inside a character class must be escaped"},
      {"[a&&b]", "'&&' inside a character class is not portable"},
      {"[\\s]", "escape \\s is not portable"},
      {"[a\\", "escape \\ is not portable"},
      // Closing characters outside a class.
      {"a]", "']' must be escaped"},
      {"a}", "'}' must be escaped"},
      // The first problem from the left wins.
      {"a)(?i)", "unbalanced ')'"},
      {"\\s[", "escape \\s is not portable"},
      {"[z-a[", "'[' inside a character class must be escaped"},  // reading the class comes before its ranges
      // Length, whatever the pattern holds.
      {repeat("a", 1001), kLength},
      {repeat(")", 1001), kLength},
      {repeat("é", 1001), kLength},
  };
  for (const ProblemCase& c : cases) {
    EXPECT_EQ(failureText(checkPortablePattern(c.Pattern)), c.Problem) << "pattern: " << c.Pattern;
  }
}

TEST(Quantifier, ReadsCountedQuantifiers) {
  struct Case {
    std::u32string Text;
    size_t Brace;
    bool Ok;
    int Min, Max;
    size_t Next;
  };
  const std::vector<Case> cases = {
      {U"{3}", 0, true, 3, 3, 3},
      {U"{2,}", 0, true, 2, -1, 4},
      {U"{2,5}x", 0, true, 2, 5, 5},
      {U"a{0001,0002}", 1, true, 1, 2, 12},
      {U"{9999}", 0, true, 9999, 9999, 6},
      {U"{12345}", 0, false, 0, 0, 0},
      {U"{1,23456}", 0, false, 0, 0, 0},
      {U"{,5}", 0, false, 0, 0, 0},
      {U"{}", 0, false, 0, 0, 0},
      {U"{1", 0, false, 0, 0, 0},
      {U"{1,", 0, false, 0, 0, 0},
      {U"{1 }", 0, false, 0, 0, 0},
      {U"{", 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Quantifier q = quantifier(c.Text, c.Brace);
    std::string shown(c.Text.begin(), c.Text.end());
    EXPECT_EQ(q.Ok, c.Ok) << shown;
    if (!c.Ok || !q.Ok) continue;
    EXPECT_EQ(q.Min, c.Min) << shown;
    EXPECT_EQ(q.Max, c.Max) << shown;
    EXPECT_EQ(q.Next, c.Next) << shown;
  }
}

// Every test starts with an empty cache and no setting; both are put back as it ends.
class PatternCacheTest : public ::testing::Test {
 protected:
  /// Gives the setting (none for nullptr) and empties the cache, so that the next use reads it.
  void useSetting(const char* value) {
    if (value == nullptr) {
      unsetenv("PELLAGON_PATTERN_CACHE_SIZE");
    } else {
      setenv("PELLAGON_PATTERN_CACHE_SIZE", value, 1);
    }
    emptyCache();
  }
  void emptyCache() { fresh_.emplace(); }

  static CompiledPattern compiled(std::string_view pattern) {
    Result<CompiledPattern> r = compilePattern(pattern);
    EXPECT_TRUE(r.ok()) << pattern << ": " << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : nullptr;
  }

 private:
  test_support::ScopedEnv setting_{"PELLAGON_PATTERN_CACHE_SIZE", nullptr};
  std::optional<FreshPatternCacheForTests> fresh_{std::in_place};
};

TEST_F(PatternCacheTest, CompilesInSingleLineMode) {
  CompiledPattern dot = compiled("a.b");
  ASSERT_NE(dot, nullptr);
  EXPECT_TRUE(RE2::FullMatch("a\nb", *dot));

  CompiledPattern anchored = compiled("^a$");
  ASSERT_NE(anchored, nullptr);
  EXPECT_FALSE(RE2::PartialMatch("x\na", *anchored));  // ^ and $ only at the ends of the text
  EXPECT_TRUE(RE2::PartialMatch("a", *anchored));

  CompiledPattern cased = compiled("abc");
  ASSERT_NE(cased, nullptr);
  EXPECT_FALSE(RE2::PartialMatch("ABC", *cased));

  CompiledPattern empty = compiled("");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(RE2::PartialMatch("anything", *empty));
}

// A counted quantifier means its numbers however many digits they are written
// with; braces in a class or escaped stay characters.
TEST_F(PatternCacheTest, CountedQuantifiersWithLeadingZerosCount) {
  struct Case {
    std::string_view Pattern, Subject;
    bool Matches;
  };
  const Case cases[] = {
      {"^a{02}$", "aa", true},
      {"^a{02}$", "a{02}", false},
      {"^a{0001,0002}$", "a", true},
      {"^a{0001,0002}$", "aaa", false},
      {"^a{00,}b$", "b", true},
      {"^(ab){0000}c$", "c", true},
      {"^x{0920}$", "xxxxxxxxxx", false},
      {"^[{01}]{01}$", "0", true},
      {"^[{01}]{01}$", "{", true},
      {"^\\{01\\}$", "{01}", true},
      {"^[\\]{]{02}$", "]{", true},
  };
  for (const Case& c : cases) {
    CompiledPattern pattern = compiled(c.Pattern);
    ASSERT_NE(pattern, nullptr) << c.Pattern;
    EXPECT_EQ(RE2::PartialMatch(c.Subject, *pattern), c.Matches) << c.Pattern << " on " << c.Subject;
  }
  CompiledPattern many = compiled("^x{0920}$");
  ASSERT_NE(many, nullptr);
  EXPECT_TRUE(RE2::PartialMatch(std::string(920, 'x'), *many));
  EXPECT_FALSE(RE2::PartialMatch(std::string(919, 'x'), *many));
}

TEST_F(PatternCacheTest, RefusesWithThePatternQuoted) {
  Result<CompiledPattern> r = compilePattern("\\s+\"");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "pattern \"\\\\s+\\\"\": escape \\s is not portable");

  // Portable by code points, refused by the engine.
  std::string invalid = "a\xff";
  r = compilePattern(invalid);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "pattern " + quote(invalid) + ": invalid UTF-8");

  // Errors are not cached.
  r = compilePattern("(a");
  ASSERT_FALSE(r.ok());
  r = compilePattern("(a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "pattern \"(a\": unbalanced '('");
}

// Large programs that portable patterns make compile and match within the
// engine's memory bound.
TEST_F(PatternCacheTest, CompilesLargePortablePatterns) {
  struct Case {
    std::string Pattern;
    std::string Matching;  // a text the pattern matches in full, or "" for none
    std::string Other;     // a text it does not match
  };
  const std::vector<Case> cases = {
      {"(a{50}){20}", repeat("a", 1000), repeat("a", 999)},
      {"[a-z]{1000}", repeat("q", 1000), repeat("q", 999) + "Q"},
      {".{1000}", repeat("\n", 1000), repeat(".", 999)},
      {"\\W{1000}", repeat("!", 1000), repeat("!", 999) + "a"},
      {"((a{10}){10}){10}", repeat("a", 1000), repeat("a", 1001)},
      // Counted repeats over multi-byte classes, close to the bound on instructions.
      {".{1,1000}.{1,1000}", repeat("a", 2000), ""},
      {"\\W{1000}[^\xE0\xA0\x80\xE0\xA0\xA1]{500}", repeat("!", 1500), repeat("!", 1499) + "\xE0\xA0\x80"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(failureText(checkPortablePattern(c.Pattern)), "") << c.Pattern.substr(0, 40);
    CompiledPattern re = compiled(c.Pattern);
    ASSERT_NE(re, nullptr) << c.Pattern.substr(0, 40);
    if (!c.Matching.empty()) {
      EXPECT_TRUE(RE2::FullMatch(c.Matching, *re)) << c.Pattern.substr(0, 40);
    }
    EXPECT_FALSE(RE2::FullMatch(c.Other, *re)) << c.Pattern.substr(0, 40);
  }
}

// Portable patterns whose programs would outgrow the engine's memory bound are
// refused quickly and in small memory instead of compiling for seconds into
// hundreds of megabytes. Those that compile within the bound but into programs
// that would make each match walk its subject tens of thousands of times are
// refused as well. Neither is cached.
TEST_F(PatternCacheTest, RefusesPatternsTooLargeToCompileOrToMatch) {
  const std::string tooLarge = "needs more than 8 MiB to compile; use fewer or smaller repetition counts";
  const std::string tooSlow = "compiles to more than 20000 instructions; use fewer or smaller repetition counts";
  EXPECT_EQ(patternTooLarge(), tooSlow);
  const struct {
    std::string Pattern;
    const std::string& Refusal;
  } cases[] = {
      {repeat("\\W{1000}", 124) + "\\W{990}", tooLarge},
      {repeat("\\W{1000}", 125), tooLarge},
      {repeat("[^\xE0\xA0\x80\xE0\xA0\xA1\xE0\xA1\x82\xE0\xA1\xA3\xE0\xA4\x84]{1000}", 71), tooLarge},
      {repeat("(?:.{1000}|\\W{1000})", 40), tooLarge},
      {"[^@]{1,999}[^@]{1,999}[^@]{1,999}@", tooSlow},
      {repeat("\\W{1000}", 2), tooSlow},
      {repeat("\\W{1000}", 4), tooSlow},
      {repeat("[^\xE0\xA0\x80\xE0\xA0\xA1\xE0\xA1\x82\xE0\xA1\xA3\xE0\xA4\x84]{1000}", 5), tooSlow},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(failureText(checkPortablePattern(c.Pattern)), "") << c.Pattern.substr(0, 40);
    Result<CompiledPattern> r = compilePattern(c.Pattern);
    ASSERT_FALSE(r.ok()) << c.Pattern.substr(0, 40);
    EXPECT_EQ(r.error().message(), "pattern " + quote(c.Pattern) + ": " + c.Refusal);
  }
  EXPECT_EQ(patternCacheUsage().Entries, 0);
}

// The refusal of a program beyond the bound on instructions is told apart by
// its detail, not its text; no other refusal carries it.
TEST_F(PatternCacheTest, OnlyAProgramBeyondTheBoundIsTooLarge) {
  const struct {
    std::string Pattern;
    bool TooLarge;
  } cases[] = {
      {repeat("\\W{1000}", 2), true},
      {"[^@]{1,999}[^@]{1,999}[^@]{1,999}@", true},
      {repeat("\\W{1000}", 125), false},  // beyond the engine's memory bound
      {"[a&&b]", false},                   // not portable
      {"(unclosed", false},
  };
  for (const auto& c : cases) {
    Result<CompiledPattern> r = compilePattern(c.Pattern);
    ASSERT_FALSE(r.ok()) << c.Pattern.substr(0, 40);
    EXPECT_EQ(r.error().find<PatternTooLarge>() != nullptr, c.TooLarge) << c.Pattern.substr(0, 40);
  }
}

TEST_F(PatternCacheTest, CacheSizeSetting) {
  const std::string refusal =
      "PELLAGON_PATTERN_CACHE_SIZE is not valid: expected a whole number, 0 or more (0 turns the cache off)";
  struct Case {
    const char* Value;  // nullptr: not set
    int64_t Size;       // -1: refused
  };
  const std::vector<Case> cases = {
      {nullptr, 2048},
      {"5", 5},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", 9223372036854775807},
      {"0000000000000000001", 1},
      {"", -1},
      {" 5", -1},
      {"5 ", -1},
      {"+5", -1},
      {"-1", -1},
      {"1.5", -1},
      {"1e3", -1},
      {"12345678901234567890", -1},  // 20 digits
      {"00000000000000000001", -1},  // 20 digits, though small
      {"9223372036854775808", -1},   // 19 digits beyond a signed 64-bit integer
  };
  for (const Case& c : cases) {
    useSetting(c.Value);
    std::string label = c.Value == nullptr ? "(not set)" : "\"" + std::string(c.Value) + "\"";
    Result<int64_t> size = patternCacheFromEnv();
    Status problem = patternCacheProblem();
    if (c.Size < 0) {
      ASSERT_FALSE(size.ok()) << label;
      EXPECT_EQ(size.error().message(), refusal) << label;
      ASSERT_FALSE(problem.ok()) << label;
      EXPECT_EQ(problem.error().message(), refusal) << label;
      // No pattern compiles with a bad setting; the error comes unchanged.
      Result<CompiledPattern> r = compilePattern("a");
      ASSERT_FALSE(r.ok()) << label;
      EXPECT_EQ(r.error().message(), refusal) << label;
    } else {
      ASSERT_TRUE(size.ok()) << label;
      EXPECT_EQ(*size, c.Size) << label;
      EXPECT_TRUE(problem.ok()) << label;
      EXPECT_TRUE(compilePattern("a").ok()) << label;
    }
  }
}

TEST_F(PatternCacheTest, CacheSizeErrorNamesItsPrefix) {
  EXPECT_EQ(cacheSizeError("the size").message(),
            "the size: expected a whole number, 0 or more (0 turns the cache off)");
}

TEST_F(PatternCacheTest, SettingIsReadOnce) {
  useSetting("5");
  ASSERT_TRUE(patternCacheFromEnv().ok());
  setenv("PELLAGON_PATTERN_CACHE_SIZE", "x", 1);
  Result<int64_t> size = patternCacheFromEnv();
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, 5);
  EXPECT_TRUE(patternCacheProblem().ok());
}

TEST_F(PatternCacheTest, DefaultSizeKeepsPatterns) {
  CompiledPattern first = compiled("ab+c");
  EXPECT_EQ(compiled("ab+c"), first);
  EXPECT_NE(compiled("ab+"), first);
}

TEST_F(PatternCacheTest, SizeZeroKeepsNothing) {
  useSetting("0");
  CompiledPattern first = compiled("ab+c");
  CompiledPattern second = compiled("ab+c");
  ASSERT_NE(first, nullptr);
  EXPECT_NE(second, first);
}

TEST_F(PatternCacheTest, SizeOneKeepsOnlyTheSecondPattern) {
  useSetting("1");
  CompiledPattern a = compiled("a+");
  CompiledPattern b = compiled("b+");
  EXPECT_EQ(compiled("b+"), b);  // kept, and the cache is unchanged
  EXPECT_NE(compiled("a+"), a);  // dropped when b+ came
}

TEST_F(PatternCacheTest, FullCacheIsEmptiedWhole) {
  useSetting("2");
  CompiledPattern a = compiled("a");
  CompiledPattern b = compiled("b");
  CompiledPattern c = compiled("c");  // the cache held two: it starts again with c alone
  EXPECT_EQ(compiled("c"), c);
  EXPECT_NE(compiled("a"), a);
  EXPECT_EQ(compiled("c"), c);  // a and c now
  EXPECT_NE(compiled("b"), b);
  // A dropped pattern still works.
  EXPECT_TRUE(RE2::FullMatch("a", *a));
}

// Patterns of large programs may hold a megabyte each once matched: the cache
// is bounded by their memory as well as by their number.
TEST_F(PatternCacheTest, MemoryBoundsTheCache) {
  const std::string text = repeat("!", 20);
  CompiledPattern first = compiled("\\W{1000}b0");
  for (int i = 1; i < 100; ++i) {
    CompiledPattern re = compiled("\\W{1000}b" + std::to_string(i));
    ASSERT_NE(re, nullptr);
    EXPECT_FALSE(RE2::PartialMatch(text, *re));
    PatternCacheUsage usage = patternCacheUsage();
    EXPECT_LE(usage.Bytes, kPatternCacheMemory);
    EXPECT_GE(usage.Entries, 1);
  }
  EXPECT_LT(patternCacheUsage().Entries, 100);
  EXPECT_NE(compiled("\\W{1000}b0"), first);  // emptied on the way

  // Small patterns are cheap: hundreds fit the memory bound.
  emptyCache();
  for (int i = 0; i < 500; ++i) compiled("^[A-Z]{2}[0-9]{4}-" + std::to_string(i) + "$");
  EXPECT_EQ(patternCacheUsage().Entries, 500);
  EXPECT_LT(patternCacheUsage().Bytes, kPatternCacheMemory);
}

// The bytes the C library's heap has handed out and not had back.
int64_t patternTestHeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// Texts of a and b that "[ab]*a[ab]{20}q<n>" never matches, and on which its
// matching tables gain a state at almost every byte.
std::vector<std::string> blowUpTexts(int count, int length) {
  std::minstd_rand random(7);
  std::vector<std::string> texts(static_cast<size_t>(count));
  for (std::string& text : texts) {
    for (int i = 0; i < length; ++i) text += (random() & 1) != 0 ? 'a' : 'b';
  }
  return texts;
}

// What a pattern comes to hold as it is matched is bounded, and the cache
// counts at least that: its memory bound then bounds what the cached patterns
// hold, however they are used. Each holds little, so the cache keeps hundreds.
TEST_F(PatternCacheTest, CountsWhatMatchedPatternsHold) {
  const std::vector<std::string> texts = blowUpTexts(4, 4000);
  constexpr int kPatterns = 40;
  std::vector<CompiledPattern> used;
  used.reserve(kPatterns);
  const int64_t before = patternTestHeapInUse();
  for (int i = 0; i < kPatterns; ++i) {
    CompiledPattern re = compiled("[ab]*a[ab]{20}q" + std::to_string(i));
    ASSERT_NE(re, nullptr);
    for (const std::string& text : texts) EXPECT_FALSE(RE2::PartialMatch(text, *re));
    used.push_back(re);
  }
  const int64_t held = patternTestHeapInUse() - before;
  const PatternCacheUsage usage = patternCacheUsage();
  ASSERT_EQ(usage.Entries, kPatterns);
  EXPECT_LE(held, usage.Bytes) << "the cache counts " << usage.Bytes / kPatterns << " bytes a pattern";
  EXPECT_LE(usage.Bytes / kPatterns, kPatternCacheMemory / 512);
}

// Past its tables' bound the engine matches in its slower way, with the same
// answers as with tables of any size.
TEST_F(PatternCacheTest, BoundedTablesGiveTheSameAnswers) {
  const std::string blowUp = blowUpTexts(1, 1500)[0];
  const std::string hit = blowUp + "a" + repeat("ab", 10) + "q7" + blowUp;
  const struct {
    std::string Pattern;
    std::vector<std::string> Texts;
  } cases[] = {
      {"[ab]*a[ab]{20}q7", {blowUp, hit, "a" + repeat("b", 20) + "q7"}},
      {"[ab]*a[ab]{20}q7$", {blowUp, hit, hit.substr(0, hit.size() - blowUp.size())}},
      {"^[ab]*a[ab]{20}q7", {blowUp, hit, "q7"}},
      {"^[ab]*a[ab]{20}q7$", {blowUp, hit, hit.substr(0, hit.size() - blowUp.size())}},
      {"[a-z]{1,990}@7", {repeat("x", 5000) + "@7", repeat("x", 5000) + "@8", "@7"}},
      {"\\W{1000}x$", {repeat("!", 1000) + "x", repeat("!", 999) + "x", repeat("!", 1500) + "x"}},
      {".{1,1000}.{1,1000}z", {repeat("y", 2000) + "z", "z", repeat("\n", 2500) + "z"}},
  };
  for (const auto& c : cases) {
    CompiledPattern bounded = compiled(c.Pattern);
    ASSERT_NE(bounded, nullptr) << c.Pattern;
    const RE2 unbounded("(?s)" + c.Pattern);
    ASSERT_TRUE(unbounded.ok()) << c.Pattern;
    for (const std::string& text : c.Texts) {
      EXPECT_EQ(RE2::PartialMatch(text, *bounded), RE2::PartialMatch(text, unbounded))
          << c.Pattern << " on " << text.substr(0, 40) << "... (" << text.size() << " bytes)";
    }
  }
}

TEST_F(PatternCacheTest, ConcurrentCompilations) {
  useSetting("8");
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        std::string digits = std::to_string((i * 7 + t) % 20);
        Result<CompiledPattern> r = compilePattern("^x" + digits + "$");
        if (!r.ok() || !RE2::FullMatch("x" + digits, **r)) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// A compile during an evaluation spends the evaluation's budget, the same
// whether the cache held the pattern or not, and once per evaluation; a
// pattern of the set in use spends nothing.
TEST_F(PatternCacheTest, ACompileIsChargedToTheEvaluationBudget) {
  const std::string pattern = "[a-z]{1,100}@";  // some 200 instructions, 16 steps each
  for (int run = 0; run < 2; ++run) {
    EXPECT_THROW(
        {
          EvaluationBudget budget(1000);
          (void)compilePattern(pattern);
        },
        EvalError)
        << "run " << run;  // the second finds it in the cache, kept before the charge
    EXPECT_EQ(patternCacheUsage().Entries, 1);
  }
  {
    // Used twice in one evaluation, it is paid for once.
    Result<CompiledPattern> first = compilePattern(pattern);
    ASSERT_TRUE(first.ok());
    // Its instructions, and the work of judging how it matches, in instructions.
    const int64_t once =
        kCompileStepsPerInstruction * ((*first)->ProgramSize() + (*first)->judgingWork() / kCompileStepsPerInstruction);
    EXPECT_GT((*first)->judgingWork(), 0);
    EvaluationBudget budget(once);
    EXPECT_TRUE(compilePattern(pattern).ok());
    EXPECT_TRUE(compilePattern(pattern).ok());
    EXPECT_THROW(spendSteps(1), EvalError);
  }

  PatternSet set;
  set.add("[0-9]{1,100}@");  // compiled here, outside any budget
  PatternsInUse inUse(&set);
  emptyCache();
  EvaluationBudget budget(1000);
  EXPECT_TRUE(compilePattern("[0-9]{1,100}@").ok());
  EXPECT_THROW((void)compilePattern(pattern), EvalError);
}

// Holds the compilation of kSlow inside the engine until released, and lets
// every other pattern through.
struct CompileGate {
  static constexpr std::string_view kSlow = "slow+";
  static inline std::mutex Mutex;
  static inline std::condition_variable Changed;
  static inline bool Entered = false;
  static inline bool Released = false;

  static void hook(std::string_view pattern) {
    if (pattern != kSlow) return;
    std::unique_lock<std::mutex> lock(Mutex);
    Entered = true;
    Changed.notify_all();
    Changed.wait(lock, [] { return Released; });
  }
  static void release() {
    std::lock_guard<std::mutex> lock(Mutex);
    Released = true;
    Changed.notify_all();
  }
};

// A pattern that takes long to compile holds up no other caller: the cache is
// not locked while the engine compiles.
TEST_F(PatternCacheTest, OtherPatternsAreServedWhileOneCompiles) {
  const CompiledPattern kept = compiled("kept");
  CompileGate::Entered = CompileGate::Released = false;
  std::promise<bool> served;
  std::future<bool> answer = served.get_future();
  bool inTime = false;
  {
    ScopedSeam<PatternCompileHook> gate = setPatternCompileHookForTests(&CompileGate::hook);
    std::thread slow([] { EXPECT_TRUE(compilePattern(CompileGate::kSlow).ok()); });
    {
      std::unique_lock<std::mutex> lock(CompileGate::Mutex);
      ASSERT_TRUE(CompileGate::Changed.wait_for(lock, std::chrono::minutes(2), [] { return CompileGate::Entered; }));
    }
    std::thread other([&served, &kept] {
      Result<CompiledPattern> fresh = compilePattern("fresh");
      Result<CompiledPattern> found = compilePattern("kept");
      Status setting = patternCacheProblem();
      served.set_value(fresh.ok() && found.ok() && *found == kept && setting.ok() && patternCacheUsage().Entries == 2);
    });
    inTime = answer.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    CompileGate::release();
    slow.join();
    other.join();
  }
  ASSERT_TRUE(inTime) << "other patterns waited for a compilation";
  EXPECT_TRUE(answer.get());
  // The held compilation is stored when it ends.
  EXPECT_EQ(compiled(CompileGate::kSlow), compiled(CompileGate::kSlow));
}

}  // namespace
}  // namespace pelg
