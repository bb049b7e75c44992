/*
 * Turns load problems into JSON values and into a failed load's error. loadError wraps one problem
 * in a list for loadErrorOf, which builds the shared LoadError detail and takes the Error's
 * message from its text. The message and the detail therefore list the same problems, in the order
 * given.
 */
#include "values/problem.h"

#include <memory>
#include <utility>

namespace pelg {

Value problemValue(const Problem& problem) {
  ObjectPtr o = Object::make();
  o->Set("code", Value::string(problem.Code));
  o->Set("message", Value::string(problem.Message));
  if (!problem.Rule.empty()) o->Set("rule", Value::string(problem.Rule));
  return Value(std::move(o));
}

std::string LoadError::text() const {
  std::string out;
  for (size_t i = 0; i < Problems.size(); ++i) {
    if (i > 0) out += "; ";
    out += Problems[i].Code;
    out += ": ";
    out += Problems[i].Message;
  }
  return out;
}

std::vector<std::string> LoadError::codes() const {
  std::vector<std::string> codes;
  codes.reserve(Problems.size());
  for (const Problem& p : Problems) codes.push_back(p.Code);
  return codes;
}

Error loadErrorOf(std::vector<Problem> problems) {
  auto detail = std::make_shared<const LoadError>(std::move(problems));
  // The message is built from the detail because the problems vector has already been moved into
  // it.
  std::string message = detail->text();
  return Error(std::move(message), std::move(detail));
}

Error loadError(std::string code, std::string message) {
  std::vector<Problem> problems;
  problems.push_back(Problem{std::move(code), std::move(message), ""});
  return loadErrorOf(std::move(problems));
}

}  // namespace pelg
