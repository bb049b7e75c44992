// The numbers other runtimes read differently: only past fifteen significant
// digits, at their path, deep documents included; a YAML float is reported in
// its float form, even where its number text has only digits, a YAML integer
// in its digits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/number_problems.h"
#include "values/json.h"
#include "values/portable_yaml.h"

namespace pelg {
namespace {

// Parses the YAML, fails the test if parsing fails, and collects the messages for the whole
// document. The empty base path makes every reported path start with "/".
std::vector<std::string> messages(const std::string& yaml) {
  Result<Document> document = parseYAML(yaml);
  EXPECT_TRUE(document.ok()) << yaml;
  std::vector<std::string> out;
  if (!document.ok()) return out;
  for (const Problem& problem : numberProblems(document->Value, "")) out.push_back(problem.Message);
  return out;
}

// The fixed message ending that follows each reported path and number.
const std::string kNotPortable = " has more than 15 significant digits; runtimes read it as the nearest double";

// A document and the messages of its numbers.
struct NumberProblemsCase {
  const char* YAML;
  std::vector<std::string> Want;
};

// The first case's float form, 1.2345678901234567e+19, has 17 significant digits. The value
// 3.1415926535897932 is shown as 3.141592653589793, its float form. 1e+20 and
// 100000000000000000000.0 are not flagged, since trailing zeros are not significant.
TEST(NumberProblemsTest, YAMLFloatsAreShownAsFloats) {
  const NumberProblemsCase cases[] = {
      {"a: 12345678901234567.0e+3\n", {"/a: 1.2345678901234567e+19" + kNotPortable}},
      {"a: 12345678901234567890\n", {"/a: 12345678901234567890" + kNotPortable}},
      {"a: 3.1415926535897932\n", {"/a: 3.141592653589793" + kNotPortable}},
      {"a: 1e+20\nb: 100000000000000000000.0\n", {}},
      // An alias repeats the float where it is used.
      {"a: &f 0.30000000000000004\nb: [*f]\n", {"/a: 0.30000000000000004" + kNotPortable, "/b/0: 0.30000000000000004" + kNotPortable}},
  };
  for (const auto& c : cases) EXPECT_EQ(messages(c.YAML), c.Want) << c.YAML;
}

// Fifteen digits pass and sixteen are flagged, and a minus sign is not counted as a digit. Nested
// values are reported at their map and list path, such as /a/1/b/1.
TEST(NumberProblemsTest, IntegersAreReportedPastFifteenDigitsAtTheirPath) {
  const NumberProblemsCase cases[] = {
      {"a: 123456789012345\n", {}},
      {"a: -123456789012345\n", {}},
      {"a: 1234567890123456\n", {"/a: 1234567890123456" + kNotPortable}},
      {"a: -1234567890123456\n", {"/a: -1234567890123456" + kNotPortable}},
      {"a: [1, {b: [2, 1234567890123456]}]\nc: {d: 1234567890123456}\n",
       {"/a/1/b/1: 1234567890123456" + kNotPortable, "/c/d: 1234567890123456" + kNotPortable}},
  };
  for (const auto& c : cases) EXPECT_EQ(messages(c.YAML), c.Want) << c.YAML;
}

// Trailing zeros are not counted, so 1000000000000000000000 passes. The string
// "1234567890123456789" in c is not a number and is not checked.
TEST(NumberProblemsTest, OnlyMoreThanFifteenSignificantDigitsAreFlagged) {
  struct Case {
    std::string JSON;
    std::vector<std::string> Messages;
  };
  const std::string tail = " has more than 15 significant digits; runtimes read it as the nearest double";
  std::vector<Case> cases = {
      {R"({"a": 12345678901234567891})", {"/a: 12345678901234567891" + tail}},
      {R"({"a": -12345678901234567891})", {"/a: -12345678901234567891" + tail}},
      {R"({"a": 1000000000000000000000})", {}},
      {R"({"a": 0.1})", {}},
      {R"({"a": 0.100000000000000000001})", {}},
      {R"({"a": 3.141592653589793})", {"/a: 3.141592653589793" + tail}},
      {R"({"a": 123456789012345})", {}},
      {R"({"a": [1, {"b": 1234567890123456}], "c": "1234567890123456789"})", {"/a/1/b: 1234567890123456" + tail}},
      {R"([0.30000000000000004])", {"/0: 0.30000000000000004" + tail}},
  };
  for (const Case& c : cases) {
    auto value = ParseJSON(c.JSON);
    ASSERT_TRUE(value.ok()) << c.JSON;
    std::vector<std::string> messages;
    for (const Problem& problem : numberProblems(*value, "")) {
      // Every problem reported here carries the same code.
      EXPECT_EQ(problem.Code, "NUMBER_NOT_PORTABLE");
      messages.push_back(problem.Message);
    }
    EXPECT_EQ(messages, c.Messages) << c.JSON;
  }
}

// The single long number sits under 100000 nested lists and is reported exactly once.
TEST(NumberProblemsTest, DeepDocumentsDoNotExhaustTheStack) {
  Value value = Value::numberText("12345678901234567891");
  for (int i = 0; i < 100000; ++i) value = Value::list({value});
  EXPECT_EQ(numberProblems(value, "").size(), 1u);
}

}  // namespace
}  // namespace pelg
