/*
 * Compiles a plan's manifest into a CompiledPlan. Each rule's known members are picked out, its
 * expressions compiled and the literal patterns of its matches calls gathered, and it is filed by
 * phase, where PhaseRules indexes it by operation and entity. Alongside, the plan keeps
 * position-ordered snapshots of the functions member, each function definition and each rule. fits
 * uses these to tell, mostly by identity, whether a manifest is still the one compiled.
 * compiledPlanOf keeps the result in the plan through an atomic shared pointer and compiles again
 * only when the cached plan no longer fits.
 */
#include "engine/compiled_plan.h"

#include <algorithm>
#include <utility>

#include "engine/operators.h"
#include "values/value_ops.h"

namespace pelg {

namespace {

// Adds the literal pattern of every `matches` call of the expression, taking
// what known (may be null) holds of them.
void addPatterns(const CompiledExpression& expression, PatternSet& patterns, const PatternSet* known) {
  // Only a call with two arguments to the operator named matches counts. Its pattern is the node
  // at First + 1, and only a string literal there is added, so a pattern computed at run time is
  // never collected.
  for (const ExprNode& node : expression.Nodes) {
    if (node.Form != ExprNode::Form::Call || node.Op == nullptr || node.Op->Name != "matches" || node.Count != 2) {
      continue;
    }
    const ExprNode& pattern = expression.Nodes[node.First + 1];
    if (pattern.Form == ExprNode::Form::Literal && pattern.Expr->isString()) {
      patterns.add(pattern.Expr->asString(), known);
    }
  }
}

}  // namespace

namespace pipeline {

namespace {

bool named(const std::string& name, std::string_view wanted) { return name == wanted; }

// Appends a rule's position once, though its operations may name an operation twice.
void addOnce(std::vector<uint32_t>& positions, uint32_t at) {
  // Positions grow in rule order, so a repeat of the same rule can only be the last entry and
  // checking back is enough.
  if (positions.empty() || positions.back() != at) positions.push_back(at);
}

}  // namespace

// Each member name is first switched on by its first letter and then compared whole. Names that
// are not listed set nothing, and empty names are skipped because n[0] would not exist.
Rule::Rule(const pelg::Object& rule) : Object(rule) {
  const std::vector<std::string>& names = rule.names();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    const Value* v = &rule.valueAt(i);
    if (n.empty()) continue;
    switch (n[0]) {
      case 'a':
        if (named(n, "assert")) Assertion = v;
        else if (named(n, "assign")) Assign = v;
        else if (named(n, "acceptance")) Acceptance = v;
        else if (named(n, "acknowledgement")) Acknowledgement = v;
        break;
      case 'c':
        if (named(n, "commands")) Commands = v;
        break;
      case 'e':
        if (named(n, "enabled")) Enabled = v;
        else if (named(n, "enforcement")) Enforcement = v;
        else if (named(n, "effects")) Effects = v;
        break;
      case 'f':
        if (named(n, "finding")) Finding = v;
        else if (named(n, "forEach")) ForEach = v;
        break;
      case 'i':
        if (named(n, "id")) ID = v;
        break;
      case 'o':
        if (named(n, "operations")) Operations = v;
        else if (named(n, "origin")) Origin = v;
        break;
      case 's':
        if (named(n, "severity")) Severity = v;
        break;
      case 't':
        if (named(n, "target")) Target = v;
        else if (named(n, "triggers")) Triggers = v;
        break;
      case 'w':
        if (named(n, "when")) When = v;
        break;
      default:
        break;
    }
  }

