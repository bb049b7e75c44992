#include "model/language.h"

#include <re2/re2.h>

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/json.h"
#include "platform/utf8.h"

namespace pelg {

namespace {

constexpr size_t kShowLimit = 80;

const std::unordered_map<std::string_view, Arity>& arityTable() {
  static const std::unordered_map<std::string_view, Arity> table = [] {
    std::unordered_map<std::string_view, Arity> t;
    const std::pair<int, std::vector<std::string_view>> fixed[] = {
        {1, {"not", "exists", "empty", "len", "lower", "upper", "trim", "text", "abs", "typeOf", "isDate",
             "isDateTime"}},
        {2, {"eq", "ne", "lt", "lte", "gt", "gte", "in", "add", "sub", "mul", "div", "mod", "matches",
             "startsWith", "endsWith", "contains", "all", "some", "none", "sum", "map", "filter", "daysBetween",
             "yearsBetween"}},
        {3, {"if", "between"}},
    };
    for (const auto& [n, ops] : fixed) {
      for (std::string_view op : ops) t.emplace(op, Arity{n, n});
    }
    t.emplace("round", Arity{1, 2});
    t.emplace("substring", Arity{2, 3});
    t.emplace("min", Arity{1, -1});
    t.emplace("max", Arity{1, -1});
    return t;
  }();
  return table;
}

// Every table is built before main runs, so that no evaluation pays for it
// and no thread ever sees one half-built.
[[maybe_unused]] const bool kTablesReady = [] {
  (void)arityTable();
  (void)placeholderPattern();
  (void)versionPattern();
  (void)largestDouble();
  return true;
}();

}  // namespace

const Arity* arityOf(std::string_view op) {
  const auto& t = arityTable();
  auto it = t.find(op);
  return it == t.end() ? nullptr : &it->second;
}

bool isVariableRoot(std::string_view name) {
  static const std::unordered_set<std::string_view> roots = {"data",   "original", "actor", "ctx", "params",
                                                             "item",   "value",    "field", "arg"};
  return roots.count(name) != 0;
}

bool isCollectionOperator(std::string_view op) {
  static const std::unordered_set<std::string_view> ops = {"all", "some", "none", "sum", "map", "filter"};
  return ops.count(op) != 0;
}

int severityRank(std::string_view severity) {
  if (severity == "info") return 0;
  if (severity == "warning") return 1;
  if (severity == "error") return 2;
  return -1;
}

int64_t operatorMinor(std::string_view op) {
  if (op == "isDate" || op == "isDateTime") return 1;
  return 0;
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
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace pelg
