// The part of the selection test a request decides, the guard of a rule, the
// finding of a rule that could not be evaluated, and the conflict rule of
// compute and state writes.

#include <array>

#include "engine/arguments.h"
#include "engine/pipeline.h"
#include "values/value_ops.h"

namespace pelg::pipeline {

namespace {

constexpr std::array<std::string_view, 4> kPlaces = {"page", "screen", "section", "component"};

// Present and not null.
const Value* given(const Object* o, std::string_view name) {
  if (o == nullptr) return nullptr;
  const Value* v = o->Get(name);
  return v != nullptr && !v->isNull() ? v : nullptr;
}

bool holdsEqual(const Value* list, const Value& wanted) {
  if (list == nullptr || !list->isList()) return false;
  for (const Value& item : *list->asList()) {
    if (equal(item, wanted)) return true;
  }
  return false;
}

}  // namespace

bool selectedByRequest(const Evaluation& e, const Rule& rule) {
  const Object* t = rule.TargetObject;
  if (e.Client && !e.Trigger.isNull()) {
    if (const Value* triggers = rule.Triggers) {
      if (!holdsEqual(triggers, e.Trigger)) return false;
    } else if (!(e.Trigger.isString() && e.Trigger.asString() == "submit")) {
      return false;
    }
  }

  if (e.View != nullptr) {
    for (std::string_view place : kPlaces) {
      const Value* wanted = given(e.View, place);
      const Value* named = given(t, place);
      if (wanted != nullptr && named != nullptr && !equal(*wanted, *named)) return false;
    }
  }
  return true;
}

bool holds(const Rule& rule, const Scope& scope) {
  if (rule.When == nullptr) return true;
  return evaluateCondition(rule.WhenCompiled, scope);
}

void appendErrorFinding(Evaluation& e, const Object& rule, const EvalError& error) {
  Finding f;
  f.Rule = rule.str("id");
  f.Code = "RULE-EVALUATION-ERROR";
  f.Severity = FindingSeverity::Error;
  f.Message = "This rule could not be evaluated.";
  f.Blocking = true;
  f.Status = FindingStatus::Open;
  f.Resolution = FindingResolution::None;
  f.Source = rule.str("origin");
  f.Detail = error.Message;
  e.Result.Findings.push_back(std::move(f));
}

void conflict(const Evaluation& e, const Object& earlier, const Object& later, const std::string& subject) {
  const Value* policy = e.Manifest.Get("conflictPolicy");
  bool fails = policy == nullptr || !policy->isString() || policy->asString() == "fail";
  if (!fails) {
    auto priority = [](const Object& rule) {
      const Value* p = rule.Get("priority");
      return p != nullptr && p->isNum() ? decimalOrZero(*p) : Decimal();
    };
    // Rules run by descending priority: a lower later write is dropped silently.
    if (priority(earlier).cmp(priority(later)) != 0) return;
  }
  fail("conflicting " + subject + " from " + earlier.str("id"));
}

}  // namespace pelg::pipeline
