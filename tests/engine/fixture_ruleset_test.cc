// The full-format ruleset fixture of the model layer, compiled and evaluated on
// both channels.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/evaluate.h"
#include "engine/golden.h"
#include "evaluation_support.h"
#include "model/ruleset.h"

namespace pelg {
namespace {

using testing::json;
using testing::listJSON;

// PELG_FIXTURES is cut back at its last "/engine/fixtures", and the model layer's fixture path is
// appended. Without that part, rfind gives npos and substr keeps the whole text.
Value fixture() {
  // The model layer keeps the fixture; this layer's fixture folder may not exist.
  std::string fixtures = PELG_FIXTURES;
  std::ifstream in(fixtures.substr(0, fixtures.rfind("/engine/fixtures")) + "/model/fixtures/full.ruleset.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return json(text);
}

// The parent that the fixture extends (its checksum pin dropped: no real parent
// can match it), with the rule that the fixture overrides.
const char* kParent =
    R"({"pellagon":"1.1.0","kind":"RuleSet","metadata":{"id":"acme.payments","version":"1.2.3","title":"Payments"},)"
    R"("scope":[{"level":"enterprise","id":"acme"}],)"
    R"("entities":{"Transfer":{"schema":{"$ref":"openapi.yaml#/components/schemas/Transfer"}}},)"
    R"("rules":[{"id":"acme.payments.iban","kind":"validation","target":{"entity":"Transfer","field":"/iban"},)"
    R"("operations":["create"],"overridePolicy":"open","assert":{"op":"exists","args":[{"var":"data.iban"}]},)"
    R"("severity":"warning","finding":{"code":"IBAN-MISSING","message":"iban.missing"}}],)"
    R"("messages":{"en":{"iban.missing":"An IBAN is needed."}}})";

// The checksum of the first extends entry is deleted before loading. The resolver gives kParent
// for the id acme.payments and nothing for any other id. On failure the test is marked failed and
// a null pointer is returned, so callers must ASSERT_TRUE the result.
RuleSetPtr compiled() {
  Value doc = fixture();
  doc.asObject().valueOrNull("extends").asList()->front().asObjectPtr()->Delete("checksum");
  Value parent = json(kParent);
  Result<RuleSetPtr> rs = Load(
      doc, [parent](const std::string& id) -> std::optional<Value> {
        if (id == "acme.payments") return parent;
        return std::nullopt;
      },
      SchemaLoader());
  EXPECT_TRUE(rs.ok()) << rs.error().message();
  return rs.ok() ? *rs : nullptr;
}

// Gives "rule code" for each finding, in the result's order, so tests can compare the ids and
// codes in one list.
std::vector<std::string> ids(const EvaluationResult& r) {
  std::vector<std::string> out;
  for (const Finding& f : r.Findings) out.push_back(f.Rule + " " + f.Code);
  return out;
}

// An amount of 9000 with a clerk actor, a locale of en-GB, a view for the finding's location, and
// an accept-risk resolution for amount-limit. The trigger matters only on the client channel.
const std::string kFixtureRequest =
    R"({"entity":"Transfer","operation":"create","data":{"amount":9000,"kind":"external","iban":"DE00","lines":{"price":-1}},)"
    R"("actor":{"roles":["clerk"]},"locale":"en-GB","view":{"page":"checkout","screen":"review"},)"
    R"("resolutions":[{"rule":"transfer.amount-limit","type":"accept-risk","justification":"known"}],"trigger":"change"})";

TEST(FullFixture, EvaluatesOnTheServerChannel) {
  RuleSetPtr rs = compiled();
  ASSERT_TRUE(rs);
  Result<EvaluationResult> r = Evaluate(*rs, json(kFixtureRequest), "server", nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Decision, "deny");
  // The compute rule reads item, which compute rules never bind.
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"transfer.line-total RULE-EVALUATION-ERROR",
                                                "transfer.amount-limit TRANSFER-AMOUNT-LIMIT",
                                                "transfer.line-price MONEY-NEGATIVE"}));
  EXPECT_EQ(r->Findings[0].Detail, "number expected, got null");
  const Finding& limit = r->Findings[1];
  // The clerk's accept-risk resolution is recorded, but the finding stays open and blocking, with
  // supervisor as the role that may accept it. The en-GB request gets the en message.
  EXPECT_EQ(writeJSON(Value(limit.jsonValue())),
            R"({"rule":"transfer.amount-limit","code":"TRANSFER-AMOUNT-LIMIT","severity":"error",)"
            R"("message":"At most 5000.","fields":["/amount"],"blocking":true,"status":"open","resolution":"accept-risk",)"
            R"("source":"acme.payments.transfers@2.1.0-rc.1","location":{"page":"checkout","screen":"review",)"
            R"("section":"amounts","component":"transfer-form"},"acceptableBy":["supervisor"]})");
  EXPECT_EQ(r->Findings[2].Fields, std::vector<std::string>{"/lines/price"});
  EXPECT_EQ(listJSON(r->Effects),
            R"([{"type":"state","field":"/reference","set":{"visible":true,"required":true,"x-hint":"shown"},)"
            R"("rule":"transfer.reference-visible"}])");
}

