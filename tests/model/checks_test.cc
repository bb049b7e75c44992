/*
 * Exercises staticProblems on rulesets built from one shared vocabulary. Each test wraps that
 * vocabulary and its own members into a ruleset document and resolves it without a schema loader.
 * It then runs the static checks with the loader under test and compares the problem lines in the
 * order they are produced. ShopLoader serves the Order and Line schemas from shop.json and records
 * every file asked for, so tests can count loader calls. A pattern-compile hook appends to the
 * global gCompiled, which the pattern test clears before installing the hook.
 */
#include "model/checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "values/json_writer.h"
#include "model/pattern.h"
#include "model/resolve.h"
#include "platform/quote.h"
#include "ruleset_documents.h"
#include "scoped_env.h"

namespace pelg {
namespace {

using testing::json;
using testing::problemLines;
using testing::ruleset;

// Order reaches Line through an array's items. box is an object with properties but no items, so
// forEach over it fails. meta is an object with no properties, and the data paths case shows that
// any path below it passes.
const char* kShopSchema = R"({"components": {"schemas": {
  "Order": {"type": "object", "properties": {
    "total": {"type": "number"}, "status": {"type": "string"},
    "lines": {"type": "array", "items": {"$ref": "#/components/schemas/Line"}},
    "box": {"type": "object", "properties": {"a": {}}},
    "meta": {"type": "object"}}},
  "Line": {"type": "object", "properties": {"price": {"type": "number"}, "qty": {"type": "integer"}}}}}})";

// A loader that serves shop.json and records the file names asked for.
struct ShopLoader {
  // Calls records every request, including those answered with nullopt. Tests count calls from it.
  std::vector<std::string> Calls;
  // The loader captures this, so the ShopLoader must live until the static checks have finished
  // with it.
  SchemaLoader loader() {
    return [this](const std::string& file) -> std::optional<Value> {
      Calls.push_back(file);
      if (file == "shop.json") return json(kShopSchema);
      return std::nullopt;
    };
  }
};

// The members shared by the documents below: one entity with a schema, a type,
// a param, a function, a custom operator and an English catalog.
const char* kVocabulary = R"(
  "entities": {"Order": {"schema": {"$ref": "shop.json#/components/schemas/Order"}}},
  "types": {"Money": {"base": "number"}},
  "params": {"limit": {"type": "number", "default": 10}},
  "functions": {"twice": {"params": ["x"], "body": {"op": "mul", "args": [{"var": "arg.x"}, 2]}}},
  "operators": {"x-luhn": {"description": "check digit"}},
  "messages": {"en": {"m": "Plain.", "two": "{a} and {b}", "one": "Up to {max}."}})";

// Vocabulary and members are joined into one object for the ruleset body. A failed resolution or a
// failed static check comes back as a single prefixed line, so an EXPECT_EQ on the lines still
// shows what went wrong. resolve gets an empty Loading. Only the static checks get the loader, as
// the second member of Loading.
std::vector<std::string> check(const std::string& members, SchemaLoader loader) {
  Value d = ruleset("shop", "1.0.0", 1, "{" + std::string(kVocabulary) + "," + members + "}");
  Result<ObjectPtr> resolved = resolve(Loading{}, d);
  if (!resolved) return {"(resolution failed) " + resolved.error().message()};
  Result<std::vector<Problem>> problems = staticProblems(Loading{{}, std::move(loader)}, **resolved);
  if (!problems) return {"(error) " + problems.error().message()};
  return problemLines(*problems);
}

// The ShopLoader is local and outlives the check call, so each rule case gets fresh Calls.
std::vector<std::string> checkRule(const std::string& rule) {
  ShopLoader shop;
  return check(R"("rules": [)" + rule + "]", shop.loader());
}

// A validation rule on Order with the given members after the common ones.
std::string validation(const std::string& id, const std::string& members) {
  // The operations are update only, so original.* is allowed in these rules. The severity is
  // error.
  return R"({"id": ")" + id + R"(", "kind": "validation", "target": {"entity": "Order"}, "operations": ["update"],
    "severity": "error", )" + members + "}";
}

