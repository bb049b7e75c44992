#include "model/manifest.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/expression_walkers.h"

namespace pelg {

namespace {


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

// What a channel's expressions use, following the bodies of the functions they
// call: one walk over each expression and each reached body. The names point
// into the resolved ruleset, which outlives the manifest build.
class Reach {
 public:
  explicit Reach(const Object* functions) : functions_(functions) {}

  void expression(const Value& root) { walk(root); }

  /// Follows the bodies of the called functions, to any depth, each once.
  void followCalls() {
    while (!pending_.empty()) {
      std::string_view name = pending_.back();
      pending_.pop_back();
      if (functions_ == nullptr) continue;
      const Value* def = functions_->Get(name);
      if (def != nullptr && def->isObject()) {
        if (const Value* body = def->asObject().Get("body")) walk(*body);
      }
    }
  }

  bool calls(const std::string& name) const { return called_.count(name) > 0; }
  const std::set<std::string>& operators() const { return operators_; }
  /// The params read by "params.<name>..." variables (the second segment of the text).
  std::set<std::string> params() const { return std::set<std::string>(params_.begin(), params_.end()); }

 private:
  void walk(const Value& root) {
    stack_.push_back(&root);
    while (!stack_.empty()) {
      const Value* v = stack_.back();
      stack_.pop_back();
      if (!v->isObject()) continue;
      // One pass over the node's few members, each told by its name.
      v->asObject().each([&](const std::string& name, const Value& member) { visitMember(name, member); });
    }
  }

  void visitMember(const std::string& name, const Value& member) {
    if (isMemberName(name, "args")) {
      if (member.isList()) {
        for (const Value& arg : *member.asList()) stack_.push_back(&arg);
      }
      return;
    }
    if (!member.isString()) return;
    const std::string& text = member.asString();
    if (isMemberName(name, "fn")) {
      if (called_.insert(text).second) pending_.push_back(text);
    } else if (isMemberName(name, "op")) {
      if (text.size() >= 2 && text.starts_with("x-")) operators_.insert(text);
    } else if (isMemberName(name, "var")) {
      std::string_view rest = text;
      if (rest.size() > 6 && rest.starts_with("params.")) {
        rest.remove_prefix(7);
        params_.insert(rest.substr(0, rest.find('.')));
      }
    }
  }

