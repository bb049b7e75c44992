// check and test: every file read, linted, loaded, checked against its
// bindings and its golden tests run; all files are checked before anything
// is printed.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/check.h"
#include "engine/conformance_operators.h"
#include "engine/golden.h"
#include "model/binding_problems.h"
#include "model/number_problems.h"
#include "platform/files.h"
#include "project/document.h"
#include "project/output.h"

namespace pelg::commands {

namespace {

// The result is 0 for a null manifest, a missing key, or a value that is not a list.
int64_t listLength(const ObjectPtr& manifest, std::string_view key) {
  if (!manifest) return 0;
  const Value* list = manifest->Get(key);
  return list != nullptr && list->isList() ? static_cast<int64_t>(list->asList()->size()) : 0;
}

// The result is 0 for a null manifest, a missing key, or a value that is not an object; otherwise
// it is the object's member count.
int64_t memberCount(const ObjectPtr& manifest, std::string_view key) {
  if (!manifest) return 0;
  const Value* object = manifest->Get(key);
  return object != nullptr && object->isObject() ? static_cast<int64_t>(object->asObject().Len()) : 0;
}

}  // namespace

// This adapts the model's bindingProblems to the project. The reader returns nullopt for a
// reference that readableReference refuses or that fails to parse, and the model turns that into a
// problem.
std::vector<Problem> bindingProblems(const project::Invocation& invocation, const Value& document,
                                     const std::string& dir) {
  return pelg::bindingProblems(document, [&](const std::string& name) -> std::optional<Value> {
    std::string path = files::join(dir, name);
    // The confinement check comes before the read, so a refused reference is never opened.
    if (!project::readableReference(invocation, dir, name)) return std::nullopt;
    Result<Document> read = project::readDocument(path, invocation.ReadLimit);
    if (!read) return std::nullopt;
    return read->Value;
  });
}

// The steps are lint problems, number problems, the load, the bindings, the manifest counts and
// then the golden tests. A failed load returns early, so bindings and tests run only for a loaded
// ruleset.
FileReport checkDocument(const project::Invocation& invocation, const std::string& path, const Value& document,
                         const std::vector<Problem>& yamlProblems, const project::RulesetRegistry& registry,
                         const std::string& dir, const CheckedRuleset* checked, const SameAnswers* same) {
  FileReport report;
  report.Path = path;
  report.Problems = yamlProblems;
  // Number problems are added before the load, so they are reported even when the load fails.
  for (Problem& problem : numberProblems(document, "")) report.Problems.push_back(std::move(problem));

  // The registry outlives the load: no copy of it is needed.
  Value tests = document.isObject() ? document.asObject().valueOrNull("tests") : Value();
  // With checked, the load is told whether tests exist, and a null same becomes a default
  // SameAnswers.
  Result<RuleSetPtr> loaded =
      checked != nullptr
          ? Load(*checked, project::registryView(registry), project::fileLoader(invocation, dir),
                 project::knownNormalized(invocation), !tests.isNull(), same != nullptr ? *same : SameAnswers())
          : Load(document, project::registryView(registry), project::fileLoader(invocation, dir),
                 project::knownNormalized(invocation));
  if (!loaded) {
    const LoadError* load = loaded.error().find<LoadError>();
    // The LoadError's own problem list is used when it has entries; any other failure becomes a
    // single LOAD_FAILED carrying the error message.
    if (load != nullptr && !load->Problems.empty()) {
      for (const Problem& problem : load->Problems) report.Problems.push_back(problem);
    } else {
      report.Problems.push_back({"LOAD_FAILED", loaded.error().message(), ""});
    }
    // ID and Checksum stay empty here, which printReport reads as a failed load.
    return report;
  }
  const RuleSet& ruleset = **loaded;

  for (Problem& problem : bindingProblems(invocation, document, dir)) report.Problems.push_back(std::move(problem));

  // Without manifests both pointers are null, and the counts below come out 0.
  ObjectPtr server = ruleset.manifests() ? ruleset.manifests()->obj("server") : nullptr;
  ObjectPtr client = ruleset.manifests() ? ruleset.manifests()->obj("client") : nullptr;
  report.ID = ruleset.ID();
  report.Version = ruleset.Version();
  report.Checksum = ruleset.Checksum();
  report.Rules = listLength(server, "rules");
  report.ClientRules = listLength(client, "rules");
  report.Params = memberCount(server, "params");
  report.Missing = ruleset.MissingOperators(conformanceOperators());

  // Only the document's own tests: inherited tests are run where they are declared.
  Operators operators = conformanceOperators();
  Result<std::vector<TestOutcome>> outcomes = RunTests(ruleset, tests, &operators);
  // On a test-run error, Tests stays 0 and Failures empty; bad() counts the error as one.
  if (!outcomes) {
    report.TestError = outcomes.error().message();
    return report;
  }
  report.Tests = static_cast<int64_t>(outcomes->size());
  for (const TestOutcome& outcome : *outcomes) {
    // Only failing outcomes are kept, while Tests counts every outcome; for example, 5 outcomes
    // with 1 failing give Tests 5 and one TestFailure.
    if (!outcome.Failures.empty()) report.Failures.push_back({outcome.Name, outcome.Failures});
  }
  return report;
}

FileReport checkFile(const project::Invocation& invocation, const std::string& path,
                     project::RegistryCache* registries) {
  Result<Document> document = project::readDocument(path, invocation.ReadLimit);
  // A file that cannot be read gets a report holding only Path and ReadError.
  if (!document) {
    FileReport report;
    report.Path = path;
    report.ReadError = document.error().message();
    return report;
  }
  std::string dir = files::dir(path);
  // The cache shares one registry among the files of a folder; without it a fresh directory
  // registry is built for this file alone.
  if (registries != nullptr) {
    return checkDocument(invocation, path, document->Value, document->Problems, registries->of(invocation, dir), dir);
  }
  return checkDocument(invocation, path, document->Value, document->Problems,
                       project::directoryRegistry(invocation, dir), dir);
}

FileReport checkFound(const project::Invocation& invocation, const project::FoundRuleset& found,
                      project::RegistryCache* registries) {
  // An empty Refusal means the search accepted the file, so it is read and checked.
  if (found.Refusal.empty()) return checkFile(invocation, found.Path, registries);
  FileReport report;
  report.Path = found.Path;
  report.ReadError = found.Refusal;
  return report;
}

// Every file is checked before any output, so reports are printed together and in input order.
int check(const project::Invocation& invocation, const std::vector<project::FoundRuleset>& files, bool json) {
  std::vector<FileReport> reports;
  int64_t bad = 0;
  project::RegistryCache registries;  // the files of one folder share its siblings
  for (const project::FoundRuleset& file : files) {
    reports.push_back(checkFound(invocation, file, &registries));
    bad += reports.back().bad();
  }
  int status = bad > 0 ? 1 : 0;
  if (json) {
    List list;
    for (const FileReport& report : reports) list.push_back(report.toValue());
    ObjectPtr top = Object::make();
    top->Set("files", Value::list(std::move(list)));
    top->Set("ok", Value::boolean(bad == 0));
    // A report that never reached its reader must not pass as a clean check.
    int printed = project::printJSON(invocation, Value(top));
    // A bad file decides the status. Only when all are clean does the printJSON result become the
    // exit status: 0 bad with a failed print returns that failure, and 2 bad returns 1.
    return status != 0 ? status : printed;
  }
  for (const FileReport& report : reports) printReport(invocation, report);
  return status;
}

}  // namespace pelg::commands
