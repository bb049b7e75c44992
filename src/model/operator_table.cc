/*
 * Lists every built-in operator with its arity, whether its arguments are evaluated lazily,
 * whether it works over a collection, and the minor version that introduced it. A name index over
 * the array is built once, before main runs. arityOf, isCollectionOperator and operatorMinor each
 * look the name up through findOperatorSpec, and they answer for an unknown name as they would for
 * an entry that lacks the field.
 */
#include "model/operator_table.h"

#include <unordered_map>

namespace pelg {

namespace {

constexpr Arity kOne{1, 1};
constexpr Arity kTwo{2, 2};
constexpr Arity kThree{3, 3};
constexpr auto kLazy = ArgumentEvaluation::Lazy;

// Entries without .Arity (and, or, coalesce, concat, list) leave that optional empty, so arityOf
// gives nullptr for them. Only isDate and isDateTime set SinceMinor.
constexpr OperatorSpec kOperators[] = {
    {.Name = "and", .Evaluation = kLazy},
    {.Name = "or", .Evaluation = kLazy},
    {.Name = "not", .Arity = kOne},
    {.Name = "eq", .Arity = kTwo},
    {.Name = "ne", .Arity = kTwo},
    {.Name = "lt", .Arity = kTwo},
    {.Name = "lte", .Arity = kTwo},
    {.Name = "gt", .Arity = kTwo},
    {.Name = "gte", .Arity = kTwo},
    {.Name = "between", .Arity = kThree},
    {.Name = "in", .Arity = kTwo},
    {.Name = "exists", .Arity = kOne},
    {.Name = "empty", .Arity = kOne},
    {.Name = "coalesce", .Evaluation = kLazy},
    {.Name = "if", .Arity = kThree, .Evaluation = kLazy},
    {.Name = "add", .Arity = kTwo},
    {.Name = "sub", .Arity = kTwo},
    {.Name = "mul", .Arity = kTwo},
    {.Name = "div", .Arity = kTwo},
    {.Name = "mod", .Arity = kTwo},
    {.Name = "abs", .Arity = kOne},
    {.Name = "min", .Arity = Arity{1, -1}},
    {.Name = "max", .Arity = Arity{1, -1}},
    {.Name = "round", .Arity = Arity{1, 2}},
    {.Name = "len", .Arity = kOne},
    {.Name = "lower", .Arity = kOne},
    {.Name = "upper", .Arity = kOne},
    {.Name = "trim", .Arity = kOne},
    {.Name = "concat"},
    {.Name = "substring", .Arity = Arity{2, 3}},
    {.Name = "text", .Arity = kOne},
    {.Name = "matches", .Arity = kTwo},
    {.Name = "startsWith", .Arity = kTwo},
    {.Name = "endsWith", .Arity = kTwo},
    {.Name = "contains", .Arity = kTwo},
    {.Name = "list"},
    {.Name = "all", .Arity = kTwo, .Evaluation = kLazy, .Collection = true},
    {.Name = "some", .Arity = kTwo, .Evaluation = kLazy, .Collection = true},
    {.Name = "none", .Arity = kTwo, .Evaluation = kLazy, .Collection = true},
    {.Name = "sum", .Arity = kTwo, .Evaluation = kLazy, .Collection = true},
    {.Name = "map", .Arity = kTwo, .Evaluation = kLazy, .Collection = true},
    {.Name = "filter", .Arity = kTwo, .Evaluation = kLazy, .Collection = true},
    {.Name = "typeOf", .Arity = kOne},
    {.Name = "daysBetween", .Arity = kTwo},
    {.Name = "yearsBetween", .Arity = kTwo},
    {.Name = "isDate", .Arity = kOne, .SinceMinor = 1},
    {.Name = "isDateTime", .Arity = kOne, .SinceMinor = 1},
};

// The keys view the names stored in kOperators, and the values point at its entries; the array
// lasts for the whole program, so neither can dangle.
const std::unordered_map<std::string_view, const OperatorSpec*>& byName() {
  static const std::unordered_map<std::string_view, const OperatorSpec*> table = [] {
    std::unordered_map<std::string_view, const OperatorSpec*> t;
    // emplace keeps the first entry if a name were ever repeated.
    for (const OperatorSpec& op : kOperators) t.emplace(op.Name, &op);
    return t;
  }();
  return table;
}

// Built before main runs, so that no thread ever sees it half-built.
[[maybe_unused]] const bool kOperatorsReady = (byName(), true);

}  // namespace

// The whole array, in declaration order.
std::span<const OperatorSpec> operatorTable() { return kOperators; }

// Gives nullptr for any name outside the table, custom "x-" operators included.
const OperatorSpec* findOperatorSpec(std::string_view name) {
  const auto& t = byName();
  auto it = t.find(name);
  return it == t.end() ? nullptr : it->second;
}

const Arity* arityOf(std::string_view op) {
  const OperatorSpec* spec = findOperatorSpec(op);
  // A known operator without an arity entry also gives nullptr, so this result alone does not tell
  // it from an unknown name.
  return spec != nullptr && spec->Arity ? &*spec->Arity : nullptr;
}

bool isCollectionOperator(std::string_view op) {
  const OperatorSpec* spec = findOperatorSpec(op);
  return spec != nullptr && spec->Collection;
}

int64_t operatorMinor(std::string_view op) {
  const OperatorSpec* spec = findOperatorSpec(op);
  // Unknown names give 0, the same as operators present since the first minor version.
  return spec != nullptr ? spec->SinceMinor : 0;
}

}  // namespace pelg
