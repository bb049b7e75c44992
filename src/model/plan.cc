#include "model/plan.h"

#include <algorithm>
#include <utility>

#include "model/decimal.h"
#include "model/value_ops.h"

namespace pelg {

namespace {

const std::string& kindOf(const Value& rule) {
  static const std::string none;
  return rule.isObject() ? rule.asObject().str("kind") : none;
}

// The rule's priority when it is a number; null otherwise.
const Value& priorityOf(const Value& rule) {
  static const Value none;
  if (!rule.isObject()) return none;
  const Value* p = rule.asObject().Get("priority");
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
  ObjectPtr rule;
  Decimal p;
  size_t at;
};

}  // namespace

const std::vector<ObjectPtr>& Plan::rulesOf(std::string_view kind) const {
  static const std::vector<ObjectPtr> none;
  auto found = byKind.find(kind);
  return found == byKind.end() ? none : found->second;
}

std::shared_ptr<const Plan> newPlan(const ObjectPtr& manifest) {
  auto plan = std::make_shared<Plan>();
  plan->manifest = manifest;
  const Value* rules = manifest ? manifest->Get("rules") : nullptr;
  plan->rules = rules != nullptr && rules->isList() ? rules->asList() : std::make_shared<List>();
  const List& list = *plan->rules;
  plan->objects.reserve(list.size());
  plan->kinds.reserve(list.size());
  plan->priorities.reserve(list.size());
  std::map<std::string, std::vector<Ranked>, std::less<>> groups;
  for (size_t at = 0; at < list.size(); ++at) {
    const Value& rule = list[at];
    ObjectPtr object = rule.isObject() ? rule.asObjectPtr() : nullptr;
    plan->objects.push_back(object);
    plan->kinds.push_back(kindOf(rule));
    const Value& priority = priorityOf(rule);
    plan->priorities.push_back(priority);
    if (object) groups[plan->kinds.back()].push_back(Ranked{object, dec(priority), at});
  }
  for (auto& [kind, group] : groups) {
    std::sort(group.begin(), group.end(), [](const Ranked& a, const Ranked& b) {
      int order = a.p.cmp(b.p);
      return order != 0 ? order > 0 : a.at < b.at;
    });
    std::vector<ObjectPtr>& ordered = plan->byKind[kind];
    ordered.reserve(group.size());
    for (Ranked& r : group) ordered.push_back(std::move(r.rule));
  }
  return plan;
}

bool current(const Plan* plan, const Object& manifest) {
  if (plan == nullptr || plan->manifest.get() != &manifest) return false;
  const Value* rules = manifest.Get("rules");
  if (rules == nullptr || !rules->isList()) return false;
  const List& list = *rules->asList();
  if (list.size() != plan->objects.size()) return false;
  if (!list.empty() && rules->asList() != plan->rules) return false;
  for (size_t i = 0; i < list.size(); ++i) {
    const Value& rule = list[i];
    const Object* object = rule.isObject() ? rule.asObjectPtr().get() : nullptr;
    if (object != plan->objects[i].get()) return false;
    if (kindOf(rule) != plan->kinds[i]) return false;
    if (!samePriority(priorityOf(rule), plan->priorities[i])) return false;
  }
  return true;
}

}  // namespace pelg
