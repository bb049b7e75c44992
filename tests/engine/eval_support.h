#pragma once
// Test helpers: expressions and data written as JSON text, results compared
// as compact JSON text or as the evaluation error's message.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "engine/expression.h"
#include "model/host_operators.h"
#include "values/json.h"
#include "values/value.h"

namespace pelg::testing {

/// The parsed JSON text; a test error (and null) when it does not parse.
inline Value json(std::string_view text) {
  Result<Value> v = ParseJSON(text);
  if (!v) {
    ADD_FAILURE() << "bad JSON in test: " << text << ": " << v.error().message();
    return Value();
  }
  return *v;
}

/// Prefix of an expected outcome that is an evaluation error.
inline constexpr std::string_view kError = "error: ";

/// The outcome of a stand-alone evaluation: compact JSON of the plain result,
/// or "error: " and the error's message.
inline std::string outcome(const Result<Value>& result) {
  if (!result) return std::string(kError) + result.error().message();
  return writeJSON(*result);
}

/// Evaluates the expression with data bound to the parsed data text (and the
/// functions and operators given) through evaluateNormalized.
inline std::string run(std::string_view expr, std::string_view data = "{}", std::string_view functions = "null",
                       const Operators* operators = nullptr) {
  ObjectPtr env = Object::make();
  env->Set("data", json(data));
  Value fns = json(functions);
  return outcome(evaluateNormalized(json(expr), env, fns.isObject() ? fns.asObjectPtr() : nullptr, operators));
}

/// One row of a table: an expression, its expected outcome, and its data.
struct Case {
  std::string_view Expr;
  std::string_view Expected;
  std::string_view Data = "{}";
};

inline std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.Expr; }

}  // namespace pelg::testing
