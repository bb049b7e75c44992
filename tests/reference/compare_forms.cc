/*
 * Checks that the compiled form of an expression and its written form agree in value or error text
 * and in steps spent. outcomeOf runs one evaluation under a fresh step budget and renders the
 * result as compact JSON of the plain value, or as "error: " and the message. That lets
 * plannedOutcome and writtenOutcome be compared as strings. differenceOf compares them at the full
 * budget, at each small budget, then at the least budget the written form needs and one below it,
 * returning the first mismatch or "".
 */
#include "compare_forms.h"

#include <optional>

#include "values/evaluation_budget.h"
#include "values/json.h"
#include "values/value_ops.h"
#include "written_expression.h"

namespace pelg::reference {
namespace {

template <class Evaluate>
std::string outcomeOf(int64_t steps, Evaluate evaluate) {
  EvaluationBudget budget(steps);
  Result<Value, EvalError> result = tryEval([&] { return plain(evaluate()); });
  return result ? writeJSON(*result) : "error: " + result.error().Message;
}

std::string mismatch(const std::string& planned, const std::string& written, int64_t steps) {
  return "under " + std::to_string(steps) + " steps the compiled form gives " + planned + ", the written form " + written;
}

}  // namespace

std::string plannedOutcome(const Value& expr, const Scope& scope, int64_t steps) {
  FunctionTable functions(scope.Functions);
  Scope planned = scope;
  // The copy points at a table built from the scope's functions, and the compiled expression uses
  // that same table; it lives in this frame until outcomeOf has returned.
  planned.FunctionTable = &functions;
  CompiledExpression compiled = compileExpression(expr, &functions);
  return outcomeOf(steps, [&] { return evaluateExpression(compiled, planned); });
}

std::string writtenOutcome(const Value& expr, const Scope& scope, int64_t steps) {
  return outcomeOf(steps, [&] { return evaluateWritten(expr, scope); });
}

std::string differenceOf(const Value& expr, const Scope& scope, int64_t full, int64_t small) {
  auto differs = [&](int64_t steps) -> std::string {
    std::string planned = plannedOutcome(expr, scope, steps);
    std::string written = writtenOutcome(expr, scope, steps);
    return planned == written ? std::string() : mismatch(planned, written, steps);
  };
  std::string whole = writtenOutcome(expr, scope, full);
  if (std::string d = differs(full); !d.empty()) return d;
  // Budgets from 0 up to small, never reaching full, which was already compared: with full 5 and
  // small 8 the loop tries 0 to 4.
  for (int64_t steps = 0; steps <= small && steps < full; ++steps) {
    if (std::string d = differs(steps); !d.empty()) return d;
  }
  // The least budget under which the written form gives its full outcome: a
  // smaller one runs out, and the compiled form must run out there too.
  int64_t enough = full;
  // The written outcome at enough always equals whole, and at short_ (once not -1) it differs. For
  // full 100 and a need of 37 steps the search ends with enough 37 and short_ 36.
  int64_t short_ = -1;
  while (enough - short_ > 1) {
    int64_t middle = short_ + (enough - short_) / 2;
    if (writtenOutcome(expr, scope, middle) == whole) {
      enough = middle;
    } else {
      short_ = middle;
    }
  }
  if (std::string d = differs(enough); !d.empty()) return d;
  // short_ stays -1 when even a budget of 0 gives the full outcome, leaving no smaller budget to
  // compare.
  if (short_ >= 0) return differs(short_);
  return std::string();
}

}  // namespace pelg::reference
