/*
 * Runs the rule evaluation pipeline end to end. Each test builds a manifest from JSON rule text
 * with manifestWith, sends a request through it with result or evaluated, and compares the
 * findings, effects, commands and decision it gets back. Small string builders (request,
 * failingFinding, twoWriters, stateRule, action) splice JSON members into fixed rule or request
 * text, so a test only spells out the members it varies. Two parameterized suites go through rule
 * selection and risk acceptance case by case. The other tests cover compute write conflicts, state
 * effects, validation passes, message lookup, actions, setPointer, and the Evaluate entry point
 * with its cached plan and custom operators.
 */
#include "engine/evaluate.h"

#include <gtest/gtest.h>

#include "engine/request.h"
#include "evaluation_support.h"
#include "values/canonical.h"
#include "model/ruleset.h"

namespace pelg {
namespace {

using testing::evaluated;
using testing::json;
using testing::listJSON;
using testing::manifestWith;
using testing::result;

// The smallest request most tests send: entity E with operation create. Nearly every rule below
// lists create among its operations, so that rule is selected for this request.
const std::string kEvaluateRequest = R"({"entity":"E","operation":"create"})";

std::string request(std::string_view members) {
  // The members are spliced in after operation with a leading comma, so callers pass one or more
  // members without their own leading comma. For example, request(R"("locale":"fr")") gives
  // {"entity":"E","operation":"create","locale":"fr"}.
  return R"({"entity":"E","operation":"create",)" + std::string(members) + "}";
}

// A validation rule that always fails, with the given members added.
std::string failingFinding(std::string_view id, std::string_view members = "") {
  // The rule always asserts false, so once it is selected it yields exactly one finding. Extra
  // members come after finding, which means a caller can repeat assert, target, severity or
  // finding. The tests that do so expect the later member to take effect, as with "holds" and its
  // "assert":true.
  std::string rule = R"({"id":")" + std::string(id) +
                     R"(","kind":"validation","target":{"entity":"E"},"operations":["create"],"assert":false,)"
                     R"("severity":"error","finding":{"code":"X-Y","message":"m"})";
  // With no extra members, no trailing comma is added, which keeps the rule text valid JSON.
  if (!members.empty()) rule += "," + std::string(members);
  return rule + "}";
}

// Collects the rule id of each finding in result order. Tests use it to check both which rules
// produced findings and the order they came out in.
std::vector<std::string> ruleIds(const EvaluationResult& r) {
  std::vector<std::string> ids;
  for (const Finding& f : r.Findings) ids.push_back(f.Rule);
  return ids;
}

TEST(Pipeline, ManifestWithoutChannelIsRefusedAfterTheRequestCheck) {
  ObjectPtr m = manifestWith("[]");
  m->Delete("channel");
  // A valid request against a manifest without a channel fails on the channel. The next line shows
  // that a request which is not an object is reported first, so the request check runs before the
  // manifest check.
  EXPECT_EQ(evaluated(m, kEvaluateRequest), "error: pellagon: the manifest does not state its channel");
  EXPECT_EQ(evaluated(m, "[]"), "error: pellagon: a request is an object");
  // A request whose entity is a number fails with an error that carries a RequestError, found
  // through find<RequestError>, rather than only a message string.
  Result<EvaluationResult> r = evaluateWith(m, nullptr, json(R"({"entity":1})"), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find<RequestError>(), nullptr);
  // A null manifest is refused with the same message as a manifest without a channel.
  EXPECT_EQ(evaluated(nullptr, kEvaluateRequest), "error: pellagon: the manifest does not state its channel");
}

TEST(Pipeline, EmptyManifestAllows) {
  // With no rules nothing can deny, so the decision is allow and all three output lists are empty.
  EXPECT_EQ(evaluated(manifestWith("[]"), kEvaluateRequest),
            R"({"ruleset":"t","version":"1.0.0","checksum":"sha256:c","decision":"allow",)"
            R"("findings":[],"effects":[],"commands":[]})");
}

// One selection scenario. Members are extra members for a failing rule, Request holds extra
// request members (empty means kEvaluateRequest), Channel is passed to manifestWith, and Selected
// says whether exactly one finding is expected.
struct SelectionCase {
  std::string Members;  // added to a failing rule
  std::string Request;  // members added to the request
  std::string Channel;
  bool Selected;
};

// Lets gtest print a readable description of the case when a parameterized test fails.
void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.Members << " / " << c.Request << " / " << c.Channel; }

class Selection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, RuleIsSelectedOrNot) {
  const SelectionCase& c = GetParam();
  // The base rule has no target, so it applies to every entity unless the case adds one.
  std::string rule = R"({"id":"r","kind":"validation","assert":false,"severity":"error",)"
                     R"("finding":{"code":"X-Y","message":"m"})" +
                     (c.Members.empty() ? std::string() : "," + c.Members) + "}";
  // Inserts operations:[create] right after the opening brace, but only when the case does not
  // give its own operations. This stops the default from overriding cases that test operations.
  if (rule.find("\"operations\"") == std::string::npos) rule.insert(1, R"("operations":["create"],)");
  EvaluationResult r = result(manifestWith("[" + rule + "]", "{}", c.Channel),
                              c.Request.empty() ? kEvaluateRequest : request(c.Request));
  // The rule always fails its assertion, so the finding count is 1 exactly when the rule was
  // selected and 0 when it was not.
  EXPECT_EQ(r.Findings.size(), c.Selected ? 1u : 0u);
}

