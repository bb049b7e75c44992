/*
 * Checks that the probe pattern finds an openapi or swagger key, bare or quoted, followed by a
 * colon at the start of some line after optional whitespace, and only in lower case.
 */
#include "derive/openapi_probe.h"

#include <gtest/gtest.h>

namespace pelg::derive {
namespace {

TEST(OpenapiProbeTest, RecognisesTheHeadOfAnOpenAPIDocument) {
  struct Case {
    const char* Head;
    bool Matches;
  } cases[] = {
      {"openapi: 3.1.0\n", true},
      {"# comment\nswagger: '2.0'\n", true},
      {"{\n  \"openapi\": \"3.0.3\",\n", true},
      {"  \"swagger\" : \"2.0\"", true},
      {"\topenapi\t:", true},
      {"{\"openapi\": \"3.0.3\"}", false},  // one line of JSON: no line begins with the key
      {"title: openapi: x\n", false},
      {"openapis: 3\n", false},
      {"OpenAPI: 3.1.0\n", false},
      {"{\"$schema\": \"x\", \"$defs\": {}}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(RE2::PartialMatch(c.Head, openapiProbe()), c.Matches) << c.Head;
}

}  // namespace
}  // namespace pelg::derive
