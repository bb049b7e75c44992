/*
 * Exercises RuleSet construction and read-back. Load resolves a document against a registry of
 * parents and a schema loader, runs static checks, and produces a server and a client manifest
 * plus a cached plan per channel. Bundle wraps both manifests in an envelope that FromBundle reads
 * back, and FromManifest builds a set with one channel. CheckLoad and CheckRuleset are held to the
 * same answers as Load, and a later Load of a checked document may skip static checks only when
 * its schema answers match the check's. Plans are compared by pointer to show when they are reused
 * and when rebuilt, including under concurrent lookups from several threads.
 */
#include "model/ruleset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "values/json.h"
#include "model/checks.h"
#include "model/pattern.h"
#include "model/resolve.h"
#include "ruleset_documents.h"
#include "scoped_env.h"

namespace pelg {
namespace {

using testing::fixtureText;
using testing::json;
using testing::problemLines;
using testing::registryOf;
using testing::ruleset;

// The parent of the full fixture ruleset: the rule it overrides and the scope it narrows.
const char* kPaymentsParent = R"({
  "pellagon": "1.1.0", "kind": "RuleSet",
  "metadata": {"id": "acme.payments", "version": "1.4.0", "title": "Payments"},
  "scope": [{"level": "enterprise", "id": "acme"}],
  "entities": {"Transfer": {"schema": {"$ref": "openapi.yaml#/components/schemas/Transfer"}}},
  "operators": {"x-luhn": {"description": "Luhn check digit test."}},
  "rules": [{"id": "acme.payments.iban", "kind": "validation", "target": {"entity": "Transfer", "field": "/iban"},
             "operations": ["create"], "assert": {"op": "x-luhn", "args": [{"var": "data.iban"}]},
             "severity": "warning", "finding": {"code": "IBAN-INVALID", "message": "iban.invalid"}}],
  "messages": {"en": {"iban.invalid": "Not a valid IBAN."}}
})";

// Schema document behind the entity reference; its Transfer properties cover the fields the
// fixture's rules target.
const char* kOpenAPI = R"({"openapi": "3.1.0", "components": {"schemas": {"Transfer": {"type": "object", "properties": {
  "id": {"type": "string"}, "amount": {"type": "number"}, "kind": {"type": "string"}, "reference": {"type": "string"},
  "note": {"type": "string"}, "iban": {"type": "string"}, "total": {"type": "number"},
  "lines": {"type": "array", "items": {"type": "object", "properties": {"price": {"type": "number"}, "qty": {"type": "integer"}}}}}}}}})";

// Answers only for the file "openapi.yaml"; any other file name gets no document.
SchemaLoader openAPILoader() {
  return [](const std::string& file) -> std::optional<Value> {
    if (file == "openapi.yaml") return json(kOpenAPI);
    return std::nullopt;
  };
}

// The full fixture, its parent pin set to the parent's real checksum.
Result<RuleSetPtr> loadFixture() {
  // The child pins its parent by checksum, so the parent is resolved on its own first to learn the
  // checksum it carries.
  Value parent = json(kPaymentsParent);
  Result<ObjectPtr> resolvedParent = resolve(Loading{}, *normalize(parent));
  EXPECT_TRUE(resolvedParent.ok()) << (resolvedParent.ok() ? "" : resolvedParent.error().message());
  Value document = json(fixtureText("full.ruleset.json"));
  // asObjectPtr gives a mutable handle into the document, so setting the checksum here edits the
  // very document handed to Load.
  ObjectPtr entry = document.asObjectPtr()->list("extends")->at(0).asObjectPtr();
  // If the parent failed to resolve, an empty checksum goes in; that failure has already been
  // recorded above.
  entry->Set("checksum", Value::string(resolvedParent.ok() ? (*resolvedParent)->str("checksum") : ""));
  return Load(document, registryOf({parent}), openAPILoader());
}

