/*
 * Checks the embedded JSON Schema for RuleSet documents. It confirms that the embedded text
 * matches the source file byte for byte, and that the root members, top-level properties,
 * definitions, Rule members and expression operator names come in a fixed order. It also checks
 * that every local reference resolves inside $defs and that every pattern is portable and
 * compiles. Finally, a minimal inline ruleset and the full fixture must validate with no problems.
 * The helpers read members in their stored order, and eachNode walks the whole schema tree so
 * these whole-schema properties can be checked node by node.
 */
#include "model/ruleset_schema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "failure_text.h"
#include "values/json.h"
#include "model/pattern.h"
#include "model/schema_navigation.h"
#include "model/schema_validator.h"

namespace pelg {
namespace {

using test_support::failureText;

// Keys come back in the object's own order, so the comparisons below check member order as well as
// membership.
std::vector<std::string> names(const Value& object) { return object.asObject().Keys(); }

// On a missing member the test records a failure naming it and carries on with an empty object, so
// later checks report mismatches instead of dereferencing null.
const Object& member(const Value& object, std::string_view name) {
  const Value* found = object.asObject().Get(name);
  EXPECT_NE(found, nullptr) << name;
  return found != nullptr ? found->asObject() : Object::empty();
}

// Every schema node that a keyword holds, with its place, so that whole-schema
// properties can be checked node by node.
void eachNode(const Value& node, const std::string& at, const std::function<void(const Value&, const std::string&)>& visit) {
  // Visits each node before its children. The path joins member names and list indexes with "/",
  // starting from "", so the first entry of the root "required" list is visited at "/required/0".
  visit(node, at);
  if (node.isObject()) {
    node.asObject().each([&](const std::string& name, const Value& child) { eachNode(child, at + "/" + name, visit); });
  } else if (node.isList()) {
    const List& list = *node.asList();
    for (size_t i = 0; i < list.size(); ++i) eachNode(list[i], at + "/" + std::to_string(i), visit);
  }
}

TEST(RulesetSchema, EmbedsTheSourceFileByteForByte) {
  // The source schema sits three directories above the fixtures directory. Binary mode keeps line
  // endings untouched, so the comparison below is exact.
  std::ifstream in(std::string(PELG_FIXTURES) + "/../../../src/model/ruleset_schema.json", std::ios::binary);
  ASSERT_TRUE(in) << "source schema not found";
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rulesetSchemaText(), source);
  // The source may hold no carriage returns, so its line endings are LF only.
  EXPECT_EQ(source.find('\r'), std::string::npos);
}

TEST(RulesetSchema, RootMembersInOrder) {
  const Value& schema = rulesetSchema();
  ASSERT_TRUE(schema.isObject());
  EXPECT_EQ(names(schema), (std::vector<std::string>{"$schema", "$id", "title", "description", "type", "required",
                                                     "properties", "patternProperties", "additionalProperties",
                                                     "$defs"}));
  const Object& root = schema.asObject();
  EXPECT_EQ(root.str("$schema"), "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(root.str("title"), "Pellagon 1.1 - RuleSet document");
  EXPECT_EQ(root.str("description"),
            "Pellagon contract: a language-agnostic business rule document. Author it in YAML or JSON. Every object "
            "marked extensible accepts x-* fields.");
  // writeJSON gives compact text, so the exact string pins both the values and their order.
  EXPECT_EQ(writeJSON(root.valueOrNull("required")), R"(["pellagon","kind","metadata","scope","rules"])");
  EXPECT_EQ(writeJSON(root.valueOrNull("patternProperties")), R"({"^x-":true})");
  EXPECT_EQ(writeJSON(root.valueOrNull("additionalProperties")), "false");
}

TEST(RulesetSchema, SeventeenTopLevelMembersInOrder) {
  EXPECT_EQ(member(rulesetSchema(), "properties").Keys(),
            (std::vector<std::string>{"pellagon", "kind", "metadata", "scope", "extends", "entities", "types", "params",
                                      "functions", "operators", "rules", "overrides", "conflictPolicy", "messages",
                                      "defaultLocale", "bindings", "tests"}));
}

TEST(RulesetSchema, TwentySevenDefinitionsInOrder) {
  EXPECT_EQ(member(rulesetSchema(), "$defs").Keys(),
            (std::vector<std::string>{"Name", "Id", "SemVer", "Pointer", "Extensible", "Metadata", "Scope", "Extends",
                                      "Entity", "Param", "Expr", "Target", "Rule", "FindingSpec", "Acceptance",
                                      "StateEffect", "Assignment", "Command", "Overrides", "Bindings", "Test",
                                      "Resolution", "Slug", "TypeDef", "FunctionDef", "OperatorDef", "View"}));
}

TEST(RulesetSchema, RuleMembersAndConditions) {
  const Value* rule = member(rulesetSchema(), "$defs").Get("Rule");
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(member(*rule, "properties").Keys(),
            (std::vector<std::string>{"id", "kind", "title", "description", "target", "operations", "triggers",
                                      "enforcement", "forEach", "when", "priority", "enabled", "overridePolicy", "tags",
                                      "assert", "severity", "finding", "acknowledgement", "acceptance", "effects",
                                      "assign", "commands"}));
  // Only the number of allOf conditions on Rule is pinned here, not their content.
  EXPECT_EQ(rule->asObject().list("allOf")->size(), 7u);
}

TEST(RulesetSchema, ExpressionOperatorsInOrder) {
  std::optional<Value> op = deref(rulesetSchema(), "#/$defs/Expr");
  ASSERT_TRUE(op.has_value());
  // The third anyOf alternative of Expr is the call form. The first anyOf alternative of its "op"
  // property carries the built-in operator names as an enum.
  const Value& callForm = (*op->asObject().list("anyOf"))[2];
  const Value& names = (*member(callForm, "properties").obj("op")->list("anyOf"))[0];
  EXPECT_EQ(writeJSON(names.asObject().valueOrNull("enum")),
            R"(["and","or","not","eq","ne","lt","lte","gt","gte","between","in","exists","empty","coalesce","if",)"
            R"("add","sub","mul","div","mod","abs","min","max","round","len","lower","upper","trim","concat",)"
            R"("substring","text","matches","startsWith","endsWith","contains","list","all","some","none","sum",)"
            R"("map","filter","typeOf","daysBetween","yearsBetween","isDate","isDateTime"])");
}

TEST(RulesetSchema, EveryReferenceResolves) {
  const Value& schema = rulesetSchema();
  int references = 0;
  eachNode(schema, "", [&](const Value& node, const std::string& at) {
    if (!node.isObject()) return;
    const Value* ref = node.asObject().Get("$ref");
    // Entity.schema names a member "$ref" among its properties; that one is a schema, not a reference.
    if (ref == nullptr || !ref->isString()) return;
    ++references;
    // rfind with start 0 is a starts-with test: every reference must point into this schema's own
    // $defs.
    EXPECT_EQ(ref->asString().rfind("#/$defs/", 0), 0u) << at;
    EXPECT_TRUE(deref(schema, ref->asString()).has_value()) << at << " " << ref->asString();
  });
  // The lower bound guards against a walk that silently finds no references, which would make the
  // checks above pass vacuously.
  EXPECT_GT(references, 50);
}

TEST(RulesetSchema, EveryPatternIsPortable) {
  int patterns = 0;
  eachNode(rulesetSchema(), "", [&](const Value& node, const std::string& at) {
    if (!node.isObject()) return;
    const Object& object = node.asObject();
    if (const Value* pattern = object.Get("pattern"); pattern != nullptr && pattern->isString()) {
      ++patterns;
      // An empty failure text means the portability check passed; each pattern must also compile
      // with the project's own pattern engine.
      EXPECT_EQ(failureText(checkPortablePattern(pattern->asString())), "") << at;
      EXPECT_TRUE(compilePattern(pattern->asString()).ok()) << at;
    }
    if (ConstObjectPtr patternProperties = object.obj("patternProperties")) {
      // Keys of patternProperties are patterns too, but they are only checked for portability
      // here, not compiled.
      for (const std::string& name : patternProperties->names()) {
        EXPECT_EQ(failureText(checkPortablePattern(name)), "") << at;
      }
    }
  });
  // As with references, the minimum count keeps the test from passing on an empty walk.
  EXPECT_GT(patterns, 15);
}

TEST(RulesetSchema, MinimalRulesetIsValid) {
  // The five members the root schema requires, with an empty rule list, make the smallest document
  // expected to pass.
  Result<Value> document = ParseJSON(R"({
    "pellagon": "1.1.0",
    "kind": "RuleSet",
    "metadata": {"id": "acme.orders", "version": "1.0.0", "title": "Orders"},
    "scope": [{"level": "enterprise", "id": "acme"}],
    "rules": []
  })");
  ASSERT_TRUE(document.ok());
  // No problems means the document satisfies the schema.
  EXPECT_TRUE(schemaProblems(*document).empty());
}

TEST(RulesetSchema, FullRulesetIsValid) {
  std::ifstream in(std::string(PELG_FIXTURES) + "/full.ruleset.json", std::ios::binary);
  ASSERT_TRUE(in);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Result<Value> document = ParseJSON(text);
  ASSERT_TRUE(document.ok()) << document.error().message();
  std::vector<Problem> problems = schemaProblems(*document);
  // Each problem is reported as its own failure, so a broken fixture shows every violation at
  // once.
  for (const Problem& problem : problems) ADD_FAILURE() << problem.Message;
}

}  // namespace
}  // namespace pelg
