#include "derive/derivation.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_map>

#include "derive/naming.h"
#include "derive/reader.h"
#include "derive/repr.h"
#include "derive/same_tree.h"
#include "derive/walker.h"
#include "derive/writer.h"
#include "values/evaluation_budget.h"
#include "values/problem.h"
#include "model/ruleset.h"
#include "platform/files.h"

namespace pelg::derive {

namespace {


Error refusal(std::string message) {
  auto detail = std::make_shared<const DerivationError>(message);
  return Error(std::move(message), std::move(detail));
}

const RE2& entityNamePattern() {
  static const RE2 pattern("[A-Za-z][A-Za-z0-9_]*");
  return pattern;
}

// The part of a schema document that an entity schema reaches: the schema
// itself and every subtree that a local reference inside it names, followed
// through further references. The load check is handed this part instead of
// the whole document, which gives the same answers to every look-up the
// loader makes and spares copying a large description for every entity.
struct Closure {
  Value Document;     // the reached subtrees at their places, in new Objects above them
  size_t Values = 0;  // the number of values reached
  std::vector<std::vector<std::string>> Paths;  // every path a reference reached, found or not
};

// A local reference's path as the loader follows it: leading "#" and "/"
// trimmed, split at "/", each segment unescaped.
std::vector<std::string> referencePath(std::string_view reference) {
  size_t first = reference.find_first_not_of("#/");
  std::string_view rest = first == std::string_view::npos ? std::string_view() : reference.substr(first);
  std::vector<std::string> segments;
  while (true) {
    size_t slash = rest.find('/');
    segments.push_back(unescape(rest.substr(0, slash)));
    if (slash == std::string_view::npos) return segments;
    rest.remove_prefix(slash + 1);
  }
}

std::optional<Value> at(const Value& document, const std::vector<std::string>& path) {
  Value current = document;
  for (const std::string& segment : path) {
    const Value* member = current.isObject() ? current.asObject().Get(segment) : nullptr;
    if (member == nullptr) return std::nullopt;
    Value next = *member;
    current = std::move(next);
  }
  return current;
}

// The number of values in the tree under a value, itself included. Each list
// and Object is looked into once, so that subtrees reached from many
// references, nested in one another, cost their size once; onObject is told
// of each Object looked into.
class TreeSizes {
 public:
  explicit TreeSizes(std::function<void(const Object&)> onObject) : onObject_(std::move(onObject)) {}

  size_t of(const Value& root) {
    if (!root.isList() && !root.isObject()) return 1;
    std::vector<std::pair<Value, bool>> stack;  // a container, and whether its entries are counted already
    stack.emplace_back(root, false);
    while (!stack.empty()) {
      auto [value, entered] = stack.back();
      stack.pop_back();
      const void* key = address(value);
      if (!entered) {
        if (sizes_.count(key) > 0) continue;
        stack.emplace_back(value, true);
        each(value, [&](const Value& entry) {
          if ((entry.isList() || entry.isObject()) && sizes_.count(address(entry)) == 0) stack.emplace_back(entry, false);
        });
        if (value.isObject()) onObject_(value.asObject());
        continue;
      }
      size_t total = 1;
      each(value, [&](const Value& entry) {
        size_t size = entry.isList() || entry.isObject() ? sizes_[address(entry)] : 1;
        total = size > std::numeric_limits<size_t>::max() - total ? std::numeric_limits<size_t>::max() : total + size;
      });
      sizes_[key] = total;
    }
    return sizes_[address(root)];
  }

 private:
  static const void* address(const Value& value) {
    return value.isList() ? static_cast<const void*>(value.asList()) : value.asObjectPtr();
  }
  template <typename F>
  static void each(const Value& value, F&& f) {
    if (value.isList()) {
      for (const Value& entry : *value.asList()) f(entry);
    } else {
      const Object& object = value.asObject();
      for (size_t i = 0; i < object.Len(); ++i) f(object.valueAt(i));
    }
  }