// Each case is one rule checked against shop.json. Want lists the problem lines in the order the
// checks emit them, each tagged with the rule id in brackets.
TEST(StaticChecks, RuleCases) {
  struct Case {
    const char* Name;
    std::string Rule;
    std::vector<std::string> Want;
  };
  // Message m is in the en catalog and has no placeholders, so cases that use this finding get no
  // message problems.
  const std::string finding = R"("finding": {"code": "ORDER-X", "message": "m"})";
  // Silence is tested too. data.lines.price passes through array items, data.lines.0.qty through
  // an index, and params.limit.x is not looked at below the param. actor.x and ctx raise nothing.
  // In the first of all's arguments, item.list is flagged, but item.anything in the predicate is
  // not. Each original.* use gives its own line, so two. In unknown type and entity, arg.x is
  // never reported, so checking stops there. A type target allows value and field.
  const Case cases[] = {
      {"clean", validation("r", R"("assert": {"op": "lte", "args": [{"var": "data.total"}, {"var": "params.limit"}]}, )" + finding), {}},
      {"unknown type and entity stop the rule",
       R"({"id": "r", "kind": "validation", "target": {"entity": "Nope", "type": "Nada"}, "operations": ["update"],
          "severity": "error", "assert": {"var": "arg.x"}, "finding": {"code": "ORDER-X", "message": "missing"}})",
       {"TYPE_UNKNOWN: undeclared type Nada [r]", "ENTITY_UNKNOWN: unknown entity Nope [r]"}},
      {"data paths through the schema",
       validation("r", R"("assert": {"op": "and", "args": [{"var": "data.lines.price"}, {"var": "data.lines.0.qty"},
          {"var": "data.meta.anything.below"}, {"var": "data"}, {"var": "data.lines.x"}, {"var": "original.nope"}]}, )" + finding),
       {"PATH_UNKNOWN: path data.lines.x is not in the Order schema [r]",
        "PATH_UNKNOWN: path original.nope is not in the Order schema [r]"}},
      {"forEach through an object without items",
       R"({"id": "r", "kind": "compute", "target": {"entity": "Order"}, "operations": ["update"], "forEach": "/box",
          "assign": [{"field": "/total", "value": {"var": "item.a"}}]})",
       {"PATH_UNKNOWN: forEach /box is not in the Order schema [r]"}},
      {"forEach items and pointers",
       R"({"id": "r", "kind": "compute", "target": {"entity": "Order", "field": "/nope"}, "operations": ["update"],
          "forEach": "/lines", "assign": [{"field": "/total", "value": {"var": "item.price"}},
          {"field": "/price", "value": {"var": "item.nope"}}]})",
       {"PATH_UNKNOWN: target /nope is not in the Order schema [r]",
        "PATH_UNKNOWN: assign field /price is not in the Order schema [r]",
        "PATH_UNKNOWN: path item.nope is not in the item schema [r]"}},
      {"target fields and effects",
       R"({"id": "r", "kind": "state", "target": {"entity": "Order", "fields": ["/total", "/x"]}, "operations": ["update"],
          "when": true, "effects": [{"field": "/status", "set": {"visible": true}}, {"field": "/y", "set": {"visible": true}}]})",
       {"PATH_UNKNOWN: target /x is not in the Order schema [r]",
        "PATH_UNKNOWN: effect field /y is not in the Order schema [r]"}},
      {"params",
       validation("r", R"("assert": {"op": "and", "args": [{"var": "params"}, {"var": "params.nope"}, {"var": "params.limit.x"}]}, )" + finding),
       {"PARAM_UNDECLARED: unknown param in params [r]", "PARAM_UNDECLARED: unknown param in params.nope [r]"}},
      {"roots out of scope in a rule",
       validation("r", R"("assert": {"op": "and", "args": [{"var": "arg.x"}, {"var": "value"}, {"var": "field"}, {"var": "actor.x"}, {"var": "ctx"}]}, )" + finding),
       {"SCOPE_INVALID: arg.x is not in scope here [r]", "SCOPE_INVALID: value is not in scope here [r]",
        "SCOPE_INVALID: field is not in scope here [r]"}},
      {"item outside a predicate",
       validation("r", R"("assert": {"op": "all", "args": [{"var": "item.list"}, {"var": "item.anything"}]}, )" + finding),
       {"SCOPE_INVALID: item is not in scope here [r]"}},
      {"original on create",
       R"({"id": "r", "kind": "validation", "target": {"entity": "Order"}, "operations": ["update", "create"],
          "severity": "error", "assert": {"op": "eq", "args": [{"var": "original.total"}, {"var": "original.total"}]},
          "finding": {"code": "ORDER-X", "message": "m"}})",
       {"ORIGINAL_ON_CREATE: original.* is used but the rule applies to create [r]",
        "ORIGINAL_ON_CREATE: original.* is used but the rule applies to create [r]"}},
      {"matches",
       validation("r", R"("assert": {"op": "and", "args": [
          {"op": "matches", "args": [{"var": "data.status"}, "^[A-Z]{2}$"]},
          {"op": "matches", "args": [{"var": "data.status"}, {"var": "data.status"}]},
          {"op": "matches", "args": [{"var": "data.status"}, "\\s+"]},
          {"op": "matches", "args": [{"var": "data.status"}, "a", "b"]}]}, )" + finding),
       {"PATTERN_NOT_PORTABLE: rule: the pattern of matches must be a literal [r]",
        "PATTERN_NOT_PORTABLE: rule: pattern \"\\\\s+\": escape \\s is not portable [r]",
        "PATTERN_NOT_PORTABLE: rule: the pattern of matches must be a literal [r]"}},
      // Portable, but its program would make every match walk a subject some 27,000 times.
      {"matches with a pattern too large to match quickly",
       validation("r", R"("assert": {"op": "matches", "args": [{"var": "data.status"}, "[^@]{1,999}[^@]{1,999}[^@]{1,999}@"]}, )" + finding),
       {"PATTERN_NOT_PORTABLE: rule: pattern \"[^@]{1,999}[^@]{1,999}[^@]{1,999}@\": compiles to more than 20000 "
        "instructions; use fewer or smaller repetition counts [r]"}},
      {"custom operators and functions",
       validation("r", R"("assert": {"op": "and", "args": [{"op": "x-luhn", "args": [1]}, {"op": "x-nope", "args": []},
          {"fn": "twice", "args": [1]}, {"fn": "twice", "args": [1, 2]}, {"fn": "nope", "args": []}]}, )" + finding),
       {"OPERATOR_UNDECLARED: rule: custom operator x-nope is not declared [r]",
        "FUNCTION_ARITY: rule: function twice takes 1 argument(s) [r]", "FUNCTION_UNKNOWN: rule: unknown function nope [r]"}},
      {"message missing",
       validation("r", R"("assert": true, "finding": {"code": "ORDER-X", "message": "nope"})"),
       {"MESSAGE_MISSING: message nope missing for en [r]"}},
      {"placeholders without args, once per rule",
       validation("r", R"("assert": true, "finding": {"code": "ORDER-X", "message": "two", "args": {"b": 1}})"),
       {"MESSAGE_ARG_MISSING: placeholders without args in two [r]"}},
      {"type rule with value",
       R"({"id": "r", "kind": "validation", "target": {"type": "Money"}, "operations": ["update"], "severity": "error",
          "assert": {"op": "gte", "args": [{"var": "value"}, 0]}, "finding": {"code": "ORDER-X", "message": "one", "args": {"max": {"var": "field"}}}})",
       {}},
  };
  // The case name is printed with a failing comparison, so the failing row can be found.
  for (const Case& c : cases) EXPECT_EQ(checkRule(c.Rule), c.Want) << c.Name;
  // No args at all: still one problem for several placeholders.
  EXPECT_EQ(checkRule(validation("r", R"("assert": true, "finding": {"code": "ORDER-X", "message": "two"})")),
            (std::vector<std::string>{"MESSAGE_ARG_MISSING: placeholders without args in two [r]"}));
}