// Two-space indented text is the comparison form throughout, so member order and number text count
// toward equality; on a write failure the failure is recorded and an empty string returned.
std::string indented(const Value& v) {
  Result<std::string> text = MarshalIndent(v, "  ");
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

TEST(RuleSet, LoadsTheFullFixture) {
  Result<RuleSetPtr> r = loadFixture();
  ASSERT_TRUE(r.ok()) << r.error().message();
  const RuleSet& rs = **r;
  EXPECT_EQ(rs.ID(), "acme.payments.transfers");
  EXPECT_EQ(rs.Version(), "2.1.0-rc.1");
  ASSERT_NE(rs.Resolved(), nullptr);
  EXPECT_EQ(rs.Checksum(), rs.Resolved()->str("checksum"));
  // manifests holds server before client, while Channels lists client first; the same
  // client-then-server order shows for bundles read back further down.
  EXPECT_EQ(rs.manifests()->Keys(), (std::vector<std::string>{"server", "client"}));
  EXPECT_EQ(rs.Channels(), (std::vector<std::string>{"client", "server"}));
  ObjectPtr server = *rs.Manifest("server");
  ObjectPtr client = *rs.Manifest("client");
  // The identity members must agree between the two channels.
  for (const char* name : {"pellagon", "id", "version", "checksum"}) {
    EXPECT_EQ(writeJSON(server->valueOrNull(name)), writeJSON(client->valueOrNull(name))) << name;
  }
  // The inherited rule comes first and carries the child's override.
  const Object& iban = server->list("rules")->at(0).asObject();
  EXPECT_EQ(iban.str("id"), "acme.payments.iban");
  EXPECT_EQ(iban.str("severity"), "error");
  EXPECT_EQ(iban.str("origin"), "acme.payments@1.4.0");
  EXPECT_EQ(iban.str("overriddenBy"), "acme.payments.transfers@2.1.0-rc.1");
  // Params are filtered per channel: the server sees all three and the client only maxAmount.
  // Likewise the client receives six of the server's seven rules.
  EXPECT_EQ(writeJSON(server->valueOrNull("params")), R"({"maxAmount":5000,"currencies":["EUR","USD"],"note":"n/a"})");
  EXPECT_EQ(server->list("rules")->size(), 7u);
  std::vector<std::string> clientRules;
  for (const Value& rule : *client->list("rules")) clientRules.push_back(rule.asObject().str("id"));
  EXPECT_EQ(clientRules, (std::vector<std::string>{"acme.payments.iban", "transfer.amount-limit", "transfer.line-price",
                                                   "transfer.reference-visible", "transfer.line-total", "transfer.audit"}));
  EXPECT_EQ(writeJSON(client->valueOrNull("params")), R"({"maxAmount":5000})");
  // Both plans are built before the ruleset is handed out, and reused.
  EXPECT_EQ(rs.plan(server), rs.plan(server));
  EXPECT_EQ(rs.plan(client)->rulesOf("validation").size(), 3u);
}

TEST(RuleSet, ABundleReadsBackByteForByte) {
  Result<RuleSetPtr> loaded = loadFixture();
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  std::string written = indented(Value((*loaded)->Bundle()));
  // The bundle goes through text and back, so FromBundle reads only what was written.
  Result<RuleSetPtr> read = FromBundle(json(written));
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ((*read)->Checksum(), (*loaded)->Checksum());
  EXPECT_EQ((*read)->ID(), (*loaded)->ID());
  // A set read from a bundle has no resolved source document.
  EXPECT_EQ((*read)->Resolved(), nullptr);
  for (const char* channel : {"server", "client"}) {
    EXPECT_EQ(indented(Value(*(*read)->Manifest(channel))), indented(Value(*(*loaded)->Manifest(channel)))) << channel;
  }
  EXPECT_EQ(indented(Value((*read)->Bundle())), written);
  // The written bundle must open with the format member and then the id, byte for byte.
  EXPECT_EQ(written.rfind("{\n  \"pellagonBundle\": \"1.0.0\",\n  \"id\": \"acme.payments.transfers\",", 0), 0u);
}

TEST(RuleSet, LoadPassesErrorsThrough) {
  // Static problems come together in one LoadError.
  Value d = ruleset("a", "1.0.0", 1, R"({"rules": [
    {"id": "r1", "kind": "validation", "target": {"entity": "Nope"}, "operations": ["create"], "assert": true,
     "severity": "error", "finding": {"code": "A-B", "message": "m"}},
    {"id": "r2", "kind": "validation", "target": {"entity": "Nope"}, "operations": ["create"], "assert": true,
     "severity": "error", "finding": {"code": "A-B", "message": "m"}}]})");
  EXPECT_EQ(problemLines(Load(d, {}, {})),
            (std::vector<std::string>{"ENTITY_UNKNOWN: unknown entity Nope [r1]", "ENTITY_UNKNOWN: unknown entity Nope [r2]"}));
  // Resolution stops at its first problem.
  EXPECT_EQ(problemLines(Load(ruleset("a", "1.0.0", 1, R"({"extends": [{"ruleset": "p", "version": "1.0.0"}]})"), {}, {})),
            (std::vector<std::string>{"EXTENDS_NOT_FOUND: a: parent p not found"}));
  // A document outside the value model.
  Result<RuleSetPtr> bad = Load(Value::list({Value::numberText("01")}), {}, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "pellagon: \"01\" is not a JSON number");
  // A schema loader's document outside the value model.
  SchemaLoader garbage = [](const std::string&) -> std::optional<Value> { return Value::numberText("NaN"); };
  Result<RuleSetPtr> fromLoader = Load(ruleset("a", "1.0.0", 1, R"({"entities": {"E": {"schema": {"$ref": "e#/E"}}}})"), {}, garbage);
  ASSERT_FALSE(fromLoader.ok());
  EXPECT_EQ(fromLoader.error().find<LoadError>(), nullptr);
}

// A compiled bundle must load again wherever it goes: alone, and one level down
// in an engine request line.
TEST(RuleSet, ABundleTooDeepToReadBackIsRefused) {
  // Builds a rule whose x-deep member is `levels` empty lists nested inside each other; with 3 it
  // is "[[[]]]".
  auto withDeepRule = [](int levels) {
    return ruleset("a", "1.0.0", 1,
                   R"({"entities": {"E": {"schema": {"$ref": "e#/E"}}}, "messages": {"en": {"m": "M"}}, "rules": [)"
                   R"({"id": "r1", "kind": "validation", "target": {"entity": "E"}, "operations": ["create"],)"
                   R"("assert": true, "severity": "error", "finding": {"code": "A-B", "message": "m"}, "x-deep": )" +
                       std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']') +
                       "}]}");
  };
  SchemaLoader schemas = [](const std::string&) -> std::optional<Value> { return json(R"({"E": {"type": "object"}})"); };
  // bundle, manifests, server, rules, the rule: five levels above the member.
  Result<RuleSetPtr> deepest = Load(withDeepRule(kMaxBundleDepth - 5), {}, schemas);
  ASSERT_TRUE(deepest.ok()) << deepest.error().message();
  std::string written = indented(Value((*deepest)->Bundle()));
  EXPECT_TRUE(FromBundle(json(written)).ok());
  // The bundle must also parse one level further down, inside a request object, so the depth limit
  // leaves room for that wrapper.
  EXPECT_TRUE(ParseJSON(R"({"command": "load", "bundle": )" + written + "}").ok());

  // One level deeper than the accepted case is refused at load with BUNDLE_TOO_DEEP, naming the
  // member where the depth lies.
  EXPECT_EQ(problemLines(Load(withDeepRule(kMaxBundleDepth - 4), {}, schemas)),
            (std::vector<std::string>{"BUNDLE_TOO_DEEP: the compiled bundle would nest more than 999 levels deep (in "
                                      "its \"rules\" member), deeper than bundles can be read"}));
}

