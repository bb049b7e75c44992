#pragma once
// The work budget of one evaluation. Expressions from outside (rules, function
// bodies, stand-alone expressions) can ask for work that grows exponentially
// with their size: functions that call each other twice, collection operators
// nested over one list, texts doubled by concat, values that share one list
// many times and are then compared, copied or written out. Each evaluation
// therefore gets a number of steps in proportion to its input; evaluation steps,
// nodes visited while comparing, copying or rendering values, and the bytes of
// texts built all spend it, and running out is an evaluation error.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "values/value.h"

namespace pelg {

/// The steps every evaluation may take whatever its input.
inline constexpr int64_t kEvaluationBaseSteps = 1'000'000;
/// The further steps an evaluation may take per node of its input (request or
/// variables), and per kTextBytesPerStep bytes of the input's texts.
inline constexpr int64_t kEvaluationStepsPerNode = 16;
/// The further steps a request's evaluation may take per rule of its manifest.
inline constexpr int64_t kEvaluationStepsPerRule = 1000;
/// Bytes of built text that cost one step.
inline constexpr int64_t kTextBytesPerStep = 16;
/// Units of pattern matching that cost one step, a unit being one instruction
/// of the compiled pattern over one byte of the subject: far more than what
/// matching on the engine's tables does per byte, whatever the pattern.
inline constexpr int64_t kMatchUnitsPerStep = 16;
/// Units of pattern matching without the engine's tables that cost one step,
/// a unit being one live position of the pattern walked at one byte of the
/// subject: the engine takes 3 to 10 ns for one (bench/README.md), about what
/// an interpreter step takes.
inline constexpr int64_t kSlowMatchUnitsPerStep = 1;
/// Steps one instruction of a pattern compiled during an evaluation costs:
/// compiling takes about a microsecond per instruction of the program it makes,
/// some sixteen times what a step of the interpreter takes.
inline constexpr int64_t kCompileStepsPerInstruction = 16;

/// kEvaluationBaseSteps plus kEvaluationStepsPerNode per node of the value
/// (lists, Objects and scalars alike) and per kTextBytesPerStep bytes of its
/// texts and number texts, and kEvaluationStepsPerRule per rule, saturating: so
/// reading every input value up to kEvaluationStepsPerNode times never runs out.
int64_t evaluationSteps(const Value& input, size_t rules = 0);

/// The units evaluationSteps counts for the value: a node, and each
/// kTextBytesPerStep bytes of its texts and number texts.
int64_t inputUnits(const Value& value);
/// inputUnits of a value, and whether a list or Object lies limit or more
/// levels below it (the value itself at level 0). Once one is found the
/// walk stops, and Units is no count.
struct BoundedUnits {
  int64_t Units = 0;
  bool TooDeep = false;
};
BoundedUnits boundedInputUnits(const Value& value, int limit);
/// evaluationSteps of an input of that many units.
int64_t evaluationStepsOfUnits(int64_t units, size_t rules = 0);

/// Opens the budget of one evaluation on this thread for its lifetime, unless
/// one is open already (then it does nothing: the outer evaluation's budget goes on).
class EvaluationBudget {
 public:
  explicit EvaluationBudget(int64_t steps);
  ~EvaluationBudget();
  EvaluationBudget(const EvaluationBudget&) = delete;
  EvaluationBudget& operator=(const EvaluationBudget&) = delete;

 private:
  bool opened_;
};

/// The bound of one piece of work made of many evaluations (a tool call that
/// runs a ruleset's golden tests, say), open on this thread for its lifetime:
/// the steps that all its evaluations share, the time it may take, and a stop
/// that its owner may request (its client went away). Each evaluation inside
/// keeps its own budget as well and ends at whichever runs out first; the clock
/// and the stop are looked at every kStepsPerLook steps, and by whatever asks
/// workStopped between the pieces of its work. A bound opened while one is open
/// does nothing.
class WorkBound {
 public:
  /// name names the work in the reasons to end it: "<name> needs more than
  /// <steps> evaluation steps", "<name> takes longer than <seconds> seconds",
  /// "<name> was stopped".
  WorkBound(std::string name, int64_t steps, std::chrono::seconds time, std::stop_token stop = {});
  ~WorkBound();
  WorkBound(const WorkBound&) = delete;
  WorkBound& operator=(const WorkBound&) = delete;