  // A rule is disabled only when it has an enabled member that truthyAsDecimal finds not truthy;
  // with no enabled member it stays enabled.
  Disabled = Enabled != nullptr && !truthyAsDecimal(*Enabled);
  if (Target != nullptr && Target->isObject()) {
    TargetObject = &Target->asObject();
    Typed = TargetObject->has("type");
    // EntityNamed records that target has an entity member at all, and EntityText records that it
    // is a string. add uses both to leave out rules whose entity is not a string.
    if (const Value* named = TargetObject->Get("entity")) {
      EntityNamed = true;
      EntityText = named->isString();
      if (EntityText) Entity = named->asString();
    }
  }
  if (Operations != nullptr && Operations->isList()) {
    OperationsList = true;
    // Non-string entries are dropped, so a list holding only such entries sets OperationsList but
    // is filed under no operation.
    for (const Value& item : *Operations->asList()) {
      if (item.isString()) OperationTexts.push_back(item.asString());
    }
  }
  // Any enforcement value other than the strings both, client or server, including a non-string,
  // gives Side::Neither. Without the member, Side keeps the value it was declared with.
  if (Enforcement != nullptr) {
    if (!Enforcement->isString()) {
      Side = Side::Neither;
    } else {
      const std::string& s = Enforcement->asString();
      Side = s == "both" ? Side::Both : s == "client" ? Side::Client : s == "server" ? Side::Server : Side::Neither;
    }
  }
}

// Every expression compiled through the lambda also feeds its matches patterns into patterns, so
// the set covers all of the rule's compiled expressions.
void Rule::compile(const FunctionTable* functions, PatternSet& patterns, const PatternSet* known) {
  auto compiled = [&](const Value& expr) {
    CompiledExpression expression = compileExpression(expr, functions);
    addPatterns(expression, patterns, known);
    return expression;
  };
  if (When != nullptr) WhenCompiled = compiled(*When);
  if (Assertion != nullptr) AssertionCompiled = compiled(*Assertion);
  if (Assign != nullptr && Assign->isList()) {
    const List& items = *Assign->asList();
    // One slot is kept per item so indices line up with the list. A non-object item, or one
    // without a value member, leaves its compiled slot empty, and a missing or non-string field
    // reads as the empty string.
    AssignCompiled.resize(items.size());
    AssignFields.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      const pelg::Object& item = items[i].isObject() ? items[i].asObject() : pelg::Object::empty();
      AssignFields.emplace_back(text(item.Get("field")));
      if (!items[i].isObject()) continue;
      if (const Value* value = item.Get("value")) AssignCompiled[i] = compiled(*value);
    }
  }
  if (ForEach != nullptr && ForEach->isString()) ForEachPointer = CompiledPointer(ForEach->asString());
  if (Finding != nullptr && Finding->isObject()) {
    if (const Value* args = Finding->asObject().Get("args"); args != nullptr && args->isObject()) {
      const pelg::Object& members = args->asObject();
      for (size_t i = 0; i < members.Len(); ++i) FindingArguments.push_back(compiled(members.valueAt(i)));
    }
  }
  if (Commands != nullptr && Commands->isList()) {
    const List& items = *Commands->asList();
    // Sized to the command list so actionStep can index by position; a non-object command leaves
    // its entry empty.
    CommandsCompiled.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].isObject()) continue;
      const pelg::Object& command = items[i].asObject();
      CompiledCommand& out = CommandsCompiled[i];
      if (const Value* parts = command.Get("idempotencyKey"); parts != nullptr && parts->isList()) {
        for (const Value& part : *parts->asList()) out.Key.push_back(compiled(part));
      }
      if (const Value* payload = command.Get("payload"); payload != nullptr && payload->isObject()) {
        const pelg::Object& members = payload->asObject();
        for (size_t j = 0; j < members.Len(); ++j) out.Payload.push_back(compiled(members.valueAt(j)));
      }
    }
  }
}

// none is a function-local static, so the returned reference outlives the call.
const std::string& Rule::text(const Value* member) {
  static const std::string none;
  return member != nullptr && member->isString() ? member->asString() : none;
}


// Every rule is stored, so positions count all of them. Only an enabled rule is indexed, and only
// when its side fits the channel, it has an operations list and any entity it names is a string.
// Both always fits, Client only for client plans and Server only for the rest.
void PhaseRules::add(Rule rule, bool client) {
  uint32_t at = static_cast<uint32_t>(rules_.size());
  bool sideFits = rule.Side == Rule::Side::Both || (rule.Side == Rule::Side::Client && client) ||
                  (rule.Side == Rule::Side::Server && !client);
  // equal of a string with a string is byte equality; other elements never match.
  if (!rule.Disabled && sideFits && rule.OperationsList && (!rule.EntityNamed || rule.EntityText)) {
    for (const std::string& operation : rule.OperationTexts) {
      ForOperation& rules = byOperation_[operation];
      if (rule.EntityNamed) {
        // An entity's list starts with every rule naming none so far.
        auto [named, created] = rules.ByEntity.try_emplace(rule.Entity);
        if (created) named->second = rules.AnyEntity;
        addOnce(named->second, at);
        continue;
      }
      // A rule without an entity goes into AnyEntity and into every entity list made so far. Rules
      // 0 (no entity), 1 (entity order) and 2 (no entity) therefore give AnyEntity [0,2] and order
      // [0,1,2].
      addOnce(rules.AnyEntity, at);
      for (auto& [entity, positions] : rules.ByEntity) addOnce(positions, at);
    }
  }
  rules_.push_back(std::move(rule));
}