TEST(RuleSet, ABadPatternCacheSettingStopsEveryConstructor) {
  // "+5" fails because the setting must be a plain whole number with no sign.
  const std::string want =
      "pellagon: PELLAGON_PATTERN_CACHE_SIZE is not valid: expected a whole number, 0 or more (0 turns the cache off)";
  std::optional<Result<RuleSetPtr>> a, b, c;
  {
    // The variable and the fresh cache hold only inside these braces; the results are checked
    // after both are gone.
    test_support::ScopedEnv setting("PELLAGON_PATTERN_CACHE_SIZE", "+5");
    FreshPatternCacheForTests fresh;
    a = Load(ruleset("a", "1.0.0"), {}, {});
    b = FromBundle(Value::object());
    c = FromManifest(Value::object());
  }
  // All three constructors refuse the setting with the same message, and none reports it as a
  // LoadError.
  for (const std::optional<Result<RuleSetPtr>>* r : {&a, &b, &c}) {
    ASSERT_FALSE((*r)->ok());
    EXPECT_EQ((*r)->error().message(), want);
    EXPECT_EQ((*r)->error().find<LoadError>(), nullptr);
  }
  // With the setting gone, the same load succeeds again.
  EXPECT_TRUE(Load(ruleset("a", "1.0.0"), {}, {}).ok());
}

