// How a compiled pattern's matching is judged and charged: on the engine's
// tables, or walking its live positions at every byte of the subject.

#include "model/pattern_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/pattern.h"
#include "values/eval_error.h"
#include "values/evaluation_budget.h"

namespace pelg {
namespace {

const PatternProgram& compiled(const std::string& pattern) {
  static std::vector<CompiledPattern> kept;
  Result<CompiledPattern> c = compilePattern(pattern);
  EXPECT_TRUE(c.ok()) << pattern;
  kept.push_back(*c);
  return *kept.back();
}

// Each judged as the engine was measured to match it on texts of 10,000
// characters (bench/README.md): the patterns on tables took well under a
// nanosecond a byte for each instruction, the others from 3 to 10 ns.
TEST(PatternProgram, TheTablesHoldTheStatesOfOrdinaryPatternsOnly) {
  struct Case {
    const char* Pattern;
    bool OnTables;
    int64_t Live;  // the most livePerByte of a long subject may be; 0: the program's instructions
  };
  const std::vector<Case> cases = {
      {"^[a-z0-9._%+-]+@[a-z0-9.-]+\\.[a-z]{2,24}$", true, 0},
      {"[a-z0-9._%+-]+@[a-z0-9.-]+\\.[a-z]{2,24}", true, 0},
      {"^[^@]+@[^@]+\\.[^@]+$", true, 0},
      {"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$", true, 0},
      {"[a-z]{1,100}@", true, 0},
      {"a{50}", true, 0},
      {"[ab]*a[ab]{5}q", true, 0},
      {"[ab]*a[ab]{8}q", false, 15},  // 2^9 states of up to 11 positions, an instruction each
      {"[a-z]{1,200}@", false, 0},    // 203 states of up to 202 positions, each two instructions
      {"a{1000}", false, 0},
      {"[ab]*a[ab]{20}q", false, 0},
      {"[ab]*a[ab]{900}q", false, 0},
      {"^[a-z]{1,1000}$", false, 8},  // a thousand states, but one live position
  };
  for (const Case& c : cases) {
    const PatternProgram& p = compiled(c.Pattern);
    EXPECT_EQ(p.onTables(), c.OnTables) << c.Pattern;
    if (c.OnTables) continue;
    if (c.Live == 0) {
      EXPECT_EQ(p.livePerByte(9999), p.ProgramSize()) << c.Pattern;
    } else {
      EXPECT_LE(p.livePerByte(9999), c.Live) << c.Pattern;
    }
  }
}

// Within a short subject a search reaches only its first states: "[a-z]{1,990}@"
// walks at most a position more than the letters read so far.
TEST(PatternProgram, AShortSubjectWalksFewPositionsOfALongPattern) {
  const PatternProgram& p = compiled("[a-z]{1,990}@");
  ASSERT_FALSE(p.onTables());
  EXPECT_EQ(p.livePerByte(9999), p.ProgramSize());
  EXPECT_LE(p.livePerByte(5), 2 * (8 + 3) + 2);   // within 8 letters
  EXPECT_LE(p.livePerByte(64), 2 * (64 + 3) + 2);
  EXPECT_GE(p.livePerByte(64), 64);
}

// Charged in full before the match runs: a budget one step short of it throws.
void expectCharge(const PatternProgram& program, size_t bytes, int64_t steps) {
  {
    EvaluationBudget budget(steps);
    EXPECT_NO_THROW(spendMatching(program, bytes));
  }
  EvaluationBudget budget(steps - 1);
  EXPECT_THROW(spendMatching(program, bytes), EvalError);
}

TEST(PatternProgram, AMatchIsChargedItsInstructionsAndWithoutTablesItsLivePositionsAtEveryByte) {
  constexpr int64_t kBytes = 9999;
  const PatternProgram& slow = compiled("[ab]*a[ab]{900}q");
  const int64_t instructions = slow.ProgramSize();
  ASSERT_GT(instructions, 900);
  expectCharge(slow, kBytes, instructions * kBytes / kMatchUnitsPerStep + instructions * kBytes);

  const PatternProgram& ordinary = compiled("^[a-z0-9._%+-]+@[a-z0-9.-]+\\.[a-z]{2,24}$");
  expectCharge(ordinary, 1000, ordinary.ProgramSize() * 1000 / kMatchUnitsPerStep);
}

}  // namespace
}  // namespace pelg
