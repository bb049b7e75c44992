// The compiled plan: the rules a request meets by entity, operation and
// channel, in evaluation order, and a cached plan that sees a rule's or a
// function's member replaced by its host.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/compiled_plan.h"
#include "engine/evaluate.h"
#include "evaluation_support.h"
#include "model/ruleset.h"

namespace pelg {
namespace {

using testing::json;
using testing::manifestWith;

// A validation rule that always fails, with the members given.
std::string failing(std::string_view id, std::string_view members) {
  // Builds a validation rule whose assert is false, so it yields a finding whenever it is
  // evaluated; members is spliced in as further JSON members and must not start or end with a
  // comma.
  return R"({"id":")" + std::string(id) + R"(","kind":"validation","assert":false,)" + std::string(members) +
         R"(,"finding":{"code":"C","message":"m"}})";
}

// Collects the rule of each finding in order, so one comparison checks both which rules ran and
// their order.
std::vector<std::string> failedRules(const ObjectPtr& manifest, std::string_view request) {
  std::vector<std::string> ids;
  for (const Finding& f : testing::result(manifest, request).Findings) ids.push_back(f.Rule);
  return ids;
}

TEST(CompiledPlan, RequestsMeetTheRulesOfTheirEntityOperationAndChannelInPriorityOrder) {
  // Expected below: a higher priority runs first, and a rule without a target meets every entity.
  // A non-text entity or operation entry matches nothing, though operation-not-text still meets
  // delete through its text entry. Disabled rules, a string in place of the operations list and an
  // unknown enforcement never run, and the repeated create does not run any-high twice.
  std::string rules = "[" +
      failing("any-low", R"("operations":["create"],"priority":1)") + "," +
      failing("e-high", R"("target":{"entity":"E"},"operations":["create","update"],"priority":5)") + "," +
      failing("f-only", R"("target":{"entity":"F"},"operations":["create"],"priority":9)") + "," +
      failing("any-high", R"("operations":["create","create"],"priority":7)") + "," +
      failing("e-mid", R"("target":{"entity":"E"},"operations":["create"],"priority":3)") + "," +
      failing("entity-not-text", R"("target":{"entity":1},"operations":["create"])") + "," +
      failing("operation-not-text", R"("operations":[1,"delete"])") + "," +
      failing("disabled", R"("operations":["create"],"enabled":false)") + "," +
      failing("client-side", R"("operations":["create"],"enforcement":"client","priority":8)") + "," +
      failing("server-side", R"("operations":["create"],"enforcement":"server","priority":8)") + "," +
      failing("no-side", R"("operations":["create"],"enforcement":"nowhere")") + "," +
      failing("no-list", R"("operations":"create")") + "]";
  struct Case {
    std::string_view Channel;
    std::string_view Request;
    std::vector<std::string> Expected;
  };
  // server-side and client-side, both priority 8, each appear only on their own channel;
  // operations match case-sensitively, so Create meets no rule.
  const Case cases[] = {
      {"server", R"({"entity":"E","operation":"create"})", {"server-side", "any-high", "e-high", "e-mid", "any-low"}},
      {"server", R"({"entity":"F","operation":"create"})", {"f-only", "server-side", "any-high", "any-low"}},
      {"server", R"({"entity":"G","operation":"create"})", {"server-side", "any-high", "any-low"}},
      {"server", R"({"entity":"E","operation":"update"})", {"e-high"}},
      {"server", R"({"entity":"E","operation":"delete"})", {"operation-not-text"}},
      {"server", R"({"entity":"E","operation":"Create"})", {}},
      {"client", R"({"entity":"E","operation":"create"})", {"client-side", "any-high", "e-high", "e-mid", "any-low"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failedRules(manifestWith(rules, "{}", c.Channel), c.Request), c.Expected) << c.Channel << " " << c.Request;
  }
}

TEST(CompiledPlan, ReplacedMembersOfRulesAndFunctionsAreSeenByTheCachedPlan) {
  ObjectPtr m = manifestWith(
      R"([{"id":"v","kind":"validation","operations":["create"],"when":true,)"
      R"("assert":{"fn":"ok","args":[{"var":"data.n"}]},"finding":{"code":"C","message":"m"}}])",
      R"({"functions":{"ok":{"params":["n"],"body":{"op":"gt","args":[{"var":"arg.n"},1]}}}})");
  Result<RuleSetPtr> rs = FromManifest(Value(m));
  ASSERT_TRUE(rs.ok()) << rs.error().message();
  // The manifest the rule set holds for the server channel; the edits below change it in place
  // without building a new rule set.
  ObjectPtr own = *(*rs)->Manifest("server");
  ObjectPtr rule = own->list("rules")->at(0).asObjectPtr();
  Value request = json(R"({"entity":"E","operation":"create","data":{"n":1}})");
  auto findings = [&] {
    Result<EvaluationResult> r = Evaluate(**rs, request, "", nullptr);
    EXPECT_TRUE(r.ok());
    return r ? testing::listJSON(r->Findings) : std::string();
  };
  // The rule failed when its id appears in the findings JSON; with n = 1 the function ok computes
  // 1 > 1, which is false, so the assert fails.
  auto failed = [&] { return findings().find(R"("rule":"v")") != std::string::npos; };
  std::shared_ptr<const Plan> plan = (*rs)->plan(own);

  // Each edit to when or enabled flips the outcome of the next evaluation, so the cached plan must
  // read the edited members.
  EXPECT_TRUE(failed());
  rule->Set("when", Value::boolean(false));
  EXPECT_FALSE(failed());
  rule->Set("when", Value::boolean(true));
  EXPECT_TRUE(failed());
  rule->Set("enabled", Value::boolean(false));
  EXPECT_FALSE(failed());
  rule->Delete("enabled");
  EXPECT_TRUE(failed());

  // A function's body replaced, then the whole definition, then the functions.
  ObjectPtr functions = own->obj("functions");
  ObjectPtr ok = functions->obj("ok");
  // With gte, 1 >= 1 holds and the assert passes; a body of false then fails again, and an empty
  // functions Object turns the call into an unknown-function error in the findings.
  ok->Set("body", json(R"({"op":"gte","args":[{"var":"arg.n"},1]})"));
  EXPECT_FALSE(failed());
  functions->Set("ok", json(R"({"params":["n"],"body":false})"));
  EXPECT_TRUE(failed());
  own->Set("functions", json("{}"));
  EXPECT_NE(findings().find("unknown function ok"), std::string::npos);
  rule->Set("assert", Value::boolean(true));
  EXPECT_FALSE(failed());

  // None of these changes made a new plan: only its compiled form was replaced.
  EXPECT_EQ((*rs)->plan(own), plan);
  std::shared_ptr<const CompiledPlan> compiled = compiledPlanOf(*plan, false);
  EXPECT_EQ(compiledPlanOf(*plan, false), compiled);
  EXPECT_TRUE(compiled->fits(*own));
  // A severity member added after the last evaluation makes fits false for the current manifest.
  rule->Set("severity", Value::string("info"));
  EXPECT_FALSE(compiled->fits(*own));
}

// Each expression of a rule, and a function's body, brings the literal
// patterns of its matches calls into the compiled plan's set.
TEST(CompiledPlan, HoldsThePatternsOfEveryExpression) {
  auto matches = [](std::string_view pattern) {
    return R"({"op":"matches","args":[{"var":"data.s"},")" + std::string(pattern) + R"("]})";
  };
  ObjectPtr m = manifestWith(
      "[" + failing("v", R"("when":)" + matches("^when$") + R"(,"operations":["create"])") + "," +
          R"({"id":"a","kind":"validation","assert":)" + matches("^assert$") +
          R"(,"finding":{"code":"C","message":"m {x}","args":{"x":)" + matches("^argument$") + "}}}," +
          R"({"id":"c","kind":"compute","assign":[{"field":"/n","value":)" + matches("^assigned$") + "}]}," +
          R"({"id":"x","kind":"action","commands":[{"type":"t","idempotencyKey":[)" + matches("^key$") +
          R"(],"payload":{"p":)" + matches("^payload$") + "}}]}]",
      R"({"functions":{"f":{"params":[],"body":)" + matches("^body$") + "}}}");
  // The compiled plan must collect each literal pattern from when, assert, finding arguments, a
  // compute assignment, an action's idempotency key entries and payload, and a function body.
  std::shared_ptr<const CompiledPlan> compiled = compilePlan(*newPlan(m));
  for (std::string_view pattern : {"^when$", "^assert$", "^argument$", "^assigned$", "^key$", "^payload$", "^body$"}) {
    EXPECT_NE(compiled->Patterns.find(pattern), nullptr) << pattern;
  }
  // A pattern written nowhere in the manifest is not in the set.
  EXPECT_EQ(compiled->Patterns.find("^elsewhere$"), nullptr);
}

}  // namespace
}  // namespace pelg