// CheckLoad answers as Load does, and reads a document in the value model
// where it lies without changing it.
TEST(RuleSet, CheckLoadGivesTheAnswerOfLoad) {
  SchemaLoader schemas = [](const std::string&) -> std::optional<Value> { return json(R"({"E": {"type": "object"}})"); };
  SchemaLoader garbage = [](const std::string&) -> std::optional<Value> { return Value::numberText("NaN"); };
  const std::string rule =
      R"({"id": "r1", "kind": "validation", "target": {"entity": "E", "field": "/a"}, "operations": ["create"],)"
      R"("assert": {"op": "gte", "args": [{"var": "data.a"}, 2.50]}, "severity": "error",)"
      R"("finding": {"code": "A-B", "message": "m"}})";
  const std::string entities = R"("entities": {"E": {"schema": {"$ref": "e#/E"}}}, "messages": {"en": {"m": "M"}})";
  struct Case {
    const char* Name;
    Value Document;
    SchemaLoader Loader;
  };
  Value withDecimal = ruleset("a", "1.0.0", 1, "{" + entities + R"(, "rules": [)" + rule + "]}");
  (*withDecimal.asObjectPtr()->list("rules"))[0].asObjectPtr()->Set("priority", Value(Decimal::fromInt(3)));
  std::vector<Case> cases = {
      {"loads", ruleset("a", "1.0.0", 1, "{" + entities + R"(, "rules": [)" + rule + "]}"), schemas},
      {"a decimal, brought into the value model first", withDecimal, schemas},
      {"schema violations", ruleset("a", "1.0.0", 1, R"({"rules": [{"id": "r", "kind": "nope"}]})"), schemas},
      {"static problems", ruleset("a", "1.0.0", 1, R"({"rules": [)" + rule + "]}"), schemas},
      {"a missing parent", ruleset("a", "1.0.0", 1, R"({"extends": [{"ruleset": "p", "version": "1.0.0"}]})"), schemas},
      {"outside the value model", Value::list({Value::numberText("01")}), schemas},
      {"a schema document outside the value model", ruleset("a", "1.0.0", 1, "{" + entities + "}"), garbage},
      {"too deep for a bundle",
       ruleset("a", "1.0.0", 1,
               "{" + entities + R"(, "rules": [{"id": "r1", "kind": "validation", "target": {"entity": "E"},)" +
                   R"("operations": ["create"], "assert": true, "severity": "error",)" +
                   R"("finding": {"code": "A-B", "message": "m"}, "x-deep": )" + std::string(kMaxBundleDepth - 4, '[') +
                   std::string(kMaxBundleDepth - 4, ']') + "}]}"),
       schemas},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // What is in the value model is written out before and after (the rest cannot be).
    bool written = isNormalized(c.Document);
    std::string before = written ? indented(c.Document) : "";
    Result<RuleSetPtr> loaded = Load(c.Document, {}, c.Loader);
    Status checked = CheckLoad(c.Document, {}, c.Loader);
    // The message printed is the failing side's error.
    ASSERT_EQ(checked.ok(), loaded.ok()) << (loaded.ok() ? checked.error().message() : loaded.error().message());
    if (!loaded.ok()) {
      EXPECT_EQ(checked.error().message(), loaded.error().message());
      // Both must agree on whether the error is a LoadError.
      EXPECT_EQ(checked.error().find<LoadError>() != nullptr, loaded.error().find<LoadError>() != nullptr);
    }
    if (written) {
      EXPECT_EQ(indented(c.Document), before);
    }
  }
  // After every case has run, the first document still checks clean.
  EXPECT_TRUE(CheckLoad(cases[0].Document, {}, cases[0].Loader).ok());
}

// A document CheckRuleset passed loads as the document does, with the registry
// and schema loader of its own load; without the checksum only the checksum is missing.
TEST(RuleSet, ALoadOfACheckedDocumentGivesTheAnswerOfLoad) {
  SchemaLoader schemas = [](const std::string&) -> std::optional<Value> { return json(R"({"E": {"type": "object"}})"); };
  SchemaLoader none = [](const std::string&) -> std::optional<Value> { return std::nullopt; };
  Value document = ruleset("a", "1.0.0", 1,
                           R"({"entities": {"E": {"schema": {"$ref": "e#/E"}}}, "messages": {"en": {"m": "M"}},)"
                           R"("rules": [{"id": "r1", "kind": "validation", "target": {"entity": "E", "field": "/a"},)"
                           R"("operations": ["create"], "assert": {"op": "gte", "args": [{"var": "data.a"}, 2.50]},)"
                           R"("severity": "error", "finding": {"code": "A-B", "message": "m"}}]})");
  // The CheckedRuleset can be passed to Load in place of the document.
  Result<CheckedRuleset> checked = CheckRuleset(document, {}, schemas);
  ASSERT_TRUE(checked.ok()) << checked.error().message();
  // Runs with the check's own loader and with one that finds nothing; whichever way the direct
  // Load goes, loading the checked document must go the same way.
  for (const SchemaLoader& loader : {schemas, none}) {
    Result<RuleSetPtr> direct = Load(document, {}, loader);
    Result<RuleSetPtr> fromChecked = Load(*checked, {}, loader);
    ASSERT_EQ(fromChecked.ok(), direct.ok());
    if (!direct.ok()) {
      EXPECT_EQ(fromChecked.error().message(), direct.error().message());
      continue;
    }
    EXPECT_EQ(indented(Value((*fromChecked)->Bundle())), indented(Value((*direct)->Bundle())));
    // The fifth argument false loads without a checksum: Checksum is then empty while the server
    // rules stay identical.
    Result<RuleSetPtr> unsummed = Load(*checked, {}, loader, {}, false);
    ASSERT_TRUE(unsummed.ok());
    EXPECT_EQ((*unsummed)->Checksum(), "");
    EXPECT_EQ(indented((*unsummed)->manifests()->valueOrNull("server").asObject().valueOrNull("rules")),
              indented((*direct)->manifests()->valueOrNull("server").asObject().valueOrNull("rules")));
  }
  // A rule of an unknown kind fails the check itself.
  EXPECT_FALSE(CheckRuleset(ruleset("a", "1.0.0", 1, R"({"rules": [{"id": "r", "kind": "nope"}]})"), {}, schemas).ok());
}

