// The tools that read one project ruleset by id: list_rules, evaluate_rules
// and explain_rule.

#include "service/mcp_tools.h"

#include <tuple>

#include "engine/conformance_operators.h"
#include "engine/evaluate.h"
#include "values/json.h"
#include "platform/quote.h"

namespace pelg::service {

namespace {

Value member(const Object& object, std::string_view name) {
  const Value* value = object.Get(name);
  return value == nullptr ? Value() : *value;
}

/// The server manifest of the project's ruleset of that id.
Result<ObjectPtr> serverManifest(const project::Invocation& context, const std::string& id, RuleSetPtr& ruleset) {
  // On success the loaded ruleset also goes out through the reference, so callers can read its ID
  // and version afterwards; on failure only the error returns and the reference is left as it was.
  Result<RuleSetPtr> loaded = rulesetByID(context, id);
  if (!loaded.ok()) return loaded.error();
  ruleset = *loaded;
  return ruleset->Manifest("server");
}

// True only when the rule's "operations" member is a list that holds the operation as a string; a
// missing or non-list member, or items that are not strings, count as not listing it.
bool listsOperation(const Object& rule, const std::string& operation) {
  const Value* operations = rule.Get("operations");
  if (operations == nullptr || !operations->isList()) return false;
  for (const Value& item : *operations->asList()) {
    if (item.isString() && item.asString() == operation) return true;
  }
  return false;
}

// Builds the short form of a rule that list_rules returns: each key is set, to a default Value
// when the rule lacks the member, and "field" is read from the rule's target object.
Value summary(const Object& rule) {
  ConstObjectPtr target = orEmpty(rule.obj("target"));
  ObjectPtr out = Object::make();
  out->Set("id", member(rule, "id"));
  out->Set("title", member(rule, "title"));
  out->Set("kind", member(rule, "kind"));
  out->Set("severity", member(rule, "severity"));
  out->Set("operations", member(rule, "operations"));
  out->Set("field", member(*target, "field"));
  out->Set("enforcement", member(rule, "enforcement"));
  // "acceptableBy" is added only when acceptance.allowed is the boolean true; a missing, false or
  // non-boolean "allowed" leaves the key out entirely.
  if (ConstObjectPtr acceptance = rule.obj("acceptance")) {
    const Value* allowed = acceptance->Get("allowed");
    if (allowed != nullptr && allowed->isBool() && allowed->asBool())
      out->Set("acceptableBy", member(*acceptance, "roles"));
  }
  return Value(out);
}

}  // namespace

// Keeps the server-manifest rules whose target entity equals the entity argument exactly, and also
// filters by operation only when one is given; items that are not objects are skipped, and the
// output keeps the manifest's order.
Result<Value> listRulesTool(const ToolCall& call) {
  auto texts = argTexts(call.Arguments, {"ruleset", "entity", "operation"});
  if (!texts.ok()) return texts.error();
  const auto& [id, entity, operation] = *texts;
  return call.onProject([&](const project::Invocation& context) -> Result<Value> {
    RuleSetPtr ruleset;
    Result<ObjectPtr> manifest = serverManifest(context, id, ruleset);
    if (!manifest.ok()) return manifest.error();
    List rules;
    ListPtr manifestRules = (*manifest)->list("rules");  // held for the loop
    for (const Value& item : *manifestRules) {
      if (!item.isObject()) continue;
      const Object& rule = item.asObject();
      ConstObjectPtr target = orEmpty(rule.obj("target"));
      if (target->str("entity") != entity) continue;
      if (!operation.empty() && !listsOperation(rule, operation)) continue;
      rules.push_back(summary(rule));
    }
    ObjectPtr result = Object::make();
    result->Set("ruleset", Value::string(ruleset->ID()));
    result->Set("version", Value::string(ruleset->Version()));
    result->Set("rules", Value::list(std::move(rules)));
    return toAny(Value(result));
  });
}

// Builds a request object from the arguments and runs Evaluate on the ruleset with the conformance
// operators, returning the evaluation's JSON form.
Result<Value> evaluateRulesTool(const ToolCall& call) {
  auto texts = argTexts(call.Arguments,
                        {"ruleset", "entity", "operation", "data_json", "original_json", "resolutions_json", "channel"});
  if (!texts.ok()) return texts.error();
  const auto& [id, entity, operation, data, original, resolutions, channelGiven] = *texts;
  Result<std::vector<std::string>> roles = argStrings(call.Arguments, "actor_roles");
  if (!roles.ok()) return roles.error();
  return call.onProject([&](const project::Invocation& context) -> Result<Value> {
    Result<RuleSetPtr> ruleset = rulesetByID(context, id);
    if (!ruleset.ok()) return ruleset.error();
    ObjectPtr request = Object::make();
    request->Set("entity", Value::string(entity));
    request->Set("operation", Value::string(operation));
    // Each optional JSON argument is parsed only when its text is non-empty and is stored under
    // its short name, so a parse failure names the argument, e.g. "original_json is not valid
    // JSON: ..."; the tuple holds references to the strings unpacked above.
    const std::tuple<const char*, const std::string&, const char*> documents[] = {
        {"data_json", data, "data"}, {"original_json", original, "original"}, {"resolutions_json", resolutions, "resolutions"}};
    for (const auto& [argument, text, name] : documents) {
      if (text.empty()) continue;
      Result<Value> parsed = ParseJSON(text);
      if (!parsed.ok()) return Error(std::string(argument) + " is not valid JSON: " + parsed.error().message());
      request->Set(name, *parsed);
    }
    // An actor is attached only when actor_roles has entries; its id is the fixed "mcp-dry-run",
    // so the evaluation sees a synthetic actor carrying just the given roles.
    if (!roles->empty()) {
      List list;
      for (const std::string& role : *roles) list.push_back(Value::string(role));
      ObjectPtr actor = Object::make();
      actor->Set("id", Value::string("mcp-dry-run"));
      actor->Set("roles", Value::list(std::move(list)));
      request->Set("actor", Value(actor));
    }
    // An empty channel argument evaluates as the "server" channel.
    std::string channel = channelGiven.empty() ? "server" : channelGiven;
    Operators operators = conformanceOperators();
    Result<EvaluationResult> result = Evaluate(**ruleset, Value(request), channel, &operators);
    if (!result.ok()) return result.error();
    return toAny(Value(result->jsonValue()));
  });
}

// Returns the first rule object in the server manifest whose "id" equals rule_id, in full rather
// than as a summary; when none matches, the error names the quoted id and the ruleset's ID.
Result<Value> explainRuleTool(const ToolCall& call) {
  auto texts = argTexts(call.Arguments, {"ruleset", "rule_id"});
  if (!texts.ok()) return texts.error();
  const auto& [rulesetID, id] = *texts;
  return call.onProject([&](const project::Invocation& context) -> Result<Value> {
    RuleSetPtr ruleset;
    Result<ObjectPtr> manifest = serverManifest(context, rulesetID, ruleset);
    if (!manifest.ok()) return manifest.error();
    ListPtr manifestRules = (*manifest)->list("rules");  // held for the loop
    for (const Value& item : *manifestRules) {
      if (item.isObject() && item.asObject().str("id") == id) return toAny(item);
    }
    return Error("no rule " + quote(id) + " in " + ruleset->ID());
  });
}

}  // namespace pelg::service
