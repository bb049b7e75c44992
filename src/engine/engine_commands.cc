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
#include "values/json_writer.h"
#include "model/language_version.h"
#include "model/pattern.h"
#include "values/problem.h"
#include "values/string_list.h"

namespace pelg {

namespace {

ProtocolError missing(const std::string& name) {
  return badRequest(concat({"'", name, "' is missing or has the wrong type"}));
}

// A member that must be a non-null Object.
const Object* nonNullObject(const Value* v) {
  // A Value that says it is an object may still hold a null pointer; that case also counts as
  // missing.
  return v != nullptr && v->isObject() && v->asObjectPtr() ? v->asObjectPtr() : nullptr;
}
const Object* objectMember(const Object& request, std::string_view name) {
  return nonNullObject(request.Get(name));
}

// The members that name the ruleset of "manifest" and "evaluate" and its
// channel, found in one pass over the request; each null when absent.
struct RulesetSources {
  // Each pointer points into the request and is valid only while the request lives.
  const Value* Bundle = nullptr;
  const Value* Manifest = nullptr;
  const Value* Ruleset = nullptr;
  const Value* Channel = nullptr;
};

// One walk over the members picks out the four names; any other member is ignored.
RulesetSources rulesetSources(const Object& request) {
  RulesetSources s;
  request.each([&s](const std::string& name, const Value& v) {
    if (name == "bundle") {
      s.Bundle = &v;
    } else if (name == "manifest") {
      s.Manifest = &v;
    } else if (name == "ruleset") {
      s.Ruleset = &v;
    } else if (name == "channel") {
      s.Channel = &v;
    }
  });
  return s;
}

// An optional object member: missing or null gives a null reference; another type is an error.
Result<ObjectPtr, ProtocolError> optional(const Object& request, std::string_view name) {
  const Value* v = request.Get(name);
  if (v == nullptr || v->isNull()) return ObjectPtr();
  if (!v->isObject()) return badRequest(concat({"'", name, "' must be an object"}));
  // Missing and null are treated alike, so "registry": null means the same as no registry at all.
  Value shared = *v;  // holds the request's Object itself, which is handed on uncopied
  return orEmpty(shared.asObjectPtr());
}

// A failure that carries a LoadError becomes LOAD_FAILED with its problems listed; any other error
// becomes BAD_REQUEST with the same message.
ProtocolError loadFailed(const Error& error) {
  if (const LoadError* load = error.find<LoadError>()) {
    return ProtocolError{"LOAD_FAILED", error.message(), load->Problems};
  }
  return badRequest(error.message());
}

// Runs after each command's own member checks and before any load. Its empty problem list is still
// written as "problems": [], since ProtocolError::value emits the list whenever it is set.
Result<void, ProtocolError> checkSettings() {
  Status setting = patternCacheProblem();
  if (setting) return {};
  return ProtocolError{"LOAD_FAILED", setting.error().message(), std::vector<Problem>{}};
}

// The channel of "manifest" and "evaluate" ("" when not given), after the source members.
Result<std::string, ProtocolError> source(const RulesetSources& request) {
  if (request.Bundle != nullptr) {
    if (nonNullObject(request.Bundle) == nullptr) return missing("bundle");
  } else if (request.Manifest != nullptr) {
    if (nonNullObject(request.Manifest) == nullptr) return missing("manifest");
  } else {
    const Value* id = request.Ruleset;
    if (id == nullptr || !id->isString()) return missing("ruleset");
  }
  const Value* c = request.Channel;
  if (c == nullptr || c->isNull()) return std::string();
  if (c->isString() && (c->asString() == "server" || c->asString() == "client")) return c->asString();
  return badRequest("'channel' must be server or client");
}

// The error from Manifest is dropped, and CHANNEL_UNAVAILABLE naming the ruleset and channel is
// reported in its place.
Result<ObjectPtr, ProtocolError> manifestOf(const RuleSet& ruleset, const std::string& channel) {
  Result<ObjectPtr> m = ruleset.Manifest(channel);
  if (!m) {
    return ProtocolError{"CHANNEL_UNAVAILABLE",
                         "ruleset " + ruleset.ID() + " was loaded without a " + channel + " manifest", std::nullopt};
  }
  return std::move(*m);
}

}  // namespace

// Uses the same precedence as source. A bundle or manifest is read afresh on every call, while a
// named ruleset comes only from those that load stored.
Result<RuleSetPtr, ProtocolError> Engine::ruleset(const Value* bundle, const Value* manifest,
                                                  const Value* named) const {
  // A placeholder: both the bundle branch and the manifest branch overwrite it before it is
  // checked.
  Result<RuleSetPtr> read = Error("");
  if (bundle != nullptr) {
    read = FromBundle(*bundle);
  } else if (manifest != nullptr) {
    read = FromManifest(*manifest);
  } else {
    static const std::string none;
    const std::string& id = named != nullptr && named->isString() ? named->asString() : none;
    auto found = rulesets_.find(id);
    if (found == rulesets_.end()) {
      return ProtocolError{"UNKNOWN_RULESET", "ruleset " + id + " has not been loaded", std::nullopt};
    }
    return found->second;
  }
  if (!read) return loadFailed(read.error());
  return std::move(*read);
}

// The operators list names every entry of the table, including any that holds an empty function.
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
  return Value(std::move(o));
}

