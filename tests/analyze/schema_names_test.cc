// Recognising an OpenAPI or Swagger document by a member at its top, however
// the document is laid out, and not by a mention of the word.

#include "analyze/schema_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelg::analyze {
namespace {

TEST(SchemaNamesTest, AnAPIDocumentIsKnownByItsTopMember) {
  struct Case {
    std::string Content;
    bool Want;
  };
  const std::vector<Case> cases = {
      {R"({"openapi":"3.0.0","info":{"title":"x"},"paths":{}})", true},  // one line of JSON
      {R"({"swagger":"2.0","paths":{}})", true},
      {"{\n  \"info\": {\"title\": \"x\", \"tags\": [\"a{\", \"b]\"]},\n  \"openapi\" : \"3.1.0\"\n}\n", true},
      {"\xEF\xBB\xBF  {\"openapi\": \"3.0.3\"}", true},  // a byte order mark and blanks before it
      {"{openapi: 3.0.0, info: {title: x}}", true},      // a YAML flow mapping
      {"{'openapi': '3.1.0'}", true},
      {"{title: it's \"ours\", openapi: 3.0.0}", true},  // quotes inside a plain word
      {"openapi: 3.0.3\ninfo:\n  title: x\n", true},
      {"# the shop's API\n%YAML 1.2\n---\n\"openapi\": '3.1.0'\n", true},
      {"info:\n  title: x\r\nopenapi: 3.0.0 # the version\r\n", true},
      {"swagger: \"2.0\"\ninfo:\n  title: x\n", true},
      {"  openapi: 3.0.0\n  info:\n    title: x\n", true},  // the whole mapping indented
      // Mentions of the word, and keys that are not the document's own.
      {"const spec = {\n  openapi: \"3.0.0\",\n};\n", false},
      {"// openapi: 3.0.0\nexport default {};\n", false},
      {R"({"info": {"openapi": "3.0.0"}})", false},
      {R"({"x": [{"openapi": "3.0.0"}], "y": {"swagger": "2.0"}})", false},
      {R"({"description": "{\"openapi\": \"3.0.0\"}"})", false},
      {"info:\n  openapi: 3.0.0\n", false},
      {"title: openapi: 3.0\n", false},
      {"openapiVersion: 3.0.0\n", false},
      {R"({"openapi_x": "3.0.0"})", false},
      {R"({"openapi": "2.0"})", false},
      {"swagger: \"3.0\"\n", false},
      {"Our openapi: 3.0 document\n", false},
      {"", false},
      {"{\"openapi\": ", false},  // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(isOpenAPI(c.Content), c.Want) << c.Content;
}

}  // namespace
}  // namespace pelg::analyze
