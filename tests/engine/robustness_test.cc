// Expressions from outside must not hang the engine or make it use memory out
// of proportion to their size: each evaluation has a budget of steps (see
// values/evaluation_budget.h). The cases here were found by fuzzing (fuzz/).

#include <gtest/gtest.h>

#include <string>

#include "engine/golden.h"
#include "eval_support.h"
#include "evaluation_support.h"
#include "model/ruleset.h"
#include "values/evaluation_budget.h"

namespace pelg {
namespace {

using testing::evaluated;
using testing::json;
using testing::manifestWith;
using testing::result;
using testing::run;

constexpr std::string_view kOverBudget = "error: the evaluation needs more than ";

// f applied levels times around x: {"fn":"f","args":[{"fn":"f","args":[... x ...]}]}.
std::string calls(int levels, const std::string& x) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += R"({"fn":"f","args":[)";
  out += x;
  for (int i = 0; i < levels; ++i) out += "]}";
  return out;
}

// Each pair of rows: a small expression whose work doubles with every level,
// and the same with few levels, which still evaluates.
TEST(EvaluationRobustness, ExponentialWorkRunsOutOfBudget) {
  // A text doubled at every call: 2^60 bytes.
  std::string twice = R"({"f":{"params":["x"],"body":{"op":"concat","args":[{"var":"arg.x"},{"var":"arg.x"}]}}})";
  EXPECT_TRUE(run(R"({"op":"len","args":[)" + calls(60, R"("ab")") + "]}", "{}", twice).starts_with(kOverBudget));
  EXPECT_EQ(run(R"({"op":"len","args":[)" + calls(10, R"("ab")") + "]}", "{}", twice), "2048");

  // A list that holds its argument twice: tiny in memory, 2^60 leaves when copied out.
  std::string pair = R"({"f":{"params":["x"],"body":{"op":"list","args":[{"var":"arg.x"},{"var":"arg.x"}]}}})";
  EXPECT_TRUE(run(calls(60, "1"), "{}", pair).starts_with(kOverBudget));
  EXPECT_TRUE(run(R"({"op":"eq","args":[)" + calls(60, "1") + "," + calls(60, "1") + "]}", "{}", pair)
                  .starts_with(kOverBudget));
  EXPECT_TRUE(run(R"({"op":"text","args":[)" + calls(60, "1") + "]}", "{}", pair).starts_with(kOverBudget));
  EXPECT_EQ(run(R"({"op":"text","args":[)" + calls(3, "1") + "]}", "{}", pair), R"("1, 1, 1, 1, 1, 1, 1, 1")");

  // Functions that each call the one below twice: 2^30 calls.
  std::string tree = R"({"g0":{"params":[],"body":1})";
  for (int k = 1; k <= 30; ++k) {
    std::string below = R"({"fn":"g)" + std::to_string(k - 1) + R"(","args":[]})";
    tree += R"(,"g)" + std::to_string(k) + R"(":{"params":[],"body":{"op":"add","args":[)" + below + "," + below + "]}}";
  }
  tree += "}";
  EXPECT_TRUE(run(R"({"fn":"g30","args":[]})", "{}", tree).starts_with(kOverBudget));
  EXPECT_EQ(run(R"({"fn":"g10","args":[]})", "{}", tree), "1024");

  // Collection operators nested over one list of 100: 10^12 evaluations.
  std::string nested = R"({"var":"item"})";
  for (int i = 0; i < 6; ++i) nested = R"({"op":"map","args":[{"var":"data.l"},)" + nested + "]}";
  std::string list = "[0";
  for (int i = 1; i < 100; ++i) list += "," + std::to_string(i);
  list += "]";
  EXPECT_TRUE(run(R"({"op":"len","args":[)" + nested + "]}", R"({"l":)" + list + "}").starts_with(kOverBudget));
}

// A large input gets a larger budget: work in proportion to the data is never refused.
TEST(EvaluationRobustness, TheBudgetGrowsWithTheData) {
  std::string list = "[0";
  for (int i = 1; i < 300000; ++i) list += ",1";
  list += "]";
  EXPECT_EQ(run(R"({"op":"sum","args":[{"var":"data.l"},{"op":"add","args":[{"var":"item"},{"var":"item"}]}]})",
                R"({"l":)" + list + "}"),
            "599998");
}

// Long texts in the input get budget for their bytes: a rule that reads each
// input value a few times is never refused, however long the value.
TEST(EvaluationRobustness, TheBudgetGrowsWithTheTextOfTheData) {
  std::string big(17 << 20, 'x');
  std::string data = R"({"s":")" + big + R"("})";
  EXPECT_EQ(run(R"({"op":"add","args":[{"op":"len","args":[{"var":"data.s"}]},)"
                R"({"op":"len","args":[{"op":"upper","args":[{"var":"data.s"}]}]}]})",
                data),
            std::to_string(2 * big.size()));

  // Comparing a long text with short ones reads none of it: the rule's own finding comes out.
  std::string rules = R"([{"id":"country","kind":"validation","target":{"entity":"E"},"operations":["create"],)"
                      R"("assert":{"op":"in","args":[{"var":"data.country"},{"op":"list","args":[)";
  for (int i = 0; i < 300; ++i) rules += std::string(i > 0 ? "," : "") + "\"C" + std::to_string(i) + "\"";
  rules += R"(]}]},"severity":"error","finding":{"code":"COUNTRY","message":"m"}}])";
  EvaluationResult r = result(manifestWith(rules), R"({"entity":"E","operation":"create","data":{"country":")" +
                                                       std::string(2 << 20, 'C') + R"("}})");
  ASSERT_EQ(r.Findings.size(), 1u);
  EXPECT_EQ(r.Findings[0].Code, "COUNTRY") << r.Findings[0].Detail;
}