Engine::Outcome Engine::load(const Object& request) {
  // manifest is read only when bundle is absent. When neither is present, the error names bundle.
  std::string member = request.has("manifest") && !request.has("bundle") ? "manifest" : "bundle";
  if (objectMember(request, member) == nullptr) return missing(member);
  if (auto settings = checkSettings(); !settings) return std::move(settings).error();
  Result<RuleSetPtr, ProtocolError> read =
      ruleset(request.Get("bundle"), request.Get("manifest"), request.Get("ruleset"));
  if (!read) return std::move(read).error();
  const RuleSetPtr& rs = *read;
  // Loading the same ID again replaces the earlier ruleset for later requests that name it.
  rulesets_.insert_or_assign(rs->ID(), rs);
  // A loaded ruleset is compiled now, so that its first evaluation does not pay for it.
  for (const std::string& channel : rs->Channels()) {
    // Passing true as unchanged is correct because the engine never alters a loaded manifest. A
    // channel whose manifest cannot be had is skipped without error.
    if (Result<ObjectPtr> manifest = rs->Manifest(channel)) (void)compiledPlanOf(*rs->plan(*manifest), true);
  }

  ObjectPtr o = Object::make();
  o->Set("ruleset", Value::string(rs->ID()));
  o->Set("version", Value::string(rs->Version()));
  o->Set("checksum", Value::string(rs->Checksum()));
  o->Set("channels", stringList(rs->Channels()));
  // The load succeeds even when the ruleset uses operators this engine lacks; they are only
  // reported here.
  o->Set("missingOperators", stringList(rs->MissingOperators(operators_)));
  return Value(std::move(o));
}