// Expected selection: enabled must be true or absent (false, null and 0 all deselect), target
// entity must equal E, and operations must be a list that contains create. Enforcement client
// selects only on the client channel and server only on the server channel. A trigger list takes
// part only on the client; a rule without triggers there runs for submit or no trigger but not
// blur. A rule page must match the request's view page unless that page is null, and a component
// mismatch deselects.
INSTANTIATE_TEST_SUITE_P(
    Cases, Selection,
    ::testing::Values(
        SelectionCase{R"("enabled":false)", "", "server", false}, SelectionCase{R"("enabled":null)", "", "server", false},
        SelectionCase{R"("enabled":0)", "", "server", false}, SelectionCase{R"("enabled":true)", "", "server", true},
        SelectionCase{"", "", "server", true},  // no target: every entity
        SelectionCase{R"("target":{"entity":"E"})", "", "server", true},
        SelectionCase{R"("target":{"entity":"F"})", "", "server", false},
        SelectionCase{R"("target":{"entity":null})", "", "server", false},
        SelectionCase{R"("target":{"type":"Money"})", "", "server", false},  // type rule: no bound field
        SelectionCase{R"("operations":["update"])", "", "server", false},
        SelectionCase{R"("operations":"create")", "", "server", false},
        SelectionCase{R"("enforcement":"client")", "", "server", false},
        SelectionCase{R"("enforcement":"client")", "", "client", true},
        SelectionCase{R"("enforcement":"server")", "", "client", false},
        SelectionCase{R"("enforcement":1)", "", "server", false},
        SelectionCase{R"("triggers":["blur"])", R"("trigger":"blur")", "client", true},
        SelectionCase{"", R"("trigger":"blur")", "client", false},
        SelectionCase{"", R"("trigger":"submit")", "client", true},
        SelectionCase{R"("triggers":["blur"])", "", "client", true},
        SelectionCase{R"("triggers":["blur"])", R"("trigger":"submit")", "server", true},
        SelectionCase{R"("triggers":"blur")", R"("trigger":"blur")", "client", false},
        SelectionCase{R"("target":{"entity":"E","page":"checkout"})", R"("view":{"page":"checkout"})", "server",
                      true},
        SelectionCase{R"("target":{"entity":"E"})", R"("view":{"page":"checkout"})", "server", true},
        SelectionCase{R"("target":{"entity":"E","page":"cart"})", R"("view":{"page":"checkout"})", "server", false},
        SelectionCase{R"("target":{"entity":"E","page":"cart"})", R"("view":{"page":null})", "server", true},
        SelectionCase{R"("target":{"entity":"E","component":"a"})", R"("view":{"page":"p","component":"b"})",
                      "server", false}));

// Two compute rules of different priority writing different values to /total.
std::string twoWriters(std::string_view second = "7") {
  // pricing.total (priority 10) writes 5 to /total and pricing.other (priority 1) writes the given
  // text, 7 by default, both in mode always. The higher priority makes pricing.total run first.
  return R"([{"id":"pricing.total","kind":"compute","priority":10,"operations":["create"],)"
         R"("assign":[{"field":"/total","value":5,"mode":"always"}]},)"
         R"({"id":"pricing.other","kind":"compute","priority":1,"operations":["create"],)"
         R"("assign":[{"field":"/total","mode":"always","value":)" +
         std::string(second) + R"(}]}])";
}

TEST(Compute, PriorityPolicyKeepsTheHigherWriteSilently) {
  // Under the priority policy the lower-priority write of 7 is dropped with no finding, so the
  // only effect is pricing.total's 5.
  EXPECT_EQ(listJSON(result(manifestWith(twoWriters(), R"({"conflictPolicy":"priority"})"), kEvaluateRequest).Effects),
            R"([{"type":"value","field":"/total","value":5,"rule":"pricing.total"}])");
}

TEST(Compute, FailPolicyGivesTheSecondRuleAnEvaluationErrorAndDenies) {
  // Runs once with the fail policy and once with the policy member absent, which the test expects
  // to behave like fail.
  for (std::string_view extra : {R"({"conflictPolicy":"fail"})", R"({"conflictPolicy":null})"}) {
    ObjectPtr m = manifestWith(twoWriters(), extra);
    // The null text only marks this pass. The member is then deleted, so the manifest lacks
    // conflictPolicy entirely rather than holding null.
    if (extra.find("null") != std::string_view::npos) m->Delete("conflictPolicy");
    EvaluationResult r = result(m, kEvaluateRequest);
    EXPECT_EQ(r.Decision, "deny");
    ASSERT_EQ(r.Findings.size(), 1u);
    // The conflict becomes an evaluation error on the second writer. Its detail names the field
    // and the first writer, while the first write stays as the single effect checked below.
    EXPECT_EQ(writeJSON(Value(r.Findings[0].jsonValue())),
              R"({"rule":"pricing.other","code":"RULE-EVALUATION-ERROR","severity":"error",)"
              R"("message":"This rule could not be evaluated.","fields":[],"blocking":true,"status":"open",)"
              R"("resolution":"none","source":"","detail":"conflicting /total from pricing.total"})");
    EXPECT_EQ(r.Effects.size(), 1u);
  }
}

TEST(Compute, EqualPrioritiesUnderPriorityPolicyConflictToo) {
  std::string rules = twoWriters();
  // Replaces the 13 characters "priority":1, with "priority":10, so both writers have priority 10.
  // The search text does not match the first rule's "priority":10, so only pricing.other changes.
  // A tie still conflicts under the priority policy.
  rules.replace(rules.find(R"("priority":1,)"), 13, R"("priority":10,)");
  EvaluationResult r = result(manifestWith(rules, R"({"conflictPolicy":"priority"})"), kEvaluateRequest);
  ASSERT_EQ(r.Findings.size(), 1u);
  EXPECT_EQ(r.Findings[0].Detail, "conflicting /total from pricing.total");
}

TEST(Compute, ManyWritesEachMeetTheirFirstWrite) {
  // Twenty fields written once each, then three of them again: two with
  // another value, one with the same.
  std::string rules = "[";
  auto writer = [&rules](const std::string& id, int priority, int field, int value) {
    if (rules.size() > 1) rules += ",";
    rules += R"({"id":")" + id + R"(","kind":"compute","priority":)" + std::to_string(priority) +
             R"(,"operations":["create"],"assign":[{"field":"/f)" + std::to_string(field) +
             R"(","mode":"always","value":)" + std::to_string(value) + "}]}";
  };
  // Writers w0 to w19 have priorities 100 down to 81, so they run in index order and writer k puts
  // k into /fk. The three extra writers have priorities 50, 49 and 48 and therefore run after all
  // twenty.
  for (int k = 0; k < 20; ++k) writer("w" + std::to_string(k), 100 - k, k, k);
  // again3 writes 99 over w3's 3, which conflicts; again17 writes the 17 already there, which does
  // not; again18 writes 99 over 18, which conflicts.
  writer("again3", 50, 3, 99);
  writer("again17", 49, 17, 17);
  writer("again18", 48, 18, 99);
  rules += "]";
  EvaluationResult r = result(manifestWith(rules, R"({"conflictPolicy":"fail"})"), kEvaluateRequest);
  std::vector<std::string> details;
  for (const Finding& f : r.Findings) details.push_back(f.Rule + ": " + f.Detail);
  EXPECT_EQ(details,
            (std::vector<std::string>{"again3: conflicting /f3 from w3", "again18: conflicting /f18 from w18"}));
  // Twenty effects: the same-value rewrite of /f17 adds no effect, and the two conflicting writes
  // are refused.
  EXPECT_EQ(r.Effects.size(), 20u);
}

