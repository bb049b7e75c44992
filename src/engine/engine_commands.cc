// The six commands of the engine protocol, each with its member checks in
// order, the pattern-cache setting, and the translation of errors to codes.

#include <memory>
#include <utility>

#include "engine/concat.h"
#include "engine/engine_protocol.h"
#include "engine/evaluate.h"
#include "engine/expression.h"
#include "engine/pipeline.h"
#include "engine/request.h"
#include "model/json_writer.h"
#include "model/pattern.h"
#include "model/problem.h"
#include "model/string_list.h"

namespace pelg {

namespace {

std::optional<ProtocolError> missing(const std::string& name) {
  return badRequest(concat({"'", name, "' is missing or has the wrong type"}));
}

// A member that must be a non-null Object.
const Object* objectMember(const Object& request, std::string_view name) {
  const Value* v = request.Get(name);
  return v != nullptr && v->isObject() && v->asObjectPtr() ? v->asObjectPtr().get() : nullptr;
}

// An optional object member: missing or null gives none; another type is an error.
std::optional<ProtocolError> optional(const Object& request, std::string_view name, ObjectPtr& out) {
  out = nullptr;
  const Value* v = request.Get(name);
  if (v == nullptr || v->isNull()) return std::nullopt;
  if (!v->isObject()) return badRequest(concat({"'", name, "' must be an object"}));
  out = orEmpty(v->asObjectPtr());
  return std::nullopt;
}

ProtocolError loadFailed(const Error& error) {
  if (const LoadError* load = error.find<LoadError>()) {
    return ProtocolError{"LOAD_FAILED", error.message(), load->Problems};
  }
  return badRequest(error.message());
}

std::optional<ProtocolError> settingsFailure() {
  Status setting = patternCacheProblem();
  if (setting) return std::nullopt;
  return ProtocolError{"LOAD_FAILED", setting.error().message(), std::vector<Problem>{}};
}

// The channel of "manifest" and "evaluate", after the source members.
std::optional<ProtocolError> source(const Object& request, std::string& channel) {
  if (request.has("bundle")) {
    if (objectMember(request, "bundle") == nullptr) return missing("bundle");
  } else if (request.has("manifest")) {
    if (objectMember(request, "manifest") == nullptr) return missing("manifest");
  } else {
    const Value* id = request.Get("ruleset");
    if (id == nullptr || !id->isString()) return missing("ruleset");
  }
  channel.clear();
  const Value* c = request.Get("channel");
  if (c == nullptr || c->isNull()) return std::nullopt;
  if (c->isString() && (c->asString() == "server" || c->asString() == "client")) {
    channel = c->asString();
    return std::nullopt;
  }
  return badRequest("'channel' must be server or client");
}

std::optional<ProtocolError> manifestOf(const RuleSet& ruleset, const std::string& channel, ObjectPtr& out) {
  Result<ObjectPtr> m = ruleset.Manifest(channel);
  if (!m) {
    return ProtocolError{"CHANNEL_UNAVAILABLE",
                         "ruleset " + ruleset.ID() + " was loaded without a " + channel + " manifest", std::nullopt};
  }
  out = *m;
  return std::nullopt;
}

}  // namespace

std::optional<ProtocolError> Engine::ruleset(const Object& request, RuleSetPtr& out) const {
  Result<RuleSetPtr> read = Error("");
  if (const Value* bundle = request.Get("bundle")) {
    read = FromBundle(*bundle);
  } else if (const Value* manifest = request.Get("manifest")) {
    read = FromManifest(*manifest);
  } else {
    const std::string& id = request.str("ruleset");
    auto found = rulesets_.find(id);
    if (found == rulesets_.end()) {
      return ProtocolError{"UNKNOWN_RULESET", "ruleset " + id + " has not been loaded", std::nullopt};
    }
    out = found->second;
    return std::nullopt;
  }
  if (!read) return loadFailed(read.error());
  out = std::move(*read);
  return std::nullopt;
}

Engine::Outcome Engine::version() const {
  ObjectPtr o = Object::make();
  o->Set("engine", Value::string(std::string(kEngineName)));
  o->Set("engineVersion", Value::string(version_));
  o->Set("pellagon", Value::string(std::string(kLanguageVersion)));
  o->Set("bundle", Value::string(std::string(kBundleFormatVersion)));
  o->Set("levels", stringList({"evaluator", "compiler"}));
  std::vector<std::string> names;
  // Operators is ordered by bytes already.
  for (const auto& [name, function] : operators_) names.push_back(name);
  o->Set("operators", stringList(names));
  return Outcome{Value(std::move(o)), std::nullopt};
}

Engine::Outcome Engine::load(const Object& request) {
  std::string member = request.has("manifest") && !request.has("bundle") ? "manifest" : "bundle";
  if (objectMember(request, member) == nullptr) return Outcome{Value(), missing(member)};
  if (auto e = settingsFailure()) return Outcome{Value(), e};
  RuleSetPtr rs;
  if (auto e = ruleset(request, rs)) return Outcome{Value(), e};
  rulesets_.insert_or_assign(rs->ID(), rs);

  ObjectPtr o = Object::make();
  o->Set("ruleset", Value::string(rs->ID()));
  o->Set("version", Value::string(rs->Version()));
  o->Set("checksum", Value::string(rs->Checksum()));
  o->Set("channels", stringList(rs->Channels()));
  o->Set("missingOperators", stringList(rs->MissingOperators(operators_)));
  return Outcome{Value(std::move(o)), std::nullopt};
}

Result<RuleSetPtr> loadWithTables(const Value& document, const ObjectPtr& registry, const ObjectPtr& schemas) {
  ObjectPtr table = registry ? registry->copy() : Object::make();
  if (document.isObject()) {
    if (ObjectPtr metadata = document.asObject().obj("metadata")) {
      const Value* id = metadata->Get("id");
      if (id != nullptr && id->isString() && !table->has(id->asString())) table->Set(id->asString(), document);
    }
  }
  Registry parents = [table](const std::string& id) -> std::optional<Value> {
    if (const Value* v = table->Get(id)) return *v;
    return std::nullopt;
  };
  SchemaLoader loader;
  if (schemas) {
    loader = [schemas](const std::string& file) -> std::optional<Value> {
      if (const Value* v = schemas->Get(file)) return *v;
      return std::nullopt;
    };
  }
  return Load(document, parents, loader);
}

Engine::Outcome Engine::compile(const Object& request) const {
  const Object* document = objectMember(request, "document");
  if (document == nullptr) return Outcome{Value(), missing("document")};
  ObjectPtr registry;
  ObjectPtr schemas;
  if (auto e = optional(request, "registry", registry)) return Outcome{Value(), e};
  if (auto e = optional(request, "schemaDocuments", schemas)) return Outcome{Value(), e};
  if (auto e = settingsFailure()) return Outcome{Value(), e};

  Result<RuleSetPtr> compiled = loadWithTables(request.valueOrNull("document"), registry, schemas);
  if (!compiled) return Outcome{Value(), loadFailed(compiled.error())};
  return Outcome{Value((*compiled)->Bundle()), std::nullopt};
}

Engine::Outcome Engine::manifestOrEvaluate(const Object& request, bool evaluate, std::string* text) const {
  std::string channel;
  if (auto e = source(request, channel)) return Outcome{Value(), e};
  Value evaluation = request.valueOrNull("request");
  if (evaluate) {
    if (std::string problem = requestProblem(evaluation); !problem.empty()) {
      return Outcome{Value(), badRequest("'request': " + problem)};
    }
  }
  if (auto e = settingsFailure()) return Outcome{Value(), e};
  RuleSetPtr rs;
  if (auto e = ruleset(request, rs)) return Outcome{Value(), e};
  ObjectPtr manifest;
  if (auto e = manifestOf(*rs, channel, manifest)) return Outcome{Value(), e};
  if (!evaluate) return Outcome{Value(manifest), std::nullopt};

  // The engine never changes a loaded manifest: the plan built for it still fits.
  std::shared_ptr<const Plan> plan = rs->builtPlan(manifest);
  if (!plan) plan = rs->plan(manifest);
  Result<EvaluationResult> result =
      pipeline::evaluatePlanned(manifest, *plan, evaluation, &operators_, true, &prepared(plan));
  if (!result) return Outcome{Value(), badRequest(result.error().message())};
  if (text != nullptr) {
    result->appendJSON(*text, json_styles::kProtocol);
    return Outcome{Value(), std::nullopt};
  }
  return Outcome{Value(result->jsonValue()), std::nullopt};
}

const pipeline::PreparedRules& Engine::prepared(const std::shared_ptr<const Plan>& plan) const {
  if (auto found = prepared_.find(plan); found != prepared_.end()) return *found->second;
  // Plans that only this table still holds belong to rulesets gone or replaced.
  std::erase_if(prepared_, [](const auto& entry) { return entry.first.use_count() == 1; });
  return *prepared_.emplace(plan, pipeline::prepareRules(*plan)).first->second;
}

Engine::Outcome Engine::expression(const Object& request) const {
  const Value* expr = request.Get("expr");
  if (expr == nullptr) return Outcome{Value(), badRequest("'expr' is missing")};
  ObjectPtr env;
  ObjectPtr functions;
  if (auto e = optional(request, "env", env)) return Outcome{Value(), e};
  if (auto e = optional(request, "functions", functions)) return Outcome{Value(), e};
  if (env) {
    for (const std::string& name : env->names()) {
      if (tooDeep(*env->Get(name), kMaxValueDepth)) {
        return Outcome{Value(), badRequest(concat({"'env.", name, "' is nested more than ", std::to_string(kMaxValueDepth), " deep"}))};
      }
    }
  }
  if (auto e = settingsFailure()) return Outcome{Value(), e};
  Result<Value> value = evaluateExpression(*expr, env, functions, &operators_);
  if (!value) return Outcome{Value(), ProtocolError{"EVALUATION_ERROR", value.error().message(), std::nullopt}};
  return Outcome{std::move(*value), std::nullopt};
}

}  // namespace pelg
