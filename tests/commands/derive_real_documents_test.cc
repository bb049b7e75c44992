// Derivation from real, public OpenAPI descriptions and JSON Schemas: every
// object schema of each document is derived; each derivation must account for
// every constraint it reaches with a rule or a skip line, give the same bytes a
// second time, and write a file that pelg check passes; the document's own
// examples must pass the rules derived from it, unless the schema itself says
// they are wrong. Small excerpts are
// fixtures; the GitHub REST API description comes from npm at test time (into
// the tests' shared npm folder) and the test skips when the registry cannot be reached.

#include <gtest/gtest.h>

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "command_support.h"
#include "commands/check.h"
#include "derive/derivation.h"
#include "derive/naming.h"
#include "derive/reader.h"
#include "derive/walker.h"
#include "derive/writer.h"
#include "engine/evaluate.h"
#include "model/ruleset.h"
#include "values/portable_yaml.h"
#include "values/value_ops.h"
#include "npm_package.h"
#include "platform/files.h"
#include "project/slug.h"
#include "same_tree.h"

namespace pelg::commands {
namespace {

using cli::testing::TempDir;

// The derivation layer's fixtures: PELG_FIXTURES is tests/commands/fixtures, which need not exist.
std::string fixtures() {
  std::string tests = PELG_FIXTURES;
  tests = tests.substr(0, tests.rfind('/'));
  tests = tests.substr(0, tests.rfind('/'));
  return tests + "/derive/fixtures/";
}

// What the derivation of one document found.
struct DocumentRun {
  size_t Derived = 0;      // entity schemas derived
  size_t Rules = 0;
  size_t Skipped = 0;
  size_t HandedOver = 0;        // derived documents handed over for their files
  size_t Allowed = 0;           // examples that the derived rules allow
  size_t BreakTheirSchema = 0;  // examples denied for breaking their own schema
  std::vector<std::string> Problems;  // one line per fault found
};

// The value at a JSON Pointer, following object members and list indexes.
std::optional<Value> valueAt(const Value& root, std::string_view pointer) {
  Value current = root;
  while (!pointer.empty()) {
    pointer.remove_prefix(1);
    size_t slash = pointer.find('/');
    std::string segment = derive::unescape(pointer.substr(0, slash));
    pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
    const Value* next = nullptr;
    if (current.isObject()) {
      next = current.asObject().Get(segment);
    } else if (current.isList() && !segment.empty() && segment.find_first_not_of("0123456789") == std::string::npos &&
               segment.size() < 10 && std::stoul(segment) < current.asList()->size()) {
      next = &(*current.asList())[std::stoul(segment)];
    }
    if (next == nullptr) return std::nullopt;
    Value copy = *next;
    current = std::move(copy);
  }
  return current;
}

// An example value with the references to other examples that the GitHub
// description writes inside values ({"$ref": "#/components/examples/x"})
// replaced by those examples' values.
Value resolvedExample(const Value& value, const Value& named, int depth = 0) {
  constexpr std::string_view kExamples = "#/components/examples/";
  if (value.isList()) {
    List out;
    for (const Value& entry : *value.asList()) out.push_back(resolvedExample(entry, named, depth));
    return Value::list(std::move(out));
  }
  if (!value.isObject()) return value;
  const Object& object = value.asObject();
  std::string ref = object.str("$ref");
  if (object.Len() == 1 && ref.rfind(kExamples, 0) == 0 && named.isObject() && depth < 20) {
    Value target = named.asObject().valueOrNull(derive::unescape(ref.substr(kExamples.size())));
    return resolvedExample(target.isObject() ? target.asObject().valueOrNull("value") : Value(), named, depth + 1);
  }
  ObjectPtr out = Object::make();
  for (size_t i = 0; i < object.Len(); ++i) out->Set(object.names()[i], resolvedExample(object.valueAt(i), named, depth));
  return Value(out);
}

// The examples of each component schema, by the schema's name: the examples
// and example of every media type, parameter and header whose schema is a
// reference to the component (each entry of an example list for a list of
// such references), and the component's own example. Each comes with the
// pointer where it was found.
using Examples = std::map<std::string, std::vector<std::pair<std::string, Value>>>;

Examples documentExamples(const Value& document) {
  Examples out;
  const Object& root = document.asObject();
  Value components = root.valueOrNull("components");
  Value named = components.isObject() ? components.asObject().valueOrNull("examples") : Value();
  constexpr std::string_view kSchemas = "#/components/schemas/";
  constexpr std::string_view kExamples = "#/components/examples/";
  // The component a schema refers to, and whether the example is a list of its entries.
  auto component = [&](const Value& schema) -> std::optional<std::pair<std::string, bool>> {
    if (!schema.isObject()) return std::nullopt;
    bool list = false;
    Value target = schema;
    if (schema.asObject().str("type") == "array") {
      target = schema.asObject().valueOrNull("items");
      list = true;
    }
    if (!target.isObject()) return std::nullopt;
    std::string ref = target.asObject().str("$ref");
    if (ref.rfind(kSchemas, 0) != 0) return std::nullopt;
    return std::make_pair(derive::unescape(ref.substr(kSchemas.size())), list);
  };
  auto add = [&](const std::pair<std::string, bool>& to, const std::string& where, const Value& written) {
    Value value = resolvedExample(written, named);
    if (!to.second) {
      out[to.first].emplace_back(where, value);
    } else if (value.isList()) {
      for (size_t i = 0; i < value.asList()->size(); ++i) {
        out[to.first].emplace_back(where + "/" + std::to_string(i), (*value.asList())[i]);
      }
    }
  };
  std::vector<std::pair<Value, std::string>> pending = {{document, ""}};
  while (!pending.empty()) {
    auto [node, where] = pending.back();
    pending.pop_back();
    if (node.isList()) {
      for (size_t i = 0; i < node.asList()->size(); ++i) pending.emplace_back((*node.asList())[i], where + "/" + std::to_string(i));
      continue;
    }
    if (!node.isObject()) continue;
    const Object& object = node.asObject();
    if (auto to = component(object.valueOrNull("schema"))) {
      if (const Value* example = object.Get("example")) add(*to, where + "/example", *example);
      Value examples = object.valueOrNull("examples");
      if (examples.isObject()) {
        for (size_t i = 0; i < examples.asObject().Len(); ++i) {
          std::string at = where + "/examples/" + derive::escape(examples.asObject().names()[i]);
          Value entry = examples.asObject().valueAt(i);
          std::string ref = entry.isObject() ? entry.asObject().str("$ref") : "";
          if (ref.rfind(kExamples, 0) == 0 && named.isObject()) {
            entry = named.asObject().valueOrNull(derive::unescape(ref.substr(kExamples.size())));
            at = ref.substr(1);
          }
          if (entry.isObject() && entry.asObject().has("value")) add(*to, at + "/value", entry.asObject().valueOrNull("value"));
        }
      }
    }
    for (size_t i = 0; i < object.Len(); ++i) {
      if (object.names()[i] != "example" && object.names()[i] != "examples") {
        pending.emplace_back(object.valueAt(i), where + "/" + derive::escape(object.names()[i]));
      }
    }
  }
  Value schemas = components.isObject() ? components.asObject().valueOrNull("schemas") : Value();
  if (schemas.isObject()) {
    for (size_t i = 0; i < schemas.asObject().Len(); ++i) {
      const Value& schema = schemas.asObject().valueAt(i);
      if (const Value* example = schema.isObject() ? schema.asObject().Get("example") : nullptr) {
        const std::string& name = schemas.asObject().names()[i];
        out[name].emplace_back("/components/schemas/" + derive::escape(name) + "/example", resolvedExample(*example, named));
      }
    }
  }
  return out;
}

// The schema at a local reference's end.
Value followed(const Value& document, Value schema) {
  for (int i = 0; i < 20 && schema.isObject() && schema.asObject().str("$ref").rfind("#/", 0) == 0; ++i) {
    schema = valueAt(document, schema.asObject().str("$ref").substr(1)).value_or(Value());
  }
  return schema;
}

// Whether the example itself breaks the constraint that the rule at source was
// derived from, judged from the schema document alone, without the rules: a
// required property absent, or null where its schema does not allow null; a
// value of none of the schema's types; a value outside the enum.
bool breaksItsSchema(const Value& document, const std::string& source, const Value& data, const std::string& field) {
  std::optional<Value> value = valueAt(data, field);
  auto nullable = [](const Value& schema) {
    if (!schema.isObject()) return false;
    const Object& o = schema.asObject();
    Value type = o.valueOrNull("type");
    List types = type.isList() ? *type.asList() : List{type};
    bool listed = std::any_of(types.begin(), types.end(), [](const Value& t) { return t.isString() && t.asString() == "null"; });
    return listed || (o.valueOrNull("nullable").isBool() && o.valueOrNull("nullable").asBool());
  };
  if (size_t at = source.rfind("/required/"); at != std::string::npos) {
    std::optional<Value> schema = valueAt(document, source.substr(0, at));
    std::optional<Value> name = valueAt(document, source);
    if (!schema || !name || !name->isString()) return false;
    Value property = followed(document, valueAt(*schema, "/properties/" + derive::escape(name->asString())).value_or(Value()));
    return !value || (value->isNull() && !nullable(property));
  }
  std::string keyword = source.substr(source.rfind('/') + 1);
  std::optional<Value> schema = valueAt(document, source.substr(0, source.rfind('/')));
  if (!schema || !value || value->isNull()) return false;
  if (keyword == "enum") {
    const List& entries = *schema->asObject().list("enum");
    return std::none_of(entries.begin(), entries.end(), [&](const Value& entry) { return equal(entry, *value); });
  }
  if (keyword != "type") return false;
  Value type = schema->asObject().valueOrNull("type");
  for (const Value& entry : type.isList() ? *type.asList() : List{type}) {
    const std::string t = entry.isString() ? entry.asString() : "";
    bool whole = value->isNumberText() && value->asNumberText().find_first_of(".eE") == std::string::npos;
    if ((t == "string" && value->isString()) || (t == "number" && value->isNumberText()) || (t == "integer" && whole) ||
        (t == "boolean" && value->isBool()) || (t == "array" && value->isList()) || (t == "object" && value->isObject())) {
      return false;
    }
  }
  return true;
}

// Evaluates each example as the data of a create request against the derived
// ruleset. An example that is denied must break its own schema at every
// finding, else the finding is a problem line.
void evaluateExamples(const std::string& name, const std::string& entity, const Value& ruleset, const Value& document,
                      const std::vector<std::pair<std::string, Value>>& examples, DocumentRun& run) {
  // The load check of the derivation has judged the rules against the entity
  // schema already; here an open schema in its place spares reading the whole
  // description into the value model once more for each entity.
  Value open = derive::obj({{"components", derive::obj({{"schemas", derive::obj({{name, Value::object()}})}})}});
  Result<RuleSetPtr> loaded = Load(ruleset, Registry(), [&](const std::string&) -> std::optional<Value> { return open; });
  if (!loaded) {
    run.Problems.push_back(name + ": the derived ruleset does not load: " + loaded.error().message());
    return;
  }
  std::map<std::string, std::string> sources;
  for (const Value& rule : *ruleset.asObject().list("rules")) sources[rule.asObject().str("id")] = rule.asObject().str("x-generated-from");
  for (const auto& [where, example] : examples) {
    if (!example.isObject()) continue;
    Value request = derive::obj({{"entity", Value::string(entity)}, {"operation", Value::string("create")}, {"data", example}});
    Result<EvaluationResult> result = Evaluate(**loaded, request, "", nullptr);
    if (!result) {
      run.Problems.push_back(name + ": the example " + where + " cannot be evaluated: " + result.error().message());
      continue;
    }
    if (result->Allowed()) {
      ++run.Allowed;
      continue;
    }
    std::string unconfirmed;
    for (const Finding& finding : result->Findings) {
      const std::string& field = finding.Fields.empty() ? std::string() : finding.Fields[0];
      if (!breaksItsSchema(document, sources[finding.Rule], example, field)) {
        unconfirmed += " " + finding.Rule + " at " + field + " (" + finding.Message + ")";
      }
    }
    if (unconfirmed.empty()) {
      ++run.BreakTheirSchema;
    } else {
      run.Problems.push_back(name + ": the example " + where + " is denied by" + unconfirmed);
    }
  }
}

// An entity name made of the component's name.
std::string entityName(const std::string& name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  if (out.empty() || !std::isalpha(static_cast<unsigned char>(out[0]))) out = "E" + out;
  return out;
}

// Whether every constraint that the entity schema reaches has a rule or a skip
// line: walks the schema tree through properties, items and local references,
// independently of the walker, and reports each keyword that nothing accounts for.
class Coverage {
 public:
  Coverage(const Value& document, bool jsonSchema, const Value& ruleset, const std::vector<std::string>& skipped)
      : document_(document), jsonSchema_(jsonSchema) {
    for (const Value& rule : *ruleset.asObject().list("rules")) sources_.insert(rule.asObject().str("x-generated-from"));
    for (const std::string& line : skipped) {
      std::string rest = line.substr(std::string("skipped ").size());
      skips_.push_back(rest.substr(0, rest.find(": ")));
    }
  }

