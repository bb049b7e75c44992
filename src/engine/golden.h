#pragma once
// Golden tests: example requests with the decision, findings, effects and
// commands they must produce, run against a compiled ruleset.

#include <string>
#include <vector>

#include "model/host_operators.h"
#include "model/ruleset.h"
#include "values/value.h"
#include "platform/result.h"

namespace pelg {

/// The outcome of one golden test: its name and why it failed (empty when it passed).
struct TestOutcome {
  std::string Name;
  std::vector<std::string> Failures;
};

/// Runs the tests (a host value; anything but a list means no tests), one outcome
/// per test in order. Each test evaluates a deep copy of its request with the
/// ruleset's plan of its channel. Errors end the run: a tests value that does not normalize, the
/// Manifest error of a test's channel, an evaluation error as "test \"<name>\": <error>", and the
/// reason of this thread's WorkBound to end its work (workStopped), looked at before each test.
Result<std::vector<TestOutcome>> RunTests(const RuleSet& ruleset, const Value& tests, const Operators* operators);

/// Whether every member of the expected object is in the actual object with an
/// equal value; an expected value that is no object is a subset of anything.
bool subset(const Value& expected, const Value& actual);

}  // namespace pelg
