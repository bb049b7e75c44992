// The OpenAPI bindings of a ruleset against the documents they name: the
// document must name the ruleset, every bound operation must exist and say
// which entity operation it is, and every operation the rules name on the
// bound entity must be bound.

#include "model/binding_problems.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/version.h"
#include "values/value_ops.h"
#include "platform/quote.h"

namespace pelg {

namespace {

constexpr const char* kBindingMismatch = "BINDING_MISMATCH";

std::string textAt(const Value& value, std::string_view key) { return objectOrEmpty(value).str(key); }

// operationId to its operation object, over every path item of the document.
std::map<std::string, Value> operationIndex(const Value& openapi) {
  std::map<std::string, Value> index;
  const Value* paths = objectOrEmpty(openapi).Get("paths");
  if (!paths || !paths->isObject()) return index;
  paths->asObject().each([&](const std::string&, const Value& item) {
    if (!item.isObject()) return;
    item.asObject().each([&](const std::string&, const Value& operation) {
      if (!operation.isObject()) return;
      const Value* id = operation.asObject().Get("operationId");
      if (id != nullptr && id->isString()) index[id->asString()] = operation;
    });
  });
  return index;
}

// The operations of the document's own rules on the entity, sorted, each once.
std::set<std::string> ruleOperations(const Value& document, const std::string& entity) {
  std::set<std::string> operations;
  const Value* rules = objectOrEmpty(document).Get("rules");
  if (!rules || !rules->isList()) return operations;
  for (const Value& rule : *rules->asList()) {
    const Value* target = objectOrEmpty(rule).Get("target");
    if (!target || textAt(*target, "entity") != entity) continue;
    const Value* listed = objectOrEmpty(rule).Get("operations");
    if (!listed || !listed->isList()) continue;
    for (const Value& operation : *listed->asList()) operations.insert(textOrEmpty(operation));
  }
  return operations;
}

void add(std::vector<Problem>& problems, std::string message) {
  problems.push_back({kBindingMismatch, std::move(message), ""});
}

}  // namespace

std::vector<Problem> bindingProblems(const Value& document, const BindingDocumentReader& read) {
  std::vector<Problem> problems;
  const Value* metadata = objectOrEmpty(document).Get("metadata");
  std::string id = metadata ? textAt(*metadata, "id") : std::string();
  std::string version = metadata ? textAt(*metadata, "version") : std::string();

  const Value* bindings = objectOrEmpty(document).Get("bindings");
  const Value* openapi = bindings ? objectOrEmpty(*bindings).Get("openapi") : nullptr;
  if (!openapi || !openapi->isList()) return problems;

  for (const Value& binding : *openapi->asList()) {
    std::string documentText = textAt(binding, "document");
    std::string entity = textAt(binding, "entity");

    std::optional<Value> openapiDocument = read(documentText);
    if (!openapiDocument) {
      add(problems, documentText + " not found");
      continue;
    }
    const Value& api = *openapiDocument;

    const Value* ext = objectOrEmpty(api).Get("x-pellagon");
    const Value* named = ext ? objectOrEmpty(*ext).Get("ruleset") : nullptr;
    if (ext && ext->isObject() && named && named->isString() && named->asString() == id) {
      if (const Value* wanted = objectOrEmpty(*ext).Get("version")) {
        const std::string& requirement = textOrEmpty(*wanted);
        if (!VersionSatisfies(version, requirement)) add(problems, documentText + " wants version " + requirement);
      }
    } else {
      add(problems, documentText + ": root x-pellagon.ruleset is " + quote(named ? textOrEmpty(*named) : std::string()));
    }

    std::map<std::string, Value> index = operationIndex(api);
    std::set<std::string> bound;
    if (const Value* operations = objectOrEmpty(binding).Get("operations"); operations && operations->isObject()) {
      operations->asObject().each([&](const std::string& name, const Value& value) {
        bound.insert(name);
        const std::string& operationId = textOrEmpty(value);
        auto found = index.find(operationId);
        if (found == index.end()) {
          add(problems, "operationId " + operationId + " is not in " + documentText);
          return;
        }
        ObjectPtr expected = Object::make();
        expected->Set("entity", Value::string(entity));
        expected->Set("operation", Value::string(name));
        const Value* says = objectOrEmpty(found->second).Get("x-pellagon");
        if (!says || !equalHost(*says, Value(expected))) {
          add(problems, operationId + ": x-pellagon does not say " + entity + "/" + name);
        }
      });
    }

    for (const std::string& operation : ruleOperations(document, entity)) {
      if (!bound.count(operation)) {
        add(problems, "operation '" + operation + "' on " + entity + " has no bound OpenAPI operation");
      }
    }
  }
  return problems;
}

}  // namespace pelg