// The patterns handed to the engine, the ruleset schema's among them.
std::vector<std::string> gCompiled;
// The hook is a plain function pointer, so its record has to be global rather than captured.
void recordCompile(std::string_view pattern) { gCompiled.emplace_back(pattern); }

// Even with the cache turned off, a load compiles each pattern once, however
// many rules use it; a refusal is each rule's problem.
TEST(StaticChecks, PatternsAreCompiledOncePerLoad) {
  // Builds 125 repetitions of \W{1000}. The expected refusal says it needs more than 8 MiB to
  // compile.
  std::string huge;  // portable, but too large to compile
  for (int i = 0; i < 125; ++i) huge += "\\W{1000}";
  auto rule = [](const std::string& id, const std::string& code, const std::string& pattern) {
    std::string literal;
    // Encoding the pattern as a JSON string escapes its backslashes, so the literal survives
    // parsing into the ruleset.
    appendJSONString(literal, pattern, json_styles::kCompact);
    return validation(id, R"("assert": {"op": "matches", "args": [{"var": "data.status"}, )" + literal +
                              R"(]}, "finding": {"code": "ORDER-)" + code + R"(", "message": "m"})");
  };
  // A cache size of 0 turns the cache off for this test, as the test's own comment puts it. The
  // single compile below therefore has to come from the load itself, not from a cache kept across
  // loads.
  test_support::ScopedEnv noCache("PELLAGON_PATTERN_CACHE_SIZE", "0");
  FreshPatternCacheForTests fresh;
  // The record is cleared before the hook goes in. gCompiled also receives the ruleset schema's
  // own patterns, so only the two patterns are counted below, never the total size.
  gCompiled.clear();
  ScopedSeam<PatternCompileHook> recording = setPatternCompileHookForTests(&recordCompile);
  // Rules a and b share one pattern, and rules c and d share the too-large one.
  std::vector<std::string> lines =
      checkRule(rule("a", "A", "^[A-Z]{2}$") + "," + rule("b", "B", "^[A-Z]{2}$") + "," + rule("c", "C", huge) + "," +
                rule("d", "D", huge));

  // The refusal goes to both c and d, although the pattern is compiled only once. The refusal from
  // that compile is reported for every rule that uses the pattern.
  const std::string refusal = "PATTERN_NOT_PORTABLE: rule: pattern " + quote(huge) +
                              ": needs more than 8 MiB to compile; use fewer or smaller repetition counts";
  EXPECT_EQ(lines, (std::vector<std::string>{refusal + " [c]", refusal + " [d]"}));
  // One compile for each distinct pattern, whether that compile succeeded or was refused.
  EXPECT_EQ(std::count(gCompiled.begin(), gCompiled.end(), "^[A-Z]{2}$"), 1);
  EXPECT_EQ(std::count(gCompiled.begin(), gCompiled.end(), huge), 1);
}

