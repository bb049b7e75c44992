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

TEST(NumberProblemsTest, YAMLFloatsAreShownAsFloats) {
  const std::string tail = " has more than 15 significant digits; runtimes read it as the nearest double";
  const struct {
    const char* YAML;
    std::vector<std::string> Want;
  } cases[] = {
      {"a: 12345678901234567.0e+3\n", {"/a: 1.2345678901234567e+19" + tail}},
      {"a: 12345678901234567890\n", {"/a: 12345678901234567890" + tail}},
      {"a: 3.1415926535897932\n", {"/a: 3.141592653589793" + tail}},
      {"a: 1e+20\nb: 100000000000000000000.0\n", {}},
      // An alias repeats the float where it is used.
      {"a: &f 0.30000000000000004\nb: [*f]\n", {"/a: 0.30000000000000004" + tail, "/b/0: 0.30000000000000004" + tail}},
  };
  for (const auto& c : cases) EXPECT_EQ(messages(c.YAML), c.Want) << c.YAML;
}

TEST(NumberProblemsTest, IntegersAreReportedPastFifteenDigitsAtTheirPath) {
  const std::string tail = " has more than 15 significant digits; runtimes read it as the nearest double";
  const struct {
    const char* YAML;
    std::vector<std::string> Want;
  } cases[] = {
      {"a: 123456789012345\n", {}},
      {"a: -123456789012345\n", {}},
      {"a: 1234567890123456\n", {"/a: 1234567890123456" + tail}},
      {"a: -1234567890123456\n", {"/a: -1234567890123456" + tail}},
      {"a: [1, {b: [2, 1234567890123456]}]\nc: {d: 1234567890123456}\n",
       {"/a/1/b/1: 1234567890123456" + tail, "/c/d: 1234567890123456" + tail}},
  };
  for (const auto& c : cases) EXPECT_EQ(messages(c.YAML), c.Want) << c.YAML;
}

}  // namespace
}  // namespace pelg::commands
