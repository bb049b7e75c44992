/*
 * Tests the golden-test runner, which evaluates each entry of a test list against a compiled
 * ruleset and returns one outcome per entry, holding the entry's name and its failure texts. Most
 * tests build a four-rule ruleset with manifestWith and FromManifest, wrap one test object into a
 * list with test(), and compare the failure texts. A separate path counts pattern compilations
 * through a hook seam, while a fresh process-wide pattern cache is in place, to show that the
 * count does not grow with the number of tests. The last test covers subset, the member-by-member
 * matching of expected objects.
 */
#include "engine/golden.h"

#include <gtest/gtest.h>

#include "evaluation_support.h"
#include "model/pattern.h"

namespace pelg {
namespace {

using testing::json;
using testing::manifestWith;

// Rules a and b fail for amounts above 10 and 20; c computes /total.
RuleSetPtr ruleset() {
  // a is an error above 10 and b a warning above 20. c assigns 3 to /total. n is a server-enforced
  // action emitting a notify event.
  std::string rules =
      R"([{"id":"a","kind":"validation","operations":["create"],"severity":"error",)"
      R"("assert":{"op":"lte","args":[{"var":"data.amount"},10]},"finding":{"code":"A-A","message":"m"}},)"
      R"({"id":"b","kind":"validation","operations":["create"],"severity":"warning",)"
      R"("assert":{"op":"lte","args":[{"var":"data.amount"},20]},"finding":{"code":"B-B","message":"m"}},)"
      R"({"id":"c","kind":"compute","operations":["create"],"assign":[{"field":"/total","value":3}]},)"
      R"({"id":"n","kind":"action","enforcement":"server","operations":["create"],)"
      R"("commands":[{"name":"notify","type":"event","idempotencyKey":["k"]}]}])";
  Result<RuleSetPtr> rs = FromManifest(Value(manifestWith(rules)));
  EXPECT_TRUE(rs.ok());
  return *rs;
}

// A runner error is returned as one "error: ..." entry, so callers can compare it like any failure
// list. Exactly one outcome is expected.
std::vector<std::string> failures(const std::string& test) {
  Result<std::vector<TestOutcome>> r = RunTests(*ruleset(), json("[" + test + "]"), nullptr);
  if (!r) return {"error: " + r.error().message()};
  EXPECT_EQ(r->size(), 1u);
  return r->empty() ? std::vector<std::string>{} : r->front().Failures;
}

// For example, test("15", X) gives a test named t whose given data is {"amount":15} and whose
// expect is X.
std::string test(std::string_view amount, std::string_view expect) {
  return R"({"name":"t","entity":"E","operation":"create","given":{"data":{"amount":)" + std::string(amount) +
         R"(}},"expect":)" + std::string(expect) + "}";
}

using Failures = std::vector<std::string>;

// Reset before each counted run and raised by the compile hook, once per compiled pattern.
int gCompiles = 0;
void countCompile(std::string_view) { ++gCompiles; }

// The patterns the golden tests of a fresh ruleset compile, with that many tests.
int compilesForTests(int tests) {
  // Eight distinct patterns whose programs fill the process-wide cache's memory
  // bound about once over, so that the cache keeps dropping them.
  std::string rules;
  // Each pattern ends in its own digit, so the eight are distinct. The name "abc" has no "@", so
  // every matches is false, every not is true, and no rule finds anything.
  for (int i = 0; i < 8; ++i) {
    if (i > 0) rules += ",";
    rules += R"({"id":"r)" + std::to_string(i) + R"(","kind":"validation","operations":["create"],"severity":"error",)"
             R"("assert":{"op":"not","args":[{"op":"matches","args":[{"var":"data.name"},"[a-z]{1,990}@)" +
             std::to_string(i) + R"("]}]},"finding":{"code":"R-)" + std::to_string(i) + R"(","message":"m"}})";
  }
  Result<RuleSetPtr> rs = FromManifest(Value(manifestWith("[" + rules + "]")));
  EXPECT_TRUE(rs.ok());
  std::string list;
  for (int i = 0; i < tests; ++i) {
    if (i > 0) list += ",";
    list += R"({"name":"t","entity":"E","operation":"create","given":{"data":{"name":"abc"}},)"
            R"("expect":{"decision":"allow","findings":[]}})";
  }
  // The fresh cache comes first and the counter is zeroed after it, so only compilations during
  // RunTests are counted; both guards end with this function.
  FreshPatternCacheForTests fresh;
  gCompiles = 0;
  ScopedSeam<PatternCompileHook> counting = setPatternCompileHookForTests(&countCompile);
  Result<std::vector<TestOutcome>> r = RunTests(**rs, json("[" + list + "]"), nullptr);
  EXPECT_TRUE(r.ok());
  for (const TestOutcome& outcome : *r) EXPECT_EQ(outcome.Failures, Failures{});
  return gCompiles;
}

