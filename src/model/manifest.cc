#include "model/manifest.h"

#include <memory>
#include <utility>

#include "model/expression_walkers.h"

namespace pelg {

namespace {

const Object& objectOf(const Value& v) { return v.isObject() ? v.asObject() : Object::empty(); }

// The client filter: `enforcement` "client" or "both" (absent reads as "both"), and not an action.
bool forClient(const Object& rule) {
  const Value* enforcement = rule.Get("enforcement");
  if (enforcement != nullptr) {
    if (!enforcement->isString()) return false;
    const std::string& e = enforcement->asString();
    if (e != "client" && e != "both") return false;
  }
  return rule.str("kind") != "action";
}

// The param a variable text reads: the second segment of "params.<name>...".
void addReadParam(const Object& node, std::set<std::string>& read) {
  const Value* var = node.Get("var");
  if (var == nullptr || !var->isString()) return;
  const std::string& text = var->asString();
  if (text.size() <= 6 || !text.starts_with("params.")) return;
  size_t start = 7;
  size_t dot = text.find('.', start);
  read.insert(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
}

}  // namespace

ObjectPtr filterKeys(const ObjectPtr& object, const std::set<std::string>& names) {
  ObjectPtr out = Object::make();
  if (!object) return out;
  for (const std::string& name : object->names()) {
    if (names.count(name) > 0) out->Set(name, *object->Get(name));
  }
  return out;
}

ObjectPtr manifest(const Object& resolved, std::string_view channel) {
  bool client = channel == "client";

  // 1. Params: each param's resolved value.
  ObjectPtr params = Object::make();
  const Object& paramDefs = objectOf(resolved.get("params"));
  for (const std::string& name : paramDefs.names()) params->Set(name, objectOf(*paramDefs.Get(name)).get("value"));

  // 2. Functions: their params and body only.
  ObjectPtr functions = Object::make();
  Value functionDefsValue = resolved.get("functions");
  const Object& functionDefs = objectOf(functionDefsValue);
  for (const std::string& name : functionDefs.names()) {
    const Object& def = objectOf(*functionDefs.Get(name));
    ObjectPtr function = Object::make();
    function->Set("params", def.get("params"));
    function->Set("body", def.get("body"));
    functions->Set(name, Value(std::move(function)));
  }

  // 3. The channel's rules, and the message keys the client rules' findings name.
  Value allRules = resolved.get("rules");
  if (!allRules.isList()) allRules = Value::list();
  Value rules = allRules;
  std::set<std::string> messageKeys;
  if (client) {
    auto kept = std::make_shared<List>();
    for (const Value& rule : *allRules.asList()) {
      const Object& r = objectOf(rule);
      if (!forClient(r)) continue;
      kept->push_back(rule);
      if (const Value* finding = r.Get("finding")) messageKeys.insert(objectOf(*finding).str("message"));
    }
    rules = Value(std::move(kept));
  }

  // 4 and 5. The channel's expressions and what they use, through function bodies.
  List expressions;
  for (const Value& rule : *rules.asList()) {
    List own = ruleExprs(objectOf(rule));
    expressions.insert(expressions.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  }
  UsedNames used = usedNames(expressions, functionDefsValue.isObject() ? &functionDefs : nullptr);

  // 6. What the client keeps.
  Value messages = resolved.get("messages");
  if (client) {
    functions = filterKeys(functions, used.functions);
    std::set<std::string> read;
    auto visit = [&read](const Object& node, bool) { addReadParam(node, read); };
    for (const Value& expression : expressions) walkExprs(expression, false, visit);
    for (const std::string& name : functions->names()) {
      walkExprs(functions->Get(name)->asObject().get("body"), false, visit);
    }
    params = filterKeys(params, read);
    ObjectPtr clientMessages = Object::make();
    const Object& catalog = objectOf(messages);
    for (const std::string& locale : catalog.names()) {
      const Value& keys = *catalog.Get(locale);
      clientMessages->Set(locale, Value(filterKeys(keys.isObject() ? keys.asObjectPtr() : nullptr, messageKeys)));
    }
    messages = Value(std::move(clientMessages));
  }

  // 7. Field bindings of the entities that have any.
  ObjectPtr fieldTypes = Object::make();
  const Object& entities = objectOf(resolved.get("entities"));
  for (const std::string& name : entities.names()) {
    const Value* bindings = objectOf(*entities.Get(name)).Get("fieldTypes");
    if (bindings != nullptr && bindings->isObject() && bindings->asObject().Len() > 0) fieldTypes->Set(name, *bindings);
  }

  // 8. Custom operators, sorted by bytes (std::set orders std::string so).
  List operators;
  for (const std::string& name : used.operators) operators.push_back(Value::string(name));

  // 9.
  ObjectPtr out = Object::make();
  out->Set("pellagon", resolved.get("pellagon"));
  out->Set("id", resolved.get("id"));
  out->Set("version", resolved.get("version"));
  out->Set("checksum", resolved.get("checksum"));
  out->Set("channel", Value::string(std::string(channel)));
  out->Set("conflictPolicy", resolved.get("conflictPolicy"));
  out->Set("defaultLocale", resolved.get("defaultLocale"));
  out->Set("params", Value(std::move(params)));
  out->Set("fieldTypes", Value(std::move(fieldTypes)));
  out->Set("functions", Value(std::move(functions)));
  out->Set("operators", Value::list(std::move(operators)));
  out->Set("rules", std::move(rules));
  out->Set("messages", std::move(messages));
  return out;
}

}  // namespace pelg