// Approval by a supervisor is allowed. With an empty channel the action's command is produced,
// with its idempotency key built from data.id; on the client channel no command is produced.
TEST(FullFixture, SupervisorAcceptsAndTheActionRuns) {
  RuleSetPtr rs = compiled();
  ASSERT_TRUE(rs);
  std::string approve =
      R"({"entity":"Transfer","operation":"approve","data":{"id":"t-1","amount":9000},"actor":{"roles":["supervisor"]}})";
  Result<EvaluationResult> r = Evaluate(*rs, json(approve), "", nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Decision, "allow");
  EXPECT_EQ(listJSON(r->Commands),
            R"([{"name":"ledger.post-transfer","type":"operation","rule":"transfer.notify",)"
            R"("idempotencyKey":"transfer:t-1","payload":{"id":"t-1"},"ref":"postTransfer"}])");
  Result<EvaluationResult> client = Evaluate(*rs, json(approve), "client", nullptr);
  ASSERT_TRUE(client.ok());
  EXPECT_TRUE(client->Commands.empty());
}

// On the client channel only amount-limit is raised, and no effects are produced, yet the decision
// is still deny.
TEST(FullFixture, EvaluatesOnTheClientChannelByTrigger) {
  RuleSetPtr rs = compiled();
  ASSERT_TRUE(rs);
  Result<EvaluationResult> r = Evaluate(*rs, json(kFixtureRequest), "client", nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(ids(*r), std::vector<std::string>{"transfer.amount-limit TRANSFER-AMOUNT-LIMIT"});
  EXPECT_EQ(r->Findings[0].Message, "At most 5000.");
  EXPECT_TRUE(r->Effects.empty());
  EXPECT_EQ(r->Decision, "deny");
}

// The fixture's own tests list is run against the compiled ruleset. The one test fails on two
// counts: the actual finding ids, first and sorted, differ from the expected ones, and an expected
// effect is missing.
TEST(FullFixture, ItsOwnGoldenTestReportsItsDifferences) {
  RuleSetPtr rs = compiled();
  ASSERT_TRUE(rs);
  Result<std::vector<TestOutcome>> outcomes = RunTests(*rs, fixture().asObject().valueOrNull("tests"), nullptr);
  ASSERT_TRUE(outcomes.ok()) << outcomes.error().message();
  ASSERT_EQ(outcomes->size(), 1u);
  EXPECT_EQ(outcomes->front().Name, "over the limit");
  EXPECT_EQ(outcomes->front().Failures,
            (std::vector<std::string>{
                "findings [acme.payments.iban transfer.amount-limit transfer.line-price transfer.line-total] != "
                "[transfer.amount-limit]",
                R"(missing effect {"field":"/reference"})"}));
}

}  // namespace
}  // namespace pelg