TEST(StaticChecks, OperatorsNewerThanTheResolvedLanguage) {
  // isDate is flagged under pellagon 1.0.0 and accepted under 1.1.0. The empty loader keeps schema
  // checks out of the result, so only the version check can speak.
  std::string rule = R"("rules": [)" + validation("r", R"("assert": {"op": "isDate", "args": [{"var": "data.status"}]},
    "finding": {"code": "ORDER-X", "message": "m"})") + "]";
  // The message names the first language version that has the operator.
  EXPECT_EQ(check(R"("pellagon": "1.0.0", )" + rule, {}),
            (std::vector<std::string>{"OPERATOR_NOT_IN_VERSION: rule: isDate needs pellagon 1.1.0 or later [r]"}));
  EXPECT_EQ(check(R"("pellagon": "1.1.0", )" + rule, {}), (std::vector<std::string>{}));
}

TEST(StaticChecks, ExpressionsTooDeepAreNotWalked) {
  // Wraps the leaf in the given number of not calls. So nested(128, leaf) puts the leaf under 128
  // calls.
  auto nested = [](int levels, const std::string& leaf) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += R"({"op": "not", "args": [)";
    s += leaf;
    for (int i = 0; i < levels; ++i) s += "]}";
    return s;
  };
  // 128 levels of calls with a call on the last: the variable below is never looked at.
  EXPECT_EQ(checkRule(validation("r", R"("assert": )" + nested(128, R"({"var": "arg.x"})") +
                                          R"(, "finding": {"code": "ORDER-X", "message": "m"})")),
            (std::vector<std::string>{"EXPRESSION_TOO_DEEP: an expression is nested more than 128 deep [r]"}));
  // At 127 levels the walk reaches the leaf and reports arg.x. The cutoff therefore lies between
  // 127 and 128 levels.
  EXPECT_EQ(checkRule(validation("r", R"("assert": )" + nested(127, R"({"var": "arg.x"})") +
                                          R"(, "finding": {"code": "ORDER-X", "message": "m"})")),
            (std::vector<std::string>{"SCOPE_INVALID: arg.x is not in scope here [r]"}));
  // A body too deep is not walked, but the recursion test still follows it.
  EXPECT_EQ(check(R"("functions": {"deep": {"params": [], "body": )" + nested(128, R"({"fn": "deep", "args": []})") + "}}", {}),
            (std::vector<std::string>{"EXPRESSION_TOO_DEEP: function deep: nested more than 128 deep",
                                      "FUNCTION_RECURSIVE: function deep calls itself, directly or indirectly"}));
}

