#include "model/schema_validator.h"

#include <gmpxx.h>
#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "model/decimal.h"
#include "model/pattern.h"
#include "model/ruleset_schema.h"
#include "model/schema_navigation.h"
#include "model/show.h"
#include "model/value_ops.h"
#include "platform/utf8.h"

namespace pelg {
namespace {

// A schema that refers to itself without stepping into the instance would
// recurse for ever; no sound schema needs more steps than this between two
// steps into the instance.
constexpr int kMaxSchemaSteps = 256;

struct ProbeKey {
  const Object* Schema;
  const Object* Instance;
  bool operator==(const ProbeKey& other) const {
    return Schema == other.Schema && Instance == other.Instance;
  }
};

struct ProbeHash {
  size_t operator()(const ProbeKey& key) const {
    size_t a = std::hash<const void*>{}(key.Schema);
    size_t b = std::hash<const void*>{}(key.Instance);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

// A count or bound compared as decimals, as every size keyword is.
int compareCount(size_t count, const Value& bound) {
  return Decimal::fromInt(static_cast<int64_t>(count)).cmp(dec(bound));
}

std::string joinPath(const std::vector<std::string>& path) {
  std::string text;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) text += '/';
    text += path[i];
  }
  return text.empty() ? "<root>" : text;
}

Problem schemaProblem(std::string message) {
  return Problem{"SCHEMA_INVALID", std::move(message), ""};
}

}  // namespace

// The keywords of one schema Object, looked up once per run: every instance
// value checked against the node would otherwise look each name up again.
struct Validator::Keywords {
  const Value* Ref = nullptr;
  const Value* Type = nullptr;
  const Value* Enum = nullptr;
  const Value* Const = nullptr;
  const Value* Items = nullptr;
  const Value* MinItems = nullptr;
  const Value* MaxItems = nullptr;
  const Value* UniqueItems = nullptr;
  const Value* Minimum = nullptr;
  const Value* MinLength = nullptr;
  const Value* Pattern = nullptr;
  const Value* AnyOf = nullptr;
  const Value* AllOf = nullptr;
  const Value* Not = nullptr;
  const Value* If = nullptr;
  const Value* Then = nullptr;
  const Value* Required = nullptr;
  const Value* Properties = nullptr;
  const Value* PatternProperties = nullptr;
  const Value* AdditionalProperties = nullptr;
  const Value* PropertyNames = nullptr;
  const Value* MinProperties = nullptr;
};

struct Validator::Shared {
  std::optional<Error> PatternError;
  // The run's patterns by text (null for one that did not compile): each is
  // compiled once per run, whatever the cache keeps.
  std::unordered_map<std::string, CompiledPattern> Patterns;
  std::optional<Error> LimitError;
  std::unordered_map<ProbeKey, bool, ProbeHash> Probes;
  // By the schema Objects of the run's root, which outlives the run.
  std::unordered_map<const Object*, Keywords> Nodes;
};

const Validator::Keywords& Validator::keywords(const Object& node) {
  auto [found, fresh] = shared_->Nodes.try_emplace(&node);
  if (fresh) {
    static const std::unordered_map<std::string_view, const Value* Keywords::*> kMembers = {
      {"$ref", &Keywords::Ref},
      {"type", &Keywords::Type},
      {"enum", &Keywords::Enum},
      {"const", &Keywords::Const},
      {"items", &Keywords::Items},
      {"minItems", &Keywords::MinItems},
      {"maxItems", &Keywords::MaxItems},
      {"uniqueItems", &Keywords::UniqueItems},
      {"minimum", &Keywords::Minimum},
      {"minLength", &Keywords::MinLength},
      {"pattern", &Keywords::Pattern},
      {"anyOf", &Keywords::AnyOf},
      {"allOf", &Keywords::AllOf},
      {"not", &Keywords::Not},
      {"if", &Keywords::If},
      {"then", &Keywords::Then},
      {"required", &Keywords::Required},
      {"properties", &Keywords::Properties},
      {"patternProperties", &Keywords::PatternProperties},
      {"additionalProperties", &Keywords::AdditionalProperties},
      {"propertyNames", &Keywords::PropertyNames},
      {"minProperties", &Keywords::MinProperties}
    };
    Keywords& keywords = found->second;
    node.each([&](const std::string& name, const Value& value) {
      auto member = kMembers.find(name);
      if (member != kMembers.end()) keywords.*(member->second) = &value;
    });
  }
  return found->second;
}

Validator::Validator(Value root) : Validator(std::move(root), std::make_shared<Shared>(), 0, 0) {}

Validator::Validator(Value root, std::shared_ptr<Shared> shared, int depth, int steps)
    : root_(std::move(root)), shared_(std::move(shared)), depth_(depth), steps_(steps) {}

Status Validator::applied() const {
  if (shared_->PatternError) return *shared_->PatternError;
  if (shared_->LimitError) return *shared_->LimitError;
  return {};
}

template <class Message>
void Validator::report(const std::vector<std::string>& path, Message&& message) {
  ++count_;
  // A sub-run answers yes or no, and a run that met a pattern or limit error
  // reports only that: building their messages would only cost time.
  if (collect_ && !shared_->PatternError && !shared_->LimitError) {
    violations_.push_back(SchemaError{path, message()});
  }
}

void Validator::checkChild(const Value& schema, const Value& instance, std::vector<std::string>& path,
                           std::string segment) {
  if (depth_ >= kMaxSchemaDepth) {
    if (!shared_->LimitError) {
      shared_->LimitError =
          Error("the document nests lists and objects more than " + std::to_string(kMaxSchemaDepth) + " levels deep");
    }
    ++count_;
    return;
  }
  path.push_back(std::move(segment));
  int steps = steps_;
  ++depth_;
  steps_ = 0;
  check(schema, instance, path);
  steps_ = steps;
  --depth_;
  path.pop_back();
}

// check is split into small steps so that each level of a deep document costs
// little stack: only check, checkObject, checkList and the combinators recurse.
void Validator::check(const Value& schema, const Value& instance, std::vector<std::string>& path) {
  if (!schema.isObject()) {
    if (schema.isBool() && !schema.asBool()) {
      report(path, [&] { return show(instance) + " is not allowed here"; });
    }
    return;
  }
  if (steps_ >= kMaxSchemaSteps) {
    if (!shared_->LimitError) shared_->LimitError = Error("the schema refers to itself without end");
    ++count_;
    return;
  }
  ++steps_;
  const Keywords& node = keywords(schema.asObject());
  if (const Value* reference = node.Ref;
      reference != nullptr && reference->isString() && !reference->asString().empty()) {
    checkReference(reference->asString(), instance, path);
  }
  checkValue(node, instance, path);
  if (instance.isObject()) {
    checkObject(node, instance, path);
  } else if (instance.isList()) {
    checkList(node, instance, path);
  } else {
    checkScalar(node, instance, path);
  }
  checkCombinators(node, instance, path);
  --steps_;
}

void Validator::checkReference(const std::string& reference, const Value& instance, std::vector<std::string>& path) {
  if (std::optional<Value> target = deref(root_, reference)) check(*target, instance, path);
}

void Validator::checkValue(const Keywords& node, const Value& instance, const std::vector<std::string>& path) {
  if (const Value* type = node.Type; type != nullptr && (type->isString() || type->isList())) {
    bool matched = false;
    if (type->isString()) {
      matched = hasType(type->asString(), instance);
    } else {
      for (const Value& name : *type->asList()) {
        if (name.isString() && hasType(name.asString(), instance)) {
          matched = true;
          break;
        }
      }
    }
    if (!matched) report(path, [&] { return show(instance) + " is not of type " + show(*type); });
  }

  if (const Value* choices = node.Enum; choices != nullptr && choices->isList()) {
    const List& list = *choices->asList();
    bool member = std::any_of(list.begin(), list.end(), [&](const Value& choice) { return equal(instance, choice); });
    if (!member) report(path, [&] { return show(instance) + " is not one of " + show(*choices); });
  }

  if (const Value* constant = node.Const; constant != nullptr && !equal(instance, *constant)) {
    report(path, [&] { return show(*constant) + " was expected"; });
  }
}

void Validator::checkList(const Keywords& node, const Value& instance, std::vector<std::string>& path) {
  const List& list = *instance.asList();
  if (const Value* items = node.Items) {
    for (size_t i = 0; i < list.size(); ++i) checkChild(*items, list[i], path, std::to_string(i));
  }
  if (const Value* minItems = node.MinItems; minItems != nullptr && compareCount(list.size(), *minItems) < 0) {
    report(path, [&] { return show(instance) + " is too short"; });
  }
  if (const Value* maxItems = node.MaxItems; maxItems != nullptr && compareCount(list.size(), *maxItems) > 0) {
    report(path, [&] { return show(instance) + " is too long"; });
  }
  if (const Value* unique = node.UniqueItems;
      unique != nullptr && unique->isBool() && unique->asBool() && hasDuplicates(list)) {
    report(path, [&] { return show(instance) + " has non-unique elements"; });
  }
}

void Validator::checkScalar(const Keywords& node, const Value& instance, const std::vector<std::string>& path) {
  if (instance.isNum()) {
    if (const Value* minimum = node.Minimum; minimum != nullptr && dec(instance).cmp(dec(*minimum)) < 0) {
      report(path, [&] { return show(instance) + " is less than the minimum of " + show(*minimum); });
    }
  } else if (instance.isString()) {
    const std::string& text = instance.asString();
    if (const Value* minLength = node.MinLength;
        minLength != nullptr && compareCount(utf8::count(text), *minLength) < 0) {
      report(path, [&] { return show(instance) + " is too short"; });
    }
    if (const Value* pattern = node.Pattern;
        pattern != nullptr && pattern->isString() && !matchesPattern(pattern->asString(), text)) {
      report(path, [&] { return show(instance) + " does not match " + show(*pattern); });
    }
  }
}

void Validator::checkCombinators(const Keywords& node, const Value& instance, std::vector<std::string>& path) {
  if (const Value* anyOf = node.AnyOf; anyOf != nullptr && anyOf->isList()) {
    bool accepted = false;
    for (const Value& alternative : *anyOf->asList()) {
      if (valid(alternative, instance)) {
        accepted = true;
        break;
      }
    }
    if (!accepted) report(path, [&] { return show(instance) + " is not valid under any of the given schemas"; });
  }

  if (const Value* allOf = node.AllOf; allOf != nullptr && allOf->isList()) {
    for (const Value& part : *allOf->asList()) check(part, instance, path);
  }

  if (const Value* negated = node.Not; negated != nullptr && valid(*negated, instance)) {
    report(path, [&] { return show(instance) + " should not be valid under " + show(*negated); });
  }

  if (const Value* condition = node.If; condition != nullptr && valid(*condition, instance)) {
    if (const Value* then = node.Then) check(*then, instance, path);
  }
}

void Validator::checkObject(const Object& schema, const Value& instance, std::vector<std::string>& path) {
  checkObject(keywords(schema), instance, path);
}

void Validator::checkObject(const Keywords& schema, const Value& instance, std::vector<std::string>& path) {
  const Object& object = instance.asObject();

  if (const Value* required = schema.Required; required != nullptr && required->isList()) {
    for (const Value& name : *required->asList()) {
      if (!object.has(name.isString() ? name.asString() : std::string())) {
        report(path, [&] { return show(name) + " is a required property"; });
      }
    }
  }

  const Value* propertiesValue = schema.Properties;
  const Object* properties = propertiesValue != nullptr && propertiesValue->isObject() ? &propertiesValue->asObject() : nullptr;
  const Value* patternsValue = schema.PatternProperties;
  const Object* patterns = patternsValue != nullptr && patternsValue->isObject() ? &patternsValue->asObject() : nullptr;

  std::vector<const std::string*> additional;
  object.each([&](const std::string& name, const Value& value) {
    bool matched = false;
    if (properties != nullptr) {
      if (const Value* property = properties->Get(name)) {
        matched = true;
        checkChild(*property, value, path, name);
      }
    }
    if (patterns != nullptr) {
      patterns->each([&](const std::string& pattern, const Value& patternSchema) {
        if (matchesPattern(pattern, name)) {
          matched = true;
          checkChild(patternSchema, value, path, name);
        }
      });
    }
    if (!matched) additional.push_back(&name);
  });

  if (const Value* rest = schema.AdditionalProperties) {
    if (rest->isBool() && !rest->asBool()) {
      if (!additional.empty()) {
        report(path, [&] {
          std::string names;
          for (size_t i = 0; i < additional.size(); ++i) {
            if (i > 0) names += ", ";
            names += *additional[i];
          }
          return "additional properties are not allowed (" + names + ")";
        });
      }
    } else {
      for (const std::string* name : additional) {
        if (const Value* value = object.Get(*name)) checkChild(*rest, *value, path, *name);
      }
    }
  }

  if (const Value* names = schema.PropertyNames) {
    object.each([&](const std::string& name, const Value&) { check(*names, Value::string(name), path); });
  }

  if (const Value* minProperties = schema.MinProperties;
      minProperties != nullptr && compareCount(object.Len(), *minProperties) < 0) {
    report(path, [&] { return show(instance) + " does not have enough properties"; });
  }
}

bool Validator::valid(const Value& schema, const Value& instance) {
  bool memoised = schema.isObject() && instance.isObject();
  ProbeKey key{memoised ? schema.asObjectPtr().get() : nullptr, memoised ? instance.asObjectPtr().get() : nullptr};
  if (memoised) {
    auto found = shared_->Probes.find(key);
    if (found != shared_->Probes.end()) return found->second;
  }
  Validator sub(root_, shared_, depth_, steps_);
  sub.collect_ = false;
  std::vector<std::string> path;
  sub.check(schema, instance, path);
  bool answer = sub.count_ == 0;
  if (memoised) shared_->Probes.emplace(key, answer);
  return answer;
}

bool Validator::matchesPattern(const std::string& pattern, const std::string& text) {
  auto [known, fresh] = shared_->Patterns.try_emplace(pattern);
  if (fresh) {
    Result<CompiledPattern> compiled = compilePattern(pattern);
    if (compiled) {
      known->second = *compiled;
    } else if (!shared_->PatternError) {
      shared_->PatternError = compiled.error();
    }
  }
  return known->second != nullptr && RE2::PartialMatch(text, *known->second);
}

bool hasType(std::string_view name, const Value& value) {
  if (name == "array") return value.isList();
  if (name == "integer") return value.isNum() && dec(value).isWhole();
  return typeOf(value) == name;
}

namespace {

size_t mix(size_t h, size_t x) { return h ^ (x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

// A hash that values equal under `equal` share: numbers by value (1.50 and
// 1.5e0 alike), Objects regardless of member order. Below depth only the sizes
// of lists and Objects count, which equal values share too.
size_t valueHash(const Value& v, int depth) {
  std::hash<std::string> text;
  switch (v.kind()) {
    case Kind::Null:
      return 1;
    case Kind::Bool:
      return v.asBool() ? 3 : 2;
    case Kind::String:
      return mix(4, text(v.asString()));
    case Kind::Number:
    case Kind::Decimal: {
      Decimal d = dec(v);
      if (d.isZero()) return 5;
      std::string digits = d.coefficient().get_str(10);
      size_t zeros = 0;
      while (zeros + 1 < digits.size() && digits[digits.size() - 1 - zeros] == '0') ++zeros;
      digits.resize(digits.size() - zeros);
      return mix(mix(d.negative() ? 7 : 6, text(digits)), std::hash<int64_t>{}(d.exponent() + static_cast<int64_t>(zeros)));
    }
    case Kind::List: {
      const List& items = *v.asList();
      size_t h = mix(8, items.size());
      if (depth > 0) {
        for (const Value& item : items) h = mix(h, valueHash(item, depth - 1));
      }
      return h;
    }
    case Kind::Object: {
      const Object& o = v.asObject();
      size_t h = mix(9, o.Len());
      if (depth > 0) {
        size_t members = 0;  // a sum does not depend on the member order
        for (const std::string& name : o.names()) members += mix(text(name), valueHash(*o.Get(name), depth - 1));
        h = mix(h, members);
      }
      return h;
    }
  }
  return 0;
}

}  // namespace

bool hasDuplicates(const List& list) {
  // Only elements with one hash can be equal: comparing every pair instead
  // would make a long list take quadratic time.
  std::unordered_map<size_t, std::vector<size_t>> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    std::vector<size_t>& same = seen[valueHash(list[i], kMaxSchemaDepth)];
    for (size_t j : same) {
      if (equal(list[i], list[j])) return true;
    }
    same.push_back(i);
  }
  return false;
}

std::vector<Problem> schemaProblemsAgainst(const Value& root, const Value& document) {
  Validator run(root);
  std::vector<std::string> path;
  run.check(root, document, path);

  if (Status applied = run.applied(); !applied) {
    return {schemaProblem("<root>: the schema could not be applied: " + applied.error().message())};
  }

  // Paths compare segment by segment in byte order, a prefix first; equal
  // paths keep the order in which their violations were found.
  // (std::stable_sort would do, but clang flags the buffer it uses in this library.)
  const std::vector<SchemaError>& violations = run.violations();
  std::vector<size_t> order(violations.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (violations[a].Path != violations[b].Path) return violations[a].Path < violations[b].Path;
    return a < b;
  });

  std::vector<Problem> problems;
  problems.reserve(violations.size());
  for (size_t i : order) problems.push_back(schemaProblem(joinPath(violations[i].Path) + ": " + violations[i].Message));
  return problems;
}

std::vector<Problem> schemaProblems(const Value& document) {
  return schemaProblemsAgainst(rulesetSchema(), document);
}

}  // namespace pelg
