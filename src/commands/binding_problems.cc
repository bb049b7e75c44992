// The OpenAPI bindings of a ruleset against the documents they name: the
// document must name the ruleset, every bound operation must exist and say
// which entity operation it is, and every operation the rules name on the
// bound entity must be bound.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/check.h"
#include "values/value_ops.h"
#include "model/version.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "project/document.h"
#include "project/load_file.h"
#include "project/value_access.h"

namespace pelg::commands {

namespace {

// Every problem this file reports carries this code, whatever the disagreement.
constexpr const char* kBindingMismatch = "BINDING_MISMATCH";

// A missing key gives the empty string, so an absent member and an empty text compare alike; for
// example, a binding without "entity" is checked as entity "".
std::string textAt(const Value& value, std::string_view key) {
  std::optional<Value> found = project::member(value, key);
  return found ? project::text(*found) : std::string();
}

// operationId to its operation object, over every path item of the document.
std::map<std::string, Value> operationIndex(const Value& openapi) {
  std::map<std::string, Value> index;
  std::optional<Value> paths = project::member(openapi, "paths");
  if (!paths || !paths->isObject()) return index;
  // A path item that is not an object is skipped, and so is any member of an item that is not an
  // object or lacks a string operationId.
  paths->asObject().each([&](const std::string&, const Value& item) {
    if (!item.isObject()) return;
    item.asObject().each([&](const std::string&, const Value& operation) {
      if (!operation.isObject()) return;
      const Value* id = operation.asObject().Get("operationId");
      // The map is assigned by operationId, so when two operations share an id the one visited
      // last is the one kept.
      if (id != nullptr && id->isString()) index[id->asString()] = operation;
    });
  });
  return index;
}

// The operations of the document's own rules on the entity, sorted, each once.
std::set<std::string> ruleOperations(const Value& document, const std::string& entity) {
  std::set<std::string> operations;
  std::optional<Value> rules = project::member(document, "rules");
  if (!rules || !rules->isList()) return operations;
  for (const Value& rule : *rules->asList()) {
    std::optional<Value> target = project::member(rule, "target");
    // A rule whose target has no entity yields "", so it matches only a binding whose entity is
    // also "".
    if (!target || textAt(*target, "entity") != entity) continue;
    std::optional<Value> listed = project::member(rule, "operations");
    if (!listed || !listed->isList()) continue;
    // Each listed entry goes in through project::text, and the set drops repeats.
    for (const Value& operation : *listed->asList()) operations.insert(project::text(operation));
  }
  return operations;
}

void add(std::vector<Problem>& problems, std::string message) {
  problems.push_back({kBindingMismatch, std::move(message), ""});
}

}  // namespace

// When metadata is missing, id and version are both empty, and the ruleset-name check below then
// expects an x-pellagon.ruleset equal to "".
std::vector<Problem> bindingProblems(const project::Invocation& cli, const Value& document, const std::string& dir) {
  std::vector<Problem> problems;
  std::optional<Value> metadata = project::member(document, "metadata");
  std::string id = metadata ? textAt(*metadata, "id") : std::string();
  std::string version = metadata ? textAt(*metadata, "version") : std::string();

  std::optional<Value> bindings = project::member(document, "bindings");
  std::optional<Value> openapi = bindings ? project::member(*bindings, "openapi") : std::nullopt;
  // Without a bindings.openapi list there is nothing to compare, and the result is empty.
  if (!openapi || !openapi->isList()) return problems;

  for (const Value& binding : *openapi->asList()) {
    std::string documentText = textAt(binding, "document");
    std::string entity = textAt(binding, "entity");

    std::string path = files::join(dir, documentText);
    // An unreadable document and one that fails to parse both give the same "not found" problem,
    // and the rest of that binding is not checked.
    if (!project::readable(cli, path)) {
      add(problems, documentText + " not found");
      continue;
    }
    Result<Document> read = project::readDocument(path, cli.ReadLimit);
    if (!read) {
      add(problems, documentText + " not found");
      continue;
    }
    const Value& api = read->Value;

    std::optional<Value> ext = project::member(api, "x-pellagon");
    std::optional<Value> named = ext ? project::member(*ext, "ruleset") : std::nullopt;
    // The ruleset name must match the metadata id exactly. The version requirement is checked only
    // when x-pellagon has a "version" member, and it is tested against the ruleset's own metadata
    // version.
    if (ext && ext->isObject() && named && named->isString() && named->asString() == id) {
      if (std::optional<Value> wanted = project::member(*ext, "version")) {
        std::string requirement = project::text(*wanted);
        if (!VersionSatisfies(version, requirement)) add(problems, documentText + " wants version " + requirement);
      }
    } else {
      // This branch covers a missing or non-object extension, a missing or non-string name, and a
      // name that differs from id; the quoted name is empty when there is none.
      add(problems,
          documentText + ": root x-pellagon.ruleset is " + quote(named ? project::text(*named) : std::string()));
    }

    // The operations are still checked after a ruleset-name problem, so one document can yield
    // several problems.
    std::map<std::string, Value> index = operationIndex(api);
    std::set<std::string> bound;
    // Each member maps an entity operation name (the key) to an operationId (the value).
    if (std::optional<Value> operations = project::member(binding, "operations");
        operations && operations->isObject()) {
      operations->asObject().each([&](const std::string& name, const Value& value) {
        // The name is recorded before the lookup, so a name bound to a missing operationId still
        // counts as bound and does not also raise "has no bound OpenAPI operation".
        bound.insert(name);
        std::string operationId = project::text(value);
        auto found = index.find(operationId);
        if (found == index.end()) {
          add(problems, "operationId " + operationId + " is not in " + documentText);
          return;
        }
        // The operation's x-pellagon is compared through equalHost with an object that holds just
        // entity and operation, built from this binding.
        ObjectPtr expected = Object::make();
        expected->Set("entity", Value::string(entity));
        expected->Set("operation", Value::string(name));
        std::optional<Value> says = project::member(found->second, "x-pellagon");
        if (!says || !equalHost(*says, Value(expected))) {
          add(problems, operationId + ": x-pellagon does not say " + entity + "/" + name);
        }
      });
    }

    // The loop walks the set, so unbound operations are reported in sorted order, one problem
    // each.
    for (const std::string& operation : ruleOperations(document, entity)) {
      if (!bound.count(operation)) {
        add(problems, "operation '" + operation + "' on " + entity + " has no bound OpenAPI operation");
      }
    }
  }
  return problems;
}

}  // namespace pelg::commands
