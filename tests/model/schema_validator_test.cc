/*
 * Checks schema validation of ruleset documents. schemaProblems checks a document against
 * rulesetSchema, and schemaProblemsAgainst applies any schema to any instance.
 * schemaProblemsInFull does the same work with every sub-run carried to its end, so its answers
 * are the measure the shortened runs must match. Each result is a list of SCHEMA_INVALID problems
 * whose messages read "path: value ...", sorted by path with <root> first. A schema that cannot be
 * applied gives one problem in place of all others. Most cases merge a small JSON patch into a
 * valid base document, so each case names only the members it breaks.
 */
#include "model/schema_validator.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "values/json.h"
#include "model/ruleset_schema.h"

namespace pelg {
namespace {

using Messages = std::vector<std::string>;

// A text that does not parse records a failure and gives null, so a bad case fails at its
// expectation instead of ending the test.
Value parseDocument(std::string_view text) {
  Result<Value> value = ParseJSON(text);
  EXPECT_TRUE(value.ok()) << text << ": " << (value.ok() ? "" : value.error().message());
  return value.ok() ? *value : Value();
}

// Each problem must carry code SCHEMA_INVALID and an empty rule. The cases then need only compare
// messages, in the order the checker returns them.
Messages messagesOf(const std::vector<Problem>& problems) {
  Messages messages;
  for (const Problem& problem : problems) {
    EXPECT_EQ(problem.Code, "SCHEMA_INVALID");
    EXPECT_EQ(problem.Rule, "");
    messages.push_back(problem.Message);
  }
  return messages;
}

// A patch is merged into a base value member by member: Objects merge
// recursively, the text "<delete>" removes a member, anything else replaces.
void merge(Object& target, const Object& patch) {
  // Patch members are applied in the patch's own order. Example: merging
  // {"metadata":{"title":"<delete>"}} into the base copies the base's metadata, deletes title from
  // the copy and sets the copy back, keeping id and version.
  patch.each([&](const std::string& name, const Value& value) {
    if (value.isString() && value.asString() == "<delete>") {
      target.Delete(name);
    } else if (value.isObject() && target.has(name) && target.valueOrNull(name).isObject()) {
      // The nested Object is copied and merged before it replaces the member, so the Object the
      // target held is not changed in place.
      ObjectPtr copy = target.obj(name)->copy();
      merge(*copy, value.asObject());
      target.Set(name, Value(copy));
    } else {
      // A patch Object over a missing or non-object member, and any list or scalar, replaces the
      // member whole. So {"scope":[]} empties the scope rather than merging lists.
      target.Set(name, value);
    }
  });
}

// A document the schema accepts, with every required envelope member and no rules, so the patch
// "{}" gives no problems.
constexpr std::string_view kBase =
    R"({"pellagon":"1.1.0","kind":"RuleSet","metadata":{"id":"acme.orders","version":"1.0.0","title":"Orders"},)"
    R"("scope":[{"level":"enterprise","id":"acme"}],"rules":[]})";

// Valid rules of each kind; a case's "@<kind>" member is merged into one and
// becomes the document's only rule.
constexpr std::pair<std::string_view, std::string_view> kRules[] = {
    {"@validation",
     R"({"id":"r","kind":"validation","target":{"entity":"Order"},"operations":["create"],"assert":true,)"
     R"("severity":"error","finding":{"code":"ORDER-BAD","message":"order.bad"}})"},
    {"@state",
     R"({"id":"s","kind":"state","target":{"entity":"Order"},"operations":["update"],"when":true,)"
     R"("effects":[{"field":"/a","set":{"visible":false}}]})"},
    {"@compute", R"({"id":"c","kind":"compute","target":{"entity":"Order"},"operations":["create"],)"
                 R"("assign":[{"field":"/total","value":1}]})"},
    {"@action",
     R"({"id":"a","kind":"action","target":{"entity":"Order"},"operations":["create"],"enforcement":"server",)"
     R"("commands":[{"name":"notify","type":"event","idempotencyKey":[{"var":"data.id"}]}]})"},
};

// A member named like a kRules key takes that kind's valid rule, merges the member's Object into
// it and makes it the only rule. Every other member is gathered in top and merged afterwards, so a
// patch member "rules" replaces a rule built from an "@<kind>" member.
Value document(std::string_view patchText) {
  Value base = parseDocument(kBase);
  Value patch = parseDocument(patchText);
  ObjectPtr doc = base.asObjectPtr()->copy();
  ObjectPtr top = Object::make();
  patch.asObject().each([&](const std::string& name, const Value& value) {
    for (const auto& [key, ruleText] : kRules) {
      if (name != key) continue;
      ObjectPtr rule = parseDocument(ruleText).asObjectPtr()->copy();
      merge(*rule, value.asObject());
      // Two "@<kind>" members would each set rules, and the one met last in the patch stays.
      doc->Set("rules", Value::list({Value(rule)}));
      // This return leaves only the lambda for this member, and each goes on with the patch's next
      // member.
      return;
    }
    top->Set(name, value);
  });
  merge(*doc, *top);
  return Value(doc);
}

// Want lists the expected messages in order; an empty list means the document passes.
struct Case {
  const char* Name;
  std::string_view Patch;
  Messages Want;
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the case's name to every failure reported inside this iteration.
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(messagesOf(schemaProblems(document(c.Patch))), c.Want);
  }
}

// The format version must have major 1 and three numeric parts. Unknown top-level members are
// refused in one message that lists them in document order, while "x-" members pass. Messages
// quote an offending value as JSON text, cut after 80 bytes and ended by "..." with no closing
// quote.
TEST(SchemaProblems, DocumentEnvelope) {
  runCases({
      {"minimal document", "{}", {}},
      {"major version 2", R"({"pellagon":"2.0.0"})", {R"(pellagon: "2.0.0" does not match "^1\\.\\d+\\.\\d+$")"}},
      {"two-part version", R"({"pellagon":"1.0"})", {R"(pellagon: "1.0" does not match "^1\\.\\d+\\.\\d+$")"}},
      {"newer minor passes the schema", R"({"pellagon":"1.9.0"})", {}},
      {"version as a number", R"({"pellagon":1.1})", {R"(pellagon: 1.1 is not of type "string")"}},
      {"wrong kind", R"({"kind":"Ruleset"})", {R"(kind: "RuleSet" was expected)"}},
      {"extension member", R"({"x-owner-team":{"any":[1,null]}})", {}},
      {"owner belongs in metadata", R"({"owner":"team"})", {"<root>: additional properties are not allowed (owner)"}},
      {"unknown members in document order", R"({"foo":1,"bar":2,"x-foo":3})",
       {"<root>: additional properties are not allowed (foo, bar)"}},
      {"rules missing", R"({"rules":"<delete>"})", {R"(<root>: "rules" is a required property)"}},
      {"metadata id breaks Id", R"({"metadata":{"id":"Acme"}})",
       {R"(metadata/id: "Acme" does not match "^[a-z](?:[a-z0-9-]|\\.[a-z0-9])*$")"}},
      {"metadata id ends in a dot", R"({"metadata":{"id":"acme."}})",
       {R"(metadata/id: "acme." does not match "^[a-z](?:[a-z0-9-]|\\.[a-z0-9])*$")"}},
      {"metadata pre-release version", R"({"metadata":{"version":"1.2.0-beta"}})", {}},
      {"metadata title missing", R"({"metadata":{"title":"<delete>"}})", {R"(metadata: "title" is a required property)"}},
      {"metadata status", R"({"metadata":{"status":"live"}})",
       {R"(metadata/status: "live" is not one of ["draft","active","deprecated","retired"])"}},
      {"metadata effective is closed", R"({"metadata":{"effective":{"from":"2024","x-a":1}}})",
       {"metadata/effective: additional properties are not allowed (x-a)"}},
      {"empty scope", R"({"scope":[]})", {"scope: [] is too short"}},
      {"scope level name", R"({"scope":[{"level":"1x","id":"acme"}]})",
       {R"(scope/0/level: "1x" does not match "^[A-Za-z][A-Za-z0-9_]*$")"}},
      {"scope level without id", R"({"scope":[{"level":"enterprise"}]})", {R"(scope/0: "id" is a required property)"}},
      {"conflict policy", R"({"conflictPolicy":"max"})", {R"(conflictPolicy: "max" is not one of ["fail","priority"])"}},
      {"long values are cut after 80 bytes",
       R"({"conflictPolicy":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})",
       {R"(conflictPolicy: "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa... is not one of ["fail","priority"])"}},
      {"default locale has no pattern", R"({"defaultLocale":"EN_gb"})", {}},
  });
}

// Names of map members are checked against a pattern and reported at the map's own path with the
// name as the value, as in messages: "EN" ...; member values are reported at the path below. An
// arity of 0.0 counts as an integer because it is whole. extends holds at most one parent, and a
// tighten-only param must be numeric and give tightenDirection, while a locked one need not.
TEST(SchemaProblems, ExtendsAndVocabulary) {
  runCases({
      {"two parents",
       R"({"extends":[{"ruleset":"a","version":"1.0.0"},{"ruleset":"b","version":"1.0.0"}]})",
       {R"(extends: [{"ruleset":"a","version":"1.0.0"},{"ruleset":"b","version":"1.0.0"}] is too long)"}},
      {"no parent", R"({"extends":[]})", {}},
      {"caret range", R"({"extends":[{"ruleset":"a","version":"^1.2.0"}]})", {}},
      {"pre-release requirement", R"({"extends":[{"ruleset":"a","version":"1.2.0-beta"}]})",
       {R"(extends/0/version: "1.2.0-beta" does not match "^\\^?\\d+\\.\\d+\\.\\d+$")"}},
      {"upper-case checksum pin",
       R"({"extends":[{"ruleset":"a","version":"1.0.0","checksum":"sha256:ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789"}]})",
       {R"(extends/0/checksum: "sha256:ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789" does not match "^sha256:[0-9a-f]{64}$")"}},
      {"locale with region", R"({"messages":{"en-GB":{"greeting":"Hello"}}})", {}},
      {"upper-case locale", R"({"messages":{"EN":{"greeting":"Hello"}}})",
       {R"(messages: "EN" does not match "^[a-z]{2,3}(-[A-Za-z0-9]{2,8})*$")"}},
      {"one-letter locale", R"({"messages":{"e":{"greeting":"Hello"}}})",
       {R"(messages: "e" does not match "^[a-z]{2,3}(-[A-Za-z0-9]{2,8})*$")"}},
      {"template that is a number", R"({"messages":{"en":{"greeting":5}}})",
       {R"(messages/en/greeting: 5 is not of type "string")"}},
      {"operator with a capital", R"({"operators":{"x-Luhn":{"description":"d"}}})",
       {R"(operators: "x-Luhn" does not match "^x-[a-z][a-z0-9-]*$")"}},
      {"operator without x-", R"({"operators":{"luhn":{"description":"d"}}})",
       {R"(operators: "luhn" does not match "^x-[a-z][a-z0-9-]*$")"}},
      {"custom operator", R"({"operators":{"x-luhn":{"description":"d","args":0}}})", {}},
      {"operator arity 0.0 is whole", R"({"operators":{"x-luhn":{"description":"d","args":0.0}}})", {}},
      {"negative operator arity", R"({"operators":{"x-luhn":{"description":"d","args":-1}}})",
       {"operators/x-luhn/args: -1 is less than the minimum of 0"}},
      {"fractional operator arity", R"({"operators":{"x-luhn":{"description":"d","args":1.5}}})",
       {R"(operators/x-luhn/args: 1.5 is not of type "integer")"}},
      {"operator without description", R"({"operators":{"x-luhn":{}}})",
       {R"(operators/x-luhn: "description" is a required property)"}},
      {"tighten-only string param",
       R"({"params":{"limit":{"type":"string","default":"a","overridePolicy":"tighten-only","tightenDirection":"lower"}}})",
       {R"(params/limit/type: "string" is not one of ["number","integer"])"}},
      {"tighten-only without direction",
       R"({"params":{"limit":{"type":"number","default":1,"overridePolicy":"tighten-only"}}})",
       {R"(params/limit: "tightenDirection" is a required property)"}},
      {"locked needs no direction", R"({"params":{"limit":{"type":"string","default":"a","overridePolicy":"locked"}}})",
       {}},
      {"param without default", R"({"params":{"limit":{"type":"number"}}})",
       {R"(params/limit: "default" is a required property)"}},
      {"param type", R"({"params":{"limit":{"type":"money","default":1}}})",
       {R"(params/limit/type: "money" is not one of ["string","number","integer","boolean","stringList","numberList"])"}},
      {"entity name", R"({"entities":{"1Order":{"schema":{"$ref":"o.json#"}}}})",
       {R"(entities: "1Order" does not match "^[A-Za-z][A-Za-z0-9_]*$")"}},
      {"entity schema is closed", R"({"entities":{"Order":{"schema":{"$ref":"o.json#","x-extra":1}}}})",
       {"entities/Order/schema: additional properties are not allowed (x-extra)"}},
      {"entity schema reference is a string", R"({"entities":{"Order":{"schema":{"$ref":1}}}})",
       {R"(entities/Order/schema/$ref: 1 is not of type "string")"}},
      {"field type pointer", R"({"entities":{"Order":{"schema":{"$ref":"o.json#"},"fieldTypes":{"/a/":"Money"}}}})",
       {R"(entities/Order/fieldTypes: "/a/" does not match "^/[A-Za-z0-9_-](?:[A-Za-z0-9_-]|/[A-Za-z0-9_-])*$")"}},
      {"type base", R"({"types":{"Money":{"base":"decimal"}}})",
       {R"(types/Money/base: "decimal" is not one of ["string","number","integer","boolean","array","object"])"}},
      {"function parameters repeat", R"({"functions":{"f":{"params":["a","a"],"body":1}}})",
       {R"(functions/f/params: ["a","a"] has non-unique elements)"}},
      {"binding operation name",
       R"({"bindings":{"openapi":[{"document":"o.yaml","entity":"Order","operations":{"Create":"createOrder"}}]}})",
       {R"(bindings/openapi/0/operations: "Create" does not match "^[a-z][a-z0-9-]*$")"}},
  });
}

// An expression is checked against alternatives, so a failure anywhere inside it is reported once,
// at the whole expression's path, as "is not valid under any of the given schemas", without naming
// the part at fault. The path reaches deeper only where an expression is its own member, such as a
// finding argument or an idempotency key part. Variables need a known root and no empty segment,
// and lower-case "x-" operators need no declaration.
TEST(SchemaProblems, Expressions) {
  runCases({
      {"variable with an index", R"({"@validation":{"when":{"var":"data.items.0.price"}}})", {}},
      {"bare root", R"({"@validation":{"when":{"var":"data"}}})", {}},
      {"unknown root", R"({"@validation":{"when":{"var":"request.x"}}})",
       {R"(rules/0/when: {"var":"request.x"} is not valid under any of the given schemas)"}},
      {"empty segment", R"({"@validation":{"when":{"var":"data."}}})",
       {R"(rules/0/when: {"var":"data."} is not valid under any of the given schemas)"}},
      {"extra member", R"({"@validation":{"when":{"op":"eq","args":[1,2],"x":1}}})",
       {R"(rules/0/when: {"op":"eq","args":[1,2],"x":1} is not valid under any of the given schemas)"}},
      {"a list is no expression", R"({"@validation":{"when":[1,2]}})",
       {"rules/0/when: [1,2] is not valid under any of the given schemas"}},
      {"undeclared custom operator", R"({"@validation":{"when":{"op":"x-luhn","args":[{"var":"data.card"}]}}})", {}},
      {"custom operator with a capital", R"({"@validation":{"when":{"op":"X-luhn","args":[]}}})",
       {R"(rules/0/when: {"op":"X-luhn","args":[]} is not valid under any of the given schemas)"}},
      {"unknown operator", R"({"@validation":{"when":{"op":"foo","args":[]}}})",
       {R"(rules/0/when: {"op":"foo","args":[]} is not valid under any of the given schemas)"}},
      {"function call", R"({"@validation":{"assert":{"fn":"total","args":[1,{"var":"arg.x"}]}}})", {}},
      {"function name", R"({"@validation":{"assert":{"fn":"1total","args":[]}}})",
       {R"(rules/0/assert: {"fn":"1total","args":[]} is not valid under any of the given schemas)"}},
      {"nested bad operator reported once, at the whole expression",
       R"({"@validation":{"when":{"op":"and","args":[true,{"op":"or","args":[{"op":"nope","args":[]}]}]}}})",
       {R"(rules/0/when: {"op":"and","args":[true,{"op":"or","args":[{"op":"nope","args":[]}]}]} is not valid under any of the given schemas)"}},
      {"finding argument", R"({"@validation":{"finding":{"args":{"max":{"op":"nope","args":[]}}}}})",
       {R"(rules/0/finding/args/max: {"op":"nope","args":[]} is not valid under any of the given schemas)"}},
      {"idempotency key part",
       R"({"@action":{"commands":[{"name":"notify","type":"event","idempotencyKey":["a",{"var":"nope"}]}]}})",
       {R"(rules/0/commands/0/idempotencyKey/1: {"var":"nope"} is not valid under any of the given schemas)"}},
  });
}

// Members of another kind are refused as "is not allowed here", and a kind's own members are
// required. A rule with no kind meets every kind's condition, so all their required members are
// reported at rules/0 in the order the case lists. "x-" kinds need no body. A target with field
// and fields, or type and field, fails a "not" whose quoted schema is cut after 80 bytes.
TEST(SchemaProblems, Rules) {
  runCases({
      {"validation rule with effects", R"({"@validation":{"effects":[{"field":"/a","set":{"visible":true}}]}})",
       {R"(rules/0/effects: [{"field":"/a","set":{"visible":true}}] is not allowed here)"}},
      {"state rule with severity", R"({"@state":{"severity":"error"}})",
       {R"(rules/0/severity: "error" is not allowed here)"}},
      {"state rule without when", R"({"@state":{"when":"<delete>"}})", {R"(rules/0: "when" is a required property)"}},
      {"compute rule with commands",
       R"({"@compute":{"commands":[{"name":"n","type":"event","idempotencyKey":[1]}]}})",
       {R"(rules/0/commands: [{"name":"n","type":"event","idempotencyKey":[1]}] is not allowed here)"}},
      {"action rule", "{\"@action\":{}}", {}},
      {"action rule without enforcement", R"({"@action":{"enforcement":"<delete>"}})",
       {R"(rules/0: "enforcement" is a required property)"}},
      {"action rule enforced on both", R"({"@action":{"enforcement":"both"}})",
       {R"(rules/0/enforcement: "server" was expected)"}},
      {"action rule with forEach", R"({"@action":{"forEach":"/lines"}})",
       {R"(rules/0/forEach: "/lines" is not allowed here)"}},
      {"acceptance needs an error", R"({"@validation":{"severity":"warning","acceptance":{"allowed":true}}})",
       {R"(rules/0/severity: "error" was expected)"}},
      {"required acknowledgement needs a warning", R"({"@validation":{"acknowledgement":"required"}})",
       {R"(rules/0/severity: "warning" was expected)"}},
      {"acknowledgement none", R"({"@validation":{"acknowledgement":"none"}})", {}},
      {"type target with a field", R"({"@validation":{"target":{"entity":"<delete>","type":"Money","field":"/a"}}})",
       {R"(rules/0/target: {"type":"Money","field":"/a"} should not be valid under {"anyOf":[{"required":["field","fields"]},{"required":["type","field"]},{"requir...)"}},
      {"field and fields", R"({"@validation":{"target":{"field":"/a","fields":["/b"]}}})",
       {R"(rules/0/target: {"entity":"Order","field":"/a","fields":["/b"]} should not be valid under {"anyOf":[{"required":["field","fields"]},{"required":["type","field"]},{"requir...)"}},
      {"type target on a state rule", R"({"@state":{"target":{"type":"Money"}}})",
       {R"(rules/0/kind: "validation" was expected)"}},
      {"type rule with forEach", R"({"@validation":{"target":{"entity":"<delete>","type":"Money"},"forEach":"/lines"}})",
       {R"(rules/0/forEach: "/lines" is not allowed here)"}},
      {"target without entity or type", R"({"@validation":{"target":{"entity":"<delete>","page":"checkout"}}})",
       {R"(rules/0/target: {"page":"checkout"} is not valid under any of the given schemas)"}},
      {"target with entity and type", R"({"@validation":{"target":{"type":"Money"}}})", {}},
      {"target place slug", R"({"@validation":{"target":{"page":"Checkout"}}})",
       {R"(rules/0/target/page: "Checkout" does not match "^[a-z0-9][a-z0-9-]*$")"}},
      {"custom kind without a body",
       R"({"rules":[{"id":"x","kind":"x-audit","target":{"entity":"Order"},"operations":["read"]}]})", {}},
      {"unknown kind", R"({"@validation":{"kind":"audit"}})",
       {R"(rules/0/kind: "audit" is not valid under any of the given schemas)"}},
      {"missing kind meets every kind condition",
       R"({"rules":[{"id":"r","target":{"entity":"Order"},"operations":["create"]}]})",
       {R"(rules/0: "kind" is a required property)", R"(rules/0: "assert" is a required property)",
        R"(rules/0: "severity" is a required property)", R"(rules/0: "finding" is a required property)",
        R"(rules/0: "when" is a required property)", R"(rules/0: "effects" is a required property)",
        R"(rules/0: "assign" is a required property)", R"(rules/0: "commands" is a required property)",
        R"(rules/0: "enforcement" is a required property)"}},
      {"no operations", R"({"@validation":{"operations":[]}})", {"rules/0/operations: [] is too short"}},
      {"repeated operation", R"({"@validation":{"operations":["create","create"]}})",
       {R"(rules/0/operations: ["create","create"] has non-unique elements)"}},
      {"operation name", R"({"@validation":{"operations":["Create"]}})",
       {R"(rules/0/operations/0: "Create" does not match "^[a-z][a-z0-9-]*$")"}},
      {"trigger", R"({"@validation":{"triggers":["submit","never"]}})",
       {R"(rules/0/triggers/1: "never" is not one of ["load","change","blur","submit"])"}},
      {"fractional priority", R"({"@validation":{"priority":1.5}})", {R"(rules/0/priority: 1.5 is not of type "integer")"}},
      {"unknown rule member", R"({"@validation":{"color":"red","x-color":"red"}})",
       {"rules/0: additional properties are not allowed (color)"}},
      {"state effect set empty", R"({"@state":{"effects":[{"field":"/a","set":{}}]}})",
       {"rules/0/effects/0/set: {} does not have enough properties"}},
      {"state effect set with an extension only", R"({"@state":{"effects":[{"field":"/a","set":{"x-hint":1}}]}})", {}},
      {"state effect is closed", R"({"@state":{"effects":[{"field":"/a","set":{"visible":true},"x-note":1}]}})",
       {"rules/0/effects/0: additional properties are not allowed (x-note)"}},
      {"assignment mode", R"({"@compute":{"assign":[{"field":"/t","value":1,"mode":"sometimes"}]}})",
       {R"(rules/0/assign/0/mode: "sometimes" is not one of ["default","always"])"}},
      {"command name", R"({"@action":{"commands":[{"name":"Notify","type":"event","idempotencyKey":[1]}]}})",
       {R"(rules/0/commands/0/name: "Notify" does not match "^[a-z](?:[a-z0-9-]|\\.[a-z0-9-])*$")"}},
      {"empty idempotency key", R"({"@action":{"commands":[{"name":"notify","type":"event","idempotencyKey":[]}]}})",
       {"rules/0/commands/0/idempotencyKey: [] is too short"}},
  });
}

// A finding code is upper-case parts joined by single dashes, with at least one dash and none
// doubled or trailing. Messages quote a pattern as JSON text, so each backslash of the duration
// pattern shows doubled.
TEST(SchemaProblems, FindingCodesAndDurations) {
  const std::string codePattern = R"("^[A-Z][A-Z0-9]*-[A-Z0-9](?:[A-Z0-9]|-[A-Z0-9])*$")";
  // Each code is pasted into the patch text as it stands, so codes here must hold no quote or
  // backslash.
  for (const char* code : {"AMOUNT-POSITIVE", "TRANSFER-2"}) {
    EXPECT_EQ(messagesOf(schemaProblems(document(std::string(R"({"@validation":{"finding":{"code":")") + code + "\"}}}"))),
              Messages{})
        << code;
  }
  for (const char* code : {"AMOUNT", "AMOUNT--X", "AMOUNT-"}) {
    EXPECT_EQ(messagesOf(schemaProblems(document(std::string(R"({"@validation":{"finding":{"code":")") + code + "\"}}}"))),
              Messages{std::string("rules/0/finding/code: \"") + code + "\" does not match " + codePattern})
        << code;
  }

  // The duration pattern is longer than 80 bytes, so its message shows the first 80.
  const std::string durationPattern =
      R"("^P(?:(?:\\d+Y(?:\\d+M)?(?:\\d+D)?|\\d+M(?:\\d+D)?|\\d+D)(?:T(?:\\d+H(?:\\d+M)?(...)";
  // Builds a validation rule whose acceptance is allowed with the given expiresAfter. The base
  // rule's severity is already error, which acceptance requires, so only the duration can fail.
  auto acceptance = [](const char* duration) {
    return document(std::string(R"({"@validation":{"acceptance":{"allowed":true,"expiresAfter":")") + duration +
                    "\"}}}");
  };
  // Accepted durations have at least one part, with date parts in year, month, day order and time
  // parts after a T. M stands for months before the T and for minutes after it.
  for (const char* duration : {"P30D", "PT12H", "P1Y2M3DT4H5M6S", "P1M", "PT1M", "P1DT1S"}) {
    EXPECT_EQ(messagesOf(schemaProblems(acceptance(duration))), Messages{}) << duration;
  }
  // Refused: no part at all, a T with nothing after it, weeks, fractions, parts out of order, and
  // text without the leading P.
  for (const char* duration : {"P", "PT", "P1W", "P1.5D", "P1DT", "P1D2Y", "30D"}) {
    EXPECT_EQ(messagesOf(schemaProblems(acceptance(duration))),
              Messages{std::string("rules/0/acceptance/expiresAfter: \"") + duration + "\" does not match " +
                       durationPattern})
        << duration;
  }
}

// An override's set needs at least one member and refuses priority, and its reason must be at
// least one character. A golden test needs given.data and expect.findings, and given.original may
// be an Object or null.
TEST(SchemaProblems, OverridesAndTests) {
  constexpr std::string_view test =
      R"({"tests":[{"name":"t","entity":"Order","operation":"create","given":{"data":{}},)"
      R"("expect":{"decision":"allow","findings":[]}}]})";
  runCases({
      {"override", R"({"overrides":{"params":{"limit":5},"rules":[{"rule":"a.b","set":{"enabled":true},"reason":"r"}]}})",
       {}},
      {"empty override set", R"({"overrides":{"rules":[{"rule":"a.b","set":{},"reason":"r"}]}})",
       {"overrides/rules/0/set: {} does not have enough properties"}},
      {"override of priority", R"({"overrides":{"rules":[{"rule":"a.b","set":{"priority":1},"reason":"r"}]}})",
       {"overrides/rules/0/set: additional properties are not allowed (priority)"}},
      {"override without reason", R"({"overrides":{"rules":[{"rule":"a.b","set":{"enabled":true}}]}})",
       {R"(overrides/rules/0: "reason" is a required property)"}},
      {"override with an empty reason", R"({"overrides":{"rules":[{"rule":"a.b","set":{"enabled":true},"reason":""}]}})",
       {R"(overrides/rules/0/reason: "" is too short)"}},
      {"override param name", R"({"overrides":{"params":{"1limit":5}}})",
       {R"(overrides/params: "1limit" does not match "^[A-Za-z][A-Za-z0-9_]*$")"}},
      {"golden test", test, {}},
      {"test given without data",
       R"({"tests":[{"name":"t","entity":"Order","operation":"create","given":{},"expect":{"decision":"allow","findings":[]}}]})",
       {R"(tests/0/given: "data" is a required property)"}},
      {"test expect without findings",
       R"({"tests":[{"name":"t","entity":"Order","operation":"create","given":{"data":{}},"expect":{"decision":"allow"}}]})",
       {R"(tests/0/expect: "findings" is a required property)"}},
      {"test original null",
       R"({"tests":[{"name":"t","entity":"Order","operation":"create","given":{"data":{},"original":null},"expect":{"decision":"allow","findings":[]}}]})",
       {}},
      {"test original of another type",
       R"({"tests":[{"name":"t","entity":"Order","operation":"create","given":{"data":{},"original":1},"expect":{"decision":"allow","findings":[]}}]})",
       {R"(tests/0/given/original: 1 is not of type ["object","null"])"}},
      {"expected finding status",
       R"({"tests":[{"name":"t","entity":"Order","operation":"create","given":{"data":{}},"expect":{"decision":"deny","findings":[{"rule":"r","status":"closed"}]}}]})",
       {R"(tests/0/expect/findings/0/status: "closed" is not one of ["open","acknowledged","accepted"])"}},
  });
}

// Problems are sorted by path compared as text, <root> first. "conflictPolicy" comes before
// "metadata/id", and in the second document "rules/10" comes before "rules/2" because '1' sorts
// before '2'.
TEST(SchemaProblems, SortedByPathRootFirst) {
  EXPECT_EQ(messagesOf(schemaProblems(document(R"({"rules":"<delete>","metadata":{"id":"A"},"conflictPolicy":"max"})"))),
            (Messages{R"(<root>: "rules" is a required property)",
                      R"(conflictPolicy: "max" is not one of ["fail","priority"])",
                      R"(metadata/id: "A" does not match "^[a-z](?:[a-z0-9-]|\\.[a-z0-9])*$")"}));

  // Eleven rules, the third and the eleventh with a bad severity: index 10 sorts before index 2.
  Value doc = document(R"({"foo":1})");
  // The document helper makes only one rule, so eleven copies of the valid validation rule are
  // built here, each with its own id.
  ListPtr rules = std::make_shared<List>();
  for (int i = 0; i < 11; ++i) {
    Value rule = parseDocument(kRules[0].second);
    ObjectPtr copy = rule.asObjectPtr()->copy();
    copy->Set("id", Value::string("r" + std::to_string(i)));
    // Indexes 2 and 10 get a severity outside the allowed three, and the rest stay valid.
    if (i == 2 || i == 10) copy->Set("severity", Value::string("fatal"));
    rules->push_back(Value(copy));
  }
  // The new list replaces the single rule, while the stray member foo keeps its root problem at
  // the top of the sort.
  doc.asObjectPtr()->Set("rules", Value(rules));
  EXPECT_EQ(messagesOf(schemaProblems(doc)),
            (Messages{"<root>: additional properties are not allowed (foo)",
                      R"(rules/10/severity: "fatal" is not one of ["info","warning","error"])",
                      R"(rules/2/severity: "fatal" is not one of ["info","warning","error"])"}));
}

// A document that is no object is named by its type: its text, whatever it
// holds, is no part of the message.
TEST(SchemaProblems, DocumentThatIsNoObject) {
  // Each document is named by an article and its JSON type, and the shortened and full runs must
  // agree.
  const std::pair<const char*, const char*> cases[] = {
      {R"(["token=SECRET"])", R"(<root>: an array is not of type "object")"},
      {R"("token=SECRET")", R"(<root>: a string is not of type "object")"},
      {"12345", R"(<root>: a number is not of type "object")"},
      {"true", R"(<root>: a boolean is not of type "object")"},
      {"null", R"(<root>: null is not of type "object")"},
  };
  for (const auto& [document, want] : cases) {
    EXPECT_EQ(messagesOf(schemaProblems(parseDocument(document))), (Messages{want})) << document;
    // schemaProblemsInFull with rulesetSchema must give exactly the message schemaProblems gives.
    EXPECT_EQ(messagesOf(schemaProblemsInFull(rulesetSchema(), parseDocument(document))), (Messages{want}))
        << document;
  }
  // A default Value is null and gives the same message as parsed null.
  EXPECT_EQ(messagesOf(schemaProblems(Value())), (Messages{R"(<root>: null is not of type "object")"}));
}

// The keywords, one schema at a time.
struct KeywordCase {
  const char* Name;
  std::string_view Schema;
  std::string_view Instance;
  Messages Want;
};

// Each case applies one small schema to one instance through schemaProblemsAgainst, with no
// ruleset around it. Paths follow the instance: <root> for the instance itself and indexes for
// list elements, so "items paths" reports at 1 and 3.
TEST(SchemaProblemsAgainst, Keywords) {
  // A boolean schema accepts or refuses everything, and any other non-object accepts. Numbers
  // compare by value, so enum, const and uniqueItems treat 1 and 1.0 as equal, and "integer" takes
  // any whole number. A non-number minimum counts as 0 yet is quoted as written. minLength counts
  // code points, an invalid byte as one, and a pattern searches rather than matching whole. A
  // "$ref" applies before its siblings, while an unresolved or empty one checks nothing.
  const KeywordCase cases[] = {
      {"false refuses", "false", "1", {"<root>: 1 is not allowed here"}},
      {"true accepts", "true", "1", {}},
      {"any other value accepts", "5", "1", {}},
      {"type list", R"({"type":["string","null"]})", "1", {R"(<root>: 1 is not of type ["string","null"])"}},
      {"type list element that is no string", R"({"type":[1]})", R"("a")", {R"(<root>: "a" is not of type [1])"}},
      {"type that is neither text nor list", R"({"type":1})", R"("a")", {}},
      {"integer accepts 1.0", R"({"type":"integer"})", "1.0", {}},
      {"integer accepts 1e2", R"({"type":"integer"})", "1e2", {}},
      {"integer refuses 1.5", R"({"type":"integer"})", "1.5", {R"(<root>: 1.5 is not of type "integer")"}},
      {"array means list", R"({"type":"array"})", "[]", {}},
      {"typeOf names apply too", R"({"type":"list"})", "[]", {}},
      {"unknown type name", R"({"type":"foo"})", "{}", {R"(<root>: {} is not of type "foo")"}},
      {"enum by value", R"({"enum":[1,"a"]})", "1.0", {}},
      {"enum that is no list", R"({"enum":"a"})", "1", {}},
      {"enum of objects ignores member order", R"({"enum":[{"a":1,"b":2}]})", R"({"b":2,"a":1})", {}},
      {"const null", R"({"const":null})", "0", {"<root>: null was expected"}},
      {"const with other keywords", R"({"const":"a","type":"number"})", R"("b")",
       {R"(<root>: "b" is not of type "number")", R"(<root>: "a" was expected)"}},
      {"minimum that is no number counts as 0", R"({"minimum":"x"})", "-1",
       {R"(<root>: -1 is less than the minimum of "x")"}},
      {"minimum equal", R"({"minimum":2.50})", "2.5", {}},
      {"minimum ignores strings", R"({"minimum":5})", R"("1")", {}},
      {"minItems compared as a decimal", R"({"minItems":1.5})", "[1]", {"<root>: [1] is too short"}},
      {"maxItems", R"({"maxItems":0})", "[1]", {"<root>: [1] is too long"}},
      {"uniqueItems only when exactly true", R"({"uniqueItems":1})", "[1,1]", {}},
      {"uniqueItems compares by value", R"({"uniqueItems":true})", "[1,1.0]", {"<root>: [1,1.0] has non-unique elements"}},
      {"items paths", R"({"items":{"type":"string"}})", R"(["a",1,"b",2])",
       {R"(1: 1 is not of type "string")", R"(3: 2 is not of type "string")"}},
      {"minLength counts code points", R"({"minLength":2})", "\"\xc3\xa9\"", {"<root>: \"\xc3\xa9\" is too short"}},
      {"an invalid byte counts as one", R"({"minLength":2})", "\"\xff\xfe\"", {}},
      {"pattern is a search", R"({"pattern":"b"})", R"("abc")", {}},
      {"pattern not a string is ignored", R"({"pattern":1})", R"("abc")", {}},
      {"required element that is no string names the empty name", R"({"required":[1]})", "{}",
       {"<root>: 1 is a required property"}},
      {"the empty name", R"({"required":[1]})", R"({"":0})", {}},
      {"additional members checked against a schema", R"({"properties":{"a":true},"additionalProperties":{"type":"string"}})",
       R"({"a":1,"b":2,"c":"x"})", {R"(b: 2 is not of type "string")"}},
      {"additionalProperties false without additional members", R"({"properties":{"a":true},"additionalProperties":false})",
       R"({"a":1})", {}},
      {"properties and patternProperties both apply",
       R"({"properties":{"xa":{"type":"string"}},"patternProperties":{"^x":{"minLength":3},"a$":{"maxItems":0}}})",
       R"({"xa":"ab"})", {R"(xa: "ab" is too short)"}},
      {"patternProperties in schema order",
       R"({"patternProperties":{"a":{"type":"number"},"^.":{"type":"boolean"}}})", R"({"a":"s"})",
       {R"(a: "s" is not of type "number")", R"(a: "s" is not of type "boolean")"}},
      {"properties that is no object", R"({"properties":[],"additionalProperties":false})", R"({"a":1})",
       {"<root>: additional properties are not allowed (a)"}},
      {"propertyNames at the object's own path", R"({"properties":{"o":{"propertyNames":{"minLength":2}}}})",
       R"({"o":{"a":1,"bb":2}})", {R"(o: "a" is too short)"}},
      {"minProperties", R"({"minProperties":1.5})", R"({"a":1})", {R"(<root>: {"a":1} does not have enough properties)"}},
      {"reference and its siblings", R"({"$defs":{"S":{"type":"string"}},"properties":{"a":{"$ref":"#/$defs/S","minLength":2}}})",
       R"({"a":"x"})", {R"(a: "x" is too short)"}},
      {"reference applies first", R"({"$defs":{"S":{"type":"string"}},"properties":{"a":{"$ref":"#/$defs/S","minimum":2}}})",
       R"({"a":1})", {R"(a: 1 is not of type "string")", "a: 1 is less than the minimum of 2"}},
      {"unresolved reference checks nothing", R"({"$ref":"#/$defs/Missing","type":"string"})", "1",
       {R"(<root>: 1 is not of type "string")"}},
      {"empty reference checks nothing", R"({"$ref":"","type":"string"})", R"("a")", {}},
      {"reference into a list is not followed", R"({"allOf":[false],"properties":{"a":{"$ref":"#/allOf/0"}}})",
       R"({"a":1})", {R"(<root>: {"a":1} is not allowed here)"}},
      {"anyOf hides its alternatives", R"({"anyOf":[{"type":"string"},{"required":["a"]}]})", "{}",
       {"<root>: {} is not valid under any of the given schemas"}},
      {"anyOf accepts the first match", R"({"anyOf":[{"type":"string"},{"type":"object"}]})", "{}", {}},
      {"empty anyOf accepts nothing", R"({"anyOf":[]})", "1", {"<root>: 1 is not valid under any of the given schemas"}},
      {"allOf reports what it finds", R"({"allOf":[{"type":"string"},{"minimum":5}]})", "3",
       {R"(<root>: 3 is not of type "string")", "<root>: 3 is less than the minimum of 5"}},
      {"not", R"({"not":{"type":"string"}})", R"("a")", {R"(<root>: "a" should not be valid under {"type":"string"})"}},
      {"if then", R"({"if":{"type":"string"},"then":{"minLength":2},"else":false})", R"("a")",
       {R"(<root>: "a" is too short)"}},
      {"no else", R"({"if":{"type":"string"},"then":{"minLength":2},"else":false})", "1", {}},
      {"if without then", R"({"if":true})", "1", {}},
      {"unknown keywords are ignored", R"({"maxLength":0,"format":"date","default":1})", R"("abc")", {}},
      {"violations sorted by path, a prefix first",
       R"({"required":["z"],"properties":{"b":{"type":"string"},"a":{"items":{"type":"string"}}}})",
       R"({"b":1,"a":[1]})",
       {R"(<root>: "z" is a required property)", R"(a/0: 1 is not of type "string")", R"(b: 1 is not of type "string")"}},
  };
  for (const KeywordCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Schema and instance both come straight from the case text, so the schema is its own root for
    // references such as "#/$defs/S".
    EXPECT_EQ(messagesOf(schemaProblemsAgainst(parseDocument(c.Schema), parseDocument(c.Instance))), c.Want);
  }
}

// A pattern that cannot be compiled as a portable regular expression ends the run with one root
// problem naming the pattern and the reason. That problem stands in place of the other violations,
// here the "x" and "y" the patterns would test.
TEST(SchemaProblemsAgainst, PatternThatDoesNotCompileReplacesEveryViolation) {
  Value schema = parseDocument(R"~({"type":"object","properties":{"a":{"pattern":"(?i)a"},"b":{"pattern":"(?=b)"}}})~");
  EXPECT_EQ(messagesOf(schemaProblemsAgainst(schema, parseDocument(R"({"a":"x","b":"y"})"))),
            (Messages{R"(<root>: the schema could not be applied: pattern "(?i)a": only plain (...) and non-capturing )"
                      R"((?:...) groups are portable)"}));
  // Against 1, properties never reach the patterns because the instance is no object, so the
  // ordinary type problem stands.
  EXPECT_EQ(messagesOf(schemaProblemsAgainst(schema, parseDocument("1"))), (Messages{R"(<root>: a number is not of type "object")"}));
  // The failing pattern of a patternProperties name counts the same.
  EXPECT_EQ(messagesOf(schemaProblemsAgainst(parseDocument(R"({"patternProperties":{"[":true}})"), parseDocument(R"({"a":1})"))),
            (Messages{R"(<root>: the schema could not be applied: pattern "[": unterminated character class)"}));
}

// A's only alternative refers back to A on the same instance, so following it never ends, and the
// run gives up with one root problem.
TEST(SchemaProblemsAgainst, SelfReferenceEndsWithAProblem) {
  EXPECT_EQ(messagesOf(schemaProblemsAgainst(parseDocument(R"({"$defs":{"A":{"anyOf":[{"$ref":"#/$defs/A"}]}},"$ref":"#/$defs/A"})"), parseDocument("1"))),
            (Messages{"<root>: the schema could not be applied: the schema refers to itself without end"}));
}

// {"op":"not","args":[ ... ]} nested `levels` deep inside the rule's `when`,
// the innermost call holding `innermost` as its arguments.
Value nestedWhen(int levels, Value innermost) {
  // The innermost call gets innermost as its whole args, and each further level wraps the last
  // call in a one-element args list. For levels = 2 this is
  // {"op":"not","args":[{"op":"not","args":innermost}]}.
  Value expression = parseDocument(R"({"op":"not","args":[]})");
  expression.asObjectPtr()->Set("args", innermost);
  // levels = 1 skips the loop and returns the innermost call alone.
  for (int i = 1; i < levels; ++i) {
    ObjectPtr outer = Object::make();
    outer->Set("op", Value::string("not"));
    outer->Set("args", Value::list({expression}));
    expression = Value(outer);
  }
  // The expression replaces the when of an otherwise valid validation rule, so any problem comes
  // from it alone.
  Value doc = document(R"({"@validation":{}})");
  (*doc.asObjectPtr()->list("rules"))[0].asObjectPtr()->Set("when", expression);
  return doc;
}

TEST(SchemaProblems, DeepDocuments) {
  // The rule's `when` sits at depth 3; each level of call adds an Object and
  // its `args` list, so 499 levels end with an empty list at depth 1000.
  EXPECT_EQ(messagesOf(schemaProblems(nestedWhen(499, Value::list()))), Messages{});
  // One number inside the innermost list sits at depth 1001, past the limit, and the whole result
  // becomes the single depth problem.
  EXPECT_EQ(messagesOf(schemaProblems(nestedWhen(499, Value::list({parseDocument("1")})))),
            (Messages{"<root>: the schema could not be applied: the document nests lists and objects more than 1000 "
                      "levels deep"}));
  // Far deeper nesting still ends in the same one problem.
  EXPECT_EQ(messagesOf(schemaProblems(nestedWhen(20000, Value::list()))),
            (Messages{"<root>: the schema could not be applied: the document nests lists and objects more than 1000 "
                      "levels deep"}));
}

// The runs of schemaProblems let sub-runs stop at their first violation and
// rule alternatives out by their first keywords; they must give what runs
// carried to their end give, also where the end holds a pattern or limit error.
TEST(SchemaProblems, ShortenedRunsGiveTheAnswersOfFullRuns) {
  // Each document is checked both by schemaProblems and by schemaProblemsInFull against this same
  // ruleset schema, and the two message lists must be equal.
  const Value& root = rulesetSchema();
  // An expression that is an operator call and a function call at once, nested:
  // each level is tried under both alternatives.
  Value both = parseDocument(R"({"op":"not","fn":"f","args":[]})");
  // With the starting call this makes 41 levels, each holding both "op" and "fn".
  for (int i = 0; i < 40; ++i) {
    ObjectPtr outer = Object::make();
    outer->Set("op", Value::string("not"));
    outer->Set("fn", Value::string("f"));
    outer->Set("args", Value::list({both}));
    both = Value(outer);
  }
  Value twoCalls = document(R"({"@validation":{}})");
  (*twoCalls.asObjectPtr()->list("rules"))[0].asObjectPtr()->Set("when", both);
  // A call with an unknown operator above arguments that nest too deep: only
  // the alternative's run to its end reaches the depth limit.
  Value unknownAboveDeep = nestedWhen(499, Value::list({parseDocument("1")}));
  // Renaming the outermost call's operator leaves the nesting below it as nestedWhen built it.
  Value& when = *(*unknownAboveDeep.asObjectPtr()->list("rules"))[0].asObjectPtr()->Get("when");
  when.asObjectPtr()->Set("op", Value::string("nope"));
  std::vector<std::pair<const char*, Value>> documents = {
      {"valid", document(R"({"@validation":{"when":{"op":"and","args":[{"var":"data.a"},true]}}})")},
      {"an unknown operator", document(R"({"@validation":{"assert":{"op":"nope","args":[{"var":"data.a"}]}}})")},
      {"a variable of no root", document(R"({"@state":{"when":{"var":"nope.a"}}})")},
      {"a rule of every kind's members", document(R"({"@compute":{"severity":"error","effects":[]}})")},
      {"two calls in one", twoCalls},
      {"an unknown operator above a deep document", unknownAboveDeep},
      {"no object", parseDocument("[1,2]")},
  };
  for (const auto& [name, doc] : documents) {
    // The full run is the measure: a shortened run that skipped a needed check would give a
    // different list here.
    EXPECT_EQ(messagesOf(schemaProblems(doc)), messagesOf(schemaProblemsInFull(root, doc))) << name;
  }
  // The deep arguments win over the unknown operator, so the answer is the depth problem, not an
  // anyOf message.
  EXPECT_EQ(messagesOf(schemaProblems(unknownAboveDeep)),
            (Messages{"<root>: the schema could not be applied: the document nests lists and objects more than 1000 "
                      "levels deep"}));

  // A pattern that does not compile, met only after an alternative has failed,
  // and a schema that refers to itself, met only by an alternative that fails.
  struct Against {
    const char* Name;
    const char* Schema;
    const char* Instance;
    Messages Want;
  } cases[] = {
      {"a bad pattern after a failure",
       R"~({"anyOf":[{"required":["x"],"properties":{"a":{"pattern":"(?=b)"}}},true]})~", R"({"a":"y"})",
       {R"~(<root>: the schema could not be applied: pattern "(?=b)": only plain (...) and non-capturing (?:...) groups are portable)~"}},
      {"a self reference after a failure",
       R"({"$defs":{"A":{"anyOf":[{"$ref":"#/$defs/A"}]}},"anyOf":[{"required":["x"],"$ref":"#/$defs/A"},true]})", "{}",
       {"<root>: the schema could not be applied: the schema refers to itself without end"}},
      {"alternatives ruled out by type, const, enum and required",
       R"({"anyOf":[{"type":"string"},{"const":1},{"enum":[2,3]},{"required":["a"]}]})", R"({"b":1})",
       {R"(<root>: {"b":1} is not valid under any of the given schemas)"}},
  };
  // Each case is run shortened and in full, and both must give the same expected list.
  for (const Against& c : cases) {
    Value schema = parseDocument(c.Schema);
    Value instance = parseDocument(c.Instance);
    EXPECT_EQ(messagesOf(schemaProblemsAgainst(schema, instance)), c.Want) << c.Name;
    EXPECT_EQ(messagesOf(schemaProblemsInFull(schema, instance)), c.Want) << c.Name;
  }
}

// Lists and Objects held by several rules, as a derived ruleset's are: each
// place is checked for itself, whether the value passed or failed elsewhere,
// and a value that passes one schema still fails another.
TEST(SchemaProblems, ValuesHeldByManyRules) {
  // One List and one Object are put into several rules, because shallowCopy leaves a rule's member
  // values shared. ["Create"] passes as tags in rule 0 yet fails as operations in rules 1 and 3,
  // and target fails in both rules 1 and 2.
  Value valid = parseDocument(R"(["create","update"])");
  Value invalid = parseDocument(R"(["Create"])");
  Value target = parseDocument(R"({"entity":"Order","fields":[]})");
  Value base = document(R"({"@validation":{}})");
  const Object& rule = (*base.asObject().list("rules"))[0].asObject();
  auto ruleWith = [&](std::vector<std::pair<const char*, Value>> members) {
    // shallowCopy gives a new Object over the base rule's own member values, and Set then replaces
    // only the named members.
    ObjectPtr copy = rule.shallowCopy();
    for (auto& [name, value] : members) copy->Set(name, value);
    return Value(copy);
  };
  // The document is also a shallow copy, so its metadata and scope are the base's own Objects.
  ObjectPtr doc = base.asObject().shallowCopy();
  doc->Set("rules", Value::list({
                        ruleWith({{"operations", valid}, {"tags", invalid}}),
                        ruleWith({{"operations", invalid}, {"target", target}}),
                        ruleWith({{"operations", valid}, {"target", target}}),
                        ruleWith({{"operations", invalid}}),
                    }));
  Value shared(doc);
  Messages want = {
      R"(rules/1/operations/0: "Create" does not match "^[a-z][a-z0-9-]*$")",
      R"(rules/1/target/fields: [] is too short)",
      R"(rules/2/target/fields: [] is too short)",
      R"(rules/3/operations/0: "Create" does not match "^[a-z][a-z0-9-]*$")",
  };
  // The expected list is the same for the shortened and the full run.
  EXPECT_EQ(messagesOf(schemaProblems(shared)), want);
  EXPECT_EQ(messagesOf(schemaProblemsInFull(rulesetSchema(), shared)), want);
}

// A schema's own sub-runs and member checks, each case run with sub-runs
// shortened and carried to their end: both must give the case's problems.
TEST(SchemaProblemsAgainst, SubRunsAndMembers) {
  // Builds a closed schema with seventeen string properties, p0 to p16.
  std::string manyProperties = R"({"additionalProperties":false,"properties":{)";
  // Every property after the first is preceded by a comma, so the text stays valid JSON.
  for (int i = 0; i <= 16; ++i) manyProperties += (i > 0 ? ",\"p" : "\"p") + std::to_string(i) + R"(":{"type":"string"})";
  manyProperties += "}}";
  struct SubRunCase {
    const char* Name;
    std::string Schema;
    const char* Instance;
    Messages Want;
  } cases[] = {
      {"if of a const property holds", R"({"if":{"properties":{"k":{"const":"v"}}},"then":{"required":["x"]}})", R"({"k":"v"})",
       {R"(<root>: "x" is a required property)"}},
      {"if of a const property fails", R"({"if":{"properties":{"k":{"const":"v"}}},"then":{"required":["x"]}})", R"({"k":"w"})", {}},
      {"if of properties holds for what is no object", R"({"if":{"properties":{"k":{"const":"v"}}},"then":{"type":"object"}})",
       R"("s")", {R"(<root>: "s" is not of type "object")"}},
      {"a property that is false", R"({"anyOf":[{"properties":{"a":false}},{"type":"string"}]})", R"({"a":1})",
       {R"(<root>: {"a":1} is not valid under any of the given schemas)"}},
      {"a property that is false, absent", R"({"anyOf":[{"properties":{"a":false}},{"type":"string"}]})", R"({"b":1})", {}},
      {"a property of another value accepts", R"({"anyOf":[{"properties":{"a":5}},false]})", R"({"a":1})", {}},
      {"a property of a type list and an enum", R"({"not":{"properties":{"a":{"type":["string","null"],"enum":["x",null]}}}})",
       R"({"a":"x"})", {R"(<root>: {"a":"x"} should not be valid under {"properties":{"a":{"type":["string","null"],"enum":["x",null]}}})"}},
      {"a property of an enum it fails", R"({"not":{"properties":{"a":{"type":["string","null"],"enum":["x",null]}}}})",
       R"({"a":"y"})", {}},
      {"a required member of a property",
       R"({"if":{"required":["t"],"properties":{"t":{"required":["type"]}}},"then":{"properties":{"f":false}}})",
       R"({"t":{"type":1},"f":1})", {"f: 1 is not allowed here"}},
      {"a required member of a property, absent",
       R"({"if":{"required":["t"],"properties":{"t":{"required":["type"]}}},"then":{"properties":{"f":false}}})",
       R"({"t":{},"f":1})", {}},
      {"a property whose schema has more than simple keywords",
       R"({"anyOf":[{"properties":{"a":{"minLength":2}}},{"type":"string"}]})", R"({"a":"x"})",
       {R"(<root>: {"a":"x"} is not valid under any of the given schemas)"}},
      {"alternatives by type: a whole number", R"({"anyOf":[{"type":"integer"},{"type":["list","boolean"]}]})", "1.0", {}},
      {"alternatives by type: a list", R"({"anyOf":[{"type":"integer"},{"type":["list","boolean"]}]})", "[]", {}},
      {"alternatives by type: a fraction", R"({"anyOf":[{"type":"integer"},{"type":["list","boolean"]}]})", "1.5",
       {"<root>: 1.5 is not valid under any of the given schemas"}},
      {"alternatives by type: unknown names", R"({"anyOf":[{"type":"foo"},{"type":[1,"text"]}]})", R"("s")",
       {R"(<root>: "s" is not valid under any of the given schemas)"}},
      {"additional members of additional members",
       R"({"additionalProperties":{"additionalProperties":{"type":"string"}}})", R"({"a":{"x":1,"y":"s"},"b":{"z":2}})",
       {R"(a/x: 1 is not of type "string")", R"(b/z: 2 is not of type "string")"}},
      {"the members a nested Object keeps are its own",
       R"({"properties":{"a":{"additionalProperties":{"type":"string"}}},"additionalProperties":false})",
       R"({"x":1,"a":{"m":1,"n":"s"},"y":2})",
       {"<root>: additional properties are not allowed (x, y)", R"(a/m: 1 is not of type "string")"}},
      {"a property refusing its additional members beside a schema for the rest",
       R"({"properties":{"p":{"additionalProperties":false}},"additionalProperties":{"type":"number"}})",
       R"({"p":{"q":1},"r":"s","t":2})",
       {"p: additional properties are not allowed (q)", R"(r: "s" is not of type "number")"}},
      {"many properties", manyProperties, R"({"p16":1,"zz":0,"p0":"s"})",
       {"<root>: additional properties are not allowed (zz)", R"(p16: 1 is not of type "string")"}},
      {"many properties in a sub-run", R"({"anyOf":[)" + manyProperties + R"(,{"required":["q"]}]})", R"({"p16":"s","p3":"t"})", {}},
      {"fewer properties than members", R"({"properties":{"a":{"type":"string"},"b":{"type":"string"}}})",
       R"({"b":1,"c":0,"a":2,"d":0})", {R"(a: 2 is not of type "string")", R"(b: 1 is not of type "string")"}},
  };
  // An if made only of properties holds for a value that is no object, so its then applies to "s".
  // Additional members are judged by the schema of the Object holding them: a's own
  // additionalProperties covers m, while the root refuses x and y.
  for (const SubRunCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Value schema = parseDocument(c.Schema);
    Value instance = parseDocument(c.Instance);
    EXPECT_EQ(messagesOf(schemaProblemsAgainst(schema, instance)), c.Want);
    EXPECT_EQ(messagesOf(schemaProblemsInFull(schema, instance)), c.Want);
  }
}

// hasType counts a Value holding a null ObjectPtr as an object, and a Decimal 3 as both number and
// integer. hasDuplicates compares by value, so objects are equal whatever their member order, and
// 2 equals 2.0 inside a nested list, while 1, "1" and [1] all differ.
TEST(SchemaTypes, HasTypeAndDuplicates) {
  EXPECT_TRUE(hasType("number", Value(Decimal::fromInt(3))));
  EXPECT_TRUE(hasType("integer", Value(Decimal::fromInt(3))));
  EXPECT_FALSE(hasType("integer", Value::string("3")));
  EXPECT_TRUE(hasType("object", Value(ObjectPtr())));
  EXPECT_FALSE(hasType("array", Value::object()));
  EXPECT_TRUE(hasType("null", Value()));
  EXPECT_FALSE(hasDuplicates(*parseDocument(R"([1,"1",[1],{"a":1}])").asList()));
  EXPECT_TRUE(hasDuplicates(*parseDocument(R"([{"a":1,"b":[2]},3,{"b":[2.0],"a":1}])").asList()));
}

}  // namespace
}  // namespace pelg