// The body has no entity and no rule. arg.x is in scope because x is a declared param, but bare
// arg, arg.y, value, field.a and item.a outside a predicate are not. item.price inside some's
// predicate is accepted, as are params.limit, data.whatever and original.x. Problems carry a
// "function f:" prefix instead of a rule tag, and follow argument order.
TEST(StaticChecks, FunctionBodies) {
  EXPECT_EQ(check(R"("functions": {"twice": {"params": ["x"], "body": {"var": "arg.x"}},
      "f": {"params": ["x"], "body": {"op": "and", "args": [
      {"var": "arg"}, {"var": "arg.x"}, {"var": "arg.y"}, {"var": "value"}, {"var": "field.a"}, {"var": "item.a"},
      {"op": "some", "args": [{"var": "data.lines"}, {"var": "item.price"}]},
      {"var": "params.limit"}, {"var": "params.nope"}, {"var": "params"}, {"var": "data.whatever"}, {"var": "original.x"},
      {"op": "matches", "args": [{"var": "data.s"}, {"var": "data.p"}]},
      {"fn": "twice", "args": []}, {"op": "x-nope", "args": []}]}}})",
                  {}),
            (std::vector<std::string>{
                "SCOPE_INVALID: function f: arg is not in scope",
                "SCOPE_INVALID: function f: arg.y is not in scope",
                "SCOPE_INVALID: function f: value is not in scope",
                "SCOPE_INVALID: function f: field.a is not in scope",
                "SCOPE_INVALID: function f: item.a is not in scope",
                "PARAM_UNDECLARED: function f: unknown param in params.nope",
                "PARAM_UNDECLARED: function f: unknown param in params",
                "PATTERN_NOT_PORTABLE: function f: the pattern of matches must be a literal",
                "FUNCTION_ARITY: function f: function twice takes 1 argument(s)",
                "OPERATOR_UNDECLARED: function f: custom operator x-nope is not declared",
            }));
}

