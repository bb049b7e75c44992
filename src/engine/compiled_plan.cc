#include "engine/compiled_plan.h"

#include <algorithm>
#include <utility>

#include "model/value_ops.h"

namespace pelg {
namespace pipeline {

namespace {

bool named(const std::string& name, std::string_view wanted) { return name == wanted; }

// Appends a rule's position once, though its operations may name an operation twice.
void addOnce(std::vector<uint32_t>& positions, uint32_t at) {
  if (positions.empty() || positions.back() != at) positions.push_back(at);
}

}  // namespace

Rule::Rule(const Object& rule) : object(rule) {
  const std::vector<std::string>& names = rule.names();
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

void Rule::compile(const FunctionTable* functions) {
  auto compiled = [functions](const Value& expr) { return compileExpression(expr, functions); };
  if (when != nullptr) whenCompiled = compiled(*when);
  if (assertion != nullptr) assertionCompiled = compiled(*assertion);
  if (assign != nullptr && assign->isList()) {
    const List& items = *assign->asList();
    assignCompiled.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].isObject()) continue;
      if (const Value* value = items[i].asObject().Get("value")) assignCompiled[i] = compiled(*value);
    }
  }
  if (finding != nullptr && finding->isObject()) {
    if (const Value* args = finding->asObject().Get("args"); args != nullptr && args->isObject()) {
      const Object& members = args->asObject();
      for (size_t i = 0; i < members.Len(); ++i) findingArguments.push_back(compiled(members.valueAt(i)));
    }
  }
  if (commands != nullptr && commands->isList()) {
    const List& items = *commands->asList();
    commandsCompiled.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].isObject()) continue;
      const Object& command = items[i].asObject();
      CompiledCommand& out = commandsCompiled[i];
      if (const Value* parts = command.Get("idempotencyKey"); parts != nullptr && parts->isList()) {
        for (const Value& part : *parts->asList()) out.key.push_back(compiled(part));
      }
      if (const Value* payload = command.Get("payload"); payload != nullptr && payload->isObject()) {
        const Object& members = payload->asObject();
        for (size_t j = 0; j < members.Len(); ++j) out.payload.push_back(compiled(members.valueAt(j)));
      }
    }
  }
}

const std::string& Rule::text(const Value* member) {
  static const std::string none;
  return member != nullptr && member->isString() ? member->asString() : none;
}


void PhaseRules::add(Rule rule, bool client) {
  uint32_t at = static_cast<uint32_t>(rules_.size());
  bool sideFits = rule.side == Rule::Side::Both || (rule.side == Rule::Side::Client && client) ||
                  (rule.side == Rule::Side::Server && !client);
  // equal of a string with a string is byte equality; other elements never match.
  if (!rule.disabled && sideFits && rule.operationsList && (!rule.entityNamed || rule.entityText)) {
    for (const std::string& operation : rule.operationTexts) {
      ForOperation& rules = byOperation_[operation];
      addOnce(rule.entityNamed ? rules.byEntity[rule.entity] : rules.anyEntity, at);
    }
  }
  rules_.push_back(std::move(rule));
}

void PhaseRules::select(std::string_view entity, std::string_view operation, std::vector<const Rule*>& out) const {
  out.clear();
  auto found = byOperation_.find(operation);
  if (found == byOperation_.end()) return;
  const ForOperation& rules = found->second;
  static const std::vector<uint32_t> none;
  auto named = rules.byEntity.find(entity);
  const std::vector<uint32_t>& a = named == rules.byEntity.end() ? none : named->second;
  const std::vector<uint32_t>& b = rules.anyEntity;
  // Both lists are in evaluation order: merged, they keep it.
  out.reserve(a.size() + b.size());
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() || j < b.size()) {
    bool fromA = j == b.size() || (i < a.size() && a[i] < b[j]);
    out.push_back(&rules_[fromA ? a[i++] : b[j++]]);
  }
}

}  // namespace pipeline

