/*
 * Pins the JSON form of EvaluationResult and of its parts, Finding, Effect and Command: the order
 * of members, which optional members are written, and when they are left out. The compact helper
 * writes each record twice, through its value with writeJSON and through the direct appendJSON
 * writer, and requires equal bytes. Every expected text therefore checks both writers. The last
 * test covers MarshalJSON and the indented form of a normalized result.
 */
#include "engine/result.h"

#include <gtest/gtest.h>

#include "values/json.h"

namespace pelg {
namespace {

// The text of the record's value; the direct writer must give the same bytes.
template <class Record>
std::string compact(const Record& record) {
  // Records a failure if the direct writer differs from the value's text, then returns that text
  // for the test's exact comparison.
  std::string text = writeJSON(Value(record.jsonValue()));
  std::string direct;
  record.appendJSON(direct);
  EXPECT_EQ(direct, text);
  return text;
}

TEST(ResultModel, EmptyResultWritesAllListsAfterTheFourStrings) {
  EvaluationResult r;
  r.Ruleset = "rs";
  r.Version = "1.0.0";
  r.Checksum = "sha256:x";
  r.Decision = "allow";
  EXPECT_EQ(compact(r),
            R"({"ruleset":"rs","version":"1.0.0","checksum":"sha256:x","decision":"allow",)"
            R"("findings":[],"effects":[],"commands":[]})");
  // With the decision "allow", Allowed gives true.
  EXPECT_TRUE(r.Allowed());
}

TEST(ResultModel, EvaluationErrorFindingHasNoLocationNorRolesAndEndsWithDetail) {
  Finding f;
  f.Rule = "r";
  f.Code = "RULE-EVALUATION-ERROR";
  f.Severity = "error";
  f.Message = "This rule could not be evaluated.";
  f.Blocking = true;
  f.Status = "open";
  f.Resolution = "none";
  f.Detail = "boom";
  // Unset members still take a fixed place, fields as [] and source as ""; detail comes last, and
  // location and acceptableBy are left out when empty.
  EXPECT_EQ(compact(f),
            R"({"rule":"r","code":"RULE-EVALUATION-ERROR","severity":"error",)"
            R"("message":"This rule could not be evaluated.","fields":[],"blocking":true,"status":"open",)"
            R"("resolution":"none","source":"","detail":"boom"})");
}

TEST(ResultModel, FindingLocationHoldsOnlyNamedPlacesInOrder) {
  Finding f;
  // Of the four places, only the non-empty ones are written, here the second and fourth, in the
  // order the Place holds them.
  f.Location = Place{"", "review", "", "form"};
  f.AcceptableBy = {"credit-manager"};
  EXPECT_EQ(compact(f),
            R"({"rule":"","code":"","severity":"","message":"","fields":[],"blocking":false,"status":"",)"
            R"("resolution":"","source":"","location":{"screen":"review","component":"form"},)"
            R"("acceptableBy":["credit-manager"]})");
}

TEST(ResultModel, EffectsWriteValueOrSetNeverBoth) {
  Effect value;
  value.Type = "value";
  value.Field = "/total";
  value.Rule = "c";
  // A value effect writes "value" even when it is unset, as null.
  EXPECT_EQ(compact(value), R"({"type":"value","field":"/total","value":null,"rule":"c"})");

  Effect state;
  state.Type = "state";
  state.Field = "/email";
  state.Set = Object::make();
  state.Set->Set("readOnly", Value::boolean(true));
  // A state effect writes "set" and drops Value, even when Value is given.
  state.Value = Value::string("ignored");
  state.Rule = "s";
  EXPECT_EQ(compact(state), R"({"type":"state","field":"/email","set":{"readOnly":true},"rule":"s"})");
}

TEST(ResultModel, CommandWritesRefOnlyWhenGiven) {
  Command c;
  c.Name = "notify";
  c.Type = "event";
  c.Rule = "a";
  c.IdempotencyKey = "k:1";
  c.Payload = Object::make();
  EXPECT_EQ(compact(c), R"({"name":"notify","type":"event","rule":"a","idempotencyKey":"k:1","payload":{}})");
  // ref appears only once hasRef is set, and then even as an empty string.
  c.hasRef = true;
  EXPECT_EQ(compact(c),
            R"({"name":"notify","type":"event","rule":"a","idempotencyKey":"k:1","payload":{},"ref":""})");
}

TEST(ResultModel, TheDirectWriterMatchesTheValueOfAFullResult) {
  EvaluationResult r;
  r.Ruleset = "orders";
  r.Version = "1.2.0";
  r.Checksum = "sha256:ab";
  r.Decision = "deny";
  Finding f;
  f.Rule = "limit";
  f.Code = "TOO-HIGH";
  f.Severity = "error";
  // Holds quotes, angle brackets, an ampersand, a non-ASCII letter, a newline and a control byte,
  // so both writers must escape them alike.
  f.Message = "Total \"1e3\" <over> & caf\u00e9\n\x01";
  f.Fields = {"/total", "/lines/0/qty"};
  f.Blocking = true;
  f.Status = "open";
  f.Resolution = "none";
  f.Source = "base";
  f.Location = Place{"checkout", "", "summary", ""};
  f.AcceptableBy = {"manager", "owner"};
  f.Detail = "x";
  r.Findings = {f, Finding{}};
  Effect value;
  value.Type = "value";
  value.Field = "/total";
  // A number held as its text and a string holding U+2028, written by both writers.
  value.Value = Value::list({Value::numberText("1.50"), Value::string("\u2028")});
  value.Rule = "sum";
  Effect state;
  state.Type = "state";
  state.Field = "/email";
  state.Rule = "lock";
  r.Effects = {value, state};
  Command c;
  c.Name = "notify";
  c.Type = "event";
  c.Rule = "a";
  c.IdempotencyKey = "k";
  c.Ref = "r-1";
  r.Commands = {c, Command{}};
  std::string text = compact(r);
  // A state effect without Set still writes "set":{}, and a command without Payload writes
  // "payload":{}.
  EXPECT_NE(text.find(R"("set":{})"), std::string::npos);
  EXPECT_NE(text.find(R"("payload":{})"), std::string::npos);
}

TEST(ResultModel, MarshalJSONIsCompactAndIndentedFormHasTheSameMembers) {
  EvaluationResult r;
  r.Decision = "deny";
  Effect e;
  e.Type = "value";
  e.Field = "/n";
  e.Value = Value::numberText("1.50");
  r.Effects.push_back(e);
  Result<std::string> text = r.MarshalJSON();
  ASSERT_TRUE(text.ok());
  // The number text "1.50" comes out as 1.5 in MarshalJSON's compact text.
  EXPECT_EQ(*text,
            R"({"ruleset":"","version":"","checksum":"","decision":"deny","findings":[],)"
            R"("effects":[{"type":"value","field":"/n","value":1.5,"rule":""}],"commands":[]})");
  Result<Value> normalized = normalize(r);
  ASSERT_TRUE(normalized.ok());
  Result<std::string> indented = MarshalIndent(*normalized, "  ");
  ASSERT_TRUE(indented.ok());
  // The indented form puts the first member on its own line, indented by the given prefix, with ":
  // " after the key.
  EXPECT_EQ(indented->substr(0, 20), "{\n  \"ruleset\": \"\",\n ");
}

}  // namespace
}  // namespace pelg
