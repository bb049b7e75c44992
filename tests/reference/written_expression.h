#pragma once
// The written-form interpreter: evaluates an expression by walking the value
// it is written as, with nothing compiled. The program itself only runs the
// compiled form; this one is kept beside the tests and the fuzz targets as
// the plain reading of the language that the compiled form must match in
// value, error text and steps spent. It shares the operator implementations
// and the custom-operator boundary of the engine, nothing else.

#include "engine/expression.h"
#include "values/value.h"
#include "platform/result.h"

namespace pelg::reference {

/// Evaluates the expression at an expression depth (1 for a rule's own
/// expression); function calls are looked up in scope.functions as written.
Value evaluateWritten(const Value& expr, const Scope& scope, int depth = 1);

/// One stand-alone expression with the members of env as variables, as
/// evaluateNormalized takes it: the same budget, a plain result, an evaluation
/// error as an Error with EvalErrorDetail.
Result<Value> evaluateWrittenAlone(const Value& expr, const ObjectPtr& env, const ObjectPtr& functions,
                                   const Operators* operators);

}  // namespace pelg::reference