namespace {

// The same value: strings, lists and Objects by identity (they are shared,
// and the snapshot holds the old ones alive, so an address is never reused
// while compared), the other scalars by value.
bool sameValue(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.asBool() == b.asBool();
    case Kind::String:
      return &a.asString() == &b.asString();
    case Kind::Number:
      return a.sameNumberText(b);
    case Kind::Decimal:
      return a.asDecimal().cmp(b.asDecimal()) == 0 && render(a) == render(b);
    case Kind::List:
      return a.asList() == b.asList();
    case Kind::Object:
      return a.asObjectPtr() == b.asObjectPtr();
  }
  return false;
}

}  // namespace

MemberSnapshot::MemberSnapshot(const Object& object) {
  names_.reserve(object.Len());
  values_.reserve(object.Len());
  for (size_t i = 0; i < object.Len(); ++i) {
    names_.push_back(object.names()[i]);
    values_.push_back(object.valueAt(i));
  }
}

bool MemberSnapshot::same(const Object& object) const {
  if (object.Len() != values_.size()) return false;
  const std::vector<std::string>& names = object.names();
  for (size_t i = 0; i < values_.size(); ++i) {
    if (!sameValue(object.valueAt(i), values_[i]) || names[i] != names_[i]) return false;
  }
  return true;
}

bool CompiledPlan::fits(const Object& manifest) const {
  if ((manifest.str("channel") == "client") != client) return false;
  const Value* member = manifest.Get("functions");
  if ((member != nullptr) != hasFunctionsMember) return false;
  if (member != nullptr) {
    if (!sameValue(*member, functionsMember)) return false;
    if (member->isObject()) {
      const Object& all = member->asObject();
      if (!functionsSnapshot.same(all)) return false;
      size_t d = 0;
      for (size_t i = 0; i < all.Len(); ++i) {
        if (all.valueAt(i).isObject() && !definitions[d++].same(all.valueAt(i).asObject())) return false;
      }
    }
  }
  size_t r = 0;
  for (const pipeline::PhaseRules* phase : {&compute, &state, &validation, &action}) {
    for (const pipeline::Rule& rule : phase->rules()) {
      if (!rules[r++].same(rule.object)) return false;
    }
  }
  return true;
}

std::shared_ptr<const CompiledPlan> compilePlan(const Plan& plan) {
  auto compiled = std::make_shared<CompiledPlan>();
  const Object& manifest = plan.manifest ? *plan.manifest : Object::empty();
  compiled->client = manifest.str("channel") == "client";
  if (const Value* member = manifest.Get("functions")) {
    compiled->hasFunctionsMember = true;
    compiled->functionsMember = *member;
    if (member->isObject()) {
      const Object& all = member->asObject();
      compiled->functionsSnapshot = MemberSnapshot(all);
      for (size_t i = 0; i < all.Len(); ++i) {
        if (all.valueAt(i).isObject()) compiled->definitions.emplace_back(all.valueAt(i).asObject());
      }
      compiled->functions = std::make_unique<FunctionTable>(member->asObjectPtr());
    }
  }
  auto fill = [&](pipeline::PhaseRules& phase, std::string_view kind) {
    for (const ObjectPtr& rule : plan.rulesOf(kind)) {
      pipeline::Rule parts(*rule);
      parts.compile(compiled->functions.get());
      compiled->rules.emplace_back(*rule);
      phase.add(std::move(parts), compiled->client);
    }
  };
  fill(compiled->compute, "compute");
  fill(compiled->state, "state");
  fill(compiled->validation, "validation");
  fill(compiled->action, "action");
  return compiled;
}

std::shared_ptr<const CompiledPlan> compiledPlanOf(const Plan& plan, bool unchanged) {
  std::shared_ptr<const CompiledPlan> cached = plan.compiled.load(std::memory_order_acquire);
  if (cached && (unchanged || !plan.manifest || cached->fits(*plan.manifest))) return cached;
  std::shared_ptr<const CompiledPlan> fresh = compilePlan(plan);
  plan.compiled.store(fresh, std::memory_order_release);
  return fresh;
}

}  // namespace pelg
