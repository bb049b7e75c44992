#include "model/resolve.h"

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "values/canonical.h"
#include "values/normalize.h"
#include "values/problem.h"
#include "model/schema_validator.h"
#include "model/severity.h"
#include "values/show.h"
#include "values/value_ops.h"
#include "model/version.h"
#include "platform/sha256.h"

namespace pelg {

namespace {

// One document of the chain, the ruleset being loaded first. Every document
// here has passed the schema and the language-version test.
struct Level {
  Value Document;           // in the value model; keeps `doc` alive
  const Object* Doc = nullptr;
  std::string ID;           // metadata.id
  std::string Origin;       // id "@" version
  ConstObjectPtr Entry;     // the `extends` entry that names the next level; null at the top
};

Error problem(std::string code, std::string message, std::string rule = "") {
  std::vector<Problem> problems;
  problems.push_back(Problem{std::move(code), std::move(message), std::move(rule)});
  return loadErrorOf(std::move(problems));
}

// An Object member read without trusting its kind: anything else reads as empty.

// The param type as a message names it, with its article: "an integer", "a number".
std::string aType(const std::string& type) {
  bool vowel = !type.empty() && std::string_view("aeiou").find(type.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + type;
}

// A value as messages show it: a string as it is, anything else as JSON.
std::string textOf(const Value& v) { return v.isString() ? v.asString() : show(v); }

Status checkSchema(const Value& document) {
  std::vector<Problem> problems = schemaProblems(document);
  if (problems.empty()) return {};
  return loadErrorOf(std::move(problems));
}

void fillLevel(Level& level, Value document) {
  level.Document = std::move(document);
  level.Doc = &objectOrEmpty(level.Document);
  const Object& metadata = objectOrEmpty(level.Doc->valueOrNull("metadata"));
  level.ID = metadata.str("id");
  level.Origin = level.ID + "@" + metadata.str("version");
}

// A shallow copy of a declaration with `origin` appended.
ObjectPtr withOrigin(const Value& declaration, const std::string& origin) {
  ObjectPtr copy = objectOrEmpty(declaration).shallowCopy();
  copy->Set("origin", Value::string(origin));
  return copy;
}

bool isString(const Value* v, std::string_view text) { return v != nullptr && v->isString() && v->asString() == text; }

// Whether an override entry's `set` would make a tighten-only rule less strict.
bool loosens(const Object& rule, const Object& set) {
  if (const Value* enabled = set.Get("enabled"); enabled && enabled->isBool() && !enabled->asBool()) return true;
  const Value* newSeverity = set.Get("severity");
  const Value* oldSeverity = rule.Get("severity");
  if (newSeverity && oldSeverity && newSeverity->isString() && oldSeverity->isString()) {
    int to = severityRank(newSeverity->asString());
    int from = severityRank(oldSeverity->asString());
    if (to >= 0 && from >= 0 && to < from) return true;
  }
  if (set.has("acceptance")) {
    Value allowed = objectOrEmpty(set.valueOrNull("acceptance")).valueOrNull("allowed");
    const Value* old = rule.Get("acceptance");
    bool wasAllowed = old != nullptr && old->isObject() && truthyAsDecimal(old->asObject().valueOrNull("allowed"));
    if (truthyAsDecimal(allowed) && !wasAllowed) return true;
  }
  return isString(set.Get("acknowledgement"), "none") && isString(rule.Get("acknowledgement"), "required");
}

// What a level merges its own declarations into: its parent's resolved members,
// or empty ones at the top of the chain. Rules holds the rules in order and
// RuleIndex each of them by id.
struct Members {
  Value Language;
  ObjectPtr Params;
  ObjectPtr Entities;
  ObjectPtr Types;
  ObjectPtr Functions;
  ObjectPtr Operators;
  ObjectPtr Messages;
  ListPtr Rules;
  std::unordered_map<std::string, ObjectPtr> RuleIndex;
};

// What the top of the chain starts from: empty members, its own language version.
Members topMembers(const Level& level) {
  Members members;
  members.Language = level.Doc->valueOrNull("pellagon");
  members.Params = Object::make();
  members.Entities = Object::make();
  members.Types = Object::make();
  members.Functions = Object::make();
  members.Operators = Object::make();
  members.Messages = Object::make();
  members.Rules = std::make_shared<List>();
  return members;
}

// Below a parent: the parent's checksum against the pin, the newer language
// version of the two, a scope that extends the parent's, then the parent's
// members to merge over, taken over instead of copied.
Result<Members> inheritedMembers(const Level& level, const Level& parentLevel, ObjectPtr parent) {
  const Object& doc = *level.Doc;
  const std::string& id = level.ID;
  const Object& entry = *level.Entry;
  const std::string& parentID = entry.str("ruleset");
  if (const Value* pin = entry.Get("checksum")) {
    const Value* actual = parent->Get("checksum");
    if (!pin->isString() || actual == nullptr || !actual->isString() || pin->asString() != actual->asString()) {
      return problem("EXTENDS_CHECKSUM_MISMATCH", id + ": parent " + parentID + " checksum differs");
    }
  }
  Members members;
  members.Language = doc.valueOrNull("pellagon");
  const std::string& parentLanguage = parent->str("pellagon");
  if (minorOf(parentLanguage) > minorOf(textOrEmpty(members.Language))) {
    members.Language = Value::string(parentLanguage);
  }
  ConstListPtr scope = doc.list("scope");
  ConstListPtr parentScope = parentLevel.Doc->list("scope");
  bool narrower = scope->size() > parentScope->size();
  for (size_t i = 0; narrower && i < parentScope->size(); ++i) narrower = equal((*scope)[i], (*parentScope)[i]);
  if (!narrower) return problem("SCOPE_NOT_NARROWER", id + ": scope must extend the scope of " + parentID);
  members.Params = orEmpty(parent->obj("params"));
  members.Messages = orEmpty(parent->obj("messages"));
  members.Entities = orEmpty(parent->obj("entities"));
  members.Types = orEmpty(parent->obj("types"));
  members.Functions = orEmpty(parent->obj("functions"));
  members.Operators = orEmpty(parent->obj("operators"));
  members.Rules = parent->list("rules");
  return members;
}

// Own params: one a parent declares cannot be declared again; the default must
// be of the param's type and becomes its value.
Status mergeOwnParams(const Level& level, Object& params) {
  const std::string& id = level.ID;
  ConstObjectPtr ownParams = level.Doc->obj("params");
  if (!ownParams) return {};
  for (const std::string& name : ownParams->names()) {
    const Value& declaration = *ownParams->Get(name);
    if (params.has(name)) return problem("PARAM_REDEFINED", id + ": param " + name + " is inherited; use overrides.params");
    const Object& decl = objectOrEmpty(declaration);
    const std::string& type = decl.str("type");
    Value defaultValue = decl.valueOrNull("default");
    if (!typeOK(type, defaultValue)) {
      return problem("PARAM_TYPE_MISMATCH", id + ": default of param " + name + " is not " + aType(type));
    }
    ObjectPtr resolved = decl.shallowCopy();
    resolved->Set("value", defaultValue);
    resolved->Set("origin", Value::string(level.Origin));
    params.Set(name, Value(resolved));
  }
  return {};
}

// Entities: own members over the inherited ones; a field type a parent bound
// cannot be bound to another type.
Status mergeOwnEntities(const Level& level, Object& entities) {
  const std::string& id = level.ID;
  ConstObjectPtr own = level.Doc->obj("entities");
  if (!own) return {};
  for (const std::string& name : own->names()) {
    const Object& entity = objectOrEmpty(*own->Get(name));
    ConstObjectPtr inherited = std::as_const(entities).obj(name);
    ConstObjectPtr inheritedBindings = inherited ? inherited->obj("fieldTypes") : nullptr;
    ObjectPtr bindings = inheritedBindings ? inheritedBindings->shallowCopy() : Object::make();
    if (ConstObjectPtr ownBindings = entity.obj("fieldTypes")) {
      for (const std::string& pointer : ownBindings->names()) {
        const Value& type = *ownBindings->Get(pointer);
        const Value* bound = inheritedBindings ? inheritedBindings->Get(pointer) : nullptr;
        if (bound != nullptr && (bound->kind() != type.kind() || !equal(*bound, type))) {
          return problem("FIELD_TYPE_REBOUND",
                         id + ": " + name + pointer + " is bound to " + textOf(*bound) + " by a parent");
        }
        bindings->Set(pointer, type);
      }
    }
    ObjectPtr merged = inherited ? inherited->shallowCopy() : Object::make();
    merged->update(entity);
    if (bindings->Len() > 0) merged->Set("fieldTypes", Value(bindings));
    entities.Set(name, Value(merged));
  }
  return {};
}

// Functions: own ones are added; an inherited one cannot be redefined.
Status mergeOwnFunctions(const Level& level, Object& functions) {
  ConstObjectPtr own = level.Doc->obj("functions");
  if (!own) return {};
  for (const std::string& name : own->names()) {
    if (functions.has(name)) {
      return problem("FUNCTION_REDEFINED", level.ID + ": function " + name + " is inherited and cannot be redefined");
    }
    functions.Set(name, Value(withOrigin(*own->Get(name), level.Origin)));
  }
  return {};
}

// Messages: each locale's catalog, own keys over inherited ones.
void mergeOwnMessages(const Level& level, Object& messages) {
  ConstObjectPtr own = level.Doc->obj("messages");
  if (!own) return;
  for (const std::string& locale : own->names()) {
    ObjectPtr catalog = messages.obj(locale);
    if (!catalog) {
      catalog = Object::make();
      messages.Set(locale, Value(catalog));
    }
    catalog->update(objectOrEmpty(*own->Get(locale)));
  }
}

// Param overrides: only of a known param that is not locked, with a value of its
// type; a tighten-only param moves only in its direction.
Status overrideParams(const Level& level, const Object* overrides, Object& params) {
  const std::string& id = level.ID;
  ConstObjectPtr values = overrides ? overrides->obj("params") : nullptr;
  if (!values) return {};
  for (const std::string& name : values->names()) {
    const Value& value = *values->Get(name);
    ObjectPtr param = params.obj(name);
    if (!param) return problem("PARAM_UNKNOWN", id + ": override of unknown param " + name);
    const std::string& policy = param->str("overridePolicy");
    if (policy == "locked") {
      return problem("PARAM_LOCKED", id + ": param " + name + " is locked by " + param->str("origin"));
    }
    const std::string& type = param->str("type");
    if (!typeOK(type, value)) {
      return problem("PARAM_TYPE_MISMATCH", id + ": override of param " + name + " is not " + aType(type));
    }
    Value current = param->valueOrNull("value");
    if (policy == "tighten-only" && value.isNum() && current.isNum()) {
      const std::string& direction = param->str("tightenDirection");
      int order = decimalOrZero(value).cmp(decimalOrZero(current));
      if (direction == "lower" ? order > 0 : order < 0) {
        return problem("PARAM_LOOSENED", id + ": param " + name + " may only move " + direction);
      }
    }
    param->Set("value", value);
  }
  return {};
}

// The inherited rules by id, with room for the document's own.
void indexInheritedRules(const Level& level, Members& members) {
  members.RuleIndex.reserve(members.Rules->size() + level.Doc->list("rules")->size());
  for (Value& rule : *members.Rules) {
    if (rule.isObject() && rule.asObjectPtr()) members.RuleIndex.emplace(rule.asObjectPtr()->str("id"), rule.asObjectPtr());
  }
}

// Rule overrides: only inherited rules can be overridden (the document's own come
// after), a locked one never, a tighten-only one never loosened.
Status overrideRules(const Level& level, const Object* overrides, Members& members) {
  const std::string& id = level.ID;
  if (!overrides) return {};
  for (ConstListPtr items = overrides->list("rules"); const Value& item : *items) {
    const Object& entry = objectOrEmpty(item);
    const std::string& ruleID = entry.str("rule");
    auto found = members.RuleIndex.find(ruleID);
    if (found == members.RuleIndex.end()) return problem("RULE_UNKNOWN", id + ": override of unknown rule " + ruleID);
    Object& rule = *found->second;
    const Value* policy = rule.Get("overridePolicy");
    if (isString(policy, "locked")) {
      return problem("RULE_LOCKED", id + ": rule " + ruleID + " is locked by " + rule.str("origin"), ruleID);
    }
    const Object& set = objectOrEmpty(entry.valueOrNull("set"));
    bool tightenOnly = policy == nullptr || !policy->isString() || policy->asString() == "tighten-only";
    if (tightenOnly && loosens(rule, set)) {
      return problem("RULE_LOOSENED", id + ": rule " + ruleID + " is tighten-only", ruleID);
    }
    rule.update(set);
    rule.Set("overriddenBy", Value::string(level.Origin));
  }
  return {};
}

// Own rules after the inherited ones; a rule id appears once in the chain.
Status appendOwnRules(const Level& level, Members& members) {
  for (ConstListPtr items = level.Doc->list("rules"); const Value& rule : *items) {
    const std::string& ruleID = objectOrEmpty(rule).str("id");
    if (members.RuleIndex.count(ruleID) > 0) {
      return problem("RULE_DUPLICATE", level.ID + ": duplicate rule id " + ruleID, ruleID);
    }
    ObjectPtr copy = withOrigin(rule, level.Origin);
    members.RuleIndex.emplace(ruleID, copy);
    members.Rules->push_back(Value(std::move(copy)));
  }
  return {};
}

// The resolved ruleset, members in this order; conflictPolicy and defaultLocale
// default to "fail" and "en". The checksum of what was resolved is added with
// withChecksum.
ObjectPtr assemble(const Level& level, const Members& members, bool withChecksum) {
  const Object& doc = *level.Doc;
  ObjectPtr resolved = Object::make();
  resolved->Set("pellagon", members.Language);
  resolved->Set("id", Value::string(level.ID));
  resolved->Set("version", objectOrEmpty(doc.valueOrNull("metadata")).valueOrNull("version"));
  resolved->Set("scope", doc.valueOrNull("scope"));
  const Value* conflictPolicy = doc.Get("conflictPolicy");
  resolved->Set("conflictPolicy", conflictPolicy ? *conflictPolicy : Value::string("fail"));
  const Value* defaultLocale = doc.Get("defaultLocale");
  resolved->Set("defaultLocale", defaultLocale ? *defaultLocale : Value::string("en"));
  resolved->Set("entities", Value(members.Entities));
  resolved->Set("types", Value(members.Types));
  resolved->Set("params", Value(members.Params));
  resolved->Set("functions", Value(members.Functions));
  resolved->Set("operators", Value(members.Operators));
  resolved->Set("rules", Value(members.Rules));
  resolved->Set("messages", Value(members.Messages));
  if (withChecksum) resolved->Set("checksum", Value::string(checksumOf(Value(resolved))));
  return resolved;
}

// The members of one level, merged over its resolved parent (null at the top),
// step by step in the order their problems are reported. An ancestor's checksum
// is only read by a pin, so withChecksum asks for it only then.
//
// What may change is said by the types: the documents of the chain are reached
// through const Objects (Level::Doc), whose parts come out as ConstObjectPtr and
// ConstListPtr, so no step can change a document through them. The parent's
// resolved ruleset comes in by value, the caller's own ObjectPtr moved in, and
// its members are taken over as they are, to be changed. Of the Objects under
// them only those resolution made (the params' and rules' copies, the message
// catalogs) are changed in place; the values they hold are shared with the
// documents and only read.
Result<ObjectPtr> resolveLevel(const Level& level, const Level* parentLevel, ObjectPtr parent, bool withChecksum) {
  Members members;
  if (parent) {
    Result<Members> inherited = inheritedMembers(level, *parentLevel, std::move(parent));
    if (!inherited) return inherited.error();
    members = std::move(*inherited);
  } else {
    members = topMembers(level);
  }
  if (Status s = mergeOwnParams(level, *members.Params); !s) return s.error();
  if (Status s = mergeOwnEntities(level, *members.Entities); !s) return s.error();
  // Types and custom operators: own entries over inherited ones of the same name.
  if (ConstObjectPtr own = level.Doc->obj("types")) members.Types->update(*own);
  if (ConstObjectPtr own = level.Doc->obj("operators")) members.Operators->update(*own);
  if (Status s = mergeOwnFunctions(level, *members.Functions); !s) return s.error();
  mergeOwnMessages(level, *members.Messages);
  ConstObjectPtr overrides = level.Doc->obj("overrides");
  if (Status s = overrideParams(level, overrides.get(), *members.Params); !s) return s.error();
  indexInheritedRules(level, members);
  if (Status s = overrideRules(level, overrides.get(), members); !s) return s.error();
  if (Status s = appendOwnRules(level, members); !s) return s.error();
  return assemble(level, members, withChecksum);
}

}  // namespace

std::string checksumOf(const Value& value) { return "sha256:" + sha256Hex(canonical(value)); }

// The recursion of the chain (each parent resolved before its child) is run as
// two loops: up the chain doing each level's checks in the order the recursion
// meets them, then down it merging. A long chain therefore cannot exhaust the
// stack, and it ends at the first repeated id or missing parent.
Result<ObjectPtr> resolve(const Loading& loading, const Value& document, const std::vector<std::string>& chain,
                          bool withChecksum, bool schemaChecked) {
  std::vector<Level> levels;
  levels.emplace_back();
  {
    // The document itself: the ruleset schema, then a supported language version.
    if (!schemaChecked) {
      if (Status s = checkSchema(document); !s) return s.error();
    }
    Level& first = levels.back();
    fillLevel(first, document);
    if (Status s = checkVersion(first.Doc->valueOrNull("pellagon"), first.ID); !s) return s.error();
  }
  std::unordered_set<std::string> descendants(chain.begin(), chain.end());
  for (;;) {
    Level& level = levels.back();
    // A ruleset met again up the chain makes a cycle.
    if (descendants.count(level.ID) > 0) return problem("EXTENDS_CYCLE", "extends cycle through " + level.ID);
    // The parent that extends names (the schema allows at most one entry): found,
    // in the value model, in the ruleset schema, of a supported language version
    // and of the version asked for.
    ConstListPtr extends = level.Doc->list("extends");
    if (extends->empty()) break;
    const Value& first = (*extends)[0];
    ConstObjectPtr entry = first.isObject() ? orEmpty(first.sharedObject()) : Object::make();
    const std::string& parentID = entry->str("ruleset");
    std::optional<Value> raw = loading.Registry ? loading.Registry(parentID) : std::nullopt;
    if (!raw) return problem("EXTENDS_NOT_FOUND", level.ID + ": parent " + parentID + " not found");
    Result<Value> parentDocument = normalize(*raw);
    if (!parentDocument) return parentDocument.error();
    if (parentDocument->isNull()) return problem("EXTENDS_NOT_FOUND", level.ID + ": parent " + parentID + " not found");
    if (Status s = checkSchema(*parentDocument); !s) return s.error();
    const Object& parentDoc = objectOrEmpty(*parentDocument);
    if (Status s = checkVersion(parentDoc.valueOrNull("pellagon"), parentID); !s) return s.error();
    const std::string& parentVersion = objectOrEmpty(parentDoc.valueOrNull("metadata")).str("version");
    const std::string& requirement = entry->str("version");
    if (!VersionSatisfies(parentVersion, requirement)) {
      return problem("EXTENDS_VERSION_MISMATCH",
                     level.ID + ": parent " + parentID + " is " + parentVersion + ", need " + requirement);
    }
    // The parent's schema and version were just checked; its own turn in the loop
    // does not check them again.
    level.Entry = entry;
    descendants.insert(level.ID);
    Level parent;
    fillLevel(parent, std::move(*parentDocument));
    levels.push_back(std::move(parent));
  }

  ObjectPtr resolved;
  for (size_t i = levels.size(); i-- > 0;) {
    const Level* parentLevel = i + 1 < levels.size() ? &levels[i + 1] : nullptr;
    bool checksum = i == 0 ? withChecksum : levels[i - 1].Entry->has("checksum");
    Result<ObjectPtr> r = resolveLevel(levels[i], parentLevel, std::move(resolved), checksum);
    if (!r) return r.error();
    resolved = std::move(*r);
  }
  return resolved;
}

}  // namespace pelg