  std::function<void(const Object&)> onObject_;
  std::unordered_map<const void*, size_t> sizes_;
};

Closure closure(const Value& document, const std::vector<std::string>& entityPath) {
  std::set<std::vector<std::string>> reached;
  std::vector<Value> pending;
  auto reach = [&](const std::vector<std::string>& path) {
    if (!reached.insert(path).second) return;
    if (std::optional<Value> target = at(document, path)) pending.push_back(std::move(*target));
  };
  TreeSizes sizes([&](const Object& object) {
    const Value* ref = object.Get("$ref");
    if (ref != nullptr && ref->isString() && ref->asString().starts_with('#')) reach(referencePath(ref->asString()));
  });
  reach(entityPath);
  Closure out;
  out.Paths.assign(reached.begin(), reached.end());
  while (!pending.empty()) {
    Value value = std::move(pending.back());
    pending.pop_back();
    size_t size = sizes.of(value);
    out.Values = size > std::numeric_limits<size_t>::max() - out.Values ? std::numeric_limits<size_t>::max()
                                                                           : out.Values + size;
  }
  // A path whose prefix was reached is inside that subtree already; the set's
  // order puts every prefix before the paths it begins.
  ObjectPtr skeleton = Object::make();
  const std::vector<std::string>* kept = nullptr;
  for (const std::vector<std::string>& path : reached) {
    if (kept != nullptr && path.size() >= kept->size() && std::equal(kept->begin(), kept->end(), path.begin())) continue;
    std::optional<Value> target = at(document, path);
    if (!target) continue;
    if (path.empty()) return Closure{document, out.Values, std::move(out.Paths)};
    kept = &path;
    Object* parent = skeleton.get();
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      Value* child = parent->Get(path[i]);
      if (child == nullptr) {
        parent->Set(path[i], Value::object());
        child = parent->Get(path[i]);
      }
      parent = child->asObjectPtr().get();
    }
    parent->Set(path.back(), std::move(*target));
  }
  out.Document = Value(std::move(skeleton));
  return out;
}

// Whether a document holds at every path the load check looked up what the
// part of the schema document it was given holds there: then every look-up of
// a load's checks, which start at the entity schema and follow its local
// references, finds the same in both.
SameAnswers sameAtPaths(std::vector<std::vector<std::string>> paths) {
  auto shared = std::make_shared<const std::vector<std::vector<std::string>>>(std::move(paths));
  return [shared](const Value& checked, const Value& loaded) {
    for (const std::vector<std::string>& path : *shared) {
      std::optional<Value> seen = at(checked, path);
      std::optional<Value> found = at(loaded, path);
      if (seen.has_value() != found.has_value() || (seen && !sameTree(*seen, *found))) return false;
    }
    return true;
  };
}

// What derive needs besides the schema name and pointer.
struct Settings {
  Value Doc;
  std::string ModeName;
  bool JSONSchema = false;
  std::string ID;
  std::string Entity;
  std::vector<Value> Scope;  // Objects with level and id
  std::string Version;
  std::string Title;
  List Tests;
  std::optional<ObjectPtr> KeptCodes;
  std::string SchemaRef;
};

// The derived document, its skips and the part of the schema document it reaches.
struct Derived {
  ObjectPtr Document;
  std::vector<Skip> Skips;
  Value Schemas;
  std::vector<std::vector<std::string>> Reached;  // the paths of Schemas' look-ups
};

std::optional<Value> follow(const Value& document, const std::string& pointer) {
  Value current = document;
  std::string_view rest = std::string_view(pointer).substr(1);
  while (true) {
    size_t slash = rest.find('/');
    std::string segment = unescape(rest.substr(0, slash));
    const Value* member = current.isObject() ? current.asObject().Get(segment) : nullptr;
    if (member == nullptr) return std::nullopt;
    Value next = *member;
    current = std::move(next);
    if (slash == std::string_view::npos) return current;
    rest.remove_prefix(slash + 1);
  }
}

std::string codePrefix(const std::string& entity) {
  std::string out = "GEN-";
  for (char c : entity) {
    char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')) out += upper;
  }
  return out + "-";
}

std::string padded(int64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

// Fills every rule's finding code: kept codes for their rule ids, the next
// numbers after the highest in use for the others. Gives the message keys used.
Result<std::set<std::string>> numberFindings(std::vector<Value>& rules, const std::string& entity,
                                             const std::optional<ObjectPtr>& keptCodes) {
  static const RE2 codePattern("GEN-[A-Z0-9]+-([0-9]+)");
  std::string prefix = codePrefix(entity);
  std::unordered_map<std::string, std::string> kept;
  int64_t highest = 0;
  std::string highestCode;
  if (keptCodes) {
    const Object& codes = **keptCodes;
    for (size_t i = 0; i < codes.Len(); ++i) {
      const Value& code = codes.valueAt(i);
      if (!code.isString()) continue;
      std::string number;
      if (code.asString().rfind(prefix, 0) != 0 || !RE2::FullMatch(code.asString(), codePattern, &number)) continue;
      kept[codes.names()[i]] = code.asString();
      int64_t n = 0;
      auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
      if (ec == std::errc() && end == number.data() + number.size() && n > highest) {
        highest = n;
        highestCode = code.asString();
      }
    }
  }
  std::set<std::string> used;
  for (Value& rule : rules) {
    Object& record = *rule.asObjectPtr();
    std::string code;
    auto found = kept.find(record.str("id"));
    if (found != kept.end()) {
      code = found->second;
    } else {
      if (highest == std::numeric_limits<int64_t>::max()) {
        return refusal("the kept finding code " + highestCode +
                       " leaves no number for a new rule; renumber the finding codes of " + prefix + "...");
      }
      code = prefix + padded(++highest);
    }
    Object& finding = *record.obj("finding");
    finding.Set("code", Value::string(code));
    used.insert(finding.str("message"));
  }
  return used;
}

Result<Derived> derive(const std::string& schemaName, const std::string& pointer, Settings settings) {
  static const RE2 rulesetIDPattern("[a-z][a-z0-9-]*(\\.[a-z0-9][a-z0-9-]*)*");
  static const RE2 scopeIDPattern("[a-z0-9][a-z0-9-]*");
  Value schema;
  std::string entity = settings.Entity;
  std::string defaultEntity;
  if (settings.JSONSchema) {
    if (!pointer.empty()) {
      if (pointer[0] != '/') {
        return refusal(pyRepr(Value::string(pointer)) + " is not a JSON pointer (it starts with /, e.g. /$defs/Order)");
      }
      std::optional<Value> found = follow(settings.Doc, pointer);
      if (!found) return refusal("#" + pointer + " is not in the JSON Schema document");
      schema = *found;
      defaultEntity = unescape(pointer.substr(pointer.rfind('/') + 1));
    } else {
      schema = settings.Doc;
      if (entity.empty()) {
        const std::string* title = nullptr;
        if (const Value* t = settings.Doc.asObject().Get("title"); t != nullptr && t->isString()) title = &t->asString();
        if (title == nullptr || !RE2::FullMatch(*title, entityNamePattern())) {
          return refusal("the root schema has no title that is an entity name; pass the entity name");
        }
        defaultEntity = *title;
      }
    }
  } else {
    defaultEntity = schemaName;
  }
  if (!RE2::FullMatch(settings.ID, rulesetIDPattern)) {
    return refusal(pyRepr(Value::string(settings.ID)) + " is not a ruleset id (lower-case, dot-separated: acme.generated.customer)");
  }
  if (entity.empty()) entity = defaultEntity;
  if (!RE2::FullMatch(entity, entityNamePattern())) {
    return refusal(pyRepr(Value::string(entity)) + " is not an entity name (letters, digits and _); pass entity=");
  }
  if (settings.Scope.empty()) {
    settings.Scope.push_back(obj({{"level", Value::string("organization")}, {"id", Value::string(settings.ID.substr(0, settings.ID.find('.')))}}));
  }
  for (const Value& step : settings.Scope) {
    const Object& s = step.asObject();
    const Value* level = s.Get("level");
    const Value* id = s.Get("id");
    bool ok = step.isObject() && level != nullptr && level->isString() && RE2::FullMatch(level->asString(), entityNamePattern()) &&
              id != nullptr && id->isString() && RE2::FullMatch(id->asString(), scopeIDPattern);
    if (!ok) return refusal(pyRepr(step) + " is not a scope step: level is a name, id is lower-case kebab-case");
  }
  std::string entityPointer;
  if (settings.JSONSchema) {
    entityPointer = pointer;
  } else {
    const Object& doc = settings.Doc.asObject();
    Value components = doc.valueOrNull("components");
    Value schemas = components.isObject() ? components.asObject().valueOrNull("schemas") : Value();
    const Value* named = schemas.isObject() ? schemas.asObject().Get(schemaName) : nullptr;
    if (named == nullptr) return refusal("#/components/schemas/" + schemaName + " is not in the OpenAPI document");
    schema = *named;
    entityPointer = "/components/schemas/" + escape(schemaName);
  }

  std::vector<std::string> entityPath;
  if (!entityPointer.empty()) {
    std::string_view rest = std::string_view(entityPointer).substr(1);
    while (true) {
      size_t slash = rest.find('/');
      entityPath.push_back(unescape(rest.substr(0, slash)));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  Closure reached = closure(settings.Doc, entityPath);
  Walker walker(settings.Doc, entity, settings.JSONSchema, reached.Values);
  std::optional<Resolved> root = walker.resolve(schema, entityPointer);
  bool objectSchema = false;
  if (root) {
    const Object& r = root->Schema.asObject();
    Value type = r.valueOrNull("type");
    Value properties = r.valueOrNull("properties");
    objectSchema = (type.isString() && type.asString() == "object") || properties.isObject();
  }
  if (Status walked = walker.walked(); !walked) return refusal(walked.error().message());
  if (!objectSchema) return refusal("#" + entityPointer + " is not an object schema with properties of its own");
  walker.notDerived(root->Schema, root->Pointer);
  walker.object(root->Schema, root->Pointer, Place{});
  if (Status walked = walker.walked(); !walked) return refusal(walked.error().message());

  std::vector<Value>& rules = walker.rules();
  Result<std::set<std::string>> used = numberFindings(rules, entity, settings.KeptCodes);
  if (!used) return used.error();

  std::string title = settings.Title;
  if (title.empty()) {
    title = settings.JSONSchema ? entity + " - baseline rules derived from the JSON Schema"
                                : entity + " - baseline rules derived from the " + settings.ModeName + " schema";
  }
  ObjectPtr english = Object::make();
  for (const GeneratedMessage& message : generatedMessages()) {
    if (used->count(message.Key) > 0) english->Set(message.Key, Value::string(message.Text));
  }
  ObjectPtr document = Object::make();
  document->Set("pellagon", Value::string("1.0.0"));
  document->Set("kind", Value::string("RuleSet"));
  document->Set("metadata", obj({{"id", Value::string(settings.ID)}, {"version", Value::string(settings.Version)}, {"title", Value::string(title)}}));
  document->Set("scope", Value::list(settings.Scope));
  document->Set("entities",
                obj({{entity, obj({{"schema", obj({{"$ref", Value::string(settings.SchemaRef + "#" + entityPointer)}})}})}}));
  document->Set("rules", Value::list(std::move(rules)));
  document->Set("messages", obj({{"en", Value(english)}}));
  if (!settings.Tests.empty()) document->Set("tests", Value::list(settings.Tests));
  return Derived{std::move(document), std::move(walker.skips()), std::move(reached.Document), std::move(reached.Paths)};
}

// The absolute path with its links resolved; for a file not written yet, its
// directory resolved and its name joined to it.
std::string realPath(const std::string& path) {
  Result<std::string> absolute = files::abs(path);
  std::string abs = absolute ? *absolute : path;
  if (Result<std::string> real = files::realPath(abs)) return *real;
  if (Result<std::string> dir = files::realPath(files::dir(abs))) return files::join(*dir, files::base(abs));
  return abs;
}

std::string home(const std::string& output) {
  if (!output.empty()) return files::dir(realPath(output));
  Result<std::string> cwd = files::cwd();
  return realPath(cwd ? *cwd : std::string("."));
}

// The path as a reference from the directory: "./" before a path that does not
// start with a dot. A backslash is a byte of a name like any other, not a separator.
std::string relative(const std::string& path, const std::string& directory) {
  std::string real = realPath(path);
  Result<std::string> rel = files::rel(directory, real);
  std::string out = rel ? *rel : real;
  if (out.rfind('.', 0) == 0) return out;
  return "./" + out;
}

// The refusal of a schema name given for a JSON Schema document, pointing to
// the pointer under $defs or definitions that the name most likely means.
std::string schemaNameInAJSONSchema(const Object& document, const std::string& name) {
  std::string container;
  for (const char* member : {"$defs", "definitions"}) {
    const Value* defs = document.Get(member);
    if (defs == nullptr || !defs->isObject()) continue;
    if (container.empty() || defs->asObject().has(name)) container = member;
    if (defs->asObject().has(name)) break;
  }
  std::string text = "--schema names a component schema of an OpenAPI description, and this document has no openapi "
                     "member: name the entity schema with --pointer";
  if (container.empty()) return text + ", a JSON Pointer such as /$defs/Order";
  return text + ", e.g. /" + container + "/" + escape(name);
}

// The scope steps of the --scope texts: split at ",", each cut at its first
// ":" into level and id, in order and untrimmed.
std::vector<Value> scopeSteps(const std::vector<std::string>& scope) {
  std::vector<Value> steps;
  for (const std::string& textValue : scope) {
    size_t start = 0;
    while (true) {
      size_t comma = textValue.find(',', start);
      std::string piece = textValue.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      size_t colon = piece.find(':');
      std::string level = piece.substr(0, colon);
      std::string id = colon == std::string::npos ? std::string() : piece.substr(colon + 1);
      steps.push_back(obj({{"level", Value::string(level)}, {"id", Value::string(id)}}));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return steps;
}

}  // namespace

Result<SchemaDocument> SchemaDocument::of(const Value& document) {
  Result<Value> normalized = normalize(document);
  if (!normalized) return normalized.error();
  return SchemaDocument(std::move(*normalized));
}

Result<SchemaDocument> SchemaDocument::read(const std::string& path, int64_t readLimit) {
  Result<Value> document = readFile(path, readLimit);
  if (!document) return document.error();
  return of(*document);
}

Result<DerivationResult> fromFile(const std::string& path, Options options) {
  Result<SchemaDocument> document = SchemaDocument::read(path, options.ReadLimit);
  if (!document) return document.error();
  return fromFile(path, *document, std::move(options));
}

Result<DerivationResult> fromFile(const std::string& path, const SchemaDocument& document, Options options) {
  if (options.SchemaRef.empty()) options.SchemaRef = relative(path, home(options.Output));
  return fromSchemaDocument(document, std::move(options));
}

Result<DerivationResult> fromDocument(const Value& input, Options options) {
  Result<SchemaDocument> document = SchemaDocument::of(input);
  if (!document) return document.error();
  return fromSchemaDocument(*document, std::move(options));
}

Result<DerivationResult> fromSchemaDocument(const SchemaDocument& prepared, Options options) {
  const Value& document = prepared.value();
  if (!document.isObject()) return refusal("the OpenAPI document must be an object");
  std::string base = home(options.Output);

  Settings settings;
  settings.Doc = document;
  if (!options.Tests.empty()) {
    Result<Value> tests = readFile(options.Tests, options.ReadLimit);
    if (!tests) return tests.error();
    Value list = tests->isObject() ? tests->asObject().valueOrNull("tests") : *tests;
    if (list.isList()) {
      settings.Tests = *list.asList();
    } else if (!list.isNull()) {
      return refusal(options.Tests + " must hold a list of tests");
    }
  }
  if (!options.CodesFrom.empty()) {
    Result<Value> earlier = readFile(options.CodesFrom, options.ReadLimit);
    if (!earlier) return earlier.error();
    if (!earlier->isObject()) return refusal(options.CodesFrom + " does not hold a ruleset");
    ObjectPtr codes = Object::make();
    Value rules = earlier->asObject().valueOrNull("rules");
    if (rules.isList()) {
      for (const Value& rule : *rules.asList()) {
        if (!rule.isObject()) continue;
        const Value* finding = rule.asObject().Get("finding");
        if (finding == nullptr) continue;
        Value code = finding->isObject() ? finding->asObject().valueOrNull("code") : Value();
        codes->Set(rule.asObject().str("id"), code.isString() ? code : Value::string(""));
      }
    }
    settings.KeptCodes = codes;
  }
  settings.Scope = scopeSteps(options.Scope);
  settings.Version = options.Version.empty() ? "1.0.0" : options.Version;
  settings.JSONSchema = !document.asObject().has("openapi");
  settings.ModeName = settings.JSONSchema ? "JSON Schema" : "OpenAPI";
  settings.ID = options.ID;
  settings.Entity = options.Entity;
  settings.Title = options.Title;

  std::string headerPointer;
  if (!settings.JSONSchema) {
    if (options.Schema.empty()) return refusal("an OpenAPI document needs the name of a component schema");
    if (options.SchemaRef.empty()) options.SchemaRef = "./openapi.yaml";
    headerPointer = "/components/schemas/" + options.Schema;
  } else {
    // A schema name would be looked for nowhere: the root would be derived
    // whole, or refused for want of a title, as if it had not been given.
    if (!options.Schema.empty()) return refusal(schemaNameInAJSONSchema(document.asObject(), options.Schema));
    if (options.SchemaRef.empty()) options.SchemaRef = "./schema.json";
    headerPointer = options.Pointer;
  }
  settings.SchemaRef = options.SchemaRef;

  Result<Derived> derived = derive(options.Schema, options.Pointer, std::move(settings));
  if (!derived) return derived.error();
  // Between the steps, the work this is part of may have to end (workStopped).
  if (std::string reason = workStopped(); !reason.empty()) return Error(std::move(reason));

  // The load check. The loader answers with the schema document whatever file
  // it is asked for; for the root of a JSON Schema it adds the member named ""
  // that the fragment of "<file>#" names when read member by member.
  Value loaded = derived->Schemas;
  bool wholeRoot = !document.asObject().has("openapi") && options.Pointer.empty();
  if (wholeRoot) {
    ObjectPtr copy = document.asObject().shallowCopy();
    copy->Set("", document);
    loaded = Value(copy);
  }
  Value derivedDocument(derived->Document);
  Result<CheckedRuleset> loads =
      CheckRuleset(derivedDocument, Registry(), [loaded](const std::string&) -> std::optional<Value> { return loaded; });
  if (!loads) {
    if (loads.error().find<LoadError>() != nullptr) return Error::wrap("the derived ruleset does not load: ", loads.error());
    return loads.error();
  }
  if (std::string reason = workStopped(); !reason.empty()) return Error(std::move(reason));

  std::vector<std::string> header = {
      "Baseline rules derived by `pelg derive` from",
      options.SchemaRef + "#" + headerPointer,
      !document.asObject().has("openapi") ? "Do not edit this file: change the JSON Schema and derive it again."
                                          : "Do not edit this file: change the OpenAPI description and derive it again.",
  };
  if (!options.Tests.empty()) header.push_back("The golden tests are attached from " + relative(options.Tests, base) + ".");

  DerivationResult result;
  Written written = writeYAML(*derived->Document, header);
  if (std::string reason = workStopped(); !reason.empty()) return Error(std::move(reason));
  result.Ruleset = std::move(written.Text);
  result.ReadsBack = written.ReadsBack;
  for (const Skip& skip : derived->Skips) result.Skipped.push_back("skipped " + skip.Pointer + ": " + skip.Reason);
  result.Document = std::move(derivedDocument);
  result.Checked = std::move(*loads);
  // The root of a JSON Schema is checked in a copy with a member of its own
  // that no file holds; its loads are checked in full.
  if (!wholeRoot) result.SchemaAnswersAlike = sameAtPaths(std::move(derived->Reached));
  return result;
}

}  // namespace pelg::derive
