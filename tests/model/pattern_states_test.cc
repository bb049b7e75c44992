// The states a search for a portable pattern passes through: the count that
// tells patterns the engine matches on its tables from those it walks.

#include "model/pattern_states.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelg {
namespace {

constexpr int64_t kPlentyOfWork = int64_t{1} << 30;

// "[ab]*a[ab]{k}q" must remember which of its last k + 1 letters were a: a
// search of it has a state for each of the 2^(k+1) sets of them, besides the
// one before the first character, the one after a character none reads, and
// the one after q.
TEST(PatternStates, TheSetsOfALetterCountedBackGrowAsTwoToTheirCount) {
  for (int k = 1; k <= 10; ++k) {
    SearchStates s = searchStates("[ab]*a[ab]{" + std::to_string(k) + "}q", kPlentyOfWork);
    ASSERT_TRUE(s.Counted) << k;
    EXPECT_EQ(s.States, (int64_t{1} << (k + 1)) + 3) << k;
    EXPECT_EQ(s.Width, k + 3) << k;  // the loop, a, every counted letter and q
  }
  // Far beyond what is counted, as a search of it is beyond the engine's tables.
  for (const char* blowUp : {"[ab]*a[ab]{20}q", "[ab]*a[ab]{900}q", "(?:a|b)*a(?:a|b)(?:a|b)(?:a|b)(?:a|b)(?:a|b)"
                                                                      "(?:a|b)(?:a|b)(?:a|b)(?:a|b)(?:a|b)(?:a|b)(?:a|b)q"}) {
    SearchStates s = searchStates(blowUp, kPlentyOfWork);
    EXPECT_FALSE(s.Counted) << blowUp;
    EXPECT_EQ(s.Width, -1) << blowUp;
  }
}

TEST(PatternStates, OrdinaryPatternsHaveAFewStates) {
  for (const char* pattern : {"^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}$",
                              "[a-z0-9._%+-]+@[a-z0-9.-]+\\.[a-z]{2,24}",
                              "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$", "^\\d{4}-\\d{2}-\\d{2}$",
                              "^https?://[^ ]+$", "^\\+?[0-9 ()-]{7,20}$", "^[A-Z]{2}[0-9]{2}[A-Z0-9]{11,30}$"}) {
    SearchStates s = searchStates(pattern, kPlentyOfWork);
    ASSERT_TRUE(s.Counted) << pattern;
    EXPECT_LE(s.States, 110) << pattern;
    EXPECT_LE(s.Width, 21) << pattern;
  }
}

// "^" lets a match start at the first character only, and "$" end at the last
// only; a pattern that ends with "$" alone is searched backwards from the end.
TEST(PatternStates, AnchorsAndTheDirectionOfTheSearch) {
  struct Case {
    const char* Pattern;
    int64_t States;
    int64_t Width;
  };
  const std::vector<Case> cases = {
      {"", 2, 0},                 // before the first character, and after it
      {"a", 3, 1},                // and after an a
      {"^a", 3, 1},               // no a but the first starts a match
      {"^[a-z]{1,1000}$", 1002, 1},  // one live position at a time
      {"(a|b)*abb", 6, 4},
  };
  for (const Case& c : cases) {
    SearchStates s = searchStates(c.Pattern, kPlentyOfWork);
    ASSERT_TRUE(s.Counted) << c.Pattern;
    EXPECT_EQ(s.States, c.States) << c.Pattern;
    EXPECT_EQ(s.Width, c.Width) << c.Pattern;
  }
  // Backwards from the end, a thousand letters are a thousand states of one
  // position each; forwards, a match may start at each of them.
  SearchStates atTheEnd = searchStates("[a-z]{1000}$", kPlentyOfWork);
  ASSERT_TRUE(atTheEnd.Counted);
  EXPECT_EQ(atTheEnd.States, 1002);
  EXPECT_EQ(atTheEnd.Members, 1000);
  EXPECT_EQ(atTheEnd.Width, 1000);
  // Nothing follows "$" and nothing comes before "^": the search reads one letter.
  SearchStates cut = searchStates("a$b|^c", kPlentyOfWork);
  ASSERT_TRUE(cut.Counted);
  EXPECT_EQ(cut.Width, 2);
}

TEST(PatternStates, CharactersOfSeveralBytes) {
  for (const char* pattern : {"é", "[^a]", ".", "\\W", "\\D", "[a-zé]"}) {
    EXPECT_TRUE(searchStates(pattern, kPlentyOfWork).Multibyte) << pattern;
  }
  for (const char* pattern : {"a", "[a-z]", "\\w+", "\\d", "[\\t\\n\\r]"}) {
    EXPECT_FALSE(searchStates(pattern, kPlentyOfWork).Multibyte) << pattern;
  }
}

TEST(PatternStates, WhatIsNotCounted) {
  // More positions than are counted, once the counts are written out.
  EXPECT_FALSE(searchStates("a{1000}b{1000}c{100}", kPlentyOfWork).Counted);
  EXPECT_TRUE(searchStates("a{1000}b{1000}", kPlentyOfWork).Counted);
  // More work than allowed.
  EXPECT_TRUE(searchStates("[a-z]{1,100}@", kPlentyOfWork).Counted);
  EXPECT_FALSE(searchStates("[a-z]{1,100}@", 1000).Counted);
  EXPECT_EQ(searchStates("[a-z]{1,100}@", 1000).Width, -1);
}

}  // namespace
}  // namespace pelg