// An unknown operation selects nothing. An entity without a list of its own gets AnyEntity, the
// rules that name no entity.
std::span<const uint32_t> PhaseRules::select(std::string_view entity, std::string_view operation) const {
  auto found = byOperation_.find(operation);
  if (found == byOperation_.end()) return {};
  const ForOperation& rules = found->second;
  auto named = rules.ByEntity.find(entity);
  return named == rules.ByEntity.end() ? rules.AnyEntity : named->second;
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
      // Decimals must be equal and also render alike, so two equal decimals whose texts differ
      // count as different.
      return a.asDecimal().cmp(b.asDecimal()) == 0 && render(a) == render(b);
    case Kind::List:
      return a.asList() == b.asList();
    case Kind::Object:
      return a.asObjectPtr() == b.asObjectPtr();
  }
  return false;
}

}  // namespace

// Names and values are kept by position, so same compares in member order and a reordered object
// counts as changed.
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

// The checks follow the order in which compilePlan built things: channel, presence and identity of
// functions, its members, each object definition, then the rule snapshots across compute, state,
// validation and action in phase order.
bool CompiledPlan::fits(const Object& manifest) const {
  if ((manifest.str("channel") == "client") != Client) return false;
  const Value* member = manifest.Get("functions");
  if ((member != nullptr) != HasFunctionsMember) return false;
  if (member != nullptr) {
    if (!sameValue(*member, FunctionsMember)) return false;
    if (member->isObject()) {
      const Object& all = member->asObject();
      if (!FunctionsSnapshot.same(all)) return false;
      size_t d = 0;
      for (size_t i = 0; i < all.Len(); ++i) {
        // d counts only object-valued members, as compilePlan did when filling Definitions, so
        // definition d belongs to the d-th object member.
        if (all.valueAt(i).isObject() && !Definitions[d++].same(all.valueAt(i).asObject())) return false;
      }
    }
  }
  size_t r = 0;
  for (const pipeline::PhaseRules* phase : {&Compute, &State, &Validation, &Action}) {
    for (const pipeline::Rule& rule : phase->rules()) {
      if (!Rules[r++].same(rule.Object)) return false;
    }
  }
  return true;
}

std::shared_ptr<const CompiledPlan> compilePlan(const Plan& plan) {
  auto compiled = std::make_shared<CompiledPlan>();
  // A missing manifest reads as the empty object, which gives a server plan without functions.
  const Object& manifest = plan.Manifest ? *plan.Manifest : Object::empty();
  compiled->Client = manifest.str("channel") == "client";
  if (const Value* member = manifest.Get("functions")) {
    compiled->HasFunctionsMember = true;
    compiled->FunctionsMember = *member;
    if (member->isObject()) {
      const Object& all = member->asObject();
      compiled->FunctionsSnapshot = MemberSnapshot(all);
      for (size_t i = 0; i < all.Len(); ++i) {
        if (all.valueAt(i).isObject()) compiled->Definitions.emplace_back(all.valueAt(i).asObject());
      }
      // The function table exists only when functions is an object; otherwise rules compile
      // against a null table.
      compiled->Functions = std::make_unique<FunctionTable>(compiled->FunctionsMember.asObjectPtr());
    }
  }
  auto fill = [&](pipeline::PhaseRules& phase, std::string_view kind) {
    for (const ObjectPtr& rule : plan.rulesOf(kind)) {
      pipeline::Rule parts(*rule);
      // The snapshot pushed into Rules follows the same phase and rule order in which the phases
      // are filled, and fits depends on that order.
      parts.compile(compiled->Functions.get(), compiled->Patterns, plan.Patterns.get());
      compiled->Rules.emplace_back(*rule);
      phase.add(std::move(parts), compiled->Client);
    }
  };
  fill(compiled->Compute, "compute");
  fill(compiled->State, "state");
  fill(compiled->Validation, "validation");
  fill(compiled->Action, "action");
  // Function bodies add their patterns too, after all rules are compiled.
  if (compiled->Functions) {
    for (const CompiledFunction& function : compiled->Functions->all()) {
      addPatterns(function.Body, compiled->Patterns, plan.Patterns.get());
    }
  }
  return compiled;
}

std::shared_ptr<const CompiledPlan> compiledPlanOf(const Plan& plan, bool unchanged) {
  // The acquire load pairs with the release store, so a plan stored by one thread is seen fully
  // built by another. unchanged skips the fits check, and without a manifest the cached plan is
  // returned as it is.
  std::shared_ptr<const CompiledPlan> cached = plan.Compiled.load(std::memory_order_acquire);
  if (cached && (unchanged || !plan.Manifest || cached->fits(*plan.Manifest))) return cached;
  std::shared_ptr<const CompiledPlan> fresh = compilePlan(plan);
  plan.Compiled.store(fresh, std::memory_order_release);
  return fresh;
}

}  // namespace pelg