TEST(Pipeline, RulesOfAnEntityAndOfEveryEntityRunInTheirOrder) {
  auto rule = [](std::string_view id, std::string_view target) {
    return R"({"id":")" + std::string(id) + R"(","kind":"validation",)" + std::string(target) +
           R"("operations":["create"],"assert":false,"severity":"error","finding":{"code":"X-Y","message":"m"}})";
  };
  std::string rules = "[" + rule("any-a", "") + "," + rule("e-b", R"("target":{"entity":"E"},)") + "," +
                      rule("any-c", "") + "," + rule("f-d", R"("target":{"entity":"F"},)") + "," +
                      rule("e-e", R"("target":{"entity":"E"},)") + "," + rule("any-f", "") + "]";
  // All rules here have the same priority, so findings follow manifest order among the selected
  // rules. Untargeted rules apply to every entity and are interleaved with E's own rules, while
  // f-d is left out.
  EXPECT_EQ(ruleIds(result(manifestWith(rules), kEvaluateRequest)),
            (std::vector<std::string>{"any-a", "e-b", "any-c", "e-e", "any-f"}));
  // For entity G only the untargeted rules are selected. For F, f-d appears in its manifest
  // position between any-c and any-f.
  EXPECT_EQ(ruleIds(result(manifestWith(rules), R"({"entity":"G","operation":"create"})")),
            (std::vector<std::string>{"any-a", "any-c", "any-f"}));
  EXPECT_EQ(ruleIds(result(manifestWith(rules), R"({"entity":"F","operation":"create"})")),
            (std::vector<std::string>{"any-a", "any-c", "f-d", "any-f"}));
}

TEST(Compute, SameValueTwiceIsOneWriteAndOneEffect) {
  // 5.0 is numerically equal to 5, so the second write is no conflict and adds no effect. The
  // single effect keeps the first writer's value 5.
  EvaluationResult r = result(manifestWith(twoWriters("5.0")), kEvaluateRequest);
  EXPECT_TRUE(r.Findings.empty());
  EXPECT_EQ(listJSON(r.Effects), R"([{"type":"value","field":"/total","value":5,"rule":"pricing.total"}])");
}

TEST(Compute, DefaultModeWritesOnlyAbsentOrNullFields) {
  std::string rules =
      R"([{"id":"c","kind":"compute","operations":["create"],"assign":[)"
      R"({"field":"/a","value":1},{"field":"/b","value":1},{"field":"/c","value":1},{"field":"/d","value":1},)"
      R"({"field":"/e","value":1,"mode":"always"},{"field":"/f","value":1,"mode":null},"junk"]}])";
  // In default mode a field is written only when it is absent or null. /a (null) and /d (absent)
  // are written, while /b (0) and /c ("") are left alone. /e has mode always and is overwritten.
  // /f has an explicit null mode and is still written over its 3. The string entry "junk" adds no
  // effect.
  EvaluationResult r = result(manifestWith(rules), request(R"("data":{"a":null,"b":0,"c":"","e":2,"f":3})"));
  EXPECT_EQ(listJSON(r.Effects),
            R"([{"type":"value","field":"/a","value":1,"rule":"c"},{"type":"value","field":"/d","value":1,"rule":"c"},)"
            R"({"type":"value","field":"/e","value":1,"rule":"c"},{"type":"value","field":"/f","value":1,"rule":"c"}])");
}

TEST(Compute, FailingAssignmentKeepsEarlierWritesAndSkipsLaterOnes) {
  std::string rules =
      R"([{"id":"c","kind":"compute","operations":["create"],"assign":[{"field":"/a","value":1},)"
      R"({"field":"/b","value":{"op":"div","args":[1,0]}},{"field":"/c","value":3}]},)"
      R"({"id":"v","kind":"validation","operations":["create"],"assert":{"op":"eq","args":[{"var":"data.a"},1]},)"
      R"("severity":"error","finding":{"code":"X-Y","message":"m"}}])";
  EvaluationResult r = result(manifestWith(rules), kEvaluateRequest);
  // Assignments run in order. /a is written, /b fails on division by zero and ends the rule, and
  // /c is never written, but the earlier /a effect is kept.
  EXPECT_EQ(listJSON(r.Effects), R"([{"type":"value","field":"/a","value":1,"rule":"c"}])");
  // Rule v asserts data.a == 1 and passes because the kept write is visible to it, so the only
  // finding is c's error.
  ASSERT_EQ(r.Findings.size(), 1u);  // v sees the write and holds
  EXPECT_EQ(r.Findings[0].Rule, "c");
  EXPECT_EQ(r.Findings[0].Detail, "division by zero");
}

TEST(Compute, WritesAreSeenByLaterRulesAndPhases) {
  // c1 (priority 2) sets a to 2 and then c2 reads it to set b to 2 × 3 = 6. The state rule s fires
  // only because b is 6, and the action's idempotency key reads b too, so compute writes reach
  // later rules, the state phase and the action phase.
  std::string rules =
      R"([{"id":"c1","kind":"compute","priority":2,"operations":["create"],"assign":[{"field":"/a","value":2}]},)"
      R"({"id":"c2","kind":"compute","priority":1,"operations":["create"],)"
      R"("assign":[{"field":"/b","value":{"op":"mul","args":[{"var":"data.a"},3]}}]},)"
      R"({"id":"s","kind":"state","operations":["create"],"when":{"op":"eq","args":[{"var":"data.b"},6]},)"
      R"("effects":[{"field":"/b","set":{"readOnly":true}}]},)"
      R"({"id":"a","kind":"action","enforcement":"server","operations":["create"],)"
      R"("commands":[{"name":"n","type":"event","idempotencyKey":[{"var":"data.b"}]}]}])";
  EvaluationResult r = result(manifestWith(rules), kEvaluateRequest);
  EXPECT_EQ(listJSON(r.Effects),
            R"([{"type":"value","field":"/a","value":2,"rule":"c1"},{"type":"value","field":"/b","value":6,"rule":"c2"},)"
            R"({"type":"state","field":"/b","set":{"readOnly":true},"rule":"s"}])");
  ASSERT_EQ(r.Commands.size(), 1u);
  EXPECT_EQ(r.Commands[0].IdempotencyKey, "6");
}

