// The validation step: one pass per bound field of a type, per element of a
// list, or one plain pass; every failed assertion becomes a finding.

#include <algorithm>
#include <string>
#include <vector>

#include "engine/arguments.h"
#include "engine/messages.h"
#include "engine/pipeline.h"
#include "values/value_ops.h"

namespace pelg::pipeline {

namespace {

// The pointers the finding names: target.field, else the texts of target.fields.
std::vector<std::string> ruleFields(const Object* target) {
  std::vector<std::string> fields;
  if (target == nullptr) return fields;
  if (const Value* field = target->Get("field"); field != nullptr && field->isString()) {
    fields.push_back(field->asString());
    return fields;
  }
  if (const Value* list = target->Get("fields"); list != nullptr && list->isList()) {
    for (const Value& item : *list->asList()) fields.push_back(render(item));
  }
  return fields;
}

Place placeOf(const Object* target) {
  Place p;
  if (target == nullptr) return p;
  p.Page = target->str("page");
  p.Screen = target->str("screen");
  p.Section = target->str("section");
  p.Component = target->str("component");
  return p;
}

// Only a failed pass pays for its arguments, roles, message and location.
void failedPass(Evaluation& e, const Rule& rule, const Object* target, const Scope& scope,
                std::vector<std::string> fields) {
  const Value* findingMember = rule.Finding;
  const Object& definition =
      findingMember != nullptr && findingMember->isObject() ? findingMember->asObject() : Object::empty();
  Object arguments;
  if (const Value* args = definition.Get("args"); args != nullptr && args->isObject()) {
    const Object& a = args->asObject();
    for (size_t i = 0; i < a.Len(); ++i)
      arguments.Set(a.names()[i], plain(evaluateExpression(rule.FindingArguments[i], scope)));
  }

  std::vector<std::string> roles;
  if (const Value* acceptance = rule.Acceptance; acceptance != nullptr && acceptance->isObject()) {
    if (const Value* list = acceptance->asObject().Get("roles"); list != nullptr && list->isList()) {
      for (const Value& role : *list->asList()) roles.push_back(render(role));
    }
  }

  Finding f;
  f.Rule = Rule::text(rule.ID);
  f.Code = definition.str("code");
  f.Severity = FindingSeverity::read(Rule::text(rule.Severity));
  Standing s = standing(e, rule, f.Severity, roles);
  f.Message = fill(e.Messages.message(definition.str("message")), arguments);
  f.Fields = std::move(fields);
  f.Blocking = s.Blocking;
  f.Status = std::move(s.Status);
  f.Resolution = std::move(s.Resolution);
  f.Source = Rule::text(rule.Origin);
  if (Place place = placeOf(target); !place.empty()) f.Location = std::move(place);
  f.AcceptableBy = std::move(roles);
  e.Result.Findings.push_back(std::move(f));
}

// fieldsOf gives the pass's fields; it is called only when the assertion fails.
template <class Fields>
void runPass(Evaluation& e, const Rule& rule, const Object* target, const Scope& scope, Fields fieldsOf) {
  if (!holds(rule, scope)) return;
  const Value* assertion = rule.Assertion;
  if (assertion == nullptr) {
    if (boolean(Value())) return;
  } else if (evaluateCondition(rule.AssertionCompiled, scope)) {
    return;
  }
  failedPass(e, rule, target, scope, fieldsOf());
}

void typePasses(Evaluation& e, const Rule& rule, const Object& target) {
  if (e.BoundFields == nullptr) return;
  const Value& type = *target.Get("type");
  std::vector<const std::string*> pointers;
  for (const std::string& pointer : e.BoundFields->names()) {
    if (equal(*e.BoundFields->Get(pointer), type)) pointers.push_back(&pointer);
  }
  std::sort(pointers.begin(), pointers.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  for (const std::string* pointer : pointers) {
    Value value = lookupPointer(*pointer, e.Scope.Vars);
    Scope scope = e.Scope.with(Root::Value, std::move(value)).with(Root::Field, Value::string(*pointer));
    runPass(e, rule, &target, scope, [pointer] { return std::vector<std::string>{*pointer}; });
  }
}

void listPasses(Evaluation& e, const Rule& rule, const Object* target, const std::string& forEach) {
  const Value& items = rule.ForEachPointer.read(e.Scope.Vars);
  if (items.isNull()) return;
  if (!items.isList()) fail("forEach " + forEach + " is not a list");
  // Shared, not borrowed: binding an element may release what items refers to.
  ConstListPtr list = items.sharedList();
  // The passes run in the evaluation's own scope, each with its element bound
  // in turn; the binding before them is given back however they end.
  Scope& scope = e.Scope;
  struct ItemBinding {
    Variables& Vars;
    Value Before;
    ~ItemBinding() { Vars.set(Root::Item, std::move(Before)); }
  } binding{scope.Vars, scope.Vars.get(Root::Item)};
  for (size_t i = 0; i < list->size(); ++i) {
    scope.Vars.set(Root::Item, (*list)[i]);
    runPass(e, rule, target, scope, [&] {
      std::vector<std::string> fields = ruleFields(target);
      std::string stem = forEach + "/" + std::to_string(i);
      for (std::string& field : fields) field = stem + field;
      return fields;
    });
  }
}

}  // namespace

void validationStep(Evaluation& e, const Rule& rule) {
  const Object* target = rule.TargetObject;
  if (rule.Typed) {
    typePasses(e, rule, *target);
    return;
  }
  if (const Value* forEach = rule.ForEach; forEach != nullptr && forEach->isString()) {
    listPasses(e, rule, target, forEach->asString());
    return;
  }
  runPass(e, rule, target, e.Scope, [target] { return ruleFields(target); });
}

}  // namespace pelg::pipeline
