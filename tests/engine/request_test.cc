/*
 * Checks checkRequest, which either reports the first problem with a request's shape as text or
 * accepts the request and fills RequestMembers. A parameterised suite pairs each request with the
 * exact problem text it must give, empty for acceptance. For accepted requests it also compares
 * the members found and the units counted. Separate tests pin the nesting boundary of 'data' and
 * the text and payload of requestError.
 */
#include "engine/request.h"

#include <gtest/gtest.h>

#include <string>

#include "eval_support.h"
#include "values/evaluation_budget.h"
#include "failure_text.h"

namespace pelg {
namespace {

using test_support::failureText;
using testing::json;

// A value nested depth levels deep: depth - 1 lists around an empty list.
std::string nested(int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); }

// One row of the suite: the request as JSON text and the exact failure text checkRequest must give
// for it.
struct ShapeCase {
  std::string Request;
  std::string Problem;  // "" when accepted
};

// gtest uses this to print a parameter in failure output; only the first 120 characters are shown,
// since some requests hold hundreds of nested brackets.
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.Request.substr(0, 120); }

class RequestShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RequestShape, FirstProblemInOrder) {
  Value request = json(GetParam().Request);
  RequestMembers members;
  EXPECT_EQ(failureText(checkRequest(request, &members)), GetParam().Problem);
  // Members are only compared for accepted requests, so a rejected case ends here.
  if (!GetParam().Problem.empty()) return;
  // An accepted request: the members found are the request's own, and the
  // units are those its evaluation budget counts for the whole request.
  EXPECT_EQ(members.Units, inputUnits(request));
  const Object& o = request.asObject();
  // Each member must equal what the request object's own Get gives for the same name, including
  // for members the request leaves out.
  EXPECT_EQ(members.Entity, o.Get("entity"));
  EXPECT_EQ(members.Data, o.Get("data"));
  EXPECT_EQ(members.Original, o.Get("original"));
  EXPECT_EQ(members.Actor, o.Get("actor"));
  EXPECT_EQ(members.View, o.Get("view"));
  EXPECT_EQ(members.Locale, o.Get("locale"));
}

// The smallest accepted request; most rows append one member to it, so that each row tests a
// single problem.
const std::string kBase = R"("entity":"E","operation":"create")";
const std::string kResolution =
    "a resolution is an object with a string 'rule' and 'type' and an optional string 'justification'";

// The rows show the order of checks: the request being an object, then entity, then operation,
// then the typed members; with both trigger and locale wrong, only trigger is reported. For depth,
// nested(63) under data's "a" makes data 64 levels deep and passes, while nested(64) makes 65 and
// fails. view and unknown members such as extra may nest deeper, and channel may hold any type.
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
        ShapeCase{"{" + kBase + R"(,"channel":5})", ""},
        // Depth is reported in the order data, original, actor, ctx, whatever the members' order.
        ShapeCase{R"({"ctx":{"a":)" + nested(64) + R"(},"data":{"a":)" + nested(64) + "}," + kBase + "}",
                  "'data' is nested more than 64 deep"},
        ShapeCase{"{" + kBase + R"(,"data":{"t":")" + std::string(70, 'x') +
                      R"(","n":[1.5,-2e300,"y"]},"locale":"fr","extra":{"deep":)" + nested(80) + "}}",
                  ""}));

// The same boundary as in the suite, checked through the checkRequest call that takes only the
// request.
TEST(RequestShape, DataNestedExactly64DeepIsAcceptedAnd65Refused) {
  // data itself counts as the first level.
  EXPECT_EQ(failureText(checkRequest(json("{" + kBase + R"(,"data":{"a":)" + nested(63) + "}}"))), "");
  // nested(64) adds 64 levels under data's own, 65 in all, one past the limit.
  EXPECT_EQ(failureText(checkRequest(json("{" + kBase + R"(,"data":{"a":)" + nested(64) + "}}"))),
            "'data' is nested more than 64 deep");
}

TEST(RequestShape, ErrorTextBeginsWithTheProductWord) {
  Error e = requestError("'data' must be an object");
  // message() carries the "pellagon: " prefix, while the RequestError found in the error holds the
  // bare text.
  EXPECT_EQ(e.message(), "pellagon: 'data' must be an object");
  // ASSERT stops the test before the next line dereferences a null result.
  ASSERT_NE(e.find<RequestError>(), nullptr);
  EXPECT_EQ(e.find<RequestError>()->Message, "'data' must be an object");
}

}  // namespace
}  // namespace pelg