TEST(SetPointer, ThroughObjects) {
  Value data = json(R"({"x":1,"a":"text"})");
  // Writing through the string at /a replaces it with an object holding b.
  setPointer(*data.asObjectPtr(), "/a/b", Value::numberText("1"));
  // Missing objects on the path are created. The trailing slash adds no empty key, so the result
  // is n:{m:2}.
  setPointer(*data.asObjectPtr(), "/n/m/", Value::numberText("2"));
  // A pointer without a leading slash names the top-level member, so x changes from 1 to 3.
  setPointer(*data.asObjectPtr(), "x", Value::numberText("3"));
  EXPECT_EQ(writeJSON(data), R"({"x":3,"a":{"b":1},"n":{"m":2}})");
}

TEST(SetPointer, ThroughListsWritesIntoElementsOnly) {
  Value data = json(R"({"lines":[{"price":1},{"price":2},5],"grid":[[0,0],[0,0]]})");
  Object& o = *data.asObjectPtr();
  setPointer(o, "/lines/1/price", Value::numberText("20"));
  // The segment 01 is accepted as index 1, so tax lands in the same element as the price written
  // above.
  setPointer(o, "/lines/01/tax", Value::numberText("3"));
  // Writing through a scalar list element replaces the element 5 with an object holding price.
  setPointer(o, "/lines/2/price", Value::numberText("7"));
  setPointer(o, "/grid/1/0", Value::numberText("9"));
  // A pointer that ends on an index replaces the whole element, here the first line with "x".
  setPointer(o, "/lines/0", Value::string("x"));
  EXPECT_EQ(writeJSON(data), R"({"lines":["x",{"price":20,"tax":3},{"price":7}],"grid":[[0,0],[9,0]]})");

  std::string before = writeJSON(data);
  // Returns the EvalError message for a refused write, or "no error" if setPointer returns
  // normally.
  auto refused = [&](std::string_view pointer) {
    try {
      setPointer(o, pointer, Value::numberText("1"));
    } catch (const EvalError& e) {
      return e.Message;
    }
    return std::string("no error");
  };
  // Lists are never extended. Index 3 on a list of 3 elements is refused and the message gives the
  // list path and its length.
  EXPECT_EQ(refused("/lines/3/price"),
            "cannot write /lines/3/price: index 3 is beyond the end of the list /lines of 3 element(s)");
  EXPECT_EQ(refused("/lines/price"), "cannot write /lines/price: /lines is a list, and price is not an index");
  EXPECT_EQ(refused("/lines/-1"), "cannot write /lines/-1: /lines is a list, and -1 is not an index");
  // Only numeric segments address list elements. Segments such as "price", "-1" and "x" are
  // refused, and the message names the list the walk reached.
  EXPECT_EQ(refused("/grid/0/x/y"), "cannot write /grid/0/x/y: /grid/0 is a list, and x is not an index");
  // The data is unchanged after every refused write, so each refusal happens before anything is
  // modified.
  EXPECT_EQ(writeJSON(data), before);
}

TEST(Compute, AssignmentThroughAListIsARuleErrorAndLeavesTheListAlone) {
  std::string rules =
      R"([{"id":"c","kind":"compute","operations":["create"],"assign":[)"
      R"({"field":"/lines/0/total","value":4,"mode":"always"},{"field":"/lines/total","value":1}]},)"
      R"({"id":"v","kind":"validation","operations":["create"],"assert":{"op":"eq","args":[{"var":"data.lines.0.total"},4]},)"
      R"("severity":"error","finding":{"code":"X-Y","message":"m"}}])";
  EvaluationResult r = result(manifestWith(rules), request(R"("data":{"lines":[{"total":0}]})"));
  // The first assignment writes into element 0. The second tries to go through the list by name
  // and fails, so it adds no effect.
  EXPECT_EQ(listJSON(r.Effects), R"([{"type":"value","field":"/lines/0/total","value":4,"rule":"c"}])");
  // Rule v reads the element's total as 4 and passes, so the only finding is c's error. That shows
  // the failed write left the list as it was.
  EXPECT_EQ(ruleIds(r), std::vector<std::string>{"c"});
  EXPECT_EQ(r.Findings[0].Detail, "cannot write /lines/total: /lines is a list, and total is not an index");
}

TEST(Compute, DefaultModeThroughAListReadsTheElement) {
  std::string rules = R"([{"id":"c","kind":"compute","operations":["create"],"assign":[)"
                      R"({"field":"/lines/0/price","value":9},{"field":"/lines/1/price","value":9}]}])";
  // Default mode looks up the current value through the list element. lines/0/price holds 1 and is
  // skipped, while lines/1/price is null and is written.
  EvaluationResult r = result(manifestWith(rules), request(R"("data":{"lines":[{"price":1},{"price":null}]})"));
  EXPECT_EQ(listJSON(r.Effects), R"([{"type":"value","field":"/lines/1/price","value":9,"rule":"c"}])");
}

TEST(Compute, EffectKeepsItsOwnValueWhenALaterWriteGoesDeeper) {
  std::string rules = R"([{"id":"c","kind":"compute","operations":["create"],"assign":[)"
                      R"({"field":"/o","value":{"op":"list","args":[]}},{"field":"/p","value":{"var":"params.obj"}},)"
                      R"({"field":"/p/k","value":2,"mode":"always"}]}])";
  ObjectPtr m = manifestWith(rules, R"({"params":{"obj":{"k":1}}})");
  EvaluationResult r = result(m, kEvaluateRequest);
  // /p receives a copy of params.obj. The later write to /p/k = 2 changes neither the {"k":1}
  // recorded in the /p effect nor the manifest's params, as the next line checks.
  EXPECT_EQ(listJSON(r.Effects),
            R"([{"type":"value","field":"/o","value":[],"rule":"c"},{"type":"value","field":"/p","value":{"k":1},"rule":"c"},)"
            R"({"type":"value","field":"/p/k","value":2,"rule":"c"}])");
  EXPECT_EQ(writeJSON(m->valueOrNull("params")), R"({"obj":{"k":1}})");
}

std::string stateRule(std::string_view id, std::string_view effects, std::string_view extra = "") {
  // Builds a state rule that always fires (when true) for create. Extra members go before effects,
  // and a caller may pass priority there.
  return R"({"id":")" + std::string(id) + R"(","kind":"state","operations":["create"],"when":true,)" +
         (extra.empty() ? std::string() : std::string(extra) + ",") + R"("effects":)" + std::string(effects) + "}";
}