// A match costs its pattern's instructions for every byte of its subject, and
// without the engine's tables its live positions for every byte too: a pattern
// the engine would walk slowly over a long text runs out of budget before it
// starts, while short subjects and small patterns cost little.
TEST(EvaluationRobustness, MatchesCostInProportionToTheirWork) {
  const std::string data = R"({"long":")" + std::string(10000, 'a') + R"(","short":"abc@"})";
  auto matches = [&](const std::string& subject, const std::string& pattern) {
    return run(R"({"op":"matches","args":[{"var":"data.)" + subject + R"("},")" + pattern + R"("]})", data);
  };
  const std::string slow = "[a-z]{1,1000}[a-z]{1,1000}[a-z]{1,1000}@";
  EXPECT_TRUE(matches("long", slow).starts_with(kOverBudget)) << matches("long", slow).substr(0, 80);
  EXPECT_TRUE(matches("long", ".{1,1000}.{1,1000}@").starts_with(kOverBudget));
  EXPECT_EQ(matches("short", slow), "true");
  EXPECT_EQ(matches("long", "^a+$"), "true");
  EXPECT_EQ(matches("long", "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"), "false");
  // A thousand live positions at each of 10,000 bytes, on a subject that matches late or never.
  EXPECT_TRUE(matches("long", "a{1000}").starts_with(kOverBudget));
  EXPECT_EQ(matches("long", "a{50}"), "true");
}

// A text of a and b letters, the same for every call of one length.
std::string lettersAB(size_t length) {
  std::string text;
  uint32_t seed = 1;
  for (size_t i = 0; i < length; ++i) {
    seed = seed * 1103515245u + 12345u;
    text += (seed >> 16) % 2 == 0 ? 'a' : 'b';
  }
  return text;
}

// "[ab]*a[ab]{900}q" on 9,999 letters a and b: the engine's tables cannot
// hold its states, and it walks some 900 positions at every byte (50 to 70 ms
// a match, where the budget of a test stands for about 10 ms of other work).
// Each golden test of it runs out of its budget before the match starts.
TEST(EvaluationRobustness, GoldenTestsOfAPatternBeyondTheTablesRunOutOfBudget) {
  std::string rules = R"([{"id":"r","kind":"validation","operations":["create"],"severity":"error",)"
                      R"("assert":{"op":"not","args":[{"op":"matches","args":[{"var":"data.name"},"[ab]*a[ab]{900}q"]}]},)"
                      R"("finding":{"code":"R-R","message":"m"}}])";
  std::string request = R"({"entity":"E","operation":"create","data":{"name":")" + lettersAB(9999) + R"("}})";
  EvaluationResult r = result(manifestWith(rules), request);
  ASSERT_EQ(r.Findings.size(), 1u);
  EXPECT_EQ(r.Findings[0].Code, "RULE-EVALUATION-ERROR");
  EXPECT_TRUE(r.Findings[0].Detail.starts_with("the evaluation needs more than ")) << r.Findings[0].Detail;

  Result<RuleSetPtr> ruleset = FromManifest(Value(manifestWith(rules)));
  ASSERT_TRUE(ruleset.ok());
  std::string tests = "[";
  for (int i = 0; i < 20; ++i) {
    tests += std::string(i > 0 ? "," : "") + R"({"name":"t)" + std::to_string(i) +
             R"(","entity":"E","operation":"create","given":{"data":{"name":")" + lettersAB(9999) +
             R"("}},"expect":{"decision":"allow","findings":[]}})";
  }
  Result<std::vector<TestOutcome>> outcomes = RunTests(**ruleset, json(tests + "]"), nullptr);
  ASSERT_TRUE(outcomes.ok()) << outcomes.error().message();
  ASSERT_EQ(outcomes->size(), 20u);
  for (const TestOutcome& outcome : *outcomes) EXPECT_FALSE(outcome.Failures.empty()) << outcome.Name;
}