// A ruleset compiles each of its patterns once while it is in use, however
// little of them the process-wide cache keeps.
TEST(Golden, TheRulesetsPatternsCompileOnceHoweverManyTestsRun) {
  // One test and twelve tests both compile the eight patterns exactly eight times.
  EXPECT_EQ(compilesForTests(1), 8);
  EXPECT_EQ(compilesForTests(12), 8);
}

// At 5 nothing fails. Effects match by the members given, and commands are compared by name.
TEST(Golden, PassingTestHasNoFailures) {
  EXPECT_EQ(failures(test("5", R"({"decision":"allow","findings":[],"effects":[{"field":"/total","value":3}],)"
                               R"("commands":["notify"]})")),
            Failures{});
}

TEST(Golden, FailureTextsInOrder) {
  // At 15, a fails and denies, and no command comes out. Failures are reported as decision, then
  // effects, then commands; the findings expectation [a] matches.
  EXPECT_EQ(failures(test("15", R"({"decision":"allow","findings":[{"rule":"a"}],"effects":[{"field":"/nope"}],)"
                                R"("commands":["notify"]})")),
            (Failures{R"(decision "deny" != "allow")", R"(missing effect {"field":"/nope"})",
                      R"(commands [] != ["notify"])"}));
  // An expected empty command list, or null, is compared too, not skipped.
  EXPECT_EQ(failures(test("5", R"({"decision":"allow","findings":[],"commands":[]})")),
            (Failures{R"(commands ["notify"] != [])"}));
  EXPECT_EQ(failures(test("5", R"({"decision":"allow","findings":[],"commands":null})")),
            (Failures{R"(commands ["notify"] != null)"}));
}

// At 15 only a fails. The expected ids [a b] differ, so that is the only failure, and b's severity
// is never checked.
TEST(Golden, FindingIdsAreComparedBeforeTheirMembers) {
  EXPECT_EQ(failures(test("15", R"({"decision":"deny","findings":[{"rule":"a"},{"rule":"b","severity":"info"}]})")),
            (Failures{"findings [a] != [a b]"}));
  // Here the ids agree, so members are compared, and the actual a has severity error.
  EXPECT_EQ(failures(test("15", R"({"decision":"deny","findings":[{"rule":"a","severity":"warning"}]})")),
            (Failures{R"(no finding matches {"rule":"a","severity":"warning"})"}));
  // At 25 both fail; the expected order b, a still agrees on ids, but no actual b has a member x.
  EXPECT_EQ(failures(test("25", R"({"decision":"deny","findings":[{"rule":"b","x":1},{"rule":"a"}]})")),
            (Failures{R"(no finding matches {"rule":"b","x":1})"}));
}

// A missing decision is compared as null. An info finding does not deny, so the actual decision is
// allow.
TEST(Golden, ActualFirstInTheFindingsMessage) {
  // Only b fails; the expectation names a and b and no decision.
  std::string rules =
      R"([{"id":"b","kind":"validation","operations":["create"],"severity":"info","assert":false,)"
      R"("finding":{"code":"B-B","message":"m"}}])";
  Result<RuleSetPtr> rs = FromManifest(Value(manifestWith(rules)));
  ASSERT_TRUE(rs.ok());
  Result<std::vector<TestOutcome>> r =
      RunTests(**rs, json("[" + test("1", R"({"findings":[{"rule":"a"},{"rule":"b"}]})") + "]"), nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->front().Failures, (Failures{R"(decision "allow" != null)", "findings [b] != [a b]"}));
}

// forEach over [1,2] raises l twice, and each of the two equal expectations finds a match.
TEST(Golden, MatchingDoesNotUseUpActualFindings) {
  std::string rule =
      R"([{"id":"l","kind":"validation","operations":["create"],"severity":"error","forEach":"/xs",)"
      R"("assert":false,"finding":{"code":"L-L","message":"m"}}])";
  Result<RuleSetPtr> rs = FromManifest(Value(manifestWith(rule)));
  ASSERT_TRUE(rs.ok());
  std::string t = R"({"name":"t","entity":"E","operation":"create","given":{"data":{"xs":[1,2]}},)"
                  R"("expect":{"decision":"deny","findings":[{"rule":"l","code":"L-L"},{"rule":"l","code":"L-L"}]}})";
  Result<std::vector<TestOutcome>> r = RunTests(**rs, json("[" + t + "]"), nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->front().Failures.empty());
}