TEST(State, SelfConflictingRuleEmitsNothingUnderEitherPolicy) {
  std::string rules = "[" +
                      stateRule("s", R"([{"field":"/email","set":{"visible":true,"readOnly":true}},)"
                                     R"({"field":"/email","set":{"readOnly":false}}])") +
                      "]";
  // The rule sets readOnly of /email to true and then to false within itself. Under either policy
  // the whole rule emits no effect, including its visible:true, and yields a single error finding.
  for (std::string_view policy : {"fail", "priority"}) {
    EvaluationResult r = result(manifestWith(rules, R"({"conflictPolicy":")" + std::string(policy) + "\"}"), kEvaluateRequest);
    EXPECT_TRUE(r.Effects.empty()) << policy;
    ASSERT_EQ(r.Findings.size(), 1u);
    EXPECT_EQ(r.Findings[0].Detail, "conflicting readOnly of /email from s");
  }
}

TEST(State, EqualValuesAreListedOnlyInTheFirstRulesEffect) {
  std::string rules = "[" + stateRule("s1", R"([{"field":"/a","set":{"visible":true}}])", R"("priority":2)") + "," +
                      stateRule("s2", R"([{"field":"/a","set":{"visible":true,"required":true,"x-hint":"h"}},)"
                                      R"({"field":"/b","set":{"enabled":false}}])") +
                      "]";
  // s1 (priority 2) runs first and records visible:true on /a. s2's equal visible:true is left out
  // of its effect, while its new required and x-hint keys and its /b effect remain.
  EXPECT_EQ(listJSON(result(manifestWith(rules), kEvaluateRequest).Effects),
            R"([{"type":"state","field":"/a","set":{"visible":true},"rule":"s1"},)"
            R"({"type":"state","field":"/a","set":{"required":true,"x-hint":"h"},"rule":"s2"},)"
            R"({"type":"state","field":"/b","set":{"enabled":false},"rule":"s2"}])");
}

TEST(State, ConflictWithAnEarlierRuleFollowsThePolicy) {
  std::string rules = "[" + stateRule("hi", R"([{"field":"/a","set":{"visible":true}}])", R"("priority":5)") + "," +
                      stateRule("lo", R"([{"field":"/a","set":{"visible":false,"required":true}}])") + "]";
  // Under the priority policy the later rule's opposite visible is dropped without a finding, and
  // its required:true still appears in its own effect.
  EvaluationResult priority = result(manifestWith(rules, R"({"conflictPolicy":"priority"})"), kEvaluateRequest);
  EXPECT_EQ(listJSON(priority.Effects), R"([{"type":"state","field":"/a","set":{"visible":true},"rule":"hi"},)"
                                        R"({"type":"state","field":"/a","set":{"required":true},"rule":"lo"}])");
  // No policy is given here and the conflict is handled as under fail. The lower rule emits
  // nothing and one finding names hi as the earlier writer of visible.
  EvaluationResult fail = result(manifestWith(rules), kEvaluateRequest);
  EXPECT_EQ(listJSON(fail.Effects), R"([{"type":"state","field":"/a","set":{"visible":true},"rule":"hi"}])");
  ASSERT_EQ(fail.Findings.size(), 1u);
  EXPECT_EQ(fail.Findings[0].Detail, "conflicting visible of /a from hi");
}

TEST(State, WhenThatIsNoBooleanIsARuleError) {
  std::string rules = R"([{"id":"s","kind":"state","operations":["create"],"when":null,)"
                      R"("effects":[{"field":"/a","set":{"visible":true}}]}])";
  EvaluationResult r = result(manifestWith(rules), kEvaluateRequest);
  ASSERT_EQ(r.Findings.size(), 1u);
  // A null when is neither true nor false. The rule yields an error finding rather than being
  // skipped.
  EXPECT_EQ(r.Findings[0].Detail, "boolean expected, got null");
}

TEST(Validation, WhenAndAssertDecideWhetherThereIsAFinding) {
  std::string rules = "[" + failingFinding("off", R"("when":false)") + "," +
                      failingFinding("holds", R"("assert":true)").replace(0, 0, "") + "]";
  // "off" is skipped because its when is false. "holds" overrides the builder's assert false with
  // true and passes, so neither rule yields a finding.
  EXPECT_TRUE(result(manifestWith(rules), kEvaluateRequest).Findings.empty());
}

TEST(Validation, ErrorWithoutAcceptanceBlocks) {
  EvaluationResult r = result(manifestWith("[" + failingFinding("e", R"("target":{"entity":"E","field":"/amount"})") + "]"),
                              kEvaluateRequest);
  EXPECT_EQ(r.Decision, "deny");
  // An error finding without acceptance blocks and denies. Its fields come from the target's
  // field, its status is open and its resolution is none.
  EXPECT_EQ(listJSON(r.Findings),
            R"([{"rule":"e","code":"X-Y","severity":"error","message":"m","fields":["/amount"],"blocking":true,)"
            R"("status":"open","resolution":"none","source":""}])");
}

// One acceptance scenario. Acceptance is the rule's acceptance object, Request holds extra request
// members, and Status is the expected finding status.
struct AcceptanceCase {
  std::string Acceptance;
  std::string Request;
  std::string Status;
};

void PrintTo(const AcceptanceCase& c, std::ostream* out) { *out << c.Acceptance << " / " << c.Request; }

class Acceptance : public ::testing::TestWithParam<AcceptanceCase> {};

TEST_P(Acceptance, StatusFromResolutionRolesAndJustification) {
  const AcceptanceCase& c = GetParam();
  // Each case runs the always-failing rule credit with the given acceptance against the request.
  EvaluationResult r = result(manifestWith("[" + failingFinding("credit", R"("acceptance":)" + c.Acceptance) + "]"),
                              request(c.Request));
  ASSERT_EQ(r.Findings.size(), 1u);
  // The resolution is accept-risk in every case. Blocking and the deny decision follow from the
  // status: open blocks and denies, anything else allows.
  EXPECT_EQ(r.Findings[0].Resolution, "accept-risk");
  EXPECT_EQ(r.Findings[0].Status, c.Status);
  EXPECT_EQ(r.Findings[0].Blocking, c.Status == "open");
  EXPECT_EQ(r.Decision, c.Status == "open" ? "deny" : "allow");
}

// kRoles allows acceptance only to actors holding credit-manager. kAccept is a request resolution
// accepting rule credit with a justification.
const std::string kRoles = R"({"allowed":true,"roles":["credit-manager"]})";
const std::string kAccept = R"("resolutions":[{"rule":"credit","type":"accept-risk","justification":"known client"}])";