// The static checks of one test, counted.
struct StaticCheckCount {
  // Static inline, so the capture-free hook lambda can reach it. The constructor resets the count,
  // and Hook installs the counting callback for as long as the object lives.
  static inline int Checks = 0;
  StaticCheckCount() { Checks = 0; }
  ScopedSeam<StaticCheckHook> Hook = setStaticCheckHookForTests([] { ++Checks; });
};

// Given same, a load without checksum takes the check's outcome only where
// every schema document answers as the check's did; either way its loader is
// asked once per entity and its answer is the answer of a load in full.
TEST(RuleSet, ALoadOfACheckedDocumentTakesTheChecksOutcomeOnlyForTheSameSchemas) {
  Value schema = json(R"({"E": {"type": "object", "properties": {"a": {"type": "number"}}}})");
  Value other = json(R"({"E": {"type": "object", "properties": {"b": {"type": "number"}}}})");
  Value document = ruleset("a", "1.0.0", 1,
                           R"({"entities": {"E": {"schema": {"$ref": "e#/E"}}}, "messages": {"en": {"m": "M"}},)"
                           R"("rules": [{"id": "r1", "kind": "validation", "target": {"entity": "E", "field": "/a"},)"
                           R"("operations": ["create"], "assert": {"op": "gte", "args": [{"var": "data.a"}, 2]},)"
                           R"("severity": "error", "finding": {"code": "A-B", "message": "m"}}]})");
  Value parent = ruleset("p", "1.0.0", 1, "{}");
  Value child = ruleset("c", "1.0.0", 2, R"({"extends": [{"ruleset": "p", "version": "1.0.0"}]})");
  // SameAnswers decides whether a schema answer at load matches the one the check saw; alike
  // always says yes and differ always says no.
  SameAnswers alike = [](const Value&, const Value&) { return true; };
  SameAnswers differ = [](const Value&, const Value&) { return false; };
  struct Case {
    const char* Name;
    Value Document;
    std::optional<Value> Answer;  // what the load's loader gives
    SameAnswers Same;
    int Checks;  // the static checks of the load
    bool CheckedWithSchemas = true;  // the check had a schema loader
  };
  // Only the first case takes the check's outcome and runs no static check. A different schema, no
  // schema, a schema outside the value model, a document with a parent, or a check made without a
  // loader each run the check once.
  std::vector<Case> cases = {
      {"the same schema", document, schema, alike, 0},
      {"another schema", document, other, differ, 1},
      {"no schema", document, std::nullopt, alike, 1},
      {"a schema outside the value model", document, json(R"({"E": {"type": "object", "x": 1.50}})"), alike, 1},
      {"a parent", child, schema, alike, 1},
      {"a check that read no schema", document, other, alike, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The check's loader always answers with the first schema, whatever file is asked for.
    SchemaLoader checkLoader = [&](const std::string&) -> std::optional<Value> { return schema; };
    Result<CheckedRuleset> checked =
        CheckRuleset(c.Document, registryOf({parent}), c.CheckedWithSchemas ? checkLoader : SchemaLoader());
    ASSERT_TRUE(checked.ok()) << checked.error().message();
    int asked = 0;
    SchemaLoader loader = [&](const std::string&) -> std::optional<Value> {
      ++asked;
      return c.Answer;
    };
    // The full load runs first so its loader calls can be counted; the checked load must call the
    // loader the same number of times.
    Result<RuleSetPtr> full = Load(c.Document, registryOf({parent}), loader);
    int askedInFull = asked;
    asked = 0;
    // Created right before the checked load, so only that load's static checks are counted.
    StaticCheckCount count;
    // Passes the checked document without a checksum and with the case's SameAnswers, the
    // arguments that allow the check's outcome to be reused.
    Result<RuleSetPtr> taken = Load(*checked, registryOf({parent}), loader, {}, false, c.Same);
    EXPECT_EQ(StaticCheckCount::Checks, c.Checks);
    EXPECT_EQ(asked, askedInFull);
    ASSERT_EQ(taken.ok(), full.ok());
    if (!full.ok()) {
      EXPECT_EQ(taken.error().message(), full.error().message());
      continue;
    }
    // When both succeed, the rules of each channel must match the full load's.
    for (const char* channel : {"server", "client"}) {
      EXPECT_EQ(indented((*taken)->manifests()->valueOrNull(channel).asObject().valueOrNull("rules")),
                indented((*full)->manifests()->valueOrNull(channel).asObject().valueOrNull("rules")));
    }
  }
}

// A manifest of a channel, as JSON text, with the members given set over the usable minimum.
Value manifestOf(const std::string& channel, const std::string& members = "{}") {
  // A usable minimal manifest. The members given are merged over it, so one member replaces its
  // default; {"rules": {}}, for example, replaces the empty rules list.
  Value m = json(R"({"pellagon": "1.1.0", "id": "m", "version": "1.0.0", "checksum": "sha256:x", "channel": ")" + channel +
                 R"(", "rules": [], "operators": []})");
  m.asObjectPtr()->update(json(members).asObject());
  return m;
}