// At 50 both a and b fail. A name that is no string becomes "". An expect of 5 that is no object
// yields only a decision failure against null.
TEST(Golden, OutcomesInOrderAndNamesAsGiven) {
  std::string tests = "[" + test("50", R"({"decision":"allow","findings":[]})") + "," +
                      test("1", R"({"decision":"allow","findings":[]})") +
                      R"(,{"name":7,"entity":"E","operation":"create","given":{"data":{"amount":1}},"expect":5}])";
  Result<std::vector<TestOutcome>> r = RunTests(*ruleset(), json(tests), nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ(r->at(0).Name, "t");
  EXPECT_EQ(r->at(0).Failures, (Failures{R"(decision "deny" != "allow")", "findings [a b] != []"}));
  EXPECT_TRUE(r->at(1).Failures.empty());
  EXPECT_EQ(r->at(2).Name, "");
  EXPECT_EQ(r->at(2).Failures, (Failures{R"(decision "allow" != null)"}));
}

// A malformed request ends the whole run with no outcomes. The error text names the test with its
// quotes escaped.
TEST(Golden, MalformedRequestOrUnknownChannelEndsTheRun) {
  std::string bad = R"({"name":"the \"bad\" one","entity":"E","operation":"create","given":{"data":[]}})";
  Result<std::vector<TestOutcome>> r = RunTests(*ruleset(), json("[" + bad + "]"), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), R"(test "the \"bad\" one": pellagon: 'data' must be an object)");

  Result<std::vector<TestOutcome>> other =
      RunTests(*ruleset(), json(R"([{"name":"c","channel":"edge","entity":"E","operation":"create"}])"), nullptr);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), R"(pellagon: "edge" is not a channel; a channel is server or client)");
  Result<std::vector<TestOutcome>> client =
      RunTests(*ruleset(), json(R"([{"name":"c","channel":"client","entity":"E","operation":"create"}])"), nullptr);
  EXPECT_EQ(client.error().message(), "pellagon: ruleset t has no client manifest");
  // A channel that is no string is not rejected, and the test runs.
  Result<std::vector<TestOutcome>> numeric = RunTests(
      *ruleset(), json(R"([{"name":"c","channel":1,"entity":"E","operation":"create","expect":{"decision":"allow"}}])"),
      nullptr);
  ASSERT_TRUE(numeric.ok());
}

TEST(Golden, NoTestsOrTestsThatAreNoList) {
  // null, an object, an empty list or a string all give zero outcomes and no error.
  for (std::string_view tests : {"null", "{}", "[]", "\"x\""}) {
    Result<std::vector<TestOutcome>> r = RunTests(*ruleset(), json(tests), nullptr);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->empty());
  }
}

// The test list written before and after the run is the same, so the runner does not change what
// it is given.
TEST(Golden, EachTestEvaluatesItsOwnCopy) {
  Value tests = json("[" + test("5", R"({"decision":"allow","findings":[]})") + "]");
  std::string before = writeJSON(tests);
  ASSERT_TRUE(RunTests(*ruleset(), tests, nullptr).ok());
  EXPECT_EQ(writeJSON(tests), before);
}

TEST(Golden, GivenMembersNamedEntityKeepTheirPlace) {
  // The request is built from given, then entity and operation are set: an
  // entity inside given is replaced by the test's.
  std::string t = R"({"name":"t","entity":"E","operation":"create","given":{"entity":"X","data":{"amount":1}},)"
                  R"("expect":{"decision":"allow","findings":[]}})";
  Result<std::vector<TestOutcome>> r = RunTests(*ruleset(), json("[" + t + "]"), nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->front().Failures.empty());
}

TEST(Subset, MembersCompareByValue) {
  // A member compares by value (1 with 1.0), and extra members on the right are allowed. A first
  // argument that is no object gives true even against null, while an object against a list gives
  // false. Member order in nested objects does not matter.
  EXPECT_TRUE(subset(json(R"({"a":1})"), json(R"({"a":1.0,"b":2})")));
  EXPECT_FALSE(subset(json(R"({"a":1})"), json(R"({"b":1})")));
  EXPECT_TRUE(subset(json("5"), json("null")));
  EXPECT_FALSE(subset(json(R"({"a":1})"), json("[1]")));
  EXPECT_TRUE(subset(json(R"({"o":{"x":1,"y":2}})"), json(R"({"o":{"y":2,"x":1}})")));
}

}  // namespace
}  // namespace pelg