// Expected: credit-manager among other roles with a justification is accepted. An empty
// justification, the clerk role alone, no resolution, or the acknowledge type stays open.
// Acceptance without roles, or with an empty role list, is accepted without actor roles.
// Justification "none" accepts a missing justification, while "required" with a null one stays
// open. Two accept-risk resolutions for credit stay open even though the first has a
// justification.
INSTANTIATE_TEST_SUITE_P(
    Cases, Acceptance,
    ::testing::Values(
        AcceptanceCase{kRoles, std::string(R"("actor":{"roles":["clerk","credit-manager"]},)") + kAccept, "accepted"},
        AcceptanceCase{kRoles,
                       R"("actor":{"roles":["credit-manager"]},"resolutions":[{"rule":"credit","type":"accept-risk",)"
                       R"("justification":""}])",
                       "open"},
        AcceptanceCase{kRoles, std::string(R"("actor":{"roles":["clerk"]},)") + kAccept, "open"},
        AcceptanceCase{kRoles, std::string(R"("actor":{"roles":["credit-manager"]})"), "open"},
        AcceptanceCase{kRoles, R"("actor":{"roles":["credit-manager"]},"resolutions":[{"rule":"credit","type":"acknowledge","justification":"x"}])", "open"},
        AcceptanceCase{R"({"allowed":true})", kAccept, "accepted"},
        AcceptanceCase{R"({"allowed":true,"roles":[]})", R"("actor":{},)" + kAccept, "accepted"},
        AcceptanceCase{R"({"allowed":true,"justification":"none"})",
                       R"("resolutions":[{"rule":"credit","type":"accept-risk"}])", "accepted"},
        AcceptanceCase{R"({"allowed":true,"justification":"required"})",
                       R"("resolutions":[{"rule":"credit","type":"accept-risk","justification":null}])", "open"},
        AcceptanceCase{R"({"allowed":true})",
                       R"("resolutions":[{"rule":"credit","type":"accept-risk","justification":"a"},)"
                       R"({"rule":"credit","type":"accept-risk"}])",
                       "open"}));

TEST(Validation, AcceptanceNotAllowedGivesNoResolution) {
  EvaluationResult r = result(manifestWith("[" + failingFinding("e", R"("acceptance":{"allowed":false,"roles":["r"]})") + "]"),
                              request(kAccept));
  // When acceptance is not allowed the resolution is none, even with a matching resolution in the
  // request. The finding still lists the configured roles in AcceptableBy and stays blocking.
  EXPECT_EQ(r.Findings[0].Resolution, "none");
  EXPECT_EQ(r.Findings[0].AcceptableBy, std::vector<std::string>{"r"});
  EXPECT_TRUE(r.Findings[0].Blocking);
}

TEST(Validation, WarningsBlockOnlyWhenAcknowledgementIsRequiredAndMissing) {
  std::string rules = "[" + failingFinding("w", R"("severity":"warning","acknowledgement":"required")") + "," +
                      failingFinding("w2", R"("severity":"warning")") + "," + failingFinding("i", R"("severity":"info")") + "]";
  EvaluationResult open = result(manifestWith(rules), kEvaluateRequest);
  // The warning that requires acknowledgement is open, offers acknowledge and blocks, so the
  // decision is deny. The plain warning and the info finding do not block.
  EXPECT_EQ(open.Decision, "deny");
  EXPECT_EQ(open.Findings[0].Status, "open");
  EXPECT_EQ(open.Findings[0].Resolution, "acknowledge");
  EXPECT_TRUE(open.Findings[0].Blocking);
  EXPECT_FALSE(open.Findings[1].Blocking);
  EXPECT_FALSE(open.Findings[2].Blocking);
  // Acknowledging w in the request turns its status to acknowledged and lifts the block, so the
  // decision becomes allow.
  EvaluationResult acknowledged = result(manifestWith(rules), request(R"("resolutions":[{"rule":"w","type":"acknowledge"}])"));
  EXPECT_EQ(acknowledged.Decision, "allow");
  EXPECT_EQ(acknowledged.Findings[0].Status, "acknowledged");
  EXPECT_FALSE(acknowledged.Findings[0].Blocking);
}

TEST(Validation, MessagesAlongTheLocaleChainWithPlaceholders) {
  std::string rules = "[" +
                      failingFinding("e", R"("finding":{"code":"X-Y","message":"limit",)"
                                   R"("args":{"limit":{"op":"mul","args":[2500,2]},"none":null,"n":1.50}})") +
                      "," + failingFinding("k", R"("finding":{"code":"X-Z","message":"no.such.key"})") + "]";
  ObjectPtr m = manifestWith(rules, R"({"messages":{"en":{"limit":"At most {limit} by {who}{none}, {n}."},)"
                                    R"("fr":{"limit":"Au plus {limit}."}}})");
  // The finding message is a key into messages. fr-CA has no entry of its own and uses fr, with
  // {limit} filled from 2500 × 2 = 5000. Rule k's key has no entry anywhere, so the key itself is
  // the message.
  EvaluationResult fr = result(m, request(R"("locale":"fr-CA")"));
  EXPECT_EQ(fr.Findings[0].Message, "Au plus 5000.");
  EXPECT_EQ(fr.Findings[1].Message, "no.such.key");
  // de has no messages and gets the same en text as a request without a locale. {who} has no
  // argument and stays literal, the null {none} renders empty, and 1.50 renders as 1.5.
  EXPECT_EQ(result(m, request(R"("locale":"de")")).Findings[0].Message, "At most 5000 by {who}, 1.5.");
  EXPECT_EQ(result(m, kEvaluateRequest).Findings[0].Message, "At most 5000 by {who}, 1.5.");
  // Once defaultLocale is fr, a request without a locale uses the fr text.
  m->Set("defaultLocale", Value::string("fr"));
  EXPECT_EQ(result(m, kEvaluateRequest).Findings[0].Message, "Au plus 5000.");
}

TEST(Validation, ErrorFindingMessageIsTheSameInEveryLocale) {
  ObjectPtr m = manifestWith("[" + failingFinding("e", R"("assert":1)") + "]", R"({"messages":{"fr":{"m":"x"}}})");
  EvaluationResult r = result(m, request(R"("locale":"fr")"));
  // An evaluation error finding uses a fixed English message whatever the locale. The cause is
  // kept in Detail, here the non-boolean assert value 1.
  EXPECT_EQ(r.Findings[0].Message, "This rule could not be evaluated.");
  EXPECT_EQ(r.Findings[0].Detail, "boolean expected, got 1");
}