// Only functions on a cycle are reported: self directly, and a and b through each other, even with
// the not around b's call. caller and intoCycle only call into a cycle, so they are not named.
TEST(StaticChecks, Recursion) {
  EXPECT_EQ(check(R"("functions": {
      "self": {"params": [], "body": {"fn": "self", "args": []}},
      "caller": {"params": [], "body": {"fn": "self", "args": []}},
      "a": {"params": [], "body": {"fn": "b", "args": []}},
      "b": {"params": [], "body": {"op": "not", "args": [{"fn": "a", "args": []}]}},
      "intoCycle": {"params": [], "body": {"fn": "a", "args": []}}})",
                  {}),
            (std::vector<std::string>{"FUNCTION_RECURSIVE: function self calls itself, directly or indirectly",
                                      "FUNCTION_RECURSIVE: function a calls itself, directly or indirectly",
                                      "FUNCTION_RECURSIVE: function b calls itself, directly or indirectly"}));
}

// Each later rule names the rule just before it, not the first user. So r3 names r2 rather than
// r1.
TEST(StaticChecks, FindingCodesUsedTwice) {
  std::string rules;
  // The three rules share the code ORDER-SAME and differ only by id.
  for (const char* id : {"r1", "r2", "r3"}) {
    if (!rules.empty()) rules += ",";
    rules += validation(id, R"("assert": true, "finding": {"code": "ORDER-SAME", "message": "m"})");
  }
  ShopLoader shop;
  EXPECT_EQ(check(R"("rules": [)" + rules + "]", shop.loader()),
            (std::vector<std::string>{"FINDING_CODE_DUPLICATE: code ORDER-SAME is also used by r1 [r2]",
                                      "FINDING_CODE_DUPLICATE: code ORDER-SAME is also used by r2 [r3]"}));
}

// Every step reports, and none stops the next. Entity schema references come first, then entity
// field types, then functions (arity, scope, recursion), then rules. Ghost's fieldTypes /a is not
// checked against its unresolved schema, and Money is declared, so Ghost gives only the unresolved
// line. loop calls itself with one argument while declaring none.
TEST(StaticChecks, StepsRunInOrderAndNeverStopEarly) {
  ShopLoader shop;
  std::vector<std::string> lines = check(R"(
    "entities": {
      "Order": {"schema": {"$ref": "shop.json#/components/schemas/Order"}, "fieldTypes": {"/status": "Nada", "/nope": "Money"}},
      "Ghost": {"schema": {"$ref": "gone.json#/X"}, "fieldTypes": {"/a": "Money"}}},
    "functions": {"loop": {"params": [], "body": {"op": "not", "args": [{"fn": "loop", "args": [{"var": "value"}]}]}}},
    "rules": [)" + validation("r", R"("assert": {"var": "data.nope"}, "finding": {"code": "ORDER-X", "message": "nope"})") +
                                              "]",
                                          shop.loader());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "SCHEMA_REF_UNRESOLVED: entity Ghost: gone.json#/X not found",
                       "TYPE_UNKNOWN: entity Order: /status is bound to undeclared type Nada",
                       "PATH_UNKNOWN: entity Order: fieldTypes /nope is not in the schema",
                       "FUNCTION_ARITY: function loop: function loop takes 0 argument(s)",
                       "SCOPE_INVALID: function loop: value is not in scope",
                       "FUNCTION_RECURSIVE: function loop calls itself, directly or indirectly",
                       "PATH_UNKNOWN: path data.nope is not in the Order schema [r]",
                       "MESSAGE_MISSING: message nope missing for en [r]",
                   }));
  // Schemas are asked for in entity order, each entity once.
  EXPECT_EQ(shop.Calls, (std::vector<std::string>{"shop.json", "gone.json"}));
}

// An empty loader skips every schema check: data.nope and fieldTypes /nope pass. Scope checks
// still run, so item.x is flagged.
TEST(StaticChecks, WithoutALoaderNoSchemaChecksRun) {
  std::vector<std::string> lines = check(R"(
    "entities": {"Order": {"schema": {"$ref": "shop.json#/components/schemas/Order"}, "fieldTypes": {"/nope": "Money"}}},
    "rules": [)" + validation("r", R"("assert": {"op": "and", "args": [{"var": "data.nope"}, {"var": "item.x"}]},
                                       "finding": {"code": "ORDER-X", "message": "m"})") +
                                             "]",
                                         {});
  EXPECT_EQ(lines, (std::vector<std::string>{"SCOPE_INVALID: item is not in scope here [r]"}));
}