  /// Steps an evaluation takes between two looks at the clock and the stop.
  static constexpr int64_t kStepsPerLook = int64_t{1} << 16;

 private:
  bool opened_;
};

/// Why the work of this thread's open WorkBound must end, "" while it may go on
/// (and without one). Once given, the reason stays.
std::string workStopped();

/// One more look of the WorkBounds opened on this thread, made with each of
/// their looks at the clock and the stop for as long as it lives (a bound
/// opened before it included): what it gives, the rest of a reason after the
/// bound's name ("needs more memory than ..."), ends the work as running out of
/// steps does; "" while the work may go on. A look made while another lives
/// stands in for it until it ends. The memory a call holds is looked at so.
class WorkLook {
 public:
  explicit WorkLook(std::function<std::string()> look);
  ~WorkLook();
  WorkLook(const WorkLook&) = delete;
  WorkLook& operator=(const WorkLook&) = delete;
  /// What the look gives now.
  std::string look() const { return look_ ? look_() : std::string(); }

 private:
  std::function<std::string()> look_;
  const WorkLook* outer_;
};

namespace budget_detail {

/// The budget of this thread. Without an open budget Left holds kUnlimited, so
/// that spending needs no test of whether one is open: only running below
/// zero is looked at, by ranOut.
struct Open {
  int64_t Left;
  int64_t Limit;
  bool Active;
};
inline constexpr int64_t kUnlimited = INT64_MAX;
extern thread_local constinit Open current;
/// Left fell below zero: raises the EvalError of an open budget, or gives a
/// thread without one its kUnlimited steps again.
void ranOut();

}  // namespace budget_detail

/// Spends steps (never negative) of the open budget; once it is used up, raises
/// the EvalError "the evaluation needs more than <limit> steps". Does nothing
/// when no budget is open. Besides the interpreter, the value operations
/// render, plain, equal and equalHost (values/value_ops.h) spend it, and so
/// throw while a budget is open.
inline void spendSteps(int64_t steps) {
  budget_detail::Open& open = budget_detail::current;
  open.Left -= steps;
  if (open.Left < 0) [[unlikely]] budget_detail::ranOut();
}
/// spendSteps for a text of that many bytes.
void spendText(size_t bytes);
/// spendSteps for matching a subject of that many bytes with a compiled
/// pattern of that many instructions: their product, kMatchUnitsPerStep units
/// a step. Spent before the match, so that a match beyond the budget never runs.
void spendMatch(int64_t instructions, size_t subjectBytes);
/// spendSteps for matching a subject of that many bytes without the engine's
/// tables, walking that many live positions at each byte: their product,
/// kSlowMatchUnitsPerStep units a step. Spent before the match, as spendMatch.
void spendSlowMatch(int64_t livePerByte, size_t subjectBytes);
/// spendSteps for compiling a pattern into a program of that many instructions,
/// kCompileStepsPerInstruction each.
void spendCompile(int64_t instructions);
/// spendCompile for the first use of the pattern in the open evaluation, and
/// nothing for the uses after: what an evaluation spends on a pattern does not
/// hang on whether earlier work left it compiled in a cache. Does nothing when
/// no budget is open.
void spendPatternUse(std::string_view pattern, int64_t instructions);
/// Spends one step per node of the value and the steps of its texts, walking
/// no further than the budget reaches (a value that shares one list many times
/// costs every time it is reached).
void spendOn(const Value& value);

}  // namespace pelg
