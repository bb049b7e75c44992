// evaluate: one request against a bundle or a manifest. A request file may be
// JSON or YAML; standard input is JSON only (it has no name to tell).

#include <string>

#include "commands/ruleset_commands.h"
#include "engine/evaluate.h"
#include "values/json.h"
#include "platform/files.h"
#include "project/document.h"
#include "project/load_file.h"
#include "project/output.h"

namespace pelg::commands {

namespace {

Result<Value> readRequest(const project::Invocation& invocation, const std::string& requestPath) {
  if (requestPath == "-") {
    Result<std::string> bytes = files::readStream(*invocation.In, "standard input", invocation.ReadLimit);
    if (!bytes) return bytes.error();
    return ParseJSON(*bytes);
  }
  Result<Document> document = project::readDocument(requestPath, invocation.ReadLimit);
  if (!document) return document.error();
  return document->Value;
}

}  // namespace

int evaluate(const project::Invocation& invocation, const std::string& bundlePath, const std::string& manifestPath,
             const std::string& channel, const std::string& requestPath, const Operators* operators) {
  Result<RuleSetPtr> ruleset = project::source(invocation, bundlePath, manifestPath);
  if (!ruleset) return project::fail(invocation, ruleset.error());
  Result<Value> request = readRequest(invocation, requestPath);
  if (!request) return project::fail(invocation, Error::wrap("the request: ", request.error()));
  Result<EvaluationResult> result = Evaluate(**ruleset, *request, channel, operators);
  if (!result) return project::fail(invocation, result.error());
  return project::print(invocation, Value(result->jsonValue()));
}

}  // namespace pelg::commands
