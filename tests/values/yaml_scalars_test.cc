#include "values/yaml_scalars.h"

#include <gtest/gtest.h>

#include <string>

#include "values/portable_yaml.h"

namespace pelg {
namespace {

// readsAsText says of a plain scalar what the reader of ruleset files makes of
// it: the text itself as a string, with no problem.
TEST(YAMLScalars, ReadsAsTextAgreesWithTheReader) {
  struct Case {
    const char* Text;
    bool AsText;
  } cases[] = {
      {"RuleSet", true},   {"y", true},      {"n", true},       {"data.a", true},   {"/components", true},
      {"$ref", true},      {"a b", true},    {"onwards", true}, {"nullable", true}, {"<<", false},
      {"=", false},        {"yes", false},   {"On", false},     {"NO", false},      {"true", false},
      {"False", false},    {"null", false},  {"~", false},      {"", false},        {"1", false},
      {"-2", false},       {"1.5", false},   {"1e5", false},    {".inf", false},    {"0x1F", false},
      {"0o17", false},     {"1_000", false}, {"0b101", false},  {"12:30", false},   {"2024-01-31", false},
      {"+", true},         {"-x", true},     {".a", true},      {"~x", true},
  };
  for (const Case& c : cases) {
    PlainScalar read;
    bool reader = readPlainScalar(c.Text, read).ok() && read.Value.isString() && read.Value.asString() == c.Text &&
                  !read.Disagree;
    EXPECT_EQ(reader, c.AsText) << c.Text;
    EXPECT_EQ(readsAsText(c.Text), c.AsText) << c.Text;
  }
}

}  // namespace
}  // namespace pelg
