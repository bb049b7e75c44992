// The selection test, the guard of a rule, the finding of a rule that could
// not be evaluated, and the conflict rule of compute and state writes.

#include <array>

#include "engine/arguments.h"
#include "engine/pipeline.h"
#include "model/value_ops.h"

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

bool named(const std::string& name, std::string_view wanted) { return name == wanted; }

}  // namespace

Rule::Rule(const Object& rule) : object(rule) {
  Object::NameList names = rule.names();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    const Value* v = &rule.valueAt(i);
    if (n.empty()) continue;
    switch (n[0]) {
      case 'a':
        if (named(n, "assert")) assertion = v;
        else if (named(n, "assign")) assign = v;
        else if (named(n, "acceptance")) acceptance = v;
        else if (named(n, "acknowledgement")) acknowledgement = v;
        break;
      case 'c':
        if (named(n, "commands")) commands = v;
        break;
      case 'e':
        if (named(n, "enabled")) enabled = v;
        else if (named(n, "enforcement")) enforcement = v;
        else if (named(n, "effects")) effects = v;
        break;
      case 'f':
        if (named(n, "finding")) finding = v;
        else if (named(n, "forEach")) forEach = v;
        break;
      case 'i':
        if (named(n, "id")) id = v;
        break;
      case 'o':
        if (named(n, "operations")) operations = v;
        else if (named(n, "origin")) origin = v;
        break;
      case 's':
        if (named(n, "severity")) severity = v;
        break;
      case 't':
        if (named(n, "target")) target = v;
        else if (named(n, "triggers")) triggers = v;
        break;
      case 'w':
        if (named(n, "when")) when = v;
        break;
      default:
        break;
    }
  }

  disabled = enabled != nullptr && !truthy(*enabled);
  if (target != nullptr && target->isObject()) {
    targetObject = &target->asObject();
    typed = targetObject->has("type");
    if (const Value* named = targetObject->Get("entity")) {
      entityNamed = true;
      entityText = named->isString();
      if (entityText) entity = named->asString();
    }
  }
  if (operations != nullptr && operations->isList()) {
    operationsList = true;
    for (const Value& item : *operations->asList()) {
      if (item.isString()) operationTexts.push_back(item.asString());
    }
  }
  if (enforcement != nullptr) {
    if (!enforcement->isString()) {
      side = Side::Neither;
    } else {
      const std::string& s = enforcement->asString();
      side = s == "both" ? Side::Both : s == "client" ? Side::Client : s == "server" ? Side::Server : Side::Neither;
    }
  }
}

void Rule::compile() {
  if (when != nullptr) whenCompiled = compileExpression(*when);
  if (assertion != nullptr) assertionCompiled = compileExpression(*assertion);
  if (assign != nullptr && assign->isList()) {
    const List& items = *assign->asList();
    assignCompiled.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].isObject()) continue;
      if (const Value* value = items[i].asObject().Get("value")) assignCompiled[i] = compileExpression(*value);
    }
  }
}

const std::string& Rule::text(const Value* member) {
  static const std::string none;
  return member != nullptr && member->isString() ? member->asString() : none;
}

bool selected(const Evaluation& e, const Rule& rule) {
  if (rule.disabled) return false;

  const Object* t = rule.targetObject;
  if (rule.entityNamed && (!rule.entityText || rule.entity != e.entity)) return false;

  // equal of a string with a string is byte equality; other elements never match.
  if (!rule.operationsList) return false;
  bool listed = false;
  for (const std::string& operation : rule.operationTexts) {
    if (operation == e.operation) {
      listed = true;
      break;
    }
  }
  if (!listed) return false;

  switch (rule.side) {
    case Rule::Side::Both:
      break;
    case Rule::Side::Client:
      if (!e.client) return false;
      break;
    case Rule::Side::Server:
      if (e.client) return false;
      break;
    case Rule::Side::Neither:
      return false;
  }

  if (e.client && !e.trigger.isNull()) {
    if (const Value* triggers = rule.triggers) {
      if (!holdsEqual(triggers, e.trigger)) return false;
    } else if (!(e.trigger.isString() && e.trigger.asString() == "submit")) {
      return false;
    }
  }

  if (e.view != nullptr) {
    for (std::string_view place : kPlaces) {
      const Value* wanted = given(e.view, place);
      const Value* named = given(t, place);
      if (wanted != nullptr && named != nullptr && !equal(*wanted, *named)) return false;
    }
  }
  return true;
}

bool holds(const Rule& rule, const Scope& scope) {
  const Value* when = rule.when;
  if (when == nullptr) return true;
  return boolean(rule.whenCompiled.empty() ? ev(*when, scope) : ev(rule.whenCompiled, scope));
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
  e.result.Findings.push_back(std::move(f));
}

void conflict(const Evaluation& e, const Object& earlier, const Object& later, const std::string& subject) {
  const Value* policy = e.manifest.Get("conflictPolicy");
  bool fails = policy == nullptr || !policy->isString() || policy->asString() == "fail";
  if (!fails) {
    auto priority = [](const Object& rule) {
      const Value* p = rule.Get("priority");
      return p != nullptr && p->isNum() ? dec(*p) : Decimal();
    };
    // Rules run by descending priority: a lower later write is dropped silently.
    if (priority(earlier).cmp(priority(later)) != 0) return;
  }
  fail("conflicting " + subject + " from " + earlier.str("id"));
}

}  // namespace pelg::pipeline
