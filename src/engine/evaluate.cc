#include "engine/evaluate.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/pipeline.h"
#include "engine/request.h"
#include "model/evaluation_budget.h"
#include "model/normalize.h"

namespace pelg {

namespace {

using pipeline::Evaluation;

// The member when it is an Object, else null.
ObjectPtr objectOf(const Object& o, std::string_view name) { return o.obj(name); }

// The manifest's default tag: its defaultLocale when a string, "en" when absent,
// "" when present with another type.
std::string defaultTag(const Object& manifest) {
  const Value* v = manifest.Get("defaultLocale");
  if (v == nullptr) return "en";
  return v->isString() ? v->asString() : std::string();
}

void bindRequest(Evaluation& e, const Object& request, const Object& manifest, const Operators* operators) {
  e.entity = request.str("entity");
  e.operation = request.str("operation");
  if (const Value* view = request.Get("view"); view != nullptr && view->isObject()) e.view = &view->asObject();
  if (e.client) e.trigger = request.get("trigger");

  ObjectPtr data = objectOf(request, "data");
  e.data = data ? data : Object::make();
  ObjectPtr actor = objectOf(request, "actor");
  ObjectPtr ctx = objectOf(request, "ctx");
  ObjectPtr params = objectOf(manifest, "params");
  Variables& vars = e.scope.vars;
  vars.set(Root::Data, Value(e.data));
  vars.set(Root::Original, request.get("original"));
  vars.set(Root::Actor, Value(actor ? actor : Object::make()));
  vars.set(Root::Ctx, Value(ctx ? ctx : Object::make()));
  vars.set(Root::Params, Value(params ? params : Object::make()));
  e.scope.functions = objectOf(manifest, "functions");
  e.scope.operators = operators;
  e.scope.depth = 0;

  if (const Value* types = manifest.Get("fieldTypes"); types != nullptr && types->isObject()) {
    if (const Value* bound = types->asObject().Get(e.entity); bound != nullptr && bound->isObject()) {
      e.boundFields = &bound->asObject();
    }
  }

  if (const Value* resolutions = request.Get("resolutions"); resolutions != nullptr && resolutions->isList()) {
    for (const Value& r : *resolutions->asList()) {
      if (!r.isObject()) continue;
      const Object& o = r.asObject();
      // A later resolution of the same rule and type replaces an earlier one.
      e.resolutions[{o.str("rule"), o.str("type")}] = &o;
    }
  }
  if (actor) {
    if (const Value* roles = actor->Get("roles"); roles != nullptr && roles->isList()) {
      for (const Value& role : *roles->asList()) {
        if (role.isString()) e.roles.insert(role.asString());
      }
    }
  }

  EvaluationResult& r = e.result;
  r.Ruleset = manifest.str("id");
  r.Version = manifest.str("version");
  r.Checksum = manifest.str("checksum");
}

// Runs each of the phase's rules that the selection test accepts inside try; a
// rule's error becomes its finding and the phase goes on. Selection reads only
// the rule and the request's entity, operation, trigger and view, which no rule
// can change, so testing each rule just before it runs selects exactly the
// rules that a selection made before the phase would. With prepared rules the
// members of each rule were read once for the plan, else they are read here.
template <class Step>
void runPhase(Evaluation& e, const Plan& plan, const std::vector<pipeline::Rule>* prepared, std::string_view kind,
              Step step) {
  auto one = [&](const pipeline::Rule& parts) {
    // Selection compares values too, which fails once the evaluation's budget is spent.
    if (auto error = tryEval([&] {
          if (pipeline::selected(e, parts)) step(e, parts);
        })) {
      pipeline::appendErrorFinding(e, parts.object, *error);
    }
  };
  if (prepared != nullptr) {
    for (const pipeline::Rule& parts : *prepared) one(parts);
    return;
  }
  for (const ObjectPtr& rule : plan.rulesOf(kind)) one(pipeline::Rule(*rule));
}

void actionPhase(Evaluation& e, const Plan& plan, const std::vector<pipeline::Rule>* prepared) {
  // The first failing action rule denies the request and withdraws every command.
  auto one = [&](const pipeline::Rule& parts) {
    if (auto error = tryEval([&] {
          if (pipeline::selected(e, parts)) pipeline::actionStep(e, parts);
        })) {
      pipeline::appendErrorFinding(e, parts.object, *error);
      e.result.Decision = Verdict::Deny;
      e.result.Commands.clear();
      return false;
    }
    return true;
  };
  if (prepared != nullptr) {
    for (const pipeline::Rule& parts : *prepared) {
      if (!one(parts)) return;
    }
    return;
  }
  for (const ObjectPtr& rule : plan.rulesOf("action")) {
    if (!one(pipeline::Rule(*rule))) return;
  }
}

// The checks and phases of one evaluation; a plan known to be current for the
// manifest (planChecked) is not compared with it again.
Result<EvaluationResult> run(const ObjectPtr& manifest, const Plan* plan, bool planChecked, const Value& request,
                             const Operators* operators, bool requestChecked = false,
                             const pipeline::PreparedRules* prepared = nullptr) {
  if (!requestChecked) {
    if (Status shape = checkRequest(request); !shape) return requestError(shape.error().message());
  }
  const Value* channel = manifest ? manifest->Get("channel") : nullptr;
  if (channel == nullptr || !channel->isString()) {
    return Error("pellagon: the manifest does not state its channel");
  }
  const Object& m = *manifest;
  const Object& r = request.asObject();

  std::shared_ptr<const Plan> own;
  if (!planChecked && !current(plan, m)) {
    own = newPlan(manifest);
    plan = own.get();
  }

  // All rules of one request share one budget, so that the work of a request
  // stays in proportion to the request and the manifest.
  EvaluationBudget budget(evaluationSteps(request, m.list("rules")->size()));
  Evaluation e(m, MessageLookup(m.obj("messages"), defaultTag(m), r.str("locale")));
  e.client = channel->asString() == "client";
  bindRequest(e, r, m, operators);
  // Most compute rules make one write and one value effect: room for them up
  // front spares the table and the list their growing.
  size_t computeRules = prepared != nullptr ? prepared->compute.size() : plan->rulesOf("compute").size();
  e.computeWrites.reserve(computeRules);
  e.result.Effects.reserve(computeRules);

  const pipeline::PreparedRules* p = prepared;
  runPhase(e, *plan, p ? &p->compute : nullptr, "compute", pipeline::computeStep);
  runPhase(e, *plan, p ? &p->state : nullptr, "state", pipeline::stateStep);
  pipeline::stateEffects(e);
  runPhase(e, *plan, p ? &p->validation : nullptr, "validation", pipeline::validationStep);
  pipeline::decide(e);
  if (e.result.Allowed() && !e.client) actionPhase(e, *plan, p ? &p->action : nullptr);
  return std::move(e.result);
}

}  // namespace

std::string pointerPath(std::string_view pointer) {
  std::string path = "data";
  path.reserve(4 + pointer.size());
  for (char c : pointer) path += c == '/' ? '.' : c;
  return path;
}

Value pipeline::lookupPointer(std::string_view pointer, const Variables& vars) {
  // Most pointers are short: their path is built on the stack.
  char buffer[256];
  if (4 + pointer.size() > sizeof buffer) return lookup(pointerPath(pointer), vars);
  std::copy_n("data", 4, buffer);
  for (size_t i = 0; i < pointer.size(); ++i) buffer[4 + i] = pointer[i] == '/' ? '.' : pointer[i];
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
                                                   const Operators* operators, bool requestChecked,
                                                   const PreparedRules* prepared) {
  return run(manifest, &plan, true, request, operators, requestChecked, prepared);
}

std::shared_ptr<const pipeline::PreparedRules> pipeline::prepareRules(const Plan& plan) {
  auto prepared = std::make_shared<PreparedRules>();
  auto fill = [&plan](std::vector<Rule>& into, std::string_view kind) {
    const std::vector<ObjectPtr>& rules = plan.rulesOf(kind);
    into.reserve(rules.size());
    for (const ObjectPtr& rule : rules) into.emplace_back(*rule).compile();
  };
  fill(prepared->compute, "compute");
  fill(prepared->state, "state");
  fill(prepared->validation, "validation");
  fill(prepared->action, "action");
  return prepared;
}

}  // namespace pelg
