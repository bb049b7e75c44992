// A YAML float is reported in its float form, even where its number text has
// only digits; a YAML integer in its digits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/check.h"
#include "values/portable_yaml.h"

namespace pelg::commands {
namespace {

std::vector<std::string> messages(const std::string& yaml) {
  Result<Document> document = parseYAML(yaml);
  EXPECT_TRUE(document.ok()) << yaml;
  std::vector<std::string> out;
  if (!document.ok()) return out;
  for (const Problem& problem : numberProblems(document->Value, "")) out.push_back(problem.Message);
  return out;
}

const std::string kNotPortable = " has more than 15 significant digits; runtimes read it as the nearest double";

// A document and the messages of its numbers.
struct NumberProblemsCase {
  const char* YAML;
  std::vector<std::string> Want;
};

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

}  // namespace
}  // namespace pelg::commands
