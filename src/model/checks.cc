#include "model/checks.h"

#include <atomic>
#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <re2/re2.h>

#include "model/expression_depth.h"
#include "model/expression_walkers.h"
#include "model/language_patterns.h"
#include "values/normalize.h"
#include "model/operator_table.h"
#include "model/pattern.h"
#include "model/schema_navigation.h"
#include "model/version.h"

namespace pelg {

namespace {



// A variable text split at ".".
std::vector<std::string_view> segmentsOf(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t dot = text.find('.');
    out.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

// The segments after the root, as schemaAt takes them.
std::vector<std::string> pathOf(const std::vector<std::string_view>& segments) {
  return std::vector<std::string>(segments.begin() + 1, segments.end());
}

// Hashes the texts that a map keyed by std::string is searched with, without a copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Whether each path or pointer is in a schema node.
using Answers = std::unordered_map<std::string, bool, TextHash, std::equal_to<>>;

// The rule that last used each finding code.
using FindingCodes = std::unordered_map<std::string, std::string>;

// The member when it is a list, else nullptr.
const List* listMember(const Object& object, std::string_view name) {
  const Value* member = object.Get(name);
  return member != nullptr && member->isList() ? member->asList() : nullptr;
}

// What the checks know of one entity's schema: the loaded document and the node its reference names.
struct EntitySchema {
  Value Doc;
  Value Schema;
};

// What the rule variable check needs to know of the rule it is in.
struct RuleContext {
  const std::string* ID = nullptr;
  std::string Entity;
  const EntitySchema* Schema = nullptr;
  const Value* ItemSchema = nullptr;  // under forEach, where the items lie in the entity's schema
  Answers* DataPaths = nullptr;       // what is known of variable paths in the entity's schema
  Answers* ItemPaths = nullptr;       // and in the items' schema
  bool ForEach = false;
  bool Create = false;
  bool TargetHasType = false;
};

// The members of a rule that its checks read, found in one pass over its members.
struct RuleMembers {
  const Value* ID = nullptr;
  const Value* Kind = nullptr;
  const Value* Target = nullptr;
  const Value* ForEach = nullptr;
  const Value* Effects = nullptr;
  const Value* Operations = nullptr;
  RuleExpressionMembers Expressions;
};

RuleMembers ruleMembers(const Object& rule) {
  RuleMembers members;
  members.Expressions = ruleExpressionMembers(rule, [&](const std::string& name, const Value& member) {
    if (isMemberName(name, "id")) members.ID = &member;
    else if (isMemberName(name, "kind")) members.Kind = &member;
    else if (isMemberName(name, "target")) members.Target = &member;
    else if (isMemberName(name, "forEach")) members.ForEach = &member;
    else if (isMemberName(name, "effects")) members.Effects = &member;
    else if (isMemberName(name, "operations")) members.Operations = &member;
  });
  return members;
}

// A member that is absent is read as null.
const Value& memberOrNull(const Value* member) {
  static const Value none;
  return member != nullptr ? *member : none;
}

// Whether the rule's operations name create.
bool runsOnCreate(const Value* operations) {
  if (operations == nullptr || !operations->isList()) return false;
  for (const Value& operation : *operations->asList()) {
    if (operation.isString() && operation.asString() == "create") return true;
  }
  return false;
}

class Checker {
 public:
  Checker(const Object& resolved, PatternSet* patterns)
      : patternSet_(patterns != nullptr ? patterns : &ownPatterns_),
        entities_(objectOrEmpty(resolved.valueOrNull("entities"))),
        types_(objectOrEmpty(resolved.valueOrNull("types"))),
        params_(objectOrEmpty(resolved.valueOrNull("params"))),
        functions_(objectOrEmpty(resolved.valueOrNull("functions"))),
        operators_(objectOrEmpty(resolved.valueOrNull("operators"))),
        defaultLocale_(resolved.str("defaultLocale")),
        minor_(minorOf(resolved.str("pellagon"))) {}

  Status entitySchemas(const Loading& loading);
  void fieldBindings();
  void functionBodies();
  void recursion();
  void rules(const Object& resolved);

  std::vector<Problem> take() { return std::move(problems_); }

 private:
  void add(std::string code, std::string message, const std::string& rule = std::string()) {
    problems_.push_back(Problem{std::move(code), std::move(message), rule});
  }
  void expressionCheck(const ExpressionNode& node, const std::string& label, const std::string& rule);
  const Result<CompiledPattern>& compiledOnce(const std::string& pattern);
  /// The placeholder names of a message text, in order.
  const std::vector<std::string>& placeholders(const std::string& text);
  void bodyVariableCheck(const Value* var, bool item, const std::string& label, const List& params);
  void ruleVariableCheck(const Value* var, bool item, const RuleContext& rule);
  /// Whether the path of a variable (its segments after the root) is in the
  /// schema node, a node of the entity's schema.
  /// root: the first segment of the variable's text.
  bool pathIn(const EntitySchema& schema, const Value& node, Answers& known, std::string_view text, std::string_view root);
  /// Whether the field pointer is in the schema node, a node of the entity's schema.
  bool pointerIn(const EntitySchema& schema, const Value& node, const std::string& pointer);
  /// Where the items of the forEach pointer lie in the entity's schema; nullptr when they are not in it.
  const Value* itemSchema(const EntitySchema& schema, const std::string& pointer);
  // One rule's checks and their steps.
  void rule(const Object& rule, const Object* defaultMessages, FindingCodes& findingCodes);
  bool ruleTarget(const Object& target, RuleContext& context);
  void forEachItems(const Value* forEach, RuleContext& context);
  void fieldPointers(const Object& target, const RuleMembers& members, const RuleContext& context);
  void fieldPointer(const Value* schema, const Value& pointer, const char* label, const RuleContext& context);
  void ruleExpressions(const RuleExpressionMembers& expressions, const RuleContext& context);
  void validationFinding(const Value* findingMember, const Object* defaultMessages, FindingCodes& findingCodes,
                         const std::string& id);
  bool recursive(const std::string& function,
                 const std::unordered_map<std::string, std::vector<std::string>>& calls) const;

  // The patterns compiled on the way, each once per load even when the cache
  // cannot keep it: the caller's set, or the checker's own when it gives none.
  PatternSet ownPatterns_;
  PatternSet* patternSet_;
  const Object& entities_;
  const Object& types_;
  const Object& params_;
  const Object& functions_;
  const Object& operators_;
  const std::string& defaultLocale_;
  int64_t minor_;
  std::unordered_map<std::string, EntitySchema> schemas_;
  // Whether each variable path and each field pointer is in each schema node
  // (an entity's schema or the items of a forEach, which stay where they are
  // while the checks run): the rules of one field read its path and pointer
  // again and again.
  std::unordered_map<const Value*, Answers> variablePaths_;
  std::unordered_map<const Value*, Answers> fieldPointers_;
  // The items of each forEach pointer in each entity's schema.
  std::unordered_map<const EntitySchema*, std::unordered_map<std::string, std::optional<Value>>> itemSchemas_;
  // The placeholders of each message text: many rules share one message.
  std::unordered_map<std::string, std::vector<std::string>> placeholders_;
  std::vector<Problem> problems_;
};

// Each entity's schema: the loader once per entity, in entity order, also for a
// shared file, and the fragment its $ref names.
Status Checker::entitySchemas(const Loading& loading) {
  const SchemaLoader& loader = loading.SchemaLoader;
  for (const std::string& name : entities_.names()) {
    const Object& entity = objectOrEmpty(*entities_.Get(name));
    const std::string& reference = objectOrEmpty(entity.valueOrNull("schema")).str("$ref");
    size_t hash = reference.find('#');
    std::string file = reference.substr(0, hash);
    std::string fragment = hash == std::string::npos ? std::string() : reference.substr(hash + 1);
    Value doc;
    if (std::optional<Value> loaded = loader(file)) {
      // The schema is only read, so one in the value model already (a loader
      // may keep its documents there, and say so) is read where it lies.
      if ((loading.KnownNormalized && loading.KnownNormalized(*loaded)) || isNormalized(*loaded)) {
        doc = std::move(*loaded);
      } else {
        Result<Value> normalized = normalize(*loaded);
        if (!normalized) return normalized.error();
        doc = std::move(*normalized);
      }
    }
    // An empty fragment ("file#") names the whole document, as JSON Pointer has
    // it; only a document with a member named "" keeps the member-by-member reading.
    if (hash != std::string::npos && fragment.empty() && doc.isObject() && !doc.asObject().has("")) {
      schemas_.emplace(name, EntitySchema{doc, doc});
    } else if (std::optional<Value> node = deref(doc, "#" + fragment)) {
      schemas_.emplace(name, EntitySchema{doc, std::move(*node)});
    } else {
      add("SCHEMA_REF_UNRESOLVED", "entity " + name + ": " + reference + " not found");
    }
  }
  return {};
}

// Field bindings: each names a declared type and a pointer in the entity's schema.
void Checker::fieldBindings() {
  for (const std::string& name : entities_.names()) {
    const Object& entity = objectOrEmpty(*entities_.Get(name));
    const Value* bindings = entity.Get("fieldTypes");
    if (bindings == nullptr || !bindings->isObject()) continue;
    auto kept = schemas_.find(name);
    const Object& fieldTypes = bindings->asObject();
    for (const std::string& pointer : fieldTypes.names()) {
      const Value& type = *fieldTypes.Get(pointer);
      const std::string& typeName = textOrEmpty(type);
      if (!types_.has(typeName)) {
        add("TYPE_UNKNOWN", "entity " + name + ": " + pointer + " is bound to undeclared type " + typeName);
      }
      if (kept != schemas_.end() && !schemaAt(kept->second.Doc, kept->second.Schema, pointerSegments(pointer))) {
        add("PATH_UNKNOWN", "entity " + name + ": fieldTypes " + pointer + " is not in the schema");
      }
    }
  }
}

// Function bodies: their depth, the operators and functions they call, and the
// variables they read.
void Checker::functionBodies() {
  for (const std::string& name : functions_.names()) {
    const Object& function = objectOrEmpty(*functions_.Get(name));
    std::string label = "function " + name;
    Value body = function.valueOrNull("body");
    if (expressionTooDeep(body, kMaxExpressionDepth)) {
      add("EXPRESSION_TOO_DEEP", label + ": nested more than " + std::to_string(kMaxExpressionDepth) + " deep");
      continue;
    }
    ConstListPtr params = function.list("params");
    eachExpressionNode(body, false, [&](const ExpressionNode& node, bool item) {
      expressionCheck(node, label, std::string());
      bodyVariableCheck(node.Var, item, label, *params);
    });
  }
}

// No function calls itself, directly or through others. Each function's direct
// calls are collected once; the test of one function is a walk over the call
// graph with an explicit stack.
void Checker::recursion() {
  std::unordered_map<std::string, std::vector<std::string>> calls;
  for (const std::string& name : functions_.names()) {
    List body{objectOrEmpty(*functions_.Get(name)).valueOrNull("body")};
    std::set<std::string> called = usedNames(body, nullptr).Functions;
    calls.emplace(name, std::vector<std::string>(called.begin(), called.end()));
  }
  for (const std::string& name : functions_.names()) {
    if (recursive(name, calls)) add("FUNCTION_RECURSIVE", "function " + name + " calls itself, directly or indirectly");
  }
}

bool Checker::recursive(const std::string& function,
                        const std::unordered_map<std::string, std::vector<std::string>>& calls) const {
  std::unordered_set<std::string> visited{function};
  std::vector<const std::string*> pending{&function};
  while (!pending.empty()) {
    const std::string& current = *pending.back();
    pending.pop_back();
    auto found = calls.find(current);
    if (found == calls.end()) continue;
    for (const std::string& called : found->second) {
      if (called == function) return true;
      if (functions_.has(called) && visited.insert(called).second) pending.push_back(&called);
    }
  }
  return false;
}

// Every rule of the resolved ruleset, in order.
void Checker::rules(const Object& resolved) {
  const Object* defaultMessages = nullptr;
  const Value* catalog = objectOrEmpty(resolved.valueOrNull("messages")).Get(defaultLocale_);
  if (catalog != nullptr && catalog->isObject()) defaultMessages = &catalog->asObject();
  FindingCodes findingCodes;
  const Value* rules = resolved.Get("rules");
  if (rules == nullptr || !rules->isList()) return;
  for (const Value& element : *rules->asList()) rule(objectOrEmpty(element), defaultMessages, findingCodes);
}

// One rule's checks, in the order their problems are reported: its target, the
// items of forEach, the fields it names, its expressions and, for a validation
// rule, its finding. A rule on an unknown entity is checked no further.
void Checker::rule(const Object& rule, const Object* defaultMessages, FindingCodes& findingCodes) {
  RuleMembers members = ruleMembers(rule);
  const std::string& id = textOrEmpty(memberOrNull(members.ID));
  const Object& target = members.Target != nullptr ? objectOrEmpty(*members.Target) : Object::empty();
  RuleContext context;
  context.ID = &id;
  if (!ruleTarget(target, context)) return;
  forEachItems(members.ForEach, context);
  fieldPointers(target, members, context);
  context.Create = runsOnCreate(members.Operations);
  ruleExpressions(members.Expressions, context);
  if (textOrEmpty(memberOrNull(members.Kind)) != "validation") return;
  validationFinding(members.Expressions.Finding, defaultMessages, findingCodes, id);
}

// The target's type is declared; its entity is known (false when it is not).
bool Checker::ruleTarget(const Object& target, RuleContext& context) {
  const std::string& id = *context.ID;
  if (const Value* type = target.Get("type")) {
    context.TargetHasType = true;
    const std::string& name = textOrEmpty(*type);
    if (!types_.has(name)) add("TYPE_UNKNOWN", "undeclared type " + name, id);
  }
  if (const Value* entity = target.Get("entity")) {
    context.Entity = textOrEmpty(*entity);
    if (!entities_.has(context.Entity)) {
      add("ENTITY_UNKNOWN", "unknown entity " + context.Entity, id);
      return false;
    }
    // The entity's schema, when it was found.
    auto kept = schemas_.find(context.Entity);
    if (kept != schemas_.end()) {
      context.Schema = &kept->second;
      context.DataPaths = &variablePaths_[&kept->second.Schema];
    }
  }
  return true;
}

// The items forEach names are in the entity's schema.
void Checker::forEachItems(const Value* forEach, RuleContext& context) {
  context.ForEach = forEach != nullptr && forEach->isString();
  if (!context.ForEach || context.Schema == nullptr) return;
  context.ItemSchema = itemSchema(*context.Schema, forEach->asString());
  if (context.ItemSchema != nullptr) context.ItemPaths = &variablePaths_[context.ItemSchema];
  if (context.ItemSchema == nullptr) {
    add("PATH_UNKNOWN", "forEach " + forEach->asString() + " is not in the " + context.Entity + " schema", *context.ID);
  }
}

// The target, effect and assign fields are in the schema (of the item under forEach).
void Checker::fieldPointers(const Object& target, const RuleMembers& members, const RuleContext& context) {
  const Value* ruleSchema = context.Schema != nullptr ? &context.Schema->Schema : nullptr;
  const Value* targetSchema = context.ForEach ? context.ItemSchema : ruleSchema;
  // A member that is absent is checked as a null pointer.
  auto fieldOf = [](const Value& holder) -> const Value& { return memberOrNull(objectOrEmpty(holder).Get("field")); };
  if (const Value* field = target.Get("field")) {
    fieldPointer(targetSchema, *field, "target", context);
  } else if (const List* items = listMember(target, "fields")) {
    for (const Value& field : *items) fieldPointer(targetSchema, field, "target", context);
  }
  const Value* effects = members.Effects;
  if (effects != nullptr && effects->isList()) {
    for (const Value& effect : *effects->asList()) fieldPointer(ruleSchema, fieldOf(effect), "effect field", context);
  }
  const Value* assign = members.Expressions.Assign;
  if (assign != nullptr && assign->isList()) {
    for (const Value& assignment : *assign->asList()) fieldPointer(ruleSchema, fieldOf(assignment), "assign field", context);
  }
}

void Checker::fieldPointer(const Value* schema, const Value& pointer, const char* label, const RuleContext& context) {
  if (schema == nullptr || context.Schema == nullptr) return;
  const std::string& text = textOrEmpty(pointer);
  if (!pointerIn(*context.Schema, *schema, text)) {
    add("PATH_UNKNOWN", std::string(label) + " " + text + " is not in the " + context.Entity + " schema", *context.ID);
  }
}

// Each expression: its depth, the operators and functions it calls, and the
// variables it reads.
void Checker::ruleExpressions(const RuleExpressionMembers& expressions, const RuleContext& context) {
  static const std::string ruleLabel = "rule";
  const std::string& id = *context.ID;
  eachRuleExpr(expressions, [&](const Value& expression) {
    if (expressionTooDeep(expression, kMaxExpressionDepth)) {
      add("EXPRESSION_TOO_DEEP", "an expression is nested more than " + std::to_string(kMaxExpressionDepth) + " deep", id);
      return;
    }
    eachExpressionNode(expression, false, [&](const ExpressionNode& node, bool item) {
      expressionCheck(node, ruleLabel, id);
      ruleVariableCheck(node.Var, item, context);
    });
  });
}

// A validation rule's finding: its code used by no other rule, its message in
// the default locale, an arg for every placeholder.
void Checker::validationFinding(const Value* findingMember, const Object* defaultMessages, FindingCodes& findingCodes,
                                const std::string& id) {
  const Object& finding = findingMember != nullptr ? objectOrEmpty(*findingMember) : Object::empty();
  const std::string& code = finding.str("code");
  const std::string& key = finding.str("message");
  auto [earlier, fresh] = findingCodes.try_emplace(code, id);
  if (!fresh) {
    add("FINDING_CODE_DUPLICATE", "code " + code + " is also used by " + earlier->second, id);
    earlier->second = id;
  }
  const Value* text = defaultMessages != nullptr ? defaultMessages->Get(key) : nullptr;
  if (text == nullptr || !text->isString()) {
    add("MESSAGE_MISSING", "message " + key + " missing for " + defaultLocale_, id);
    return;
  }
  const Value* args = finding.Get("args");
  const Object* argsObject = args != nullptr && args->isObject() ? &args->asObject() : nullptr;
  for (const std::string& name : placeholders(text->asString())) {
    if (argsObject == nullptr || !argsObject->has(name)) {
      add("MESSAGE_ARG_MISSING", "placeholders without args in " + key, id);
      return;
    }
  }
}

const std::vector<std::string>& Checker::placeholders(const std::string& text) {
  auto [known, fresh] = placeholders_.try_emplace(text);
  if (fresh) {
    re2::StringPiece input(text);
    std::string name;
    while (re2::RE2::FindAndConsume(&input, placeholderPattern(), &name)) known->second.push_back(name);
  }
  return known->second;
}

const Result<CompiledPattern>& Checker::compiledOnce(const std::string& pattern) {
  patternSet_->add(pattern);
  return *patternSet_->find(pattern);
}

void Checker::expressionCheck(const ExpressionNode& node, const std::string& label, const std::string& rule) {
  const Value* op = node.Op;
  if (op != nullptr && op->isString()) {
    const std::string& name = op->asString();
    if (name == "matches") {
      const Value* args = node.Args;
      const List* list = args != nullptr && args->isList() ? args->asList() : nullptr;
      if (list != nullptr && list->size() == 2 && (*list)[1].isString()) {
        const Result<CompiledPattern>& compiled = compiledOnce((*list)[1].asString());
        if (!compiled) add("PATTERN_NOT_PORTABLE", label + ": " + compiled.error().message(), rule);
      } else {
        add("PATTERN_NOT_PORTABLE", label + ": the pattern of matches must be a literal", rule);
      }
    }
    int64_t introduced = node.Spec != nullptr ? node.Spec->SinceMinor : 0;
    if (introduced > 0 && minor_ < introduced) {
      add("OPERATOR_NOT_IN_VERSION",
          label + ": " + name + " needs pellagon 1." + std::to_string(introduced) + ".0 or later", rule);
    }
    if (name.starts_with("x-") && !operators_.has(name)) {
      add("OPERATOR_UNDECLARED", label + ": custom operator " + name + " is not declared", rule);
    }
  }
  const Value* fn = node.Fn;
  if (fn != nullptr && fn->isString()) {
    const std::string& name = fn->asString();
    const Value* function = functions_.Get(name);
    if (function == nullptr || !function->isObject()) {
      add("FUNCTION_UNKNOWN", label + ": unknown function " + name, rule);
      return;
    }
    const Value* args = node.Args;
    size_t given = args != nullptr && args->isList() ? args->asList()->size() : 0;
    const Value* params = function->asObject().Get("params");
    size_t declared = params != nullptr && params->isList() ? params->asList()->size() : 0;
    if (given != declared) {
      add("FUNCTION_ARITY",
          label + ": function " + name + " takes " + std::to_string(static_cast<int64_t>(declared)) + " argument(s)",
          rule);
    }
  }
}

void Checker::bodyVariableCheck(const Value* var, bool item, const std::string& label, const List& params) {
  if (var == nullptr || !var->isString()) return;
  const std::string& text = var->asString();
  std::vector<std::string_view> segments = segmentsOf(text);
  std::string_view root = segments[0];
  bool outOfScope = root == "value" || root == "field" || (root == "item" && !item);
  if (root == "arg") {
    bool declared = false;
    if (segments.size() > 1) {
      for (const Value& param : params) {
        if (param.isString() && param.asString() == segments[1]) declared = true;
      }
    }
    outOfScope = !declared;
  }
  if (outOfScope) add("SCOPE_INVALID", label + ": " + text + " is not in scope");
  if (root == "params" && (segments.size() < 2 || !params_.has(segments[1]))) {
    add("PARAM_UNDECLARED", label + ": unknown param in " + text);
  }
}

bool Checker::pathIn(const EntitySchema& schema, const Value& node, Answers& known, std::string_view text,
                     std::string_view root) {
  // The text after the root spells the segments after it.
  std::string_view path = text.substr(root.size());
  if (auto found = known.find(path); found != known.end()) return found->second;
  bool in = schemaAt(schema.Doc, node, pathOf(segmentsOf(text))).has_value();
  known.emplace(std::string(path), in);
  return in;
}

bool Checker::pointerIn(const EntitySchema& schema, const Value& node, const std::string& pointer) {
  Answers& known = fieldPointers_[&node];
  if (auto found = known.find(std::string_view(pointer)); found != known.end()) return found->second;
  bool in = schemaAt(schema.Doc, node, pointerSegments(pointer)).has_value();
  known.emplace(pointer, in);
  return in;
}

const Value* Checker::itemSchema(const EntitySchema& schema, const std::string& pointer) {
  auto [known, fresh] = itemSchemas_[&schema].try_emplace(pointer);
  if (fresh) {
    std::vector<std::string> segments = pointerSegments(pointer);
    segments.emplace_back("0");
    known->second = schemaAt(schema.Doc, schema.Schema, segments);
  }
  return known->second ? &*known->second : nullptr;
}

void Checker::ruleVariableCheck(const Value* var, bool item, const RuleContext& rule) {
  if (var == nullptr || !var->isString()) return;
  const std::string& text = var->asString();
  const std::string& id = *rule.ID;
  // The segments are split out only where a check reads past the root.
  std::string_view root = std::string_view(text).substr(0, text.find('.'));
  if (root == "params") {
    std::vector<std::string_view> segments = segmentsOf(text);
    if (segments.size() < 2 || !params_.has(segments[1])) add("PARAM_UNDECLARED", "unknown param in " + text, id);
  }
  if ((root == "data" || root == "original") && rule.Schema != nullptr && !pathIn(*rule.Schema, rule.Schema->Schema, *rule.DataPaths, text, root)) {
    add("PATH_UNKNOWN", "path " + text + " is not in the " + rule.Entity + " schema", id);
  }
  if (root == "item" && !item) {
    if (!rule.ForEach) {
      add("SCOPE_INVALID", "item is not in scope here", id);
    } else if (rule.ItemSchema != nullptr && !pathIn(*rule.Schema, *rule.ItemSchema, *rule.ItemPaths, text, root)) {
      add("PATH_UNKNOWN", "path " + text + " is not in the item schema", id);
    }
  }
  if (root == "original" && rule.Create) add("ORIGINAL_ON_CREATE", "original.* is used but the rule applies to create", id);
  if (root == "arg" || ((root == "value" || root == "field") && !rule.TargetHasType)) {
    add("SCOPE_INVALID", text + " is not in scope here", id);
  }
}

std::atomic<StaticCheckHook>& staticCheckHook() {
  static std::atomic<StaticCheckHook> hook{nullptr};
  return hook;
}

}  // namespace

ScopedSeam<StaticCheckHook> setStaticCheckHookForTests(StaticCheckHook hook) {
  return {[](StaticCheckHook next) { return staticCheckHook().exchange(next); }, hook};
}

Result<std::vector<Problem>> staticProblems(const Loading& loading, const Object& resolved, PatternSet* patterns) {
  if (StaticCheckHook hook = staticCheckHook().load()) hook();
  Checker checker(resolved, patterns);
  if (loading.SchemaLoader) {
    if (Status s = checker.entitySchemas(loading); !s) return s.error();
  }
  checker.fieldBindings();
  checker.functionBodies();
  checker.recursion();
  checker.rules(resolved);
  return checker.take();
}

}  // namespace pelg
