// Patterns on arbitrary text: the first line is the pattern, the rest the
// subject. Compiling agrees with the portability check; the count of a
// pattern's states keeps within its bounds and its work limit, and tells the
// live positions consistently; matching is charged at least the product of
// program and subject, and what the budget allows runs to its end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/pattern.h"
#include "model/pattern_program.h"
#include "model/pattern_states.h"
#include "values/eval_error.h"
#include "values/evaluation_budget.h"
#include "support.h"

using namespace pelg;

namespace {

// The most a count may pass its limit by: the last piece of work, a set of
// positions or the classes of one cut, is done before the limit is looked at.
constexpr int64_t kWorkOverrun = 4 * (kMaxCountedPositions / 64 + 1) + 64;

void checkStates(const SearchStates& states, int64_t workLimit) {
  // Forwards and, for a pattern anchored at its end only, backwards.
  if (states.Work > 2 * (workLimit + kWorkOverrun)) {
    fuzz::fatal("the count of states did " + std::to_string(states.Work) + " units of work, its limit being " +
                std::to_string(workLimit) + " a search");
  }
  if (states.Positions < 0 || states.Positions > kMaxCountedPositions) fuzz::fatal("positions beyond the bound");
  if (states.Counted) {
    if (states.States < 1 || states.States > kMaxCountedStates) fuzz::fatal("a counted search beyond the states bound");
    if (states.Classes < 1) fuzz::fatal("a counted search without classes");
    if (states.Members < 0 || states.Members > states.States * std::max<int64_t>(states.Positions, 1)) {
      fuzz::fatal("states hold more positions than the pattern has");
    }
  } else if (states.States != 0 || states.Members != 0 || states.Classes != 0 || states.Multibyte) {
    fuzz::fatal("an uncounted search gives states");
  }
  if (states.Width > states.Positions) fuzz::fatal("a state wider than the pattern");
  bool known = true;
  int64_t before = 0;
  for (int64_t live : states.LiveWithin) {
    if (live < 0) {
      known = false;
      continue;
    }
    if (!known) fuzz::fatal("live positions known beyond a span that is not");
    if (live < before || (states.Width >= 0 && live > states.Width)) {
      fuzz::fatal("live positions shrink as the span grows, or pass the widest state");
    }
    before = live;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryBound bound(size);
  const std::string_view input = fuzz::text(data, size);
  const size_t eol = input.find('\n');
  const std::string_view pattern = input.substr(0, eol);
  const std::string_view subject = eol == std::string_view::npos ? std::string_view{} : input.substr(eol + 1);

  const bool portable = bool(checkPortablePattern(pattern));
  auto compiled = compilePattern(pattern);
  if (compiled && !portable) fuzz::fatal("a pattern that is not portable compiled");
  if (!compiled) return 0;
  const PatternProgram& program = **compiled;
  const int64_t workLimit = stateCountWork(std::max(program.ProgramSize(), 0));
  SearchStates states = searchStates(pattern, workLimit);
  checkStates(states, workLimit);
  if (program.onTables() && !states.Counted) fuzz::fatal("judged on tables without a count");
  if (program.livePerByte(subject.size()) > program.ProgramSize()) {
    fuzz::fatal("more live instructions than the program has");
  }

  const int64_t least = program.ProgramSize() * static_cast<int64_t>(subject.size()) / kMatchUnitsPerStep;
  if (least > 0) {
    bool charged = false;
    try {
      EvaluationBudget budget(least - 1);
      spendMatching(program, subject.size());
    } catch (const EvalError&) {
      charged = true;
    }
    if (!charged) fuzz::fatal("a match charged less than its program times its subject");
  }
  try {
    EvaluationBudget budget(int64_t{1} << 20);
    spendMatching(program, subject.size());
    (void)re2::RE2::PartialMatch(subject, program);
  } catch (const EvalError&) {
    // The budget ran out before matching, as it does for a long subject.
  }
  return 0;
}