// A null server or client is left out of manifests. An empty format omits pellagonBundle, and
// "number" writes the number 1 instead of a string. The envelope id is always "other", so tests
// can show it is not what gets used.
Value bundleOf(const std::string& format, Value server, Value client) {
  ObjectPtr manifests = Object::make();
  if (!server.isNull()) manifests->Set("server", server);
  if (!client.isNull()) manifests->Set("client", client);
  ObjectPtr b = Object::make();
  if (!format.empty()) b->Set("pellagonBundle", format == "number" ? Value::numberText("1") : Value::string(format));
  b->Set("id", Value::string("other"));
  b->Set("manifests", Value(manifests));
  return Value(b);
}

TEST(RuleSet, FromBundleChecksTheEnvelopeAndBothManifests) {
  struct Case {
    const char* Name;
    Value Bundle;
    std::vector<std::string> Want;  // empty: accepted
  };
  Value s = manifestOf("server");
  Value c = manifestOf("client");
  Value bare = manifestOf("server");
  bare.asObjectPtr()->Delete("pellagon");
  // Any 1.x format string is accepted, including "1.9"; 2.0.0, a number, or no format is refused.
  // A client slot holding a server manifest counts as having no usable client manifest. A missing
  // language version is accepted, null is refused, and 1.2.0 is refused against the runtime's
  // 1.1.0.
  const Case cases[] = {
      {"format 1.0.0", bundleOf("1.0.0", s, c), {}},
      {"format 1.9", bundleOf("1.9", s, c), {}},
      {"format 2.0.0", bundleOf("2.0.0", s, c), {"BUNDLE_UNSUPPORTED: not a Pellagon 1.x bundle"}},
      {"format a number", bundleOf("number", s, c), {"BUNDLE_UNSUPPORTED: not a Pellagon 1.x bundle"}},
      {"format absent", bundleOf("", s, c), {"BUNDLE_UNSUPPORTED: not a Pellagon 1.x bundle"}},
      {"not an object", Value::list(), {"BUNDLE_UNSUPPORTED: not a Pellagon 1.x bundle"}},
      {"no manifests", bundleOf("1.0.0", Value(), Value()), {"BUNDLE_INVALID: the bundle has no usable server manifest"}},
      {"client says server", bundleOf("1.0.0", s, s), {"BUNDLE_INVALID: the bundle has no usable client manifest"}},
      {"rules not a list", bundleOf("1.0.0", manifestOf("server", R"({"rules": {}})"), c),
       {"BUNDLE_INVALID: the bundle has no usable server manifest"}},
      {"checksum not a string", bundleOf("1.0.0", s, manifestOf("client", R"({"checksum": 1})")),
       {"BUNDLE_INVALID: the bundle has no usable client manifest"}},
      {"no language version", bundleOf("1.0.0", bare, c), {}},
      {"null language version", bundleOf("1.0.0", manifestOf("server", R"({"pellagon": null})"), c),
       {"VERSION_UNSUPPORTED: the server manifest needs Pellagon null; this runtime implements 1.1.0"}},
      {"newer minor on the client", bundleOf("1.0.0", s, manifestOf("client", R"({"pellagon": "1.2.0"})")),
       {"VERSION_UNSUPPORTED: the client manifest needs Pellagon 1.2.0; this runtime implements 1.1.0"}},
  };
  for (const Case& k : cases) {
    // An empty Want means the bundle must load; otherwise the problem lines must match exactly.
    Result<RuleSetPtr> r = FromBundle(k.Bundle);
    if (k.Want.empty()) {
      EXPECT_TRUE(r.ok()) << k.Name << ": " << (r.ok() ? "" : r.error().message());
    } else {
      EXPECT_EQ(problemLines(r), k.Want) << k.Name;
    }
  }
  // The envelope's own id is not compared: the server manifest's wins.
  Result<RuleSetPtr> r = FromBundle(bundleOf("1.0.0", s, c));
  ASSERT_TRUE(r.ok());
  // The id comes from the server manifest ("m"), not from the envelope's "other".
  EXPECT_EQ((*r)->ID(), "m");
  EXPECT_EQ((*r)->Channels(), (std::vector<std::string>{"client", "server"}));
}

