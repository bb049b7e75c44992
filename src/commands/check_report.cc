// The check report of one file: its badness, its JSON form and its human form.

#include <ostream>
#include <string>

#include "commands/check.h"
#include "values/string_list.h"
#include "project/terminal_text.h"

namespace pelg::commands {

namespace {

// Integers become numeric JSON values built from their decimal text.
Value number(int64_t n) { return Value::numberText(std::to_string(n)); }

// Empty texts are left out of the JSON object, not written as "".
void setText(Object& object, const char* key, const std::string& value) {
  if (!value.empty()) object.Set(key, Value::string(value));
}

}  // namespace

// For example, 2 problems, 1 failing test and a read error give 4.
int64_t FileReport::bad() const {
  int64_t count = static_cast<int64_t>(Problems.size() + Failures.size());
  if (!ReadError.empty()) ++count;
  if (!TestError.empty()) ++count;
  return count;
}

Value FileReport::toValue() const {
  ObjectPtr object = Object::make();
  object->Set("path", Value::string(Path));
  setText(*object, "readError", ReadError);
  setText(*object, "id", ID);
  setText(*object, "version", Version);
  setText(*object, "checksum", Checksum);
  object->Set("rules", number(Rules));
  object->Set("clientRules", number(ClientRules));
  object->Set("params", number(Params));
  List problems;
  for (const Problem& problem : Problems) problems.push_back(problemValue(problem));
  object->Set("problems", Value::list(std::move(problems)));
  if (!Missing.empty()) object->Set("missingOperators", stringList(Missing));
  object->Set("tests", number(Tests));
  List failures;
  for (const TestFailure& failure : Failures) {
    ObjectPtr item = Object::make();
    item->Set("name", Value::string(failure.Name));
    item->Set("reasons", stringList(failure.Reasons));
    failures.push_back(Value(item));
  }
  object->Set("failures", Value::list(std::move(failures)));
  setText(*object, "testError", TestError);
  return Value(object);
}

void printReport(const project::Invocation& invocation, const FileReport& report) {
  // Every text here may come from the document or its file name: one line each, escaped.
  auto line = [](const std::string& text) { return project::terminalLine(text); };
  std::ostream& out = *invocation.Out;
  if (!report.ReadError.empty()) {
    out << line(report.Path) << ": LOAD FAILED\n  " << line(report.ReadError) << "\n";
    return;
  }
  // Load success is inferred from ID or Checksum being set, since checkDocument sets them only
  // after a successful load.
  bool loaded = !report.ID.empty() || !report.Checksum.empty();
  if (loaded) {
    // The checksum is cut to its first 19 characters before the dots; a shorter one is printed
    // whole.
    out << line(report.ID) << "@" << line(report.Version) << "  " << report.Checksum.substr(0, 19) << "...  "
        << report.Rules << " rules (" << report.ClientRules << " client-safe), " << report.Params << " params\n";
  } else {
    out << line(report.Path) << ": LOAD FAILED\n";
  }
  for (const Problem& problem : report.Problems) {
    if (!problem.Rule.empty()) {
      out << "  " << line(problem.Code) << ": " << line(problem.Rule) << " " << line(problem.Message) << "\n";
    } else {
      out << "  " << line(problem.Code) << ": " << line(problem.Message) << "\n";
    }
  }
  // After a failed load only the problems are listed: no operator note, no tests.
  if (!loaded) return;
  if (!report.Missing.empty()) {
    std::string names;
    for (const std::string& name : report.Missing) names += (names.empty() ? "" : ", ") + line(name);
    out << "  NOTE  this command does not have the custom operators " << names
        << ": rules that use them fail closed here; run their golden tests in the test suite of the host that "
           "supplies them\n";
  }
  // A test-run error replaces both the per-test lines and the final tally.
  if (!report.TestError.empty()) {
    out << "  the golden tests could not run: " << line(report.TestError) << "\n";
    return;
  }
  for (const TestFailure& failure : report.Failures) {
    out << "  FAIL  " << line(failure.Name) << "\n";
    for (const std::string& reason : failure.Reasons) out << "        " << line(reason) << "\n";
  }
  out << "  " << report.Tests << " golden tests, " << report.Failures.size() << " failed\n";
}

}  // namespace pelg::commands
