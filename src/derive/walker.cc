/*
 * Walks a JSON Schema or OpenAPI schema tree to build validation rule records, and records each
 * part it cannot derive as a skip with its JSON pointer and reason. object goes through the
 * properties of an object schema. For each property it follows $ref chains through resolve, which
 * relies on link to resolve each reference object once. It emits the required rules and hands the
 * property's schema to value; elements does the same work for array entries that are objects. A
 * Place carries a property's relative path, full path and forEach pointer, while placeTexts and
 * nameTexts cache the texts built from them. Every skip and rule spends from the step and byte
 * budgets, and the first limit reached or stop of the work is kept in exceeded_, which ends all
 * further building.
 */
#include "derive/walker.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "derive/naming.h"
#include "derive/repr.h"
#include "values/evaluation_budget.h"
#include "platform/text.h"

namespace pelg::derive {

namespace {

struct Unsupported {
  std::string_view Keyword;
  std::string_view Reason;
};

// Reasons shared by several rows of kUnsupported.
constexpr std::string_view kComposition = "schema composition is not derived; write the rule by hand";
constexpr std::string_view kObjectShape =
    "a rule names the fields it checks and cannot enumerate the properties of an object";

// The keywords never derived, in the order of their skips.
constexpr std::array<Unsupported, 21> kUnsupported = {{
    {"const", "not derived; write a rule with eq"},
    {"uniqueItems", "Pellagon has no operator that compares the entries of a list with each other"},
    {"contains", "not derived; write a rule with some"},
    {"minContains", "not derived"},
    {"maxContains", "not derived"},
    {"prefixItems", "positional entries are not derived"},
    {"additionalProperties", kObjectShape},
    {"unevaluatedProperties", kObjectShape},
    {"patternProperties", kObjectShape},
    {"propertyNames", kObjectShape},
    {"minProperties", kObjectShape},
    {"maxProperties", kObjectShape},
    {"dependentRequired", "not derived; write a required rule with a when guard"},
    {"dependentSchemas", kComposition},
    {"allOf", kComposition},
    {"anyOf", kComposition},
    {"oneOf", kComposition},
    {"not", kComposition},
    {"if", kComposition},
    {"then", kComposition},
    {"else", kComposition},
}};

// The keywords the walker translates or walks.
constexpr std::array<std::string_view, 15> kConstraintKeywords = {
    "enum",    "minLength",        "maxLength", "pattern",    "format",   "minimum",  "exclusiveMinimum", "maximum",
    "exclusiveMaximum", "multipleOf", "minItems", "maxItems", "items", "properties", "required"};

// The names a ruleset path accepts, matched against the whole name.
const RE2& propertyNamePattern() {
  static const RE2 pattern("[A-Za-z0-9_-]+");
  return pattern;
}

}  // namespace

bool mayBeNull(const Object& schema) {
  // OpenAPI 3.0 has no "null" type; it writes nullable: true beside the type.
  if (truthyAsFloat(schema.valueOrNull("nullable"))) return true;
  Value type = schema.valueOrNull("type");
  // A single type string counts only when it is "null"; a list counts when any of its entries is
  // the string "null".
  if (type.isString()) return type.asString() == "null";
  return type.isList() && std::any_of(type.asList()->begin(), type.asList()->end(), [](const Value& t) {
           return t.isString() && t.asString() == "null";
         });
}

// True for a keyword in either list, whether translated or never derived. link uses it to find
// keywords placed beside $ref, and elements uses it to find constraints on entries that are not
// objects.
bool isNotDerived(const std::string& name) {
  for (std::string_view keyword : kConstraintKeywords) {
    if (keyword == name) return true;
  }
  for (const Unsupported& row : kUnsupported) {
    if (row.Keyword == name) return true;
  }
  return false;
}

// The name extends both the path relative to the rule's scope and the full path used for ids and
// labels.
Place Place::child(const std::string& name) const {
  Place out = *this;
  out.RelPath.push_back(name);
  out.FullPath.push_back(name);
  return out;
}

// A rough size of the place's strings, each name counted with one separator; spend charges it for
// every use of the place.
size_t Place::bytes() const {
  size_t total = ForEach.size();
  for (const std::string& name : RelPath) total += name.size() + 1;
  for (const std::string& name : FullPath) total += name.size() + 1;
  return total;
}

// An empty relative path gives "/".
std::string Place::pointer() const { return "/" + joined(RelPath, "/"); }

// A list's entries start a new relative path under a forEach that points at the list, and the full
// path carries over into ids and labels.
Place Place::elements() const {
  Place out;
  out.ForEach = pointer();
  out.FullPath = FullPath;
  return out;
}

Value Place::variable() const {
  std::string path = root();
  for (const std::string& name : RelPath) path += "." + name;
  return var(std::move(path));
}

// Nothing for the entity itself or for one of its top-level properties. Inside a forEach, an empty
// relative path gives the root itself.
std::optional<Value> Place::parent() const {
  if (ForEach.empty() && RelPath.size() <= 1) return std::nullopt;
  std::string path = root();
  for (size_t i = 0; i + 1 < RelPath.size(); ++i) path += "." + RelPath[i];
  return var(std::move(path));
}

// Shared scalar values that every rule record reuses instead of building them again.
Walker::Walker(Value document, std::string entity, bool jsonSchema, size_t values)
    : doc_(std::move(document)),
      entity_(std::move(entity)),
      jsonSchema_(jsonSchema),
      entityName_(Value::string(entity_)),
      validation_(Value::string("validation")),
      operations_(Value::list({Value::string("create"), Value::string("update")})),
      triggers_(Value::list({Value::string("blur"), Value::string("submit")})),
      severity_(Value::string("error")),
      noCode_(Value::string("")) {
  // Both limits grow with the count of values and are capped by their constants; 100 values allow
  // 1400 rules and 14000 steps unless a cap is lower.
  maxRules_ = std::min(kMaxRules, 1000 + 4 * values);
  maxSteps_ = std::min(kMaxWalkSteps, 10000 + 40 * values);
}

// Empty unless a budget or a stop of the work ended the walk.
Status Walker::walked() const {
  if (exceeded_) return *exceeded_;
  return {};
}

// Once a limit has been reached, every later call fails without counting anything.
bool Walker::spend(size_t steps, size_t bytes) {
  if (exceeded_) return false;
  steps_ += steps;
  bytes_ += bytes;
  // The work the walk is part of is looked at now and then: it may have to end (its time
  // has run out, its client left, it holds more memory than it may).
  if (++spends_ % kSpendsPerLook == 0) {
    if (std::string reason = workStopped(); !reason.empty()) {
      exceeded_ = Error(std::move(reason));
      return false;
    }
  }
  // The totals are checked after they are added, so the call that passes a limit records it.
  if (steps_ > maxSteps_) {
    exceeded_ = Error("the schema walk takes more than " + std::to_string(maxSteps_) +
                      " steps (a schema reached through $ref is walked again at every use); derive a smaller schema");
    return false;
  }
  if (bytes_ > kMaxWalkBytes) {
    exceeded_ = Error("the schema walk builds more than " + std::to_string(kMaxWalkBytes >> 20) +
                      " MiB of pointers, names and messages (every rule repeats its property's path, and a schema "
                      "reached through $ref is walked again at every use); derive a smaller schema or shorten its "
                      "names");
    return false;
  }
  return true;
}

// A skip spends too, and once the walk has ended, the skip is dropped.
void Walker::skip(std::string pointer, std::string reason) {
  if (!spend(1, pointer.size() + reason.size())) return;
  skips_.push_back(Skip{std::move(pointer), std::move(reason)});
}

// Each distinct text becomes a string Value once and is shared from then on.
const Value& Walker::text(std::string_view text) {
  auto known = texts_.find(text);
  if (known != texts_.end()) return known->second;
  return texts_.emplace(std::string(text), Value::string(std::string(text))).first->second;
}

// Caches the type tests of one variable Object at a time. A different variable, or one that is not
// an Object, clears the cache before the new test is built.
Value Walker::typeIs(const Value& variable, std::string_view type) {
  if (!typeTested_.isObject() || !variable.isObject() || typeTested_.objectIf() != variable.objectIf()) {
    typeTested_ = variable;
    typeTests_.clear();
  }
  for (const auto& [name, test] : typeTests_) {
    if (name == type) return test;
  }
  typeTests_.emplace_back(type, call("eq", {call("typeOf", {variable}), text(type)}));
  return typeTests_.back().second;
}

// A linear search of the pointers of the object schemas being walked, innermost last.
bool Walker::isWalking(const std::string& pointer) const {
  return std::find(walking_.begin(), walking_.end(), pointer) != walking_.end();
}

// Each reference object is resolved once and cached under its address, and Holder keeps the object
// alive so the address stays valid.
const Walker::Link& Walker::link(const ObjectPtr& object) {
  auto known = links_.find(object.get());
  if (known != links_.end()) return known->second;
  Link out;
  out.Holder = object;
  for (const std::string& name : object->names()) {
    // The type and any derived or never-derived keyword beside $ref are noted, so that each is
    // reported as ignored.
    if (name == "type" || isNotDerived(name)) out.Beside.push_back(name);
  }
  // resolve calls this only for objects that hold $ref.
  const Value& ref = *object->Get("$ref");
  // "#/..." is local in every document, while a bare "#" is local only in a JSON Schema document.
  out.Local = ref.isString() && (ref.asString().rfind("#/", 0) == 0 || (jsonSchema_ && ref.asString() == "#"));
  if (!out.Local) {
    out.Shown = ref.isString() ? ref.asString() : pyRepr(ref);
  } else {
    // The target drops the "#", so "#/components/schemas/Pet" gives "/components/schemas/Pet" and
    // "#" gives "", the whole document.
    out.Target = ref.asString().substr(1);
    Value found = doc_;
    std::string_view rest = std::string_view(out.Target);
    bool resolves = true;
    if (!rest.empty()) {
      rest.remove_prefix(1);
      while (true) {
        size_t slash = rest.find('/');
        std::string segment = unescape(rest.substr(0, slash));
        // Only Object members are followed, so a path through a list, or to a name that is
        // missing, does not resolve.
        const Value* member = found.isObject() ? found.asObject().Get(segment) : nullptr;
        if (member == nullptr) {
          resolves = false;
          break;
        }
        // The member is copied to a local first because it lives inside the tree that the
        // assignment replaces.
        Value next = *member;
        found = std::move(next);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
      }
    }
    // An unresolved target leaves Found empty, and resolve reports it.
    if (resolves) out.Found = std::move(found);
  }
  return links_.emplace(object.get(), std::move(out)).first->second;
}

std::optional<Resolved> Walker::resolve(const Value& start, const std::string& startPointer) {
  Value schema = start;
  std::string pointer = startPointer;
  // The $ref objects of this chain, so that a loop of references ends.
  std::unordered_set<const Object*> followed;
  // The chain is followed until it reaches a schema without $ref, until it fails, or until the
  // walk runs out of budget.
  while (!exceeded_) {
    if (!schema.isObject()) {
      // A false schema is reported, while any other value that is not an Object, such as true,
      // ends the chain silently.
      if (schema.isBool() && !schema.asBool()) {
        skip(pointer, "a false schema (the property must be absent) is not derived");
      }
      return std::nullopt;
    }
    const ObjectPtr& object = schema.asObjectPtr();
    if (!object->has("$ref")) return Resolved{schema, pointer};
    // Every reference followed is a step: a chain of references is followed
    // again at every use of the schema that starts it.
    const Link& ref = link(object);
    if (!spend(1, ref.Target.size())) return std::nullopt;
    followed.insert(object.get());
    for (const std::string& name : ref.Beside) {
      skip(pointer + "/" + name, "a constraint next to $ref is not derived; move it into the referenced schema");
    }
    if (!ref.Local) {
      skip(pointer + "/$ref", ref.Shown + " is in another document; only local references are followed");
      return std::nullopt;
    }
    const std::string reference = "#" + ref.Target;
    // walking_ catches a reference back to an object schema being walked, and followed catches a
    // chain of references that loops among itself.
    if (isWalking(ref.Target) ||
        (ref.Found && ref.Found->isObject() && followed.count(ref.Found->asObjectPtr()) > 0)) {
      skip(pointer + "/$ref", reference + " refers back to a schema that contains it; recursion is not derived");
      return std::nullopt;
    }
    if (!ref.Found) {
      skip(pointer + "/$ref", reference + " does not resolve");
      return std::nullopt;
    }
    Value next = *ref.Found;
    schema = std::move(next);
    // Later skips point inside the referenced schema, not at the $ref that led there.
    pointer = ref.Target;
  }
  return std::nullopt;
}

void Walker::object(const Value& schema, const std::string& pointer, const Place& place) {
  // The nesting of object schemas is bounded by the depth of walking_.
  if (walking_.size() >= kMaxObjectDepth) {
    skip(pointer, "an object schema nested more than " + std::to_string(kMaxObjectDepth) +
                      " levels deep is not derived");
    return;
  }
  // Pushed so that a reference back to this schema counts as recursion. It is popped at the end,
  // which the early break at the budget check still reaches.
  walking_.push_back(pointer);
  const Object& object = schema.asObject();
  Value propertiesValue = object.valueOrNull("properties");
  Value requiredValue = object.valueOrNull("required");
  // Missing or ill-typed properties and required fall back to empty ones.
  const Object& properties = propertiesValue.isObject() ? propertiesValue.asObject() : Object::empty();
  static const List kNone;
  const List& required = requiredValue.isList() ? *requiredValue.asList() : kNone;
  // The guard of this object's required rules, the same for each: the object
  // itself is one. The entity's own properties need none.
  std::optional<Value> objectGuard;
  // Any object below the entity needs an object-type guard, since it may be absent or of another
  // type.
  bool guarded = !place.ForEach.empty() || !place.RelPath.empty();

  for (size_t p = 0; p < properties.Len() && step(); ++p) {
    const std::string& name = properties.names()[p];
    const Value& property = properties.valueAt(p);
    std::string propertyPointer = pointer + "/properties/" + escape(name);
    // A name must fit the path pattern and must also yield a non-empty kebab form for its id.
    if (!RE2::FullMatch(name, propertyNamePattern()) || nameTexts(name).Kebab.empty()) {
      skip(propertyPointer, "the property name " + reprString(name) +
                                " cannot be written in a ruleset path (letters, digits, _ and - only)");
      continue;
    }
    if (!spend(0, propertyPointer.size() + place.bytes() + name.size())) break;
    std::optional<Resolved> resolved = resolve(property, propertyPointer);
    if (!resolved) continue;
    Place child = place.child(name);
    const Object& schemaObject = resolved->Schema.asObject();
    // Only the first required entry that names this property makes a rule, since the loop stops
    // after it.
    for (size_t i = 0; i < required.size(); ++i) {
      if (!required[i].isString() || required[i].asString() != name) continue;
      std::string requiredPointer = pointer + "/required/" + std::to_string(i);
      // readOnly and nullable count on either the resolved schema or the property itself, which
      // may be the $ref holder.
      bool readOnly = truthyAsFloat(schemaObject.valueOrNull("readOnly")) ||
                      (property.isObject() && truthyAsFloat(property.asObject().valueOrNull("readOnly")));
      bool nullable = mayBeNull(schemaObject) ||
                      (property.isObject() && truthyAsFloat(property.asObject().valueOrNull("nullable")));
      if (readOnly) {
        skip(requiredPointer, name + " is readOnly: the server assigns it, so a request need not carry it");
      } else if (nullable) {
        skip(requiredPointer, name + " may be null, and a rule cannot tell a null property from an absent one");
      } else {
        RuleSpec spec;
        spec.Suffix = "required";
        spec.Source = requiredPointer;
        spec.Title = "{} is required";
        if (guarded) {
          // Built at most once per object and shared by all its required rules.
          if (!objectGuard) objectGuard = call("eq", {call("typeOf", {place.variable()}), text("object")});
          spec.When = objectGuard;
        }
        spec.Assertion = placeTexts(child).Present;
        spec.Message = "generated.required";
        rule(child, std::move(spec));
      }
      break;
    }
    // After its required check, the property's resolved schema is walked.
    value(resolved->Schema, resolved->Pointer, child);
  }

  // A second pass reports required entries that no property declares, and entries that are not
  // strings.
  for (size_t i = 0; i < required.size() && !exceeded_; ++i) {
    const Value& entry = required[i];
    if (entry.isString() && properties.has(entry.asString())) continue;
    std::string shown = entry.isString() ? entry.asString() : pyRepr(entry);
    skip(pointer + "/required/" + std::to_string(i),
         shown + " is required but not declared under properties, so the entity schema does not know the path");
  }
  walking_.pop_back();
}

void Walker::elements(const Value& items, const std::string& itemsPointer, const Value& listGuard,
                          const Place& place, bool onlyLists) {
  std::optional<Resolved> resolved = resolve(items, itemsPointer);
  if (!resolved) return;
  const Object& schema = resolved->Schema.asObject();
  if (schema.has("type")) {
    if (auto check = typeCheck(var("item"), resolved->Schema, resolved->Pointer)) {
      // all() looks at every entry, null ones too, where the property's own
      // rules are guarded by exists().
      if (mayBeNull(schema)) {
        Value isNull = call("eq", {call("typeOf", {var("item")}), text("null")});
        // An existing or is widened rather than nested, so or(a, b) becomes or(a, b, isNull).
        if (check->first.isObject() && check->first.asObject().str("op") == "or") {
          List alternatives = *check->first.asObject().list("args");
          alternatives.push_back(std::move(isNull));
          check->first = call("or", std::move(alternatives));
        } else {
          check->first = call("or", {check->first, std::move(isNull)});
        }
        check->second += " or null";
      }
      RuleSpec spec;
      spec.Suffix = "items-type";
      spec.Source = resolved->Pointer + "/type";
      spec.Title = "Every entry of {} is " + check->second;
      spec.When = listGuard;
      spec.Assertion = call("all", {place.variable(), check->first});
      spec.Message = "generated.itemsType";
      spec.Args.emplace_back("expected", text(check->second));
      rule(place, std::move(spec));
    }
  }
  const Value* properties = schema.Get("properties");
  const Value* required = schema.Get("required");
  // Entries count as objects when their schema has an Object of properties or a list of required
  // names.
  bool objects = (properties != nullptr && properties->isObject()) || (required != nullptr && required->isList());
  if (!objects) {
    // For entries that are not objects, every keyword in either list is reported; type has already
    // been turned into the items-type rule.
    for (const std::string& name : schema.names()) {
      if (isNotDerived(name)) {
        skip(resolved->Pointer + "/" + name,
             "apart from their type, constraints on list entries that are not objects are not derived; write a "
             "rule with all");
      }
    }
    return;
  }
  // The engine refuses a forEach over a value that is no list, which the
  // schema of such a field allows.
  if (!onlyLists) {
    skip(itemsPointer, "the field may hold other values than a list, and a forEach rule fails on those: the entries are "
                       "not derived (give the field type: array)");
    return;
  }
  // forEach reaches one level only, so entries inside a list's entries are refused.
  if (!place.ForEach.empty()) {
    skip(resolved->Pointer, "a list of objects inside the entries of a list is not derived: forEach reaches one level");
    return;
  }
  // object does not report unsupported keywords itself, so the entry schema's are reported here
  // first.
  notDerived(resolved->Schema, resolved->Pointer);
  object(resolved->Schema, resolved->Pointer, place.elements());
}

// Cached per name: Kebab joins the name's words with "-", and Words joins them with spaces. Empty
// words give an empty Kebab, which is why object refuses such a name.
const Walker::NameTexts& Walker::nameTexts(const std::string& name) {
  auto known = names_.find(name);
  if (known != names_.end()) return known->second;
  std::vector<std::string> nameWords = words(name);
  return names_.emplace(name, NameTexts{joined(nameWords, "-"), joined(nameWords, " ")}).first->second;
}

// Names that have no words add nothing, and the first letter is upper-cased only when it is an
// ASCII lower-case letter.
std::string Walker::pathLabel(const std::vector<std::string>& names) {
  // label of the names, from the words of each name found once.
  std::string out;
  for (const std::string& name : names) {
    const std::string& spaced = nameTexts(name).Words;
    if (spaced.empty()) continue;
    if (!out.empty()) out += ' ';
    out += spaced;
  }
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Only the last place is cached, so consecutive rules for one place share its texts; the cache
// compares the two paths.
const Walker::PlaceTexts& Walker::placeTexts(const Place& place) {
  if (lastPlace_ && lastPlace_->FullPath == place.FullPath && lastPlace_->RelPath == place.RelPath) return *lastPlace_;
  if (!entityKebab_) entityKebab_ = kebab(entity_);
  PlaceTexts texts{place.FullPath, place.RelPath, *entityKebab_, pathLabel(place.FullPath), pathLabel(place.RelPath),
                   place.pointer(), Value(), Value(), Value(), Value()};
  // The stem starts from the entity's kebab and adds "." and each name's kebab, so the stem "pet"
  // with the kebabs "owner" and "name" gives "pet.owner.name".
  for (const std::string& name : place.FullPath) {
    texts.IdStem += '.';
    texts.IdStem += nameTexts(name).Kebab;
  }
  texts.Variable = place.variable();
  texts.Present = call("exists", {texts.Variable});
  texts.Target = obj({{"entity", entityName_}, {"field", Value::string(texts.Pointer)}});
  texts.Field = Value::string(texts.RelLabel);
  return lastPlace_.emplace(std::move(texts));
}

void Walker::rule(const Place& place, RuleSpec spec) {
  if (exceeded_) return;
  const PlaceTexts& texts = placeTexts(place);
  std::string id;
  id.reserve(texts.IdStem.size() + 1 + spec.Suffix.size());
  id += texts.IdStem;
  id += '.';
  id += spec.Suffix;
  Value idValue = Value::string(std::move(id));
  const std::string& idText = idValue.asString();
  // The id is taken at once; a rule not built gives it back.
  auto [taken, fresh] = ids_.try_emplace(idText);
  // A clash keeps the first rule and names that rule's source in the skip.
  if (!fresh) {
    skip(spec.Source, "its rule id " + idText + " is already taken by " + taken->second.asString() +
                          "; two property names differ only in case or punctuation");
    return;
  }
  // Reaching the rule cap ends the whole walk, unlike a clash, which skips one rule.
  if (rules_.size() >= maxRules_) {
    ids_.erase(taken);
    exceeded_ = Error("the derived ruleset would hold more than " + std::to_string(maxRules_) +
                      " rules (a schema reached through $ref is walked again at every use); derive a smaller schema");
    return;
  }
  // The record holds the id, title and source, and the place's paths in its
  // field, label and variables.
  if (!spend(0, 2 * idText.size() + spec.Title.size() + 2 * spec.Source.size() + 4 * place.bytes())) {
    ids_.erase(taken);
    return;
  }
  Value source = Value::string(std::move(spec.Source));
  // The id map keeps the source, so that a later clash can name it.
  taken->second = source;

  std::string title = std::move(spec.Title);
  size_t hole = title.find("{}");
  // Only the first "{}" is replaced by the full label.
  if (hole != std::string::npos) title.replace(hole, 2, texts.FullLabel);

  ObjectPtr args = Object::make();
  args->reserve(1 + spec.Args.size());
  // field comes first, and the rule's own arguments follow in their order.
  args->appendNew("field", texts.Field);
  for (RuleArg& arg : spec.Args) args->Set(arg.first, std::move(arg.second));
  ObjectPtr finding = Object::make();
  finding->reserve(3);
  finding->appendNew("code", noCode_);
  finding->appendNew("message", text(spec.Message));
  finding->appendNew("args", Value(std::move(args)));

  // The record's members are named apart, so each is appended without a search.
  ObjectPtr record = Object::make();
  record->reserve(12);
  record->appendNew("id", std::move(idValue));
  record->appendNew("kind", validation_);
  record->appendNew("title", Value::string(std::move(title)));
  record->appendNew("target", texts.Target);
  record->appendNew("operations", operations_);
  record->appendNew("triggers", triggers_);
  // forEach is present only for rules on the entries of a list.
  if (!place.ForEach.empty()) record->appendNew("forEach", Value::string(place.ForEach));
  if (spec.When) record->appendNew("when", std::move(*spec.When));
  record->appendNew("assert", std::move(spec.Assertion));
  record->appendNew("severity", severity_);
  record->appendNew("finding", Value(std::move(finding)));
  record->appendNew("x-generated-from", std::move(source));
  rules_.emplace_back(std::move(record));
}

void Walker::notDerived(const Value& schema, const std::string& pointer) {
  const Object& object = schema.asObject();
  // Most schemas hold none of these keywords: their few names tell at once.
  bool any = false;
  for (const std::string& name : object.names()) {
    for (const Unsupported& row : kUnsupported) any = any || row.Keyword == name;
  }
  if (!any) return;
  // Present keywords are reported in the order of kUnsupported.
  for (const Unsupported& row : kUnsupported) {
    const Value* member = object.Get(row.Keyword);
    if (member == nullptr) continue;
    // additionalProperties: true allows anything, so it is not reported.
    if (row.Keyword == "additionalProperties" && member->isBool() && member->asBool()) continue;
    skip(pointer + "/" + std::string(row.Keyword), std::string(row.Reason));
  }
}

}  // namespace pelg::derive
