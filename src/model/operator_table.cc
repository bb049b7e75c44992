#include "model/operator_table.h"

#include <unordered_map>

namespace pelg {

namespace {

constexpr Arity kOne{1, 1};
constexpr Arity kTwo{2, 2};
constexpr Arity kThree{3, 3};
constexpr auto kLazy = ArgumentEvaluation::Lazy;

constexpr OperatorSpec kOperators[] = {
    {.name = "and", .evaluation = kLazy},
    {.name = "or", .evaluation = kLazy},
    {.name = "not", .arity = kOne},
    {.name = "eq", .arity = kTwo},
    {.name = "ne", .arity = kTwo},
    {.name = "lt", .arity = kTwo},
    {.name = "lte", .arity = kTwo},
    {.name = "gt", .arity = kTwo},
    {.name = "gte", .arity = kTwo},
    {.name = "between", .arity = kThree},
    {.name = "in", .arity = kTwo},
    {.name = "exists", .arity = kOne},
    {.name = "empty", .arity = kOne},
    {.name = "coalesce", .evaluation = kLazy},
    {.name = "if", .arity = kThree, .evaluation = kLazy},
    {.name = "add", .arity = kTwo},
    {.name = "sub", .arity = kTwo},
    {.name = "mul", .arity = kTwo},
    {.name = "div", .arity = kTwo},
    {.name = "mod", .arity = kTwo},
    {.name = "abs", .arity = kOne},
    {.name = "min", .arity = Arity{1, -1}},
    {.name = "max", .arity = Arity{1, -1}},
    {.name = "round", .arity = Arity{1, 2}},
    {.name = "len", .arity = kOne},
    {.name = "lower", .arity = kOne},
    {.name = "upper", .arity = kOne},
    {.name = "trim", .arity = kOne},
    {.name = "concat"},
    {.name = "substring", .arity = Arity{2, 3}},
    {.name = "text", .arity = kOne},
    {.name = "matches", .arity = kTwo},
    {.name = "startsWith", .arity = kTwo},
    {.name = "endsWith", .arity = kTwo},
    {.name = "contains", .arity = kTwo},
    {.name = "list"},
    {.name = "all", .arity = kTwo, .evaluation = kLazy, .collection = true},
    {.name = "some", .arity = kTwo, .evaluation = kLazy, .collection = true},
    {.name = "none", .arity = kTwo, .evaluation = kLazy, .collection = true},
    {.name = "sum", .arity = kTwo, .evaluation = kLazy, .collection = true},
    {.name = "map", .arity = kTwo, .evaluation = kLazy, .collection = true},
    {.name = "filter", .arity = kTwo, .evaluation = kLazy, .collection = true},
    {.name = "typeOf", .arity = kOne},
    {.name = "daysBetween", .arity = kTwo},
    {.name = "yearsBetween", .arity = kTwo},
    {.name = "isDate", .arity = kOne, .sinceMinor = 1},
    {.name = "isDateTime", .arity = kOne, .sinceMinor = 1},
};

const std::unordered_map<std::string_view, const OperatorSpec*>& byName() {
  static const std::unordered_map<std::string_view, const OperatorSpec*> table = [] {
    std::unordered_map<std::string_view, const OperatorSpec*> t;
    for (const OperatorSpec& op : kOperators) t.emplace(op.name, &op);
    return t;
  }();
  return table;
}

// Built before main runs, so that no thread ever sees it half-built.
[[maybe_unused]] const bool kTableReady = (byName(), true);

}  // namespace

std::span<const OperatorSpec> operatorTable() { return kOperators; }

const OperatorSpec* findOperatorSpec(std::string_view name) {
  const auto& t = byName();
  auto it = t.find(name);
  return it == t.end() ? nullptr : it->second;
}

const Arity* arityOf(std::string_view op) {
  const OperatorSpec* spec = findOperatorSpec(op);
  return spec != nullptr && spec->arity ? &*spec->arity : nullptr;
}

bool isCollectionOperator(std::string_view op) {
  const OperatorSpec* spec = findOperatorSpec(op);
  return spec != nullptr && spec->collection;
}

int64_t operatorMinor(std::string_view op) {
  const OperatorSpec* spec = findOperatorSpec(op);
  return spec != nullptr ? spec->sinceMinor : 0;
}

}  // namespace pelg
