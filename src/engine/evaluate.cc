#include "engine/evaluate.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/pipeline.h"
#include "engine/request.h"
#include "model/pattern.h"
#include "values/evaluation_budget.h"
#include "values/normalize.h"

namespace pelg {

namespace {

using pipeline::Evaluation;

// Manifests keep their members in the same places from one request to the
// next: each member read here remembers where it was found.
struct BindHints {
  MemberHint Roles, Params, Functions, FieldTypes, ID, Version, Checksum, Channel, Rules, Messages, DefaultLocale;
};
const BindHints kBindHints;

const std::string& textMember(const Object& o, std::string_view name, const MemberHint& hint) {
  static const std::string none;
  const Value* v = o.Get(name, hint);
  return v != nullptr && v->isString() ? v->asString() : none;
}
ObjectPtr objectMember(const Object& o, std::string_view name, const MemberHint& hint) {
  const Value* v = o.Get(name, hint);
  if (v == nullptr || !v->isObject()) return nullptr;
  Value shared = *v;  // the member's Object itself, held where the manifest holds it
  return shared.asObjectPtr();
}
std::string_view requestText(const Value* v) {
  return v != nullptr ? std::string_view(textOrEmpty(*v)) : std::string_view();
}
// v when it is an Object (no null reference), else a new empty Object. The
// copy shares v's Object: the request's data takes the computed fields in place.
Value objectOrNew(const Value* v) { return v != nullptr && v->objectIf() != nullptr ? *v : Value::object(); }
Value valueOr(const Value* v) { return v != nullptr ? *v : Value(); }

// The manifest's default tag: its defaultLocale when a string, "en" when absent,
// "" when present with another type.
std::string defaultTag(const Object& manifest) {
  const Value* v = manifest.Get("defaultLocale", kBindHints.DefaultLocale);
  if (v == nullptr) return "en";
  return textOrEmpty(*v);
}

void bindRequest(Evaluation& e, const RequestMembers& request, const Object& manifest, const Operators* operators) {
  const BindHints& h = kBindHints;
  e.Entity = requestText(request.Entity);
  e.Operation = requestText(request.Operation);
  if (const Value* view = request.View; view != nullptr && view->isObject()) e.View = &view->asObject();
  if (e.Client) e.Trigger = valueOr(request.Trigger);

  Value data = objectOrNew(request.Data);
  e.Data = data.asObjectPtr();
  const Object* actor = request.Actor != nullptr ? request.Actor->objectIf() : nullptr;
  Variables& vars = e.Scope.Vars;
  vars.set(Root::Data, std::move(data));
  vars.set(Root::Original, valueOr(request.Original));
  vars.set(Root::Actor, objectOrNew(request.Actor));
  vars.set(Root::Ctx, objectOrNew(request.Ctx));
  vars.set(Root::Params, objectOrNew(manifest.Get("params", h.Params)));
  e.Scope.Functions = objectMember(manifest, "functions", h.Functions);
  e.Scope.Operators = operators;
  e.Scope.Depth = 0;

  if (const Value* types = manifest.Get("fieldTypes", h.FieldTypes); types != nullptr && types->isObject()) {
    if (const Value* bound = types->asObject().Get(e.Entity); bound != nullptr && bound->isObject()) {
      e.BoundFields = &bound->asObject();
    }
  }

  const Value* resolutions = request.Resolutions;
  if (resolutions != nullptr && resolutions->isList()) {
    for (const Value& r : *resolutions->asList()) {
      if (!r.isObject()) continue;
      const Object& o = r.asObject();
      // A later resolution of the same rule and type replaces an earlier one.
      e.Resolutions[{o.str("rule"), o.str("type")}] = &o;
    }
  }
  if (actor != nullptr) {
    if (const Value* roles = actor->Get("roles", h.Roles); roles != nullptr && roles->isList()) {
      for (const Value& role : *roles->asList()) {
        if (role.isString()) e.Roles.insert(role.asString());
      }
    }
  }

  EvaluationResult& r = e.Result;
  r.Ruleset = textMember(manifest, "id", h.ID);
  r.Version = textMember(manifest, "version", h.Version);
  r.Checksum = textMember(manifest, "checksum", h.Checksum);
}

// Runs each rule of the phase that the compiled plan selected for the
// request's entity and operation and that the rest of the selection test
// accepts, inside try; a rule's error becomes its finding and the phase goes
// on. Selection reads only the rule and the request's entity, operation,
// trigger and view, which no rule can change, so testing each rule just before
// it runs selects exactly the rules that a selection made before the phase would.
template <class Step>
void runPhase(Evaluation& e, const pipeline::PhaseRules& phase, Step step) {
  const std::vector<pipeline::Rule>& all = phase.rules();
  for (uint32_t at : phase.select(e.Entity, e.Operation)) {
    const pipeline::Rule* rule = &all[at];
    // Selection compares values too, which fails once the evaluation's budget is spent.
    Result<void, EvalError> done = tryEval([&] {
      if (pipeline::selectedByRequest(e, *rule)) step(e, *rule);
    });
    if (!done) pipeline::appendErrorFinding(e, rule->Object, done.error());
  }
}

void actionPhase(Evaluation& e, const pipeline::PhaseRules& phase) {
  // The first failing action rule denies the request and withdraws every command.
  const std::vector<pipeline::Rule>& all = phase.rules();
  for (uint32_t at : phase.select(e.Entity, e.Operation)) {
    const pipeline::Rule* rule = &all[at];
    Result<void, EvalError> done = tryEval([&] {
      if (pipeline::selectedByRequest(e, *rule)) pipeline::actionStep(e, *rule);
    });
    if (!done) {
      pipeline::appendErrorFinding(e, rule->Object, done.error());
      e.Result.Decision = Verdict::Deny;
      e.Result.Commands.clear();
      return;
    }
  }
}

// The checks and phases of one evaluation; a plan known to be current for the
// manifest (planChecked) is not compared with it again, nor what the options
// vouch for checked.
Result<EvaluationResult> run(const ObjectPtr& manifest, const Plan* plan, bool planChecked, const Value& request,
                             const Operators* operators, pipeline::PlannedOptions options = {}) {
  RequestMembers found;
  const RequestMembers* members = options.Request;
  if (members == nullptr) {
    if (Status shape = checkRequest(request, &found); !shape) return requestError(shape.error().message());
    members = &found;
  }
  const Value* channel = manifest ? manifest->Get("channel", kBindHints.Channel) : nullptr;
  if (channel == nullptr || !channel->isString()) {
    return Error("pellagon: the manifest does not state its channel");
  }
  const Object& m = *manifest;

  std::shared_ptr<const Plan> own;
  if (!planChecked && !current(plan, m)) {
    own = newPlan(manifest);
    plan = own.get();
  }
  std::shared_ptr<const CompiledPlan> compiled = compiledPlanOf(*plan, options.ManifestUnchanged);
  PatternsInUse patterns(&compiled->Patterns);

  // All rules of one request share one budget, so that the work of a request
  // stays in proportion to the request and the manifest.
  const Value* ruleList = m.Get("rules", kBindHints.Rules);
  size_t ruleCount = ruleList != nullptr && ruleList->isList() ? ruleList->asList()->size() : 0;
  EvaluationBudget budget(evaluationStepsOfUnits(members->Units, ruleCount));
  Evaluation e(m, MessageLookup(objectMember(m, "messages", kBindHints.Messages), defaultTag(m),
                                std::string(requestText(members->Locale))));
  e.Client = channel->asString() == "client";
  bindRequest(e, *members, m, operators);
  e.Scope.FunctionTable = compiled->Functions.get();

  // Most compute rules make one write and one value effect: room for them up
  // front spares the table and the list their growing.
  size_t computeRules = compiled->Compute.select(e.Entity, e.Operation).size();
  e.ComputeWrites.reserve(computeRules);
  e.Result.Effects.reserve(computeRules);
  runPhase(e, compiled->Compute, pipeline::computeStep);
  runPhase(e, compiled->State, pipeline::stateStep);
  pipeline::stateEffects(e);
  runPhase(e, compiled->Validation, pipeline::validationStep);
  pipeline::decide(e);
  if (e.Result.Allowed() && !e.Client) actionPhase(e, compiled->Action);
  return std::move(e.Result);
}

}  // namespace

std::string pointerPath(std::string_view pointer) {
  std::string path(4 + pointer.size(), '\0');
  writePointerPath(pointer, path.data());
  return path;
}

Value pipeline::lookupPointer(std::string_view pointer, const Variables& vars) {
  // Most pointers are short: their path is built on the stack.
  char buffer[256];
  if (4 + pointer.size() > sizeof buffer) return lookup(pointerPath(pointer), vars);
  writePointerPath(pointer, buffer);
  return lookupRef(std::string_view(buffer, 4 + pointer.size()), vars);
}

Result<EvaluationResult> Evaluate(const RuleSet& ruleset, const Value& request, std::string_view channel,
                                  const Operators* operators) {
  Result<ObjectPtr> manifest = ruleset.Manifest(channel);
  if (!manifest) return manifest.error();
  Result<Value> copy = normalize(request);
  if (!copy) return copy.error();
  std::shared_ptr<const Plan> plan = ruleset.plan(*manifest);
  return pipeline::evaluatePlanned(*manifest, *plan, *copy, operators);
}

Result<EvaluationResult> evaluateWith(const ObjectPtr& manifest, const Plan* plan, const Value& request,
                                      const Operators* operators) {
  return run(manifest, plan, false, request, operators);
}

Result<EvaluationResult> pipeline::evaluatePlanned(const ObjectPtr& manifest, const Plan& plan, const Value& request,
                                                   const Operators* operators, PlannedOptions options) {
  return run(manifest, &plan, true, request, operators, options);
}

}  // namespace pelg
