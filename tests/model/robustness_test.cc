// Inputs from outside must not crash the loader, hang it, or make it use memory
// out of proportion to their size. Each case here was found by fuzzing
// (fuzz/), or is a limit that fuzzing relies on.

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "values/eval_error.h"
#include "values/evaluation_budget.h"
#include "values/json.h"
#include "model/ruleset.h"
#include "model/schema_validator.h"
#include "values/show.h"
#include "values/value_ops.h"
#include "ruleset_documents.h"

namespace pelg {
namespace {

using testing::json;
using testing::ruleset;

// A list that holds the list below it twice, levels deep: small in memory,
// 2^levels leaves when walked.
Value shared(int levels) {
  Value v = Value::string("x");
  for (int i = 0; i < levels; ++i) v = Value::list({v, v});
  return v;
}

// Lists that a ruleset may leave out (an override without rules, a rule without
// fields, effects, assignments or operations) read as empty lists; read through
// a temporary, the loop would walk a list that is already gone.
TEST(LoadRobustness, MembersLeftOutAreReadAsEmptyLists) {
  Value document = ruleset("r", "1.0.0", 1, R"({
    "entities": {"E": {"schema": {"$ref": "e.json#/E"}}},
    "overrides": {"params": {}},
    "rules": [{"id": "r.a", "kind": "x-audit", "target": {"entity": "E"}, "operations": ["read"]},
              {"id": "r.s", "kind": "state", "target": {"entity": "E", "field": "/a"}, "operations": ["read"],
               "when": true, "effects": [{"field": "/a", "set": {"visible": true}}]}]})");
  Value schema = json(R"({"E": {"type": "object", "properties": {"a": {"type": "string"}}}})");
  Result<RuleSetPtr> loaded = Load(document, testing::registryOf({document}),
                                   [&](const std::string&) -> std::optional<Value> { return schema; });
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_TRUE((*loaded)->MissingOperators({}).empty());
}

TEST(SchemaRobustness, DuplicatesAreFoundByValue) {
  struct Case {
    const char* List;
    bool Duplicates;
  };
  const Case cases[] = {
      {"[]", false},
      {R"(["a","b","c"])", false},
      {R"(["a","b","a"])", true},
      {"[1, 1.0]", true},
      {"[1.50, 15e-1]", true},
      {"[0, -0, 0e7]", true},
      {"[1, 10, 100, 0.1]", false},
      {R"([{"a":1,"b":[2]},{"b":[2.0],"a":1}])", true},
      {R"([{"a":1},{"a":2},{"b":1}])", false},
      {"[[1,2],[2,1]]", false},
      {R"([null,false,true,"",0,[],{}])", false},
      {"[[[[1]]],[[[1]]]]", true},
  };
  for (const Case& c : cases) EXPECT_EQ(hasDuplicates(*json(c.List).asList()), c.Duplicates) << c.List;
}

// Comparing every pair made a long list of operations take minutes.
TEST(SchemaRobustness, LongListsAreCheckedForDuplicatesInOnePass) {
  List names;
  for (int i = 0; i < 200000; ++i) names.push_back(Value::string("op" + std::to_string(i)));
  EXPECT_FALSE(hasDuplicates(names));
  names.push_back(Value::string("op17"));
  EXPECT_TRUE(hasDuplicates(names));
}

// show wrote the whole value before cutting it to 80 bytes; a value that shares
// one list at every level is tiny in memory and endless when written out.
TEST(ShowRobustness, WritesNoMoreThanItShows) {
  std::string text = show(shared(100));
  EXPECT_EQ(text.size(), 83u);
  EXPECT_EQ(text.substr(0, 10), R"([[[[[[[[[[)");
  EXPECT_EQ(text.substr(80), "...");
  EXPECT_EQ(show(json(R"({"a":[1,"b"]})")), R"({"a":[1,"b"]})");
}

TEST(ShowRobustness, PrefixIsTheWholeTextWhenShort) {
  Value v = json(R"({"a":[1,2.50,"x"],"b":{}})");
  EXPECT_EQ(writeJSONPrefix(v, 1000), writeJSON(v));
  std::string cut = writeJSONPrefix(v, 5);
  EXPECT_GE(cut.size(), 5u);
  EXPECT_EQ(writeJSON(v).substr(0, cut.size()), cut);
}

TEST(EvaluationBudget, RaisesOnceSpentAndOnlyWhenOpen) {
  spendSteps(int64_t{1} << 40);  // no budget open: nothing happens
  {
    EvaluationBudget budget(10);
    spendSteps(10);
    try {
      spendSteps(1);
      FAIL() << "no error";
    } catch (const EvalError& e) {
      EXPECT_EQ(e.Message, "the evaluation needs more than 10 steps");
    }
    // Spent is spent: every later step fails too.
    EXPECT_THROW(spendSteps(1), EvalError);
    {
      EvaluationBudget inner(1000);  // an open budget goes on
      EXPECT_THROW(spendSteps(1), EvalError);
    }
    EXPECT_THROW(spendSteps(1), EvalError);
  }
  spendSteps(int64_t{1} << 40);
}

TEST(EvaluationBudget, SharedValuesCostEveryTimeTheyAreReached) {
  EvaluationBudget budget(kEvaluationBaseSteps);
  EXPECT_THROW(spendOn(shared(60)), EvalError);
}

TEST(EvaluationBudget, ComparingAndCopyingSpendIt) {
  Value a = shared(40);
  Value b = shared(40);  // equal to a, but no list is the same object
  {
    EvaluationBudget budget(kEvaluationBaseSteps);
    EXPECT_THROW(equal(a, b), EvalError);
  }
  {
    EvaluationBudget budget(kEvaluationBaseSteps);
    EXPECT_THROW(plain(a), EvalError);
  }
  {
    EvaluationBudget budget(kEvaluationBaseSteps);
    EXPECT_THROW(render(a), EvalError);
  }
  EXPECT_TRUE(equal(shared(10), shared(10)));  // outside an evaluation nothing is counted
}

/// Opens an evaluation budget of own steps and spends steps a thousand at a time:
/// "" when all were spent, else the message of the error that stopped it.
std::string spendInEvaluation(int64_t own, int64_t steps) {
  EvaluationBudget budget(own);
  try {
    for (int64_t spent = 0; spent < steps; spent += 1000) spendSteps(1000);
  } catch (const EvalError& e) {
    return e.Message;
  }
  return "";
}

TEST(WorkBoundTest, EvaluationsShareItsStepsAndEndAtItsTimeOrStop) {
  struct Case {
    const char* Name;
    int64_t Steps;
    std::chrono::seconds Time;
    bool Stopped;
    // Each evaluation: its own budget, the steps it spends, what stops it.
    std::vector<std::tuple<int64_t, int64_t, std::string>> Evaluations;
    std::string Reason;  // workStopped() at the end
  } cases[] = {
      {"shared steps", 100'000, std::chrono::seconds(3600), false,
       {{80'000, 60'000, ""}, {80'000, 60'000, "the call needs more than 100000 evaluation steps"}, {10, 0, ""}},
       "the call needs more than 100000 evaluation steps"},
      {"own budgets hold", 1'000'000'000, std::chrono::seconds(3600), false,
       {{10'000, 11'000, "the evaluation needs more than 10000 steps"}, {500'000, 400'000, ""}}, ""},
      {"many slices", 1'000'000, std::chrono::seconds(3600), false, {{1'000'000, 990'000, ""}}, ""},
      {"stopped", 1'000'000'000, std::chrono::seconds(3600), true, {{1'000'000, 200'000, "the call was stopped"}},
       "the call was stopped"},
      {"out of time", 1'000'000'000, std::chrono::seconds(0), false,
       {{1'000'000, 200'000, "the call takes longer than 0 seconds"}}, "the call takes longer than 0 seconds"},
      {"no deadline", 1'000'000'000, std::chrono::seconds(INT64_MAX), false, {{1'000'000, 200'000, ""}}, ""},
  };
  for (const Case& c : cases) {
    std::stop_source stop;
    if (c.Stopped) stop.request_stop();
    {
      WorkBound bound("the call", c.Steps, c.Time, stop.get_token());
      WorkBound inner("an inner call", 1, std::chrono::seconds(0));  // an open bound goes on
      for (const auto& [own, steps, error] : c.Evaluations) EXPECT_EQ(spendInEvaluation(own, steps), error) << c.Name;
      EXPECT_EQ(workStopped(), c.Reason) << c.Name;
    }
    EXPECT_EQ(workStopped(), "") << c.Name;
    EXPECT_EQ(spendInEvaluation(10'000, 9'000), "") << c.Name;  // the bound is gone with its scope
  }
}

TEST(EvaluationBudget, GrowsWithTheInput) {
  EXPECT_EQ(evaluationSteps(Value()), kEvaluationBaseSteps + kEvaluationStepsPerNode);
  EXPECT_EQ(evaluationSteps(json("[1,[2]]"), 3),
            kEvaluationBaseSteps + 4 * kEvaluationStepsPerNode + 3 * kEvaluationStepsPerRule);
  // Texts add their bytes: reading the value once costs 1 + bytes / kTextBytesPerStep.
  const std::string text(10 * kTextBytesPerStep + 3, 'x');
  EXPECT_EQ(evaluationSteps(Value::string(text)), kEvaluationBaseSteps + 11 * kEvaluationStepsPerNode);
  EXPECT_EQ(evaluationSteps(Value::numberText("1" + std::string(2 * kTextBytesPerStep, '0'))),
            kEvaluationBaseSteps + 3 * kEvaluationStepsPerNode);
  // A shared list counts each time it is reached, as reading it costs each time.
  Value shared = Value::list({Value::string(text)});
  EXPECT_EQ(evaluationSteps(Value::list({shared, shared})), kEvaluationBaseSteps + 25 * kEvaluationStepsPerNode);
}

}  // namespace
}  // namespace pelg
