/*
 * Answers lookup questions about the language: operator arity, collection flag and minor version
 * from the operator table, variable roots, severity ranks, shared compiled patterns and the
 * largest double, plus value text for messages and a nesting check. The function-local statics are
 * first touched during static initialization, through kTablesReady.
 */
#include "model/language.h"

#include <re2/re2.h>

#include <unordered_set>
#include <utility>
#include <vector>

#include "model/json.h"
#include "platform/utf8.h"

namespace pelg {

namespace {

// show keeps at most this many bytes; it asks writeJSONPrefix for one more so that text of exactly
// this length can be told from longer text, which is cut and given "...".
constexpr size_t kShowLimit = 80;

// Every table is built before main runs, so that no evaluation pays for it
// and no thread ever sees one half-built.
[[maybe_unused]] const bool kTablesReady = [] {
  (void)placeholderPattern();
  (void)versionPattern();
  (void)largestDouble();
  return true;
}();

}  // namespace

const Arity* arityOf(std::string_view op) {
  const OperatorSpec* spec = findOperatorSpec(op);
  // Null both for an unknown operator and for one whose spec has no arity.
  return spec != nullptr && spec->arity ? &*spec->arity : nullptr;
}

bool isVariableRoot(std::string_view name) {
  static const std::unordered_set<std::string_view> roots = {"data",   "original", "actor", "ctx", "params",
                                                             "item",   "value",    "field", "arg"};
  return roots.count(name) != 0;
}

bool isCollectionOperator(std::string_view op) {
  const OperatorSpec* spec = findOperatorSpec(op);
  return spec != nullptr && spec->collection;
}

int severityRank(std::string_view severity) {
  if (severity == "info") return 0;
  if (severity == "warning") return 1;
  if (severity == "error") return 2;
  // Any other text, including another case such as "Error", ranks -1, below info's 0.
  return -1;
}

int64_t operatorMinor(std::string_view op) {
  const OperatorSpec* spec = findOperatorSpec(op);
  return spec != nullptr ? spec->sinceMinor : 0;
}

const re2::RE2& placeholderPattern() {
  static const re2::RE2 pattern(R"(\{([A-Za-z0-9_]+)\})");
  return pattern;
}

const re2::RE2& versionPattern() {
  static const re2::RE2 pattern(R"(^([0-9]+)\.([0-9]+)\.([0-9]+)$)");
  return pattern;
}

const Decimal& largestDouble() {
  static const Decimal d = Decimal::parse("1.7976931348623157e308").value();
  return d;
}

void fail(std::string message) { throw EvalError(std::move(message)); }

std::string show(const Value& value) {
  std::string text = writeJSONPrefix(value, kShowLimit + 1);
  if (text.size() <= kShowLimit) return text;
  // Cut at a character boundary so that every message stays valid UTF-8.
  std::string out(utf8::cutAtBoundary(text, kShowLimit));
  out += "...";
  return out;
}

bool expressionTooDeep(const Value& expression, int limit) {
  // Depth-first with an explicit stack: the nesting of outside input never
  // reaches the call stack.
  std::vector<std::pair<const Value*, int>> pending;
  pending.emplace_back(&expression, limit);
  while (!pending.empty()) {
    auto [v, left] = pending.back();
    pending.pop_back();
    // left is the depth still allowed; with limit 1, an op whose args hold even a literal pushes
    // it with 0 left, which returns true.
    if (left <= 0) return true;
    if (!v->isObject()) continue;
    const Object& o = v->asObject();
    if (!o.has("op") && !o.has("fn")) continue;
    const Value* args = o.Get("args");
    if (args == nullptr || !args->isList()) continue;
    for (const Value& a : *args->asList()) pending.emplace_back(&a, left - 1);
  }
  return false;
}

bool isDigits(std::string_view text) {
  // Empty text is not digits; signs and non-ASCII digits fail too.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace pelg
