/*
 * Estimates what matching with a compiled pattern costs and charges it to the evaluation budget.
 * judge runs once on the pattern's counted states: it decides whether the engine's tables hold
 * them and derives the instructions walked per byte without tables, overall and within each
 * power-of-two subject length. livePerByte picks the figure for a subject's length, and
 * spendMatching charges it after the match itself.
 */
#include "model/pattern_program.h"

#include <algorithm>

#include "values/evaluation_budget.h"

namespace pelg {

namespace {

constexpr int64_t kProgramBytesPerInstruction = 48;
constexpr int64_t kStateBytes = 64;
constexpr int64_t kBytesPerNextState = 8;
constexpr int64_t kBytesPerPosition = 8;
constexpr int64_t kMultibyteStates = 4;
constexpr int64_t kStateCountWorkPerInstruction = 128;
constexpr int64_t kFixedInstructions = 8;

}  // namespace

bool tablesHold(const SearchStates& states, int64_t memory, int64_t instructions) {
  if (!states.Counted) return false;
  // For example, a bound of 3,000,000 and 100 instructions leave 1,000,000 - 4,800 = 995,200
  // bytes.
  const int64_t room = memory / 3 - kProgramBytesPerInstruction * instructions;
  int64_t bytes = states.States * (kStateBytes + kBytesPerNextState * (states.Classes + 1)) +
                  kBytesPerPosition * states.Members;
  if (states.Multibyte) bytes *= kMultibyteStates;
  return bytes <= room;
}

int64_t stateCountWork(int64_t instructions) {
  return kStateCountWorkPerInstruction * std::max<int64_t>(instructions, 64);
}

void PatternProgram::judge(const SearchStates& states) {
  const int64_t instructions = std::max(ProgramSize(), 0);
  onTables_ = tablesHold(states, options().max_mem(), instructions);
  judgingWork_ = states.Work;
  // Each position takes the same share of the instructions but for the few
  // that start, end and capture the match.
  const int64_t positions = std::max<int64_t>(states.Positions, 1);
  // Rounded up so the shares cover the instructions: 100 instructions over 10 positions give (92 +
  // 9) / 10 = 10 each.
  const int64_t perPosition = (std::max<int64_t>(instructions - kFixedInstructions, 1) + positions - 1) / positions;
  // The instructions of that many live positions, and of the start of a match anew.
  auto walked = [&](int64_t live) { return live < 0 ? instructions : std::min(instructions, live * perPosition + 2); };
  livePerByte_ = walked(states.Width);
  for (size_t i = 0; i < kLiveSpans; ++i) liveWithin_[i] = states.LiveWithin[i] < 0 ? -1 : walked(states.LiveWithin[i]);
}

int64_t PatternProgram::livePerByte(size_t subjectBytes) const {
  for (size_t i = 0; i < kLiveSpans; ++i) {
    // The first span whose 2^i bytes cover the subject decides; an unknown span falls back to the
    // overall figure.
    if (subjectBytes <= (size_t{1} << i)) return liveWithin_[i] >= 0 ? liveWithin_[i] : livePerByte_;
  }
  return livePerByte_;
}

void spendMatching(const PatternProgram& program, size_t subjectBytes) {
  spendMatch(program.ProgramSize(), subjectBytes);
  if (!program.onTables()) spendSlowMatch(program.livePerByte(subjectBytes), subjectBytes);
}

}  // namespace pelg