  const Object* functions_;
  std::vector<const Value*> stack_;
  std::vector<std::string_view> pending_;
  std::unordered_set<std::string_view> called_;
  std::set<std::string> operators_;
  std::unordered_set<std::string_view> params_;
};

}  // namespace

ObjectPtr filterKeys(const Object* object, const std::set<std::string>& names) {
  ObjectPtr out = Object::make();
  if (object == nullptr) return out;
  for (const std::string& name : object->names()) {
    if (names.count(name) > 0) out->Set(name, *object->Get(name));
  }
  return out;
}

namespace {

// What the expressions of the rules reach, directly and through the function
// bodies they call.
void reachOf(Reach& reach, const List& rules) {
  for (const Value& rule : rules) {
    eachRuleExpr(objectOrEmpty(rule), [&](const Value& expression) { reach.expression(expression); });
  }
  reach.followCalls();
}

// The manifest of the channel; known, when given, is what the channel's rules reach.
ObjectPtr channelManifest(const Object& resolved, std::string_view channel, const Reach* known) {
  bool client = channel == "client";

  // Params: each param's resolved value.
  ObjectPtr params = Object::make();
  const Object& paramDefs = objectOrEmpty(resolved.valueOrNull("params"));
  for (const std::string& name : paramDefs.names()) params->Set(name, objectOrEmpty(*paramDefs.Get(name)).valueOrNull("value"));

  // Functions: their params and body only.
  ObjectPtr functions = Object::make();
  Value functionDefsValue = resolved.valueOrNull("functions");
  const Object& functionDefs = objectOrEmpty(functionDefsValue);
  for (const std::string& name : functionDefs.names()) {
    const Object& def = objectOrEmpty(*functionDefs.Get(name));
    ObjectPtr function = Object::make();
    function->Set("params", def.valueOrNull("params"));
    function->Set("body", def.valueOrNull("body"));
    functions->Set(name, Value(std::move(function)));
  }

  // The channel's rules, and the message keys the client rules' findings name.
  Value allRules = resolved.valueOrNull("rules");
  if (!allRules.isList()) allRules = Value::list();
  Value rules = allRules;
  std::set<std::string> messageKeys;
  if (client) {
    auto kept = std::make_shared<List>();
    for (const Value& rule : *allRules.asList()) {
      const Object& r = objectOrEmpty(rule);
      if (!forClient(r)) continue;
      kept->push_back(rule);
      if (const Value* finding = r.Get("finding")) messageKeys.insert(objectOrEmpty(*finding).str("message"));
    }
    rules = Value(std::move(kept));
  }

  // What the channel's expressions use, directly and through the function bodies they call.
  Reach own(functionDefsValue.isObject() ? &functionDefs : nullptr);
  if (known == nullptr) reachOf(own, *rules.asList());
  const Reach& reach = known != nullptr ? *known : own;

  // What the client keeps: the called functions, the params that its rules and
  // those functions read, and the message keys of its findings.
  Value messages = resolved.valueOrNull("messages");
  if (client) {
    ObjectPtr called = Object::make();
    for (const std::string& name : functions->names()) {
      if (reach.calls(name)) called->Set(name, *functions->Get(name));
    }
    functions = std::move(called);
    params = filterKeys(params.get(), reach.params());
    ObjectPtr clientMessages = Object::make();
    const Object& catalog = objectOrEmpty(messages);
    for (const std::string& locale : catalog.names()) {
      const Value& keys = *catalog.Get(locale);
      clientMessages->Set(locale, Value(filterKeys(keys.isObject() ? keys.asObjectPtr() : nullptr, messageKeys)));
    }
    messages = Value(std::move(clientMessages));
  }

  // Field bindings of the entities that have any.
  ObjectPtr fieldTypes = Object::make();
  const Object& entities = objectOrEmpty(resolved.valueOrNull("entities"));
  for (const std::string& name : entities.names()) {
    const Value* bindings = objectOrEmpty(*entities.Get(name)).Get("fieldTypes");
    if (bindings != nullptr && bindings->isObject() && bindings->asObject().Len() > 0) fieldTypes->Set(name, *bindings);
  }

  // The custom operators used, sorted by bytes (std::set orders std::string so).
  List operators;
  for (const std::string& name : reach.operators()) operators.push_back(Value::string(name));

  // The manifest, members in this order.
  ObjectPtr out = Object::make();
  out->Set("pellagon", resolved.valueOrNull("pellagon"));
  out->Set("id", resolved.valueOrNull("id"));
  out->Set("version", resolved.valueOrNull("version"));
  out->Set("checksum", resolved.valueOrNull("checksum"));
  out->Set("channel", Value::string(std::string(channel)));
  out->Set("conflictPolicy", resolved.valueOrNull("conflictPolicy"));
  out->Set("defaultLocale", resolved.valueOrNull("defaultLocale"));
  out->Set("params", Value(std::move(params)));
  out->Set("fieldTypes", Value(std::move(fieldTypes)));
  out->Set("functions", Value(std::move(functions)));
  out->Set("operators", Value::list(std::move(operators)));
  out->Set("rules", std::move(rules));
  out->Set("messages", std::move(messages));
  return out;
}

}  // namespace

ObjectPtr manifest(const Object& resolved, std::string_view channel) { return channelManifest(resolved, channel, nullptr); }

std::pair<ObjectPtr, ObjectPtr> serverAndClientManifests(const Object& resolved) {
  const Value* rules = resolved.Get("rules");
  bool clientKeepsAll = rules == nullptr || !rules->isList() ||
                        std::all_of(rules->asList()->begin(), rules->asList()->end(),
                                    [](const Value& rule) { return forClient(objectOrEmpty(rule)); });
  if (!clientKeepsAll) return {manifest(resolved, "server"), manifest(resolved, "client")};
  // The two channels hold the same rules, whose expressions reach the same.
  const Value* functions = resolved.Get("functions");
  Reach reach(functions != nullptr && functions->isObject() ? &functions->asObject() : nullptr);
  if (rules != nullptr && rules->isList()) reachOf(reach, *rules->asList());
  return {channelManifest(resolved, "server", &reach), channelManifest(resolved, "client", &reach)};
}

}  // namespace pelg