TEST(StaticChecks, TheLoaderIsAskedOncePerEntity) {
  ShopLoader shop;
  std::vector<std::string> lines = check(R"("entities": {
      "A": {"schema": {"$ref": "shop.json#/components/schemas/Order"}},
      "B": {"schema": {"$ref": "shop.json#/components/schemas/Line"}},
      "C": {"schema": {"$ref": "none.json#/X"}},
      "D": {"schema": {"$ref": "none.json#/Y"}}})",
                                         shop.loader());
  // Files are not cached across entities. shop.json is asked for once by A and once by B, and
  // none.json once by C and once by D.
  EXPECT_EQ(shop.Calls, (std::vector<std::string>{"shop.json", "shop.json", "none.json", "none.json"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"SCHEMA_REF_UNRESOLVED: entity C: none.json#/X not found",
                                              "SCHEMA_REF_UNRESOLVED: entity D: none.json#/Y not found"}));
}

// Every call of lines serves the same document for any file name, so only the reference decides
// the outcome.
TEST(StaticChecks, ReferencesWithoutAFragmentNameTheEmptyMember) {
  auto lines = [](const char* document, const char* reference) {
    SchemaLoader loader = [document](const std::string&) -> std::optional<Value> { return json(document); };
    return check(std::string(R"("entities": {"E": {"schema": {"$ref": ")") + reference + R"("}}})", loader);
  };
  // With no "#", e.json names the document's member "", which exists here.
  EXPECT_EQ(lines(R"({"": {"type": "object"}})", "e.json"), (std::vector<std::string>{}));
  EXPECT_EQ(lines(R"({"": {"type": "object"}})", "e.json#"), (std::vector<std::string>{}));
  // The same reference fails when the document has no member named "".
  EXPECT_EQ(lines(R"({"type": "object"})", "e.json"),
            (std::vector<std::string>{"SCHEMA_REF_UNRESOLVED: entity E: e.json not found"}));
  // An empty fragment names the whole document when it has no member named "".
  EXPECT_EQ(lines(R"({"type": "object"})", "e.json#"), (std::vector<std::string>{}));
  // "#/" is a pointer to the member named "", which this document lacks. Unlike the bare "#", it
  // does not fall back to the whole document.
  EXPECT_EQ(lines(R"({"type": "object"})", "e.json#/"),
            (std::vector<std::string>{"SCHEMA_REF_UNRESOLVED: entity E: e.json#/ not found"}));
  // A string has no members, so pointer /a cannot resolve and is reported as not found.
  EXPECT_EQ(lines(R"("just text")", "e.json#/a"),
            (std::vector<std::string>{"SCHEMA_REF_UNRESOLVED: entity E: e.json#/a not found"}));
}

TEST(StaticChecks, ALoaderDocumentOutsideTheValueModelIsAnError) {
  SchemaLoader garbage = [](const std::string&) -> std::optional<Value> {
    // A number whose text is not numeric lies outside the value model. The static checks then fail
    // as a whole instead of reporting a problem.
    return Value::list({Value::numberText("not a number")});
  };
  Value d = ruleset("shop", "1.0.0", 1, R"({"entities": {"E": {"schema": {"$ref": "e.json#/X"}}}})");
  Result<ObjectPtr> resolved = resolve(Loading{}, d);
  ASSERT_TRUE(resolved.ok());
  Result<std::vector<Problem>> r = staticProblems(Loading{{}, garbage}, **resolved);
  ASSERT_FALSE(r.ok());
  // The failure is not a LoadError, and its message quotes the bad number text.
  EXPECT_EQ(r.error().find<LoadError>(), nullptr);
  EXPECT_EQ(r.error().message(), "pellagon: \"not a number\" is not a JSON number");
}

}  // namespace
}  // namespace pelg