TEST(Validation, ArgumentsAreEvaluatedOnlyForAFailedPass) {
  std::string args = R"("finding":{"code":"X-Y","message":"m","args":{"bad":{"op":"div","args":[1,0]}}})";
  // When the assertion holds, the args are never evaluated, so their division by zero produces
  // nothing.
  EXPECT_TRUE(result(manifestWith("[" + failingFinding("e", std::string(args) + R"(,"assert":true)") + "]"), kEvaluateRequest)
                  .Findings.empty());
  EvaluationResult r = result(manifestWith("[" + failingFinding("e", args) + "]"), kEvaluateRequest);
  // When the assertion fails, evaluating the args raises the error and the finding carries it as
  // its detail.
  EXPECT_EQ(r.Findings[0].Detail, "division by zero");
}

TEST(Validation, ForEachRunsPerElementWithItsFields) {
  std::string rule = failingFinding("l", R"("forEach":"/lines","target":{"entity":"E","fields":["/amount","/qty"]},)"
                                  R"("when":{"op":"ne","args":[{"var":"item.skip"},true]},)"
                                  R"("assert":{"op":"gt","args":[{"var":"item.amount"},0]})");
  // Each element of /lines is bound to item in turn. Element 0 (amount 1) passes, 1 (amount 0)
  // fails, 2 is skipped by when, and 3 (amount -1) fails. The failing passes' fields are the
  // target fields prefixed with /lines/<index>.
  EvaluationResult r = result(manifestWith("[" + rule + "]"),
                              request(R"("data":{"lines":[{"amount":1},{"amount":0},{"amount":0,"skip":true},{"amount":-1}]})"));
  ASSERT_EQ(r.Findings.size(), 2u);
  EXPECT_EQ(r.Findings[0].Fields, (std::vector<std::string>{"/lines/1/amount", "/lines/1/qty"}));
  EXPECT_EQ(r.Findings[1].Fields, (std::vector<std::string>{"/lines/3/amount", "/lines/3/qty"}));
}

TEST(Validation, ForEachOverNullNothingAndOverAStringAnError) {
  std::string rule = failingFinding("l", R"("forEach":"/lines")");
  ObjectPtr m = manifestWith("[" + rule + "]");
  // A missing or null forEach list gives no passes and no findings. A string is an error finding
  // naming the pointer.
  EXPECT_TRUE(result(m, kEvaluateRequest).Findings.empty());
  EXPECT_TRUE(result(m, request(R"("data":{"lines":null})")).Findings.empty());
  EvaluationResult r = result(m, request(R"("data":{"lines":"abc"})"));
  ASSERT_EQ(r.Findings.size(), 1u);
  EXPECT_EQ(r.Findings[0].Code, "RULE-EVALUATION-ERROR");
  EXPECT_EQ(r.Findings[0].Detail, "forEach /lines is not a list");
}

TEST(Validation, LaterPassErrorKeepsEarlierFindings) {
  std::string rule = failingFinding("l", R"("forEach":"/xs","assert":{"op":"gt","args":[{"var":"item"},0]})");
  // The first 0 fails and gives an X-Y finding, and comparing "a" errors on the second pass. No
  // third finding follows, so the error ends the passes while the earlier finding is kept.
  EvaluationResult r = result(manifestWith("[" + rule + "]"), request(R"("data":{"xs":[0,"a",0]})"));
  ASSERT_EQ(r.Findings.size(), 2u);
  EXPECT_EQ(r.Findings[0].Code, "X-Y");
  EXPECT_EQ(r.Findings[1].Code, "RULE-EVALUATION-ERROR");
}

TEST(Validation, TypeRuleRunsPerBoundFieldInPointerOrder) {
  std::string rule = R"({"id":"money","kind":"validation","target":{"type":"Money","field":"/ignored"},)"
                     R"("operations":["create"],"severity":"error","finding":{"code":"X-Y","message":"{f}={v}",)"
                     R"("args":{"f":{"var":"field"},"v":{"var":"value"}}},"assert":false})";
  // E binds /b and /a to Money and /c to Iban. The Money rule runs once for each Money field,
  // ordered by pointer, so /a comes before /b whatever order the binding lists them in. The
  // target's own field is not used, and field and value are bound for the finding args.
  ObjectPtr m = manifestWith("[" + rule + "]", R"({"fieldTypes":{"E":{"/b":"Money","/c":"Iban","/a":"Money"}}})");
  EvaluationResult r = result(m, request(R"("data":{"b":2})"));
  ASSERT_EQ(r.Findings.size(), 2u);
  // /a is absent from the data, so {v} renders empty.
  EXPECT_EQ(r.Findings[0].Message, "/a=");
  EXPECT_EQ(r.Findings[0].Fields, std::vector<std::string>{"/a"});
  EXPECT_EQ(r.Findings[1].Message, "/b=2");
  // F has no field bound to Money, so the type rule gives no pass at all.
  EXPECT_TRUE(result(m, R"({"entity":"F","operation":"create"})").Findings.empty());
}

TEST(Validation, LocationHoldsOnlyTheNamedPlaces) {
  EvaluationResult r = result(
      manifestWith("[" + failingFinding("s", R"("target":{"entity":"E","section":"amounts"})") + "," + failingFinding("n") + "]"),
      kEvaluateRequest);
  // The location holds only the section the target names. A rule whose target names no place gets
  // no location at all, as the next line checks.
  EXPECT_EQ(writeJSON(r.Findings[0].jsonValue()->valueOrNull("location")), R"({"section":"amounts"})");
  EXPECT_FALSE(r.Findings[1].Location.has_value());
}

std::string action(std::string_view id, std::string_view commands, std::string_view extra = "") {
  // Builds a server-enforced action for create. Extra members go before commands, so a repeated
  // enforcement there, such as "both", takes the place of server.
  return R"({"id":")" + std::string(id) + R"(","kind":"action","enforcement":"server","operations":["create"],)" +
         (extra.empty() ? std::string() : std::string(extra) + ",") + R"("commands":)" + std::string(commands) + "}";
}

