// The work budget of one evaluation and the bound of work made of many: what
// spends them, when they run out, and the error that ends an evaluation.

#include "values/evaluation_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "values/eval_error.h"
#include "values/json.h"
#include "values/portable_yaml.h"
#include "values/value_ops.h"
#include "value_documents.h"

namespace pelg {
namespace {

using testing::json;
using testing::shared;

TEST(EvalErrors, FailThrowsTheMessageUnchanged) {
  try {
    fail("number out of range");
    FAIL() << "fail returned";
  } catch (const EvalError& e) {
    EXPECT_EQ(e.Message, "number out of range");
    EXPECT_STREQ(e.what(), "number out of range");
  }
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

// A further look (the memory a call holds, say) ends the work as running out of steps does:
// at the bound's next look, which an evaluation makes every slice of its steps.
TEST(WorkBoundTest, EndsWhereItsFurtherLookSaysSo) {
  int looks = 0;
  bool over = false;
  WorkLook look([&] {
    ++looks;
    return over ? std::string("needs more memory than the server has room for") : std::string();
  });
  EXPECT_EQ(workStopped(), "") << "no bound, no look";
  EXPECT_EQ(looks, 0);
  {
    WorkBound bound("the call", 1'000'000'000, std::chrono::seconds(3600));
    EXPECT_EQ(spendInEvaluation(10'000'000, 3 * WorkBound::kStepsPerLook), "");
    EXPECT_GE(looks, 2) << "looked at every slice";
    over = true;
    EXPECT_EQ(spendInEvaluation(10'000'000, 2 * WorkBound::kStepsPerLook),
              "the call needs more memory than the server has room for");
    over = false;
    EXPECT_EQ(workStopped(), "the call needs more memory than the server has room for") << "the reason stays";
  }
  // A look made inside another stands in for it while it lives.
  {
    WorkLook inner([] { return std::string("is looked at inside"); });
    WorkBound bound("the call", 1'000'000'000, std::chrono::seconds(3600));
    EXPECT_EQ(workStopped(), "the call is looked at inside");
  }
  WorkBound bound("the call", 1'000'000'000, std::chrono::seconds(3600));
  EXPECT_EQ(workStopped(), "");
}

// The readers of JSON and YAML look at the work's bound as they build a large value, so a
// large document ends with the work's reason instead of being built whole.
TEST(WorkBoundTest, EndsTheReadingOfALargeDocument) {
  std::string list = "[0";
  for (int i = 0; i < 20'000; ++i) list += ",0";
  list += "]";
  int looks = 0;
  WorkLook look([&looks] {
    ++looks;
    return std::string("needs more memory than the server has room for");
  });
  ASSERT_TRUE(ParseJSON(list).ok()) << "no bound, no look";
  ASSERT_TRUE(parseYAML(list).ok());
  EXPECT_EQ(looks, 0);
  WorkBound bound("the call", 1'000'000'000, std::chrono::seconds(3600));
  Result<Value> json = ParseJSON(list);
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().message(), "the call needs more memory than the server has room for");
  Result<Document> yaml = parseYAML(list);
  ASSERT_FALSE(yaml.ok());
  EXPECT_NE(yaml.error().message().find("the call needs more memory than the server has room for"), std::string::npos)
      << yaml.error().message();
  EXPECT_TRUE(ParseJSON("[0, 1]").ok()) << "a small text is read before any look";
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
