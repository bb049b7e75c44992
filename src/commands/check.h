#pragma once
// The check of ruleset files, shared by check and test, the MCP check tool,
// proposal validation and doctor: read, lint for portability, load, check the
// OpenAPI bindings and run the golden tests, one report per file.

#include <cstdint>
#include <string>
#include <vector>

#include "values/problem.h"
#include "values/value.h"
#include "project/config_rulesets.h"
#include "project/context.h"
#include "project/load_file.h"

namespace pelg::commands {

/// One failing golden test: its name and its failure texts, in order.
struct TestFailure {
  std::string Name;
  std::vector<std::string> Reasons;
};

/// The check result of one ruleset file.
struct FileReport {
  std::string Path;       // as the caller passed it
  std::string ReadError;  // what stopped reading or parsing the file
  std::string ID;
  std::string Version;
  std::string Checksum;
  int64_t Rules = 0;        // rules in the server manifest
  int64_t ClientRules = 0;  // rules in the client manifest
  int64_t Params = 0;       // members of the server manifest's params
  std::vector<Problem> Problems;
  std::vector<std::string> Missing;  // custom operators the rules need and this command lacks
  int64_t Tests = 0;
  std::vector<TestFailure> Failures;
  std::string TestError;  // what stopped the golden-test run

  /// Problems plus failing tests, plus one for a read or test error.
  int64_t bad() const;
  /// The JSON form: path, readError, id, version, checksum, rules, clientRules, params,
  /// problems, missingOperators, tests, failures, testError (empty texts and an empty
  /// missingOperators left out; problems and failures always lists).
  Value toValue() const;
};

/// The report of one file on disk: read it, then checkDocument with the registry
/// and the directory of the file (from the cache when one is given).
FileReport checkFile(const project::Invocation& invocation, const std::string& path,
                     project::RegistryCache* registries = nullptr);
/// The report of a file that a search found: checkFile of one to read; one that
/// the search refused is not opened, and its report is that of a file that
/// cannot be read, the refusal its ReadError.
FileReport checkFound(const project::Invocation& invocation, const project::FoundRuleset& found,
                      project::RegistryCache* registries = nullptr);
/// The report of a document already read; the registry finds its parents, the
/// directory resolves its relative references. Given checked (the document as
/// a load check passed it), the load takes its normalizing and its ruleset
/// schema check from that check; a document without tests is then loaded
/// without a checksum, and the report's Checksum is empty. Given same too, that
/// load takes what the check computed wherever same tells that the project's
/// schema documents answer its checks as the check's did (Load's same).
FileReport checkDocument(const project::Invocation& invocation, const std::string& path, const Value& document,
                         const std::vector<Problem>& yamlProblems, const project::RulesetRegistry& registry,
                         const std::string& dir, const CheckedRuleset* checked = nullptr,
                         const SameAnswers* same = nullptr);
/// BINDING_MISMATCH for every disagreement between bindings.openapi and the
/// OpenAPI documents they name (read relative to dir, within the confinement):
/// the model's bindingProblems with the project's reading of those documents.
std::vector<Problem> bindingProblems(const project::Invocation& invocation, const Value& document,
                                     const std::string& dir);
/// Writes the human form of one report on standard output.
void printReport(const project::Invocation& invocation, const FileReport& report);
/// Checks every file (checkFound), then prints all reports (JSON with json); 1
/// when any is bad.
int check(const project::Invocation& invocation, const std::vector<project::FoundRuleset>& files, bool json);

}  // namespace pelg::commands
