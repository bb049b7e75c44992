/*
 * Runs golden tests against a ruleset and reports, per test, the ways its evaluation differs from
 * what the test expects. For each test, RunTests builds a request from the test's given object,
 * entity and operation. It evaluates that request with the plan of the manifest for the test's
 * channel, then compare matches the result's JSON value against the test's expect object. compare
 * checks the decision for equality and the findings by sorted rule ids, then by member subsets. It
 * checks each expected effect by subset and the command names as an exact ordered list. A mismatch
 * becomes a failure text on that test's outcome, while any error ends the whole run.
 */
#include "engine/golden.h"

#include <algorithm>
#include <utility>

#include "engine/evaluate.h"
#include "values/evaluation_budget.h"
#include "values/normalize.h"
#include "values/show.h"
#include "values/value_ops.h"
#include "platform/quote.h"
#include "platform/text.h"

namespace pelg {

namespace {

// The `rule` texts of a list of findings, sorted by bytes.
std::vector<std::string> ruleIds(const Value& findings) {
  std::vector<std::string> ids;
  if (findings.isList()) {
    // A finding that is no object still counts, with an empty id; findings that are no list give
    // no ids.
    for (const Value& f : *findings.asList()) ids.push_back(f.isObject() ? f.asObject().str("rule") : std::string());
  }
  // Sorting makes order irrelevant, while duplicates still count: ids [a, a] differ from [a].
  std::sort(ids.begin(), ids.end());
  return ids;
}

// For example, ids r1 and r2 show as "[r1 r2]".
std::string bracketed(const std::vector<std::string>& ids) { return "[" + joined(ids, " ") + "]"; }

bool anySubset(const Value& expected, const Value& actuals) {
  if (!actuals.isList()) return false;
  for (const Value& actual : *actuals.asList()) {
    // One match is enough, and one actual entry may satisfy several expected entries.
    if (subset(expected, actual)) return true;
  }
  return false;
}

std::vector<std::string> compare(const Object& actual, const Object& expect) {
  std::vector<std::string> failures;
  Value decision = actual.valueOrNull("decision");
  Value wanted = expect.valueOrNull("decision");
  // A missing decision reads as null on either side, so two absent decisions agree.
  if (!equal(decision, wanted)) failures.push_back("decision " + show(decision) + " != " + show(wanted));

  Value findings = actual.valueOrNull("findings");
  Value expectedFindings = expect.valueOrNull("findings");
  std::vector<std::string> got = ruleIds(findings);
  std::vector<std::string> want = ruleIds(expectedFindings);
  // Member checks run only once the ids agree, so an id mismatch yields just this one failure.
  if (joined(got, "\n") != joined(want, "\n")) {
    failures.push_back("findings " + bracketed(got) + " != " + bracketed(want));
  } else if (expectedFindings.isList()) {
    for (const Value& e : *expectedFindings.asList()) {
      if (!anySubset(e, findings)) failures.push_back("no finding matches " + show(e));
    }
  }

  // Effects are checked only when expect holds a list of them; extra actual effects never fail.
  if (const Value* effects = expect.Get("effects"); effects != nullptr && effects->isList()) {
    Value actualEffects = actual.valueOrNull("effects");
    for (const Value& e : *effects->asList()) {
      if (!anySubset(e, actualEffects)) failures.push_back("missing effect " + show(e));
    }
  }

  // Commands compare by name, in order and exactly, whenever expect has the member at all.
  if (const Value* commands = expect.Get("commands")) {
    auto names = std::make_shared<List>();
    Value actualCommands = actual.valueOrNull("commands");
    for (const Value& c : *actualCommands.asList()) names->push_back(c.asObject().valueOrNull("name"));
    Value list(std::move(names));
    if (!equal(list, *commands)) failures.push_back("commands " + show(list) + " != " + show(*commands));
  }
  return failures;
}

}  // namespace

bool subset(const Value& expected, const Value& actual) {
  // A non-object or empty expected value matches any actual, even one that is no object.
  if (!expected.isObject()) return true;
  const Object& e = expected.asObject();
  if (e.Len() == 0) return true;
  if (!actual.isObject()) return false;
  const Object& a = actual.asObject();
  for (const std::string& name : e.names()) {
    const Value* member = a.Get(name);
    // Members compare by full equality, not by a nested subset.
    if (member == nullptr || !equal(*e.Get(name), *member)) return false;
  }
  return true;
}

Result<std::vector<TestOutcome>> RunTests(const RuleSet& ruleset, const Value& tests, const Operators* operators) {
  Result<Value> normalized = normalize(tests);
  if (!normalized) return normalized.error();
  std::vector<TestOutcome> outcomes;
  // Tests that normalize to something other than a list give zero outcomes, not an error.
  if (!normalized->isList()) return outcomes;
  for (const Value& item : *normalized->asList()) {
    // Work bounded as a whole (values/evaluation_budget.h) ends between tests too.
    if (std::string reason = workStopped(); !reason.empty()) return Error(reason);
    // A test item that is no object acts as an empty test, whose request has null entity and
    // operation.
    const Object& test = item.isObject() ? item.asObject() : Object::empty();
    ObjectPtr request = Object::make();
    if (const Value* given = test.Get("given"); given != nullptr && given->isObject()) {
      request->update(given->asObject());
    }
    // Set after the given members, so entity and operation override given members of the same
    // names.
    request->Set("entity", test.valueOrNull("entity"));
    request->Set("operation", test.valueOrNull("operation"));

    const Value* channel = test.Get("channel");
    // A channel that is absent or not a string falls back to "server".
    std::string_view name = channel != nullptr && channel->isString() ? std::string_view(channel->asString()) : "server";
    Result<ObjectPtr> manifest = ruleset.Manifest(name);
    if (!manifest) return manifest.error();

    // A real deep copy: compute rules write into its data, never into the test.
    std::shared_ptr<const Plan> plan = ruleset.plan(*manifest);
    Result<EvaluationResult> result = evaluateWith(*manifest, plan.get(), clone(Value(request)), operators);
    TestOutcome outcome;
    outcome.Name = test.str("name");
    // For example, a test named a that fails to evaluate ends the run with the error prefixed by
    // "test " and its quoted name.
    if (!result) return Error::wrap("test " + quote(outcome.Name) + ": ", result.error());

    const Value* expect = test.Get("expect");
    ObjectPtr actual = result->jsonValue();
    // Without an expect object the decision must be null and there must be no findings, while
    // effects and commands go unchecked.
    outcome.Failures = compare(*actual, expect != nullptr && expect->isObject() ? expect->asObject() : Object::empty());
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

}  // namespace pelg
