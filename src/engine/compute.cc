// The compute step: assignments into the working data, with their value effects.

#include "engine/evaluate.h"
#include "engine/pipeline.h"
#include "values/normalize.h"
#include "values/value_ops.h"

namespace pelg::pipeline {

namespace {

// The value an effect keeps: its own copy, so that later writes into data
// through a deeper pointer do not show in an earlier effect.
Value own(const Value& v) { return v.isList() || v.isObject() ? clone(v) : v; }

// compiled is the compiled `value` of the assignment (empty when it has none),
// pointer its compiled `field`.
void assign(Evaluation& e, const Rule& rule, const Object& assignment, const CompiledExpression* compiled,
            const CompiledPointer& pointer) {
  // The assignments of a manifest share one shape: where each member was found.
  static const MemberHint kField;
  static const MemberHint kMode;
  static const MemberHint kValue;
  static const std::string kNone;
  const Value* fieldMember = assignment.Get("field", kField);
  const std::string& field = fieldMember != nullptr && fieldMember->isString() ? fieldMember->asString() : kNone;
  const Value* mode = assignment.Get("mode", kMode);
  bool byDefault = mode == nullptr || (mode->isString() && mode->asString() == "default");
  if (byDefault) {
    if (!pointer.read(e.Scope.Vars).isNull()) return;
  }
  const Value* expr = assignment.Get("value", kValue);
  Value value = expr != nullptr ? plain(evaluateExpression(*compiled, e.Scope)) : Value();

  if (const Write* found = e.ComputeWrites.find(field)) {
    if (equal(found->Value, value)) return;
    conflict(e, *found->Rule, rule.Object, field);
    return;  // dropped under the priority policy
  }
  // The write goes first: when the pointer cannot be written, nothing is recorded.
  setPointer(*e.Data, field, value);
  // The copy can run out of budget: the effect is made only once it is taken.
  Value kept = own(value);
  Effect& effect = e.Result.Effects.emplace_back();
  effect.Type = "value";
  effect.Field = field;
  effect.Value = std::move(kept);
  effect.Rule = Rule::text(rule.ID);
  e.ComputeWrites.add(field, std::move(value), &rule.Object);
}

}  // namespace

void computeStep(Evaluation& e, const Rule& rule) {
  if (!holds(rule, e.Scope)) return;
  const Value* assignments = rule.Assign;
  if (assignments == nullptr || !assignments->isList()) return;
  const List* list = assignments->asList();
  for (size_t i = 0; i < list->size(); ++i) {
    const Value& item = (*list)[i];
    // An element that is no object is an assignment with an empty field and no
    // mode: its default-mode test finds data itself, so it is always skipped.
    assign(e, rule, item.isObject() ? item.asObject() : Object::empty(), &rule.AssignCompiled[i],
           rule.AssignFields[i]);
  }
}

}  // namespace pelg::pipeline