TEST(RuleSet, FromManifestGivesOneChannel) {
  Result<RuleSetPtr> r = FromManifest(manifestOf("client"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const RuleSet& rs = **r;
  EXPECT_EQ(rs.Channels(), (std::vector<std::string>{"client"}));
  // An empty channel name selects the set's only channel.
  EXPECT_EQ(*rs.Manifest(""), *rs.Manifest("client"));
  Result<ObjectPtr> server = rs.Manifest("server");
  ASSERT_FALSE(server.ok());
  EXPECT_EQ(server.error().message(), "pellagon: ruleset m has no server manifest");
  // Its bundle holds the one channel, which a bundle reader refuses.
  ObjectPtr bundle = rs.Bundle();
  // The one-channel set still writes a bundle, but with only the client manifest, which FromBundle
  // then refuses.
  EXPECT_EQ(bundle->obj("manifests")->Keys(), (std::vector<std::string>{"client"}));
  EXPECT_EQ(problemLines(FromBundle(Value(bundle))),
            (std::vector<std::string>{"BUNDLE_INVALID: the bundle has no usable server manifest"}));

  // "both" is not a channel, so the manifest itself is refused as unusable.
  EXPECT_EQ(problemLines(FromManifest(manifestOf("both"))),
            (std::vector<std::string>{"MANIFEST_INVALID: not a usable Pellagon manifest"}));
  EXPECT_EQ(problemLines(FromManifest(Value::string("x"))),
            (std::vector<std::string>{"MANIFEST_INVALID: not a usable Pellagon manifest"}));
  // A numeric language version is refused with the number as written.
  EXPECT_EQ(problemLines(FromManifest(manifestOf("server", R"({"pellagon": 3})"))),
            (std::vector<std::string>{"VERSION_UNSUPPORTED: the manifest needs Pellagon 3; this runtime implements 1.1.0"}));
}

TEST(RuleSet, ManifestByChannelName) {
  Result<RuleSetPtr> r = FromBundle(bundleOf("1.0.0", manifestOf("server"), manifestOf("client")));
  ASSERT_TRUE(r.ok());
  const RuleSet& rs = **r;
  // With both channels present, the empty name selects the server.
  EXPECT_EQ(*rs.Manifest(""), *rs.Manifest("server"));
  EXPECT_EQ(*rs.Manifest("server"), rs.manifests()->obj("server"));
  // Channel names are case sensitive. A bad name is echoed with JSON escaping, so a quote and a
  // newline appear as \" and \n.
  for (const char* bad : {"Server", "both", "a\"b\n"}) {
    Result<ObjectPtr> m = rs.Manifest(bad);
    ASSERT_FALSE(m.ok()) << bad;
    EXPECT_EQ(m.error().message().find("pellagon: \""), 0u);
    EXPECT_NE(m.error().message().find("\" is not a channel; a channel is server or client"), std::string::npos);
  }
  EXPECT_EQ(rs.Manifest("Server").error().message(),
            "pellagon: \"Server\" is not a channel; a channel is server or client");
  EXPECT_EQ(rs.Manifest("a\"b\n").error().message(),
            "pellagon: \"a\\\"b\\n\" is not a channel; a channel is server or client");
}

TEST(RuleSet, MissingOperators) {
  Result<RuleSetPtr> r = FromBundle(bundleOf("1.0.0", manifestOf("server", R"({"operators": ["x-b", "x-a", 3]})"),
                                             manifestOf("client", R"({"operators": ["x-c", "x-a"]})")));
  ASSERT_TRUE(r.ok());
  // With no host operators, the names from both manifests come back deduplicated and sorted; the
  // non-string entry 3 is skipped.
  EXPECT_EQ((*r)->MissingOperators({}), (std::vector<std::string>{"x-a", "x-b", "x-c"}));
  Operator some = [](const List&) -> Result<Value> { return Value(); };
  // x-b has an entry holding an empty Operator, which still counts as missing.
  Operators host{{"x-a", some}, {"x-b", Operator()}};
  EXPECT_EQ((*r)->MissingOperators(host), (std::vector<std::string>{"x-b", "x-c"}));
  host["x-b"] = some;
  host["x-c"] = some;
  EXPECT_EQ((*r)->MissingOperators(host), (std::vector<std::string>{}));
}

std::vector<std::string> idsOf(const std::vector<ObjectPtr>& rules) {
  std::vector<std::string> ids;
  for (const ObjectPtr& rule : rules) ids.push_back(rule->str("id"));
  return ids;
}

TEST(RuleSet, PlansOrderRulesByPriorityWithinKind) {
  // Higher priority runs first within a kind, and ties keep document order: two precedes
  // two-again. A missing priority and the string "99" rank as 0, so none, zero and text keep their
  // document order between 2 and -1.
  Result<RuleSetPtr> r = FromManifest(manifestOf("server", R"({"rules": [
    {"id": "none", "kind": "validation"},
    {"id": "minus", "kind": "validation", "priority": -1},
    {"id": "two", "kind": "validation", "priority": 2},
    {"id": "ten", "kind": "validation", "priority": 10},
    {"id": "zero", "kind": "validation", "priority": 0},
    {"id": "text", "kind": "validation", "priority": "99"},
    {"id": "two-again", "kind": "validation", "priority": 2.0},
    {"id": "c1", "kind": "compute", "priority": 1},
    {"id": "c2", "kind": "compute", "priority": 5},
    "not a rule",
    {"id": "nokind"}]})"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ObjectPtr m = *(*r)->Manifest("server");
  std::shared_ptr<const Plan> plan = (*r)->plan(m);
  EXPECT_EQ(idsOf(plan->rulesOf("validation")),
            (std::vector<std::string>{"ten", "two", "two-again", "none", "zero", "text", "minus"}));
  EXPECT_EQ(idsOf(plan->rulesOf("compute")), (std::vector<std::string>{"c2", "c1"}));
  // A rule with no kind is filed under the empty kind name.
  EXPECT_EQ(idsOf(plan->rulesOf("")), (std::vector<std::string>{"nokind"}));
  EXPECT_TRUE(plan->rulesOf("action").empty());
  // Objects holds one slot per entry of the rules list, and the non-object entry gets a null slot.
  ASSERT_EQ(plan->Objects.size(), 11u);
  EXPECT_EQ(plan->Objects[9], nullptr);
  // The string priority is recorded as null, and 2.0 is kept as the number text "2".
  EXPECT_TRUE(plan->Priorities[5].isNull());
  EXPECT_EQ(plan->Priorities[6].asNumberText(), "2");
}

TEST(RuleSet, PlansAreRebuiltOnlyWhenTheyNoLongerFit) {
  Result<RuleSetPtr> r = FromBundle(bundleOf("1.0.0", manifestOf("server", R"({"rules": [
    {"id": "a", "kind": "validation", "priority": 1, "when": true}, {"id": "b", "kind": "validation", "priority": 2}]})"),
                                             manifestOf("client")));
  ASSERT_TRUE(r.ok());
  const RuleSet& rs = **r;
  ObjectPtr m = *rs.Manifest("server");
  std::shared_ptr<const Plan> first = rs.plan(m);
  EXPECT_EQ(rs.plan(m), first);

  // Other members of a rule are seen through the shared rule object.
  ObjectPtr a = m->list("rules")->at(0).asObjectPtr();
  a->Set("when", Value::boolean(false));
  a->Set("enabled", Value::boolean(false));
  EXPECT_EQ(rs.plan(m), first);

  // A changed priority, kind, or an equal copy of the list makes a new plan.
  a->Set("priority", Value::numberText("3"));
  std::shared_ptr<const Plan> second = rs.plan(m);
  EXPECT_NE(second, first);
  EXPECT_EQ(idsOf(second->rulesOf("validation")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rs.plan(m), second);
  // The same numeric value in other text still counts as a change.
  a->Set("priority", Value::numberText("3.0"));  // same value, other text
  std::shared_ptr<const Plan> third = rs.plan(m);
  EXPECT_NE(third, second);
  a->Set("kind", Value::string("state"));
  std::shared_ptr<const Plan> fourth = rs.plan(m);
  EXPECT_NE(fourth, third);
  // An equal copy of the rules list also forces a rebuild, since the old plan was made for the
  // replaced list.
  m->Set("rules", Value::list(*m->list("rules")));
  std::shared_ptr<const Plan> fifth = rs.plan(m);
  EXPECT_NE(fifth, fourth);
  EXPECT_EQ(rs.plan(m), fifth);

  // Another manifest naming the client channel replaces the client plan only.
  ObjectPtr client = *rs.Manifest("client");
  std::shared_ptr<const Plan> clientPlan = rs.plan(client);
  Value stranger = manifestOf("client");
  std::shared_ptr<const Plan> strangerPlan = rs.plan(stranger.asObjectPtr());
  EXPECT_EQ(strangerPlan->Manifest, stranger.asObjectPtr());
  EXPECT_EQ(rs.plan(m), fifth);
  EXPECT_NE(rs.plan(client), clientPlan);
  EXPECT_TRUE(current(rs.plan(client).get(), *client));
}

// Eight threads each make 2000 lookups. Every third lookup, offset per thread, uses the other
// client manifest, so the cached client plan keeps being replaced while other threads read it.
// Every plan returned must fit the manifest asked for and hold its one validation rule.
TEST(RuleSet, PlansAreSharedSafelyBetweenThreads) {
  Result<RuleSetPtr> r = FromBundle(bundleOf("1.0.0", manifestOf("server", R"({"rules": [{"id": "a", "kind": "validation"}]})"),
                                             manifestOf("client", R"({"rules": [{"id": "b", "kind": "validation"}]})")));
  ASSERT_TRUE(r.ok());
  const RuleSet& rs = **r;
  ObjectPtr own = *rs.Manifest("client");
  ObjectPtr other = manifestOf("client", R"({"rules": [{"id": "c", "kind": "validation"}]})").asObjectPtr();
  std::vector<std::thread> threads;
  std::atomic<int> misfits{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const ObjectPtr& m = (i + t) % 3 == 0 ? other : own;
        std::shared_ptr<const Plan> p = rs.plan(m);
        if (!current(p.get(), *m) || p->rulesOf("validation").size() != 1) ++misfits;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(misfits.load(), 0);
}

}  // namespace
}  // namespace pelg