TEST(Action, CommandsWithKeysPayloadAndRef) {
  std::string rules = "[" + action("a", R"([{"name":"large-transfer","type":"event","ref":"",)"
                                        R"("idempotencyKey":["large-transfer",{"var":"data.id"},{"op":"div","args":[1,4]},null],)"
                                        R"("payload":{"z":{"var":"data.id"},"a":{"op":"add","args":[0.1,0.2]}}},)"
                                        R"({"name":"b","type":"operation","idempotencyKey":"nope","payload":[]},7])") +
                      "]";
  EvaluationResult r = result(manifestWith(rules), request(R"("data":{"id":"t-1"})"));
  // Idempotency key parts are joined with ':' in order: "large-transfer", data.id "t-1", 1/4 =
  // 0.25, and null as an empty part, giving "large-transfer:t-1:0.25:". Payload values are
  // evaluated in key order z then a, 0.1 + 0.2 comes out as 0.3, and the given ref "" is kept. A
  // key that is not a list, a payload that is a list, and a bare 7 give empty keys, an empty
  // payload and empty name and type.
  EXPECT_EQ(listJSON(r.Commands),
            R"([{"name":"large-transfer","type":"event","rule":"a","idempotencyKey":"large-transfer:t-1:0.25:",)"
            R"("payload":{"z":"t-1","a":0.3},"ref":""},)"
            R"({"name":"b","type":"operation","rule":"a","idempotencyKey":"","payload":{}},)"
            R"({"name":"","type":"","rule":"a","idempotencyKey":"","payload":{}}])");
}

TEST(Action, NeverOnTheClientChannelNorAfterADenial) {
  std::string commands = R"([{"name":"n","type":"event","idempotencyKey":[{"op":"div","args":[1,0]}]}])";
  // The action's key would divide by zero, yet the decision is allow, so actions do not run on the
  // client channel even with enforcement both.
  EXPECT_EQ(result(manifestWith("[" + action("a", commands, R"("enforcement":"both")").replace(0, 0, "") + "]", "{}",
                                "client"),
                   kEvaluateRequest)
                .Decision,
            "allow");
  EvaluationResult denied = result(manifestWith("[" + failingFinding("v") + "," + action("a", commands) + "]"), kEvaluateRequest);
  // The failing validation denies first, so the action never runs and the only finding is v's.
  EXPECT_EQ(ruleIds(denied), std::vector<std::string>{"v"});
}

TEST(Action, FirstFailureDeniesWithdrawsCommandsAndStopsThePhase) {
  std::string good = R"([{"name":"n1","type":"event","idempotencyKey":["k"]}])";
  std::string bad = R"([{"name":"n2","type":"event","idempotencyKey":["k"]},)"
                    R"({"name":"n3","type":"event","idempotencyKey":[{"op":"div","args":[1,0]}]}])";
  std::string rules = "[" + action("first", good, R"("priority":3)") + "," + action("second", bad, R"("priority":2)") +
                      "," + action("third", bad, R"("priority":1)") + "," +
                      failingFinding("info", R"("severity":"info")") + "]";
  // first (priority 3) succeeds, and second fails on n3's key, which denies and withdraws every
  // command, including first's and n2. third never runs. The info finding comes before second's
  // error, and since it does not block, the deny comes from the action failure.
  EvaluationResult r = result(manifestWith(rules), kEvaluateRequest);
  EXPECT_EQ(r.Decision, "deny");
  EXPECT_TRUE(r.Commands.empty());
  EXPECT_EQ(ruleIds(r), (std::vector<std::string>{"info", "second"}));
  EXPECT_EQ(r.Findings.back().Detail, "division by zero");
}

TEST(Evaluate, NormalizesACopyAndUsesTheCachedPlan) {
  ObjectPtr m = manifestWith(R"([{"id":"c","kind":"compute","operations":["create"],)"
                             R"("assign":[{"field":"/total","value":{"op":"add","args":[{"var":"data.n"},1]}}]}])");
  Result<RuleSetPtr> rs = FromManifest(Value(m));
  ASSERT_TRUE(rs.ok()) << rs.error().message();
  Value host = json(R"({"entity":"E","operation":"create","data":{"n":1.0}})");
  std::string before = writeJSON(host);
  // Takes the rule set's own manifest for the empty channel and its plan, so the lines below can
  // check that Evaluate changes neither of them.
  ObjectPtr own = *(*rs)->Manifest("");
  std::string manifestBefore = canonical(Value(own));
  std::shared_ptr<const Plan> plan = (*rs)->plan(own);
  // The host request has n = 1.0, so /total is 1.0 + 1 = 2. The request and the manifest are
  // unchanged afterward because normalization works on a copy.
  Result<EvaluationResult> r = Evaluate(**rs, host, "", nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(listJSON(r->Effects), R"([{"type":"value","field":"/total","value":2,"rule":"c"}])");
  EXPECT_EQ(writeJSON(host), before);
  EXPECT_EQ(canonical(Value(own)), manifestBefore);
  // The plan for the same manifest object is the same shared_ptr after evaluation, so the cached
  // plan is reused rather than rebuilt.
  EXPECT_EQ((*rs)->plan(own), plan);
  // Only a server manifest was built, so asking for client is an error. Channel names are
  // case-sensitive, so "Server" is rejected outright.
  EXPECT_EQ(Evaluate(**rs, host, "client", nullptr).error().message(),
            "pellagon: ruleset t has no client manifest");
  EXPECT_EQ(Evaluate(**rs, host, "Server", nullptr).error().message(),
            "pellagon: \"Server\" is not a channel; a channel is server or client");
}

TEST(Evaluate, CustomOperatorsAreCalledAndTheirFailuresAreRuleErrors) {
  Operators ops;
  // Custom operators map a name to a function over the evaluated argument list. x-double ignores
  // its arguments and returns 4.
  ops["x-double"] = [](const List&) -> Result<Value> { return Value::numberText("4"); };
  ops["x-bad"] = [](const List&) -> Result<Value> { return Error("nope"); };
  std::string rules = R"([{"id":"c","kind":"compute","operations":["create"],)"
                      R"("assign":[{"field":"/d","value":{"op":"x-double","args":[2]}}]},)" +
                      failingFinding("v", R"("assert":{"op":"x-bad","args":[]})") + "]";
  EvaluationResult r = result(manifestWith(rules), kEvaluateRequest, &ops);
  EXPECT_EQ(listJSON(r.Effects), R"([{"type":"value","field":"/d","value":4,"rule":"c"}])");
  // An Error returned by a custom operator becomes a rule evaluation error, with a detail that
  // names the operator and repeats its message.
  EXPECT_EQ(r.Findings[0].Detail, "custom operator x-bad failed: nope");
}

}  // namespace
}  // namespace pelg
