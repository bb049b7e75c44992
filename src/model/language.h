#pragma once
// The fixed vocabulary of the expression language and the errors shared by the
// loader and the evaluator. Every table is built once and read-only afterwards.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "model/decimal.h"
#include "model/operator_table.h"
#include "model/value.h"
#include "platform/result.h"

namespace re2 { class RE2; }

namespace pelg {

inline constexpr std::string_view kLanguageVersion = "1.1.0";
inline constexpr int64_t kLanguageMajor = 1;
inline constexpr int64_t kLanguageMinor = 1;
inline constexpr std::string_view kBundleFormatVersion = "1.0.0";
inline constexpr int kMaxExpressionDepth = 128;

/// The arity entry of a built-in operator (from the operator table), or
/// nullptr (and, or, coalesce, concat, list and the custom "x-" operators have none).
const Arity* arityOf(std::string_view op);
bool isVariableRoot(std::string_view name);
/// Whether the operator table marks the operator as a collection operator.
bool isCollectionOperator(std::string_view op);
/// info 0, warning 1, error 2; -1 for anything else.
int severityRank(std::string_view severity);
/// The minor language version that introduced an operator (from the operator
/// table); 0 for the rest.
int64_t operatorMinor(std::string_view op);

/// \{([A-Za-z0-9_]+)\}
const re2::RE2& placeholderPattern();
/// ^([0-9]+)\.([0-9]+)\.([0-9]+)$
const re2::RE2& versionPattern();
/// 1.7976931348623157e308 as a decimal: the bound of plain.
const Decimal& largestDouble();

/// The error of a failing evaluation; its text is the message unchanged.
class EvalError : public std::exception {
 public:
  explicit EvalError(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};
/// Raises an EvalError with the message.
[[noreturn]] void fail(std::string message);

/// A host's custom operator: plain argument values in, a value or an error out.
using Operator = std::function<Result<Value>(const List& args)>;
/// Custom operators by name (each beginning "x-").
using Operators = std::map<std::string, Operator, std::less<>>;

/// The value as compact JSON, cut after 80 bytes (at a character boundary) and followed by "...".
std::string show(const Value& value);
/// Whether an expression nests more deeply than the limit (only args are followed).
bool expressionTooDeep(const Value& expression, int limit);
/// Not empty and only ASCII digits.
bool isDigits(std::string_view text);

}  // namespace pelg
