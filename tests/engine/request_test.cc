#include "engine/request.h"

#include <gtest/gtest.h>

#include <string>

#include "eval_support.h"
#include "failure_text.h"

namespace pelg {
namespace {

using test_support::failureText;
using testing::json;

// A value nested depth levels deep: depth - 1 lists around an empty list.
std::string nested(int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); }

struct ShapeCase {
  std::string Request;
  std::string Problem;  // "" when accepted
};

void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.Request.substr(0, 120); }

class RequestShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RequestShape, FirstProblemInOrder) {
  EXPECT_EQ(failureText(checkRequest(json(GetParam().Request))), GetParam().Problem);
}

const std::string kBase = R"("entity":"E","operation":"create")";
const std::string kResolution =
    "a resolution is an object with a string 'rule' and 'type' and an optional string 'justification'";

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestShape,
    ::testing::Values(
        ShapeCase{"[]", "a request is an object"}, ShapeCase{"\"x\"", "a request is an object"},
        ShapeCase{"null", "a request is an object"},
        ShapeCase{R"({"operation":"create","data":[]})", "'entity' must be a string"},
        ShapeCase{R"({"entity":"E","operation":1})", "'operation' must be a string"},
        ShapeCase{"{" + kBase + "}", ""}, ShapeCase{"{" + kBase + R"(,"data":null,"original":null})", ""},
        ShapeCase{"{" + kBase + R"(,"data":[]})", "'data' must be an object"},
        ShapeCase{"{" + kBase + R"(,"resolutions":{}})", "'resolutions' must be a list"},
        ShapeCase{"{" + kBase + R"(,"locale":5})", "'locale' must be a string"},
        ShapeCase{"{" + kBase + R"(,"trigger":true,"locale":5})", "'trigger' must be a string"},
        ShapeCase{"{" + kBase + R"(,"data":{"a":)" + nested(63) + "}}", ""},
        ShapeCase{"{" + kBase + R"(,"data":{"a":)" + nested(64) + "}}", "'data' is nested more than 64 deep"},
        ShapeCase{"{" + kBase + R"(,"ctx":{"a":)" + nested(64) + "}}", "'ctx' is nested more than 64 deep"},
        ShapeCase{"{" + kBase + R"(,"view":{"a":)" + nested(200) + "}}", ""},
        ShapeCase{"{" + kBase + R"(,"actor":{}})", ""}, ShapeCase{"{" + kBase + R"(,"actor":{"roles":null}})", ""},
        ShapeCase{"{" + kBase + R"(,"actor":{"roles":"admin"}})", "'actor.roles' must be a list of strings"},
        ShapeCase{"{" + kBase + R"(,"actor":{"roles":["a",1]}})", "'actor.roles' must be a list of strings"},
        ShapeCase{"{" + kBase + R"(,"view":{"page":null}})", ""},
        ShapeCase{"{" + kBase + R"(,"view":{"page":1}})", "'view.page' must be a string"},
        ShapeCase{"{" + kBase + R"(,"view":{"page":"p","section":[]}})", "'view.section' must be a string"},
        ShapeCase{"{" + kBase + R"(,"resolutions":[{"rule":"r"}]})", kResolution},
        ShapeCase{"{" + kBase + R"(,"resolutions":["r"]})", kResolution},
        ShapeCase{"{" + kBase + R"(,"resolutions":[{"rule":"r","type":"acknowledge","justification":1}]})",
                  kResolution},
        ShapeCase{"{" + kBase + R"(,"resolutions":[{"rule":"r","type":"acknowledge","justification":null}]})", ""},
        ShapeCase{"{" + kBase + R"(,"channel":5})", ""}));

TEST(RequestShape, DataNestedExactly64DeepIsAcceptedAnd65Refused) {
  // data itself counts as the first level.
  EXPECT_EQ(failureText(checkRequest(json("{" + kBase + R"(,"data":{"a":)" + nested(63) + "}}"))), "");
  EXPECT_EQ(failureText(checkRequest(json("{" + kBase + R"(,"data":{"a":)" + nested(64) + "}}"))),
            "'data' is nested more than 64 deep");
}

TEST(RequestShape, ErrorTextBeginsWithTheProductWord) {
  Error e = requestError("'data' must be an object");
  EXPECT_EQ(e.message(), "pellagon: 'data' must be an object");
  ASSERT_NE(e.find<RequestError>(), nullptr);
  EXPECT_EQ(e.find<RequestError>()->Message, "'data' must be an object");
}

}  // namespace
}  // namespace pelg