// The registry is copied shallowly, so adding the document leaves the caller's table untouched.
// Parent and schema lookups then read these tables by name, and with no schemas the loader stays
// empty.
Result<RuleSetPtr> loadWithTables(const Value& document, const ConstObjectPtr& registry, const ConstObjectPtr& schemas) {
  ObjectPtr table = registry ? registry->shallowCopy() : Object::make();
  if (document.isObject()) {
    if (ConstObjectPtr metadata = document.asObject().obj("metadata")) {
      const Value* id = metadata->Get("id");
      // The document joins the table under its metadata id, unless a registry entry already has
      // that id; in that case the registry entry wins.
      if (id != nullptr && id->isString() && !table->has(id->asString())) table->Set(id->asString(), document);
    }
  }
  // The lambdas capture the table pointers by value, so the tables stay alive for as long as the
  // lookups may run.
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

// Checks run in order (document, registry, schemaDocuments, then settings), and the first failure
// is the one reported. The compiled ruleset is returned as a bundle and is never stored in
// rulesets_.
Engine::Outcome Engine::compile(const Object& request) const {
  const Object* document = objectMember(request, "document");
  if (document == nullptr) return missing("document");
  Result<ObjectPtr, ProtocolError> registry = optional(request, "registry");
  if (!registry) return std::move(registry).error();
  Result<ObjectPtr, ProtocolError> schemas = optional(request, "schemaDocuments");
  if (!schemas) return std::move(schemas).error();
  if (auto settings = checkSettings(); !settings) return std::move(settings).error();

  Result<RuleSetPtr> compiled = loadWithTables(request.valueOrNull("document"), *registry, *schemas);
  if (!compiled) return loadFailed(compiled.error());
  return Value((*compiled)->Bundle());
}

// With text non-null, the evaluation result is appended straight to it and an empty Value is
// returned; respond sees that the text grew and writes nothing further.
Engine::Outcome Engine::manifestOrEvaluate(const Object& request, bool evaluate, std::string* text) const {
  RulesetSources sources = rulesetSources(request);
  Result<std::string, ProtocolError> channel = source(sources);
  if (!channel) return std::move(channel).error();
  Value evaluation = request.valueOrNull("request");
  RequestMembers members;
  if (evaluate) {
    // The request shape is checked before the settings and the ruleset, so a malformed request
    // fails without loading a bundle or manifest.
    if (Status shape = checkRequest(evaluation, &members); !shape) {
      return badRequest("'request': " + shape.error().message());
    }
  }
  if (auto settings = checkSettings(); !settings) return std::move(settings).error();
  Result<RuleSetPtr, ProtocolError> read = ruleset(sources.Bundle, sources.Manifest, sources.Ruleset);
  if (!read) return std::move(read).error();
  const RuleSetPtr& rs = *read;
  Result<ObjectPtr, ProtocolError> chosen = manifestOf(*rs, *channel);
  if (!chosen) return std::move(chosen).error();
  const ObjectPtr& manifest = *chosen;
  if (!evaluate) return Value(manifest);

  // The engine never changes a loaded manifest: the plan built for it, and
  // the plan's compiled form, still fit.
  std::shared_ptr<const Plan> plan = rs->builtPlan(manifest);
  // builtPlan may return null, and then plan is asked for one.
  if (!plan) plan = rs->plan(manifest);
  Result<EvaluationResult> result =
      pipeline::evaluatePlanned(manifest, *plan, evaluation, &operators_,
                                {.Request = &members, .ManifestUnchanged = true});
  // An evaluation failure is reported as BAD_REQUEST, unlike expression, which reports
  // EVALUATION_ERROR.
  if (!result) return badRequest(result.error().message());
  if (text != nullptr) {
    result->appendJSON(*text, json_styles::kProtocol);
    return Value();
  }
  return Value(result->jsonValue());
}

Engine::Outcome Engine::expression(const Object& request) const {
  const Value* expr = request.Get("expr");
  // expr may be any JSON value, null included; only its absence is an error.
  if (expr == nullptr) return badRequest("'expr' is missing");
  Result<ObjectPtr, ProtocolError> environment = optional(request, "env");
  if (!environment) return std::move(environment).error();
  Result<ObjectPtr, ProtocolError> functions = optional(request, "functions");
  if (!functions) return std::move(functions).error();
  const ObjectPtr& env = *environment;
  if (env) {
    for (const std::string& name : env->names()) {
      // Each member of env is measured on its own; env itself is not counted as a level.
      if (tooDeep(*env->Get(name), kMaxValueDepth)) {
        return badRequest(concat({"'env.", name, "' is nested more than ", std::to_string(kMaxValueDepth), " deep"}));
      }
    }
  }
  if (auto settings = checkSettings(); !settings) return std::move(settings).error();
  Result<Value> value = evaluateNormalized(*expr, env, *functions, &operators_);
  if (!value) return ProtocolError{"EVALUATION_ERROR", value.error().message(), std::nullopt};
  return std::move(*value);
}

}  // namespace pelg