  std::vector<std::string> missing(const Value& schema, const std::string& pointer) {
    visit(schema, pointer, true);
    return missing_;
  }

 private:
  bool skippedAt(std::string_view pointer) const {
    for (const std::string& skip : skips_) {
      if (pointer.size() >= skip.size() && pointer.compare(0, skip.size(), skip) == 0 &&
          (pointer.size() == skip.size() || pointer[skip.size()] == '/')) {
        return true;
      }
    }
    return false;
  }
  void expect(const std::string& pointer) {
    if (sources_.count(pointer) == 0 && !skippedAt(pointer)) missing_.push_back(pointer);
  }
  std::optional<std::pair<Value, std::string>> target(const std::string& reference) const {
    if (reference == "#") return jsonSchema_ ? std::optional(std::make_pair(document_, std::string())) : std::nullopt;
    if (reference.rfind("#/", 0) != 0) return std::nullopt;
    Value current = document_;
    std::string_view rest = std::string_view(reference).substr(2);
    while (true) {
      size_t slash = rest.find('/');
      const Value* member = current.isObject() ? current.asObject().Get(derive::unescape(rest.substr(0, slash))) : nullptr;
      if (member == nullptr) return std::nullopt;
      Value next = *member;
      current = std::move(next);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    return std::make_pair(current, reference.substr(1));
  }

  void visit(const Value& node, const std::string& p, bool root) {
    // A schema skipped whole (a list of objects inside a list entry, an object
    // nested too deep) is not walked, nor anything it refers to.
    if (!node.isObject() || skippedAt(p) || !visited_.insert(p).second) return;
    const Object& o = node.asObject();
    bool hasRef = o.has("$ref");
    static const RE2 propertyName("[A-Za-z0-9_-]+");
    for (size_t i = 0; i < o.Len(); ++i) {
      const std::string& name = o.names()[i];
      const Value& v = o.valueAt(i);
      if (name == "$ref") {
        if (v.isString()) {
          if (auto t = target(v.asString())) visit(t->first, t->second, root);
        }
        continue;
      }
      if (hasRef) {
        if (name == "type" || derive::isNotDerived(name)) expect(p + "/" + name);
        continue;
      }
      if (name == "properties") {
        if (!v.isObject()) continue;
        for (size_t k = 0; k < v.asObject().Len(); ++k) {
          const std::string& property = v.asObject().names()[k];
          std::string pp = p + "/properties/" + derive::escape(property);
          if (!RE2::FullMatch(property, propertyName) || derive::kebab(property).empty()) {
            expect(pp);
          } else {
            visit(v.asObject().valueAt(k), pp, false);
          }
        }
        continue;
      }
      if (name == "required") {
        if (!v.isList()) continue;
        Value properties = o.valueOrNull("properties");
        std::set<std::string> seen;
        for (size_t k = 0; k < v.asList()->size(); ++k) {
          const Value& entry = (*v.asList())[k];
          if (entry.isString() && !seen.insert(entry.asString()).second) continue;
          const Value* property = entry.isString() && properties.isObject() ? properties.asObject().Get(entry.asString()) : nullptr;
          std::string pp = p + "/properties/" + (entry.isString() ? derive::escape(entry.asString()) : "");
          if (property != nullptr && (!property->isObject() || skippedAt(pp) || skippedAt(pp + "/$ref"))) continue;
          expect(p + "/required/" + std::to_string(k));
        }
        continue;
      }
      if (root) {
        // The root's own constraints other than the unsupported keywords are not translated.
        static const std::set<std::string> unsupported = {
            "const", "uniqueItems", "contains", "minContains", "maxContains", "prefixItems", "additionalProperties",
            "unevaluatedProperties", "patternProperties", "propertyNames", "minProperties", "maxProperties",
            "dependentRequired", "dependentSchemas", "allOf", "anyOf", "oneOf", "not", "if", "then", "else"};
        if (unsupported.count(name) > 0 && !(name == "additionalProperties" && v.isBool() && v.asBool())) expect(p + "/" + name);
        continue;
      }
      if (name == "items") {
        if (v.isObject()) visit(v, p + "/items", false);
        continue;
      }
      if (name == "type") {
        List entries = v.isList() ? *v.asList() : List{v};
        bool any = false;
        for (const Value& entry : entries) any = any || !(entry.isString() && entry.asString() == "null");
        if (any) expect(p + "/type");
        continue;
      }
      if (name == "additionalProperties" && v.isBool() && v.asBool()) continue;
      if (derive::isNotDerived(name)) expect(p + "/" + name);
    }
  }

  const Value& document_;
  bool jsonSchema_;
  std::set<std::string> sources_;
  std::vector<std::string> skips_;
  std::set<std::string> visited_;
  std::vector<std::string> missing_;
};

// How much of a document's schemas a run derives, derives twice and checks
// with pelg check: every n-th one (the first included).
struct Sampling {
  size_t Derive = 1;
  size_t Again = 1;
  size_t Check = 1;
};

// Derives the object schemas of the document (components.schemas, or the
// definitions/$defs of a JSON Schema) into dir, next to a copy of the document
// named file. Every derived file is read back and its coverage checked.
// With examples, the examples of each derived schema are evaluated against its rules.
DocumentRun deriveEverything(const std::string& source, const TempDir& dir, const std::string& file, Sampling sampling,
                             bool withExamples = false) {
  DocumentRun run;
  std::string copy = dir / file;
  EXPECT_TRUE(files::writeFile(copy, *files::readFile(source, files::kDefaultReadLimit), 0644).ok());
  Result<Value> read = derive::readFile(copy, files::kDefaultReadLimit);
  if (!read) {
    run.Problems.push_back("cannot read " + source + ": " + read.error().message());
    return run;
  }
  const Value& document = *read;
  bool jsonSchema = !document.asObject().has("openapi");
  std::string container = jsonSchema ? (document.asObject().has("$defs") ? "/$defs" : "/definitions") : "/components/schemas";
  Value schemas = jsonSchema ? document.asObject().valueOrNull(container.substr(1))
                             : document.asObject().obj("components")->valueOrNull("schemas");
  Examples examples = withExamples ? documentExamples(document) : Examples();
  project::Invocation invocation;
  std::ostringstream out, err;
  invocation.Program = "pelg";
  invocation.Out = &out;
  invocation.Err = &err;
  invocation.Dir = dir.path();
  // The document is brought into the value model once, as a run over many
  // schemas does; the sampled second derivation starts from the plain document.
  Result<derive::SchemaDocument> prepared = derive::SchemaDocument::of(document);
  if (!prepared) {
    run.Problems.push_back("cannot take " + source + " into the value model: " + prepared.error().message());
    return run;
  }
  size_t position = 0, index = 0;
  for (const std::string& name : schemas.asObject().names()) {
    if (position++ % sampling.Derive != 0) continue;
    derive::Options options;
    if (jsonSchema) {
      options.Pointer = container + "/" + derive::escape(name);
    } else {
      options.Schema = name;
    }
    options.Entity = entityName(name);
    options.ID = "real." + project::slug(name);
    options.SchemaRef = "./" + file;
    Result<derive::DerivationResult> result = derive::fromSchemaDocument(*prepared, options);
    if (!result) {
      // Only schemas that are no object schemas may be refused.
      if (result.error().message().find("is not an object schema with properties of its own") == std::string::npos) {
        run.Problems.push_back(name + ": " + result.error().message());
      }
      continue;
    }
    ++run.Derived;
    run.Skipped += result->Skipped.size();
    if (index % sampling.Again == 0) {
      Result<derive::DerivationResult> again = derive::fromDocument(document, options);
      if (!again || again->Ruleset != result->Ruleset || again->Skipped != result->Skipped) {
        run.Problems.push_back(name + ": a second derivation gives other bytes");
      }
    }
    Result<Value> ruleset = derive::parseYAML(result->Ruleset);
    if (!ruleset) {
      run.Problems.push_back(name + ": the derived file does not read back: " + ruleset.error().message());
      continue;
    }
    run.Rules += ruleset->asObject().list("rules")->size();
    // A derived document handed over for the file is what the strict reader gives for it.
    if (result->ReadsBack != derive::readsBackAsItself(result->Document.asObject())) {
      run.Problems.push_back(name + ": the writer's judgment differs from readsBackAsItself");
    }
    if (derive::readsBackAsItself(result->Document.asObject())) {
      ++run.HandedOver;
      Result<pelg::Document> strict = pelg::parseYAML(result->Ruleset);
      if (!strict || !strict->Problems.empty() || !test_support::sameTree(strict->Value, result->Document)) {
        run.Problems.push_back(name + ": the derived document is not what its file reads back as");
      }
    }
    if (auto found = examples.find(name); found != examples.end()) {
      evaluateExamples(name, options.Entity, *ruleset, document, found->second, run);
    }
    std::string entityPointer = jsonSchema ? options.Pointer : "/components/schemas/" + derive::escape(name);
    Value entity = jsonSchema ? schemas.asObject().valueOrNull(name) : schemas.asObject().valueOrNull(name);
    for (const std::string& pointer : Coverage(document, jsonSchema, *ruleset, result->Skipped).missing(entity, entityPointer)) {
      run.Problems.push_back(name + ": no rule and no skip line for " + pointer);
    }
    if (index++ % sampling.Check == 0) {
      std::string path = dir / (project::slug(name) + ".ruleset.yaml");
      EXPECT_TRUE(files::writeFile(path, result->Ruleset, 0644).ok());
      FileReport report = checkFile(invocation, path);
      if (report.bad() != 0) {
        std::string text = name + ": pelg check fails:";
        if (!report.ReadError.empty()) text += " " + report.ReadError;
        for (const Problem& problem : report.Problems) text += " " + problem.Code + ": " + problem.Message + ";";
        run.Problems.push_back(text);
      }
      (void)files::remove(path);
    }
  }
  return run;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size() && i < 40; ++i) out += lines[i] + "\n";
  return out;
}

TEST(DeriveRealDocuments, Excerpts) {
  struct Case {
    const char* Fixture;
    const char* File;
  } cases[] = {
      {"github-excerpt.json", "openapi.json"},
      {"petstore-expanded.yaml", "openapi.yaml"},
      {"uspto.json", "openapi.json"},
      {"star-trek-excerpt.json", "openapi.json"},
      {"openapi-3.0-schema-excerpt.json", "schema.json"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    DocumentRun run = deriveEverything(fixtures() + c.Fixture, dir, c.File, Sampling{}, true);
    EXPECT_GT(run.Derived, 0u) << c.Fixture;
    EXPECT_GT(run.Rules, 0u) << c.Fixture;
    EXPECT_GT(run.HandedOver, 0u) << c.Fixture;
    EXPECT_TRUE(run.Problems.empty()) << c.Fixture << "\n" << joinedLines(run.Problems);
  }
}

// items written beside type: object, as public descriptions do: the
// description's own example, an object there, is allowed.
TEST(DeriveRealDocuments, ItemsBesideAnObjectType) {
  TempDir dir;
  dir.write("source.json", R"({"openapi": "3.0.1", "info": {"title": "Listings", "version": "1"}, "paths": {},
    "components": {"schemas": {
      "Image": {"type": "object", "required": ["url"], "properties": {"url": {"type": "string"}}},
      "Listing": {"type": "object", "required": ["name"], "properties": {
        "name": {"type": "string", "maxLength": 40},
        "MainImage": {"type": "object", "items": {"$ref": "#/components/schemas/Image"}},
        "sellerCommissionConfiguration": {"type": "object", "items": {"type": "object", "required": ["rate"],
          "properties": {"rate": {"type": "number", "minimum": 0}}}}},
        "example": {"name": "Lamp", "MainImage": {"url": "https://img.example/lamp.png"},
                    "sellerCommissionConfiguration": {"rate": 0.12}}}}}})");
  DocumentRun run = deriveEverything(dir / "source.json", dir, "openapi.json", Sampling{}, true);
  EXPECT_EQ(run.Derived, 2u);
  EXPECT_EQ(run.Allowed, 1u);
  EXPECT_TRUE(run.Problems.empty()) << joinedLines(run.Problems);
}

TEST(DeriveRealDocuments, TheGitHubRESTAPIDescription) {
  auto package = test_support::npmPackage("@octokit/openapi@24.0.0");
  if (!package) GTEST_SKIP() << package.error().message();
  const std::string document = *package + "/node_modules/@octokit/openapi/generated/api.github.com.json";
  if (!files::stat(document)) GTEST_SKIP() << "@octokit/openapi@24.0.0 holds no " << document;
  TempDir dir;
  // Each pelg check reads the 13 MB description again, so only a sample is checked
  // that way; the sanitizer build, ten times slower, derives a sample only.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELG_SLOW_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(PELG_SLOW_BUILD)
  Sampling sampling{25, 10, 100};
#else
  Sampling sampling{1, 10, 100};
#endif
  DocumentRun run = deriveEverything(document, dir, "api.github.com.json", sampling, true);
  EXPECT_GT(run.Derived * sampling.Derive, 500u);
  // The description's own examples are allowed by the rules derived from it,
  // except those that break their own schema, which are few (97 of 987).
  EXPECT_GT(run.Allowed, 0u);
  EXPECT_GT(run.Allowed, 2 * run.BreakTheirSchema);
  EXPECT_TRUE(run.Problems.empty()) << run.Problems.size() << " problems\n" << joinedLines(run.Problems);
  std::cout << "derived " << run.Derived << " schemas: " << run.Rules << " rules, " << run.Skipped << " skip lines; "
            << run.Allowed << " examples allowed, " << run.BreakTheirSchema << " denied for breaking their own schema\n";
}

}  // namespace
}  // namespace pelg::commands
