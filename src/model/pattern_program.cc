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
constexpr int64_t kStateCountWorkPerInstruction = 256;

}  // namespace

bool tablesHold(const SearchStates& states, int64_t memory, int64_t instructions) {
  if (!states.Counted) return false;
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
  livePerByte_ = states.Width >= 0 ? std::min(instructions, 2 * states.Width + 2) : instructions;
}

void spendMatching(const PatternProgram& program, size_t subjectBytes) {
  spendMatch(program.ProgramSize(), subjectBytes);
  if (!program.onTables()) spendSlowMatch(program.livePerByte(), subjectBytes);
}

}  // namespace pelg