// A hundred rules, each matching an address-like pattern of its own on a text
// of 1,000 characters: on the engine's tables, well within one request's budget.
TEST(EvaluationRobustness, OrdinaryPatternsOnLongTextsKeepWithinTheBudget) {
  std::string rules = "[";
  for (int i = 0; i < 100; ++i) {
    rules += std::string(i > 0 ? "," : "") + R"({"id":"r)" + std::to_string(i) +
             R"(","kind":"validation","operations":["create"],"severity":"error","assert":{"op":"not","args":[)"
             R"({"op":"matches","args":[{"var":"data.email"},"^[a-z0-9._%+-]+@[a-z0-9.-]+\\.(?:[a-z]{2,24}|x)" +
             std::to_string(i) + R"()$"]}]},"finding":{"code":"R-)" + std::to_string(i) + R"(","message":"m"}})";
  }
  std::string text;
  for (int i = 0; text.size() < 1000; ++i) text += "someone." + std::to_string(i) + "@example";
  EvaluationResult r = result(manifestWith(rules + "]"),
                              R"({"entity":"E","operation":"create","data":{"email":")" + text.substr(0, 1000) + R"("}})");
  EXPECT_EQ(r.Decision, "allow");
  EXPECT_TRUE(r.Findings.empty()) << (r.Findings.empty() ? "" : r.Findings[0].Detail);
}

TEST(EvaluationRobustness, ContainsFindsTextsThatANaiveSearchIsSlowOn) {
  std::string a(200000, 'a');
  std::string needle = std::string(100000, 'a') + "b";
  std::string data = R"({"s":")" + a + R"(","t":")" + needle + R"(","u":")" + a + "b" + R"("})";
  EXPECT_EQ(run(R"({"op":"contains","args":[{"var":"data.s"},{"var":"data.t"}]})", data), "false");
  EXPECT_EQ(run(R"({"op":"contains","args":[{"var":"data.u"},{"var":"data.t"}]})", data), "true");
  EXPECT_EQ(run(R"({"op":"contains","args":[{"var":"data.s"},""]})", data), "true");
}

// One budget for a whole request: once a rule has spent it, that rule and every
// later one get their evaluation-error finding, and the request is denied.
TEST(EvaluationRobustness, RulesAfterTheBudgetIsSpentFail) {
  std::string spend = R"({"op":"map","args":[{"var":"data.l"},{"op":"map","args":[{"var":"data.l"},)"
                      R"({"op":"map","args":[{"var":"data.l"},{"op":"map","args":[{"var":"data.l"},true]}]}]}]})";
  std::string rules = R"([{"id":"a","kind":"validation","target":{"entity":"E"},"operations":["create"],)"
                      R"("assert":{"op":"all","args":[)" + spend + R"(,true]},"severity":"error",)"
                      R"("finding":{"code":"A","message":"a"}},)"
                      R"({"id":"b","kind":"validation","target":{"entity":"E"},"operations":["create"],)"
                      R"("assert":true,"severity":"error","finding":{"code":"B","message":"b"}}])";
  std::string list = "[0";
  for (int i = 1; i < 100; ++i) list += ",0";
  list += "]";
  EvaluationResult r = result(manifestWith(rules), R"({"entity":"E","operation":"create","data":{"l":)" + list + "}}");
  ASSERT_EQ(r.Findings.size(), 2u);
  for (const Finding& f : r.Findings) {
    EXPECT_EQ(f.Code, "RULE-EVALUATION-ERROR") << f.Rule;
    EXPECT_TRUE(f.Detail.starts_with("the evaluation needs more than ")) << f.Detail;
  }
  EXPECT_EQ(r.Decision, "deny");
  // A later request starts with a full budget.
  EXPECT_TRUE(evaluated(manifestWith(rules.substr(rules.find(R"({"id":"b")")).insert(0, "[")),
                        R"({"entity":"E","operation":"create"})")
                  .find(R"("decision":"allow")") != std::string::npos);
}

}  // namespace
}  // namespace pelg
