/*
 * Builds a Plan from a manifest's rules list and checks whether a plan still fits its manifest.
 * newPlan records each position's rule object, kind and numeric priority, and groups the object
 * rules by kind in evaluation order. current compares a manifest against those records by
 * identity, kind and priority, so a plan is reused only while every check holds.
 */
#include "model/plan.h"

#include <algorithm>
#include <utility>

#include "values/decimal.h"
#include "values/value_ops.h"

namespace pelg {

namespace {

const std::string& kindOf(const Value& rule) {
  static const std::string none;
  // A non-object rule reads as the shared empty string.
  return rule.isObject() ? rule.asObject().str("kind") : none;
}

// The rule's priority when it is a number; null otherwise.
const Value& priorityOf(const Value& rule) {
  static const Value none;
  if (!rule.isObject()) return none;
  const Value* p = rule.asObject().Get("priority");
  // A priority that is present but not a number reads as null, the same as an absent one.
  return p != nullptr && p->isNum() ? *p : none;
}

// Same kind of value and, for number text, the same text.
bool samePriority(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.isNumberText()) return a.sameNumberText(b);
  if (a.isDecimal()) return a.asDecimal().cmp(b.asDecimal()) == 0;
  return true;  // both absent
}

// One rule and its priority while a plan is built; `at` is its place in the
// rules list, which orders equal priorities (a stable sort by priority).
struct Ranked {
  ObjectPtr Rule;
  Decimal P;
  size_t At;
};

}  // namespace

const std::vector<ObjectPtr>& Plan::rulesOf(std::string_view kind) const {
  static const std::vector<ObjectPtr> none;
  auto found = ByKind.find(kind);
  return found == ByKind.end() ? none : found->second;
}

std::shared_ptr<const Plan> newPlan(const ObjectPtr& manifest, std::shared_ptr<const PatternSet> patterns) {
  auto plan = std::make_shared<Plan>();
  plan->Manifest = manifest;
  plan->Patterns = std::move(patterns);
  Value* rules = manifest ? manifest->Get("rules") : nullptr;
  plan->Rules = rules != nullptr && rules->isList() ? rules->asList() : std::make_shared<List>();
  List& list = *plan->Rules;
  plan->Objects.reserve(list.size());
  plan->Kinds.reserve(list.size());
  plan->Priorities.reserve(list.size());
  std::map<std::string, std::vector<Ranked>, std::less<>> groups;
  for (size_t at = 0; at < list.size(); ++at) {
    Value& rule = list[at];
    ObjectPtr object = rule.isObject() ? rule.asObjectPtr() : nullptr;
    plan->Objects.push_back(object);
    plan->Kinds.push_back(kindOf(rule));
    const Value& priority = priorityOf(rule);
    plan->Priorities.push_back(priority);
    // Non-object elements keep their place in Objects, Kinds and Priorities but join no group; an
    // absent priority ranks as 0.
    if (object) groups[plan->Kinds.back()].push_back(Ranked{object, decimalOrZero(priority), at});
  }
  for (auto& [kind, group] : groups) {
    std::sort(group.begin(), group.end(), [](const Ranked& a, const Ranked& b) {
      int order = a.P.cmp(b.P);
      // Higher priority first, then earlier position: priorities 5 at 2, 9 at 1 and 5 at 0 order
      // as positions 1, 0, 2.
      return order != 0 ? order > 0 : a.At < b.At;
    });
    std::vector<ObjectPtr>& ordered = plan->ByKind[kind];
    ordered.reserve(group.size());
    for (Ranked& r : group) ordered.push_back(std::move(r.Rule));
  }
  return plan;
}

bool current(const Plan* plan, const Object& manifest) {
  if (plan == nullptr || plan->Manifest.get() != &manifest) return false;
  const Value* rules = manifest.Get("rules");
  if (rules == nullptr || !rules->isList()) return false;
  const List& list = *rules->asList();
  if (list.size() != plan->Objects.size()) return false;
  // An empty rules list fits whatever storage the plan holds; a non-empty one must be the very
  // list the plan was built from.
  if (!list.empty() && rules->asList() != plan->Rules.get()) return false;
  for (size_t i = 0; i < list.size(); ++i) {
    const Value& rule = list[i];
    const Object* object = rule.isObject() ? rule.asObjectPtr() : nullptr;
    // Identity alone misses edits made in place to a rule object, so its kind and priority are
    // compared as well.
    if (object != plan->Objects[i].get()) return false;
    if (kindOf(rule) != plan->Kinds[i]) return false;
    if (!samePriority(priorityOf(rule), plan->Priorities[i])) return false;
  }
  return true;
}

}  // namespace pelg
