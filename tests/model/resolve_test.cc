/*
 * Tests for resolve, which turns a ruleset document and a Loading into one flat resolved object,
 * or fails with a LoadError that holds its problems. Parent documents come from the Loading's
 * registry, a function that looks up a document by id. Each test builds documents with the ruleset
 * helper and resolves them, through resolveWith or a hand-written Registry. It then checks either
 * resolved members as compact JSON text or the problem lines "CODE: message [rule]". The cases
 * cover the resolved member list, origins, the checksum, extends chains, scope narrowing, param
 * and rule overrides under their policies, and map merging.
 */
#include "model/resolve.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "values/json.h"
#include "ruleset_documents.h"

namespace pelg {
namespace {

using testing::extendsOf;
using testing::json;
using testing::problemLines;
using testing::registryOf;
using testing::ruleset;

// The registry finds documents by their metadata.id in the given list, and the second Loading
// member is left empty. With the default empty list, any document that has extends fails with
// EXTENDS_NOT_FOUND.
Result<ObjectPtr> resolveWith(const Value& document, std::vector<Value> registry = {}) {
  return resolve(Loading{registryOf(std::move(registry)), {}}, document);
}

// Compact JSON text, so comparisons against it check member order as well as content.
std::string text(const Value& v) { return writeJSON(v); }

const Object& member(const ObjectPtr& o, std::string_view name) { return o->valueOrNull(name).asObject(); }

// Child c (scope depth 2) extends p (depth 1). Inherited params, functions and rules carry origin
// "id@version", and p's rules come before c's own.
TEST(Resolve, BuildsTheFourteenMembersWithOrigins) {
  Value p = ruleset("p", "1.0.0", 1, R"({
    "conflictPolicy": "priority", "defaultLocale": "de",
    "params": {"limit": {"type": "number", "default": 10, "x-note": 1}},
    "functions": {"f": {"params": [], "body": true}},
    "rules": [{"id": "p.r", "kind": "x-audit", "target": {"entity": "E"}, "operations": ["read"]}]})");
  // The requirement "^1.0.0" accepts p's 1.0.0, and depth 2 gives c the levels l0/s0 and l1/s1,
  // which extend p's single l0/s0.
  Value c = ruleset("c", "2.0.0", 2, "{" + extendsOf("p", "^1.0.0") + R"(,
    "metadata": {"id": "c", "version": "2.0.0", "title": "C", "x-m": 1},
    "bindings": {"x-b": 1}, "x-top": true,
    "rules": [{"id": "c.r", "kind": "x-audit", "target": {"entity": "E"}, "operations": ["read"]}]})");
  Result<ObjectPtr> r = resolveWith(c, {p});
  ASSERT_TRUE(r.ok()) << r.error().message();
  const ObjectPtr& R = *r;
  // Exactly these 14 keys in this order. Document members such as kind, metadata, extends,
  // overrides, bindings and the x-top extension do not appear in the result.
  EXPECT_EQ(R->Keys(), (std::vector<std::string>{"pellagon", "id", "version", "scope", "conflictPolicy",
                                                 "defaultLocale", "entities", "types", "params", "functions",
                                                 "operators", "rules", "messages", "checksum"}));
  EXPECT_EQ(R->str("id"), "c");
  EXPECT_EQ(R->str("version"), "2.0.0");
  // Never inherited: the parent's policy and locale do not reach the child.
  EXPECT_EQ(R->str("conflictPolicy"), "fail");
  EXPECT_EQ(R->str("defaultLocale"), "en");
  // The declared members, including the x-note extension, are kept in order. With no override,
  // value repeats the default (10), and origin is appended last.
  EXPECT_EQ(text(R->valueOrNull("params")), R"({"limit":{"type":"number","default":10,"x-note":1,"value":10,"origin":"p@1.0.0"}})");
  EXPECT_EQ(text(R->valueOrNull("functions")), R"({"f":{"params":[],"body":true,"origin":"p@1.0.0"}})");
  const List& rules = *R->list("rules");
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].asObject().str("origin"), "p@1.0.0");
  EXPECT_EQ(rules[1].asObject().str("origin"), "c@2.0.0");
  // 7 characters for the "sha256:" prefix plus 64 hex digits gives 71.
  EXPECT_EQ(R->str("checksum").size(), 7u + 64u);
  EXPECT_EQ(R->str("checksum").rfind("sha256:", 0), 0u);
}

// Values the document writes itself pass through unchanged, including a region-tagged locale such
// as "fr-CA".
TEST(Resolve, ConflictPolicyAndLocaleKeepAnyValueWritten) {
  Value d = ruleset("a", "1.0.0", 1, R"({"conflictPolicy": "priority", "defaultLocale": "fr-CA"})");
  Result<ObjectPtr> r = resolveWith(d);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->str("conflictPolicy"), "priority");
  EXPECT_EQ((*r)->str("defaultLocale"), "fr-CA");
}

TEST(Resolve, ChecksumIsTheDigestOfTheCanonicalThirteenMembers) {
  // The canonical text of this ruleset's 13 members (member names sorted by UTF-16
  // code units, so U+1F600 sorts before U+FF01) hashes, by sha256sum, to the digest below.
  Value d = ruleset("a", "1.0.0", 1, R"({
    "scope": [{"level": "enterprise", "id": "acme", "x-！": 2, "x-😀": 1}],
    "params": {"limit": {"type": "number", "default": 1E2}}})");
  Result<ObjectPtr> r = resolveWith(d);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // A fixed expectation: any change to which members are hashed, or how their canonical text is
  // written, changes this value.
  EXPECT_EQ((*r)->str("checksum"), "sha256:e7545197ac1364f7ad7c213ea1045f708ddbe5c312e52152810d165faf62c3b5");
}

// One base checksum is compared with variants. Variants that only reorder members, write 1.0 for
// 1, change an override reason, or add title, description, bindings, tests or a top-level
// extension must match. The last three variants must differ.
TEST(Resolve, ChecksumIgnoresOrderTitleBindingsTestsAndReasons) {
  Value p = ruleset("p", "1.0.0", 1, R"({"rules": [{"id": "p.r", "kind": "validation", "target": {"entity": "E"},
    "operations": ["create"], "assert": true, "severity": "warning", "finding": {"code": "P-R", "message": "m"}}]})");
  // On failure the lambda records the failure and returns an empty string, so a failed resolve
  // cannot match a real checksum.
  auto checksum = [&](const std::string& members, std::vector<Value> registry = {}) {
    Result<ObjectPtr> r = resolveWith(ruleset("c", "1.0.0", 2, members), registry);
    EXPECT_TRUE(r.ok()) << members << ": " << (r.ok() ? "" : r.error().message());
    return r.ok() ? (*r)->str("checksum") : std::string();
  };
  const std::string ext = extendsOf("p", "1.0.0");
  std::string base = checksum("{" + ext + R"(, "params": {"a": {"type": "integer", "default": 1, "x-z": {"b": 1, "a": 2}}},
    "overrides": {"rules": [{"rule": "p.r", "set": {"severity": "error"}, "reason": "one"}]}})", {p});
  // Same content with members reordered at every level, default written as 1.0, and a different
  // reason. The checksum must be unchanged, so numbers compare by value and member order is
  // ignored.
  EXPECT_EQ(base, checksum(R"({"overrides": {"rules": [{"reason": "another", "set": {"severity": "error"}, "rule": "p.r"}]},
    "params": {"a": {"x-z": {"a": 2, "b": 1}, "default": 1.0, "type": "integer"}}, )" + ext + "}", {p}));
  EXPECT_EQ(base, checksum("{" + ext + R"(, "params": {"a": {"type": "integer", "default": 1, "x-z": {"b": 1, "a": 2}}},
    "overrides": {"rules": [{"rule": "p.r", "set": {"severity": "error"}, "reason": "one"}]},
    "metadata": {"id": "c", "version": "1.0.0", "title": "Another title", "description": "d", "x-m": 1},
    "bindings": {"openapi": [{"document": "o.yaml", "entity": "E", "operations": {}}]},
    "tests": [{"name": "t", "entity": "E", "operation": "create", "given": {"data": {}},
               "expect": {"decision": "allow", "findings": []}}],
    "x-top": 1})", {p}));
  // What does count: the version (also inside every origin), the language version, extension members.
  EXPECT_NE(base, checksum("{" + ext + R"(, "params": {"a": {"type": "integer", "default": 1, "x-z": {"b": 1, "a": 2}}},
    "metadata": {"id": "c", "version": "1.0.1", "title": "T"},
    "overrides": {"rules": [{"rule": "p.r", "set": {"severity": "error"}, "reason": "one"}]}})", {p}));
  // Only the language version differs from the helper's "1.1.0".
  EXPECT_NE(base, checksum("{" + ext + R"(, "pellagon": "1.1.1", "params": {"a": {"type": "integer", "default": 1, "x-z": {"b": 1, "a": 2}}},
    "overrides": {"rules": [{"rule": "p.r", "set": {"severity": "error"}, "reason": "one"}]}})", {p}));
  // Only the extension member x-z.a changes, from 2 to 3, so extension members inside a param
  // count toward the checksum.
  EXPECT_NE(base, checksum("{" + ext + R"(, "params": {"a": {"type": "integer", "default": 1, "x-z": {"b": 1, "a": 3}}},
    "overrides": {"rules": [{"rule": "p.r", "set": {"severity": "error"}, "reason": "one"}]}})", {p}));
}

// The parent's own resolved checksum, given as the pin in extends, is accepted. A differing
// well-formed digest gives EXTENDS_CHECKSUM_MISMATCH.
TEST(Resolve, ChecksumPin) {
  Value p = ruleset("p", "1.0.0");
  Result<ObjectPtr> parent = resolveWith(p);
  ASSERT_TRUE(parent.ok());
  std::string pin = (*parent)->str("checksum");
  auto withPin = [&](const std::string& value) {
    return resolveWith(ruleset("c", "1.0.0", 2, R"({"extends": [{"ruleset": "p", "version": "1.0.0", "checksum": ")" + value + R"("}]})"), {p});
  };
  EXPECT_TRUE(withPin(pin).ok());
  std::string other = "sha256:" + std::string(64, '0');
  EXPECT_EQ(problemLines(withPin(other)), (std::vector<std::string>{"EXTENDS_CHECKSUM_MISMATCH: c: parent p checksum differs"}));
  // Upper-case digits never reach resolution: the schema refuses them.
  std::string upper = pin;
  // Upper-cases the whole pin, then restores the 7-character lowercase prefix, so only the hex
  // digits are upper-case.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper.replace(0, 7, "sha256:");
  std::vector<std::string> lines = problemLines(withPin(upper));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("SCHEMA_INVALID: extends/0/checksum: ", 0), 0u) << lines[0];
}

// A caret requirement "^1.2.0" accepts 1.3.0, while a bare "1.2.0" needs exactly that version.
TEST(Resolve, ParentVersionRequirement) {
  Value p = ruleset("p", "1.3.0");
  EXPECT_TRUE(resolveWith(ruleset("c", "1.0.0", 2, "{" + extendsOf("p", "^1.2.0") + "}"), {p}).ok());
  EXPECT_EQ(problemLines(resolveWith(ruleset("c", "1.0.0", 2, "{" + extendsOf("p", "1.2.0") + "}"), {p})),
            (std::vector<std::string>{"EXTENDS_VERSION_MISMATCH: c: parent p is 1.3.0, need 1.2.0"}));
}

TEST(Resolve, ChainFailures) {
  struct Case {
    const char* Name;
    Value Document;
    std::vector<Value> Registry;
    std::vector<std::string> Want;
  };
  // Names itself as parent. With itself in the registry this is a cycle. Without it, the lookup of
  // a finds nothing.
  Value self = ruleset("a", "1.0.0", 1, "{" + extendsOf("a", "1.0.0") + "}");
  Value a = ruleset("a", "1.0.0", 1, "{" + extendsOf("b", "1.0.0") + "}");
  Value b = ruleset("b", "1.0.0", 1, "{" + extendsOf("a", "1.0.0") + "}");
  // The depths 2 and 3 make each scope narrower than its parent's, so only the extends chain can
  // fail. g is never registered.
  Value parent = ruleset("p", "1.0.0", 2, "{" + extendsOf("g", "1.0.0") + "}");
  Value child = ruleset("c", "1.0.0", 3, "{" + extendsOf("p", "1.0.0") + "}");
  // In every problem, the name before the colon is the document whose parent failed: the missing
  // grandparent is reported against p, not c. Schema violations in a parent are all listed.
  const Case cases[] = {
      {"itself in the registry", self, {self}, {"EXTENDS_CYCLE: extends cycle through a"}},
      {"itself not in the registry", self, {}, {"EXTENDS_NOT_FOUND: a: parent a not found"}},
      {"a, b, a", a, {a, b}, {"EXTENDS_CYCLE: extends cycle through a"}},
      {"grandparent missing", child, {parent}, {"EXTENDS_NOT_FOUND: p: parent g not found"}},
      {"null parent", child, {}, {"EXTENDS_NOT_FOUND: c: parent p not found"}},
      {"parent of a newer language",
       child,
       {ruleset("p", "1.0.0", 2, R"({"pellagon": "1.2.0"})")},
       {"VERSION_UNSUPPORTED: p needs Pellagon 1.2.0; this runtime implements 1.1.0"}},
      {"document of a newer language",
       ruleset("c", "1.0.0", 1, R"({"pellagon": "1.9.0"})"),
       {},
       {"VERSION_UNSUPPORTED: c needs Pellagon 1.9.0; this runtime implements 1.1.0"}},
      {"parent refused by the schema",
       child,
       {ruleset("p", "1.0.0", 2, R"({"owner": "x", "rules": 3})")},
       {"SCHEMA_INVALID: <root>: additional properties are not allowed (owner)",
        "SCHEMA_INVALID: rules: 3 is not of type \"array\""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(problemLines(resolveWith(c.Document, c.Registry)), c.Want) << c.Name;
  }
}

// A registry that returns a null Value is treated like one that returns nothing.
TEST(Resolve, NullRegistryEntryIsNotFound) {
  Value child = ruleset("c", "1.0.0", 2, "{" + extendsOf("p", "1.0.0") + "}");
  Registry nulls = [](const std::string&) -> std::optional<Value> { return Value(); };
  EXPECT_EQ(problemLines(resolve(Loading{nulls, {}}, child)),
            (std::vector<std::string>{"EXTENDS_NOT_FOUND: c: parent p not found"}));
  // No registry at all.
  EXPECT_EQ(problemLines(resolve(Loading{}, child)), (std::vector<std::string>{"EXTENDS_NOT_FOUND: c: parent p not found"}));
}

// The parent is a list holding the number text 1e400. Its normalization fails with an error that
// is not a LoadError, and that error reaches the caller unchanged.
TEST(Resolve, ParentOutsideTheValueModelGivesTheNormalizeError) {
  Value child = ruleset("c", "1.0.0", 2, "{" + extendsOf("p", "1.0.0") + "}");
  Registry bad = [](const std::string&) -> std::optional<Value> {
    return Value::list({Value::numberText("1e400")});
  };
  Result<ObjectPtr> r = resolve(Loading{bad, {}}, child);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().find<LoadError>(), nullptr);
  EXPECT_NE(r.error().message().find("outside the range of a double"), std::string::npos) << r.error().message();
}

// For n = 200, each r_i (1..200) extends r_{i+1} and has depth n−i+1. So r200 has depth 1, r1 has
// depth 200, and leaf r0 has depth 201.
TEST(Resolve, LongChainsResolveWithoutDeepRecursion) {
  // 200 ancestors, each one scope level deeper than its parent (the input grows with the square).
  const int n = 200;
  std::vector<Value> registry;
  for (int i = 1; i <= n; ++i) {
    // r200 ends the chain and has no extends.
    std::string members = i == n ? "{}" : "{" + extendsOf("r" + std::to_string(i + 1), "1.0.0") + "}";
    registry.push_back(ruleset("r" + std::to_string(i), "1.0.0", n - i + 1, members));
  }
  Value leaf = ruleset("r0", "1.0.0", n + 1, "{" + extendsOf("r1", "1.0.0") + R"(,
    "params": {"x": {"type": "number", "default": 1}}})");
  Registry lookup = [&registry](const std::string& id) -> std::optional<Value> {
    // Parses the digits after the leading letter. r0 and ids beyond the list return nullopt.
    size_t i = std::stoul(id.substr(1));
    if (i == 0 || i > registry.size()) return std::nullopt;
    return registry[i - 1];
  };
  Result<ObjectPtr> r = resolve(Loading{lookup, {}}, leaf);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The leaf's own scope of n+1 = 201 levels is the resolved scope.
  EXPECT_EQ((*r)->list("scope")->size(), static_cast<size_t>(n + 1));

  // A cycle far up a long chain ends at the first repeated id.
  Registry cyclic = [](const std::string& id) -> std::optional<Value> {
    size_t i = std::stoul(id.substr(1));
    // Each r_i extends r_{(i+1) mod 500}, so r499 leads back to r0, a 500-document cycle. Every
    // document has depth 1, yet the only expected problem is the cycle.
    return ruleset(id, "1.0.0", 1, "{" + extendsOf("r" + std::to_string((i + 1) % 500), "1.0.0") + "}");
  };
  EXPECT_EQ(problemLines(resolve(Loading{cyclic, {}}, ruleset("r0", "1.0.0", 1, "{" + extendsOf("r1", "1.0.0") + "}"))),
            (std::vector<std::string>{"EXTENDS_CYCLE: extends cycle through r0"}));
}

TEST(Resolve, LanguageVersionTakesAnAncestorsLaterMinorOnly) {
  struct Case {
    const char* Child;
    const char* Parent;
    const char* Want;
  };
  // The resolved language version takes the ancestor's only when its minor is later. 1.0.0 under
  // 1.1.2 gives 1.1.2, 1.1.0 under 1.0.9 stays 1.1.0, and 1.1.3 under 1.1.9 stays 1.1.3 because
  // patch-only differences are not taken.
  const Case cases[] = {{"1.0.0", "1.1.2", "1.1.2"}, {"1.1.0", "1.0.9", "1.1.0"}, {"1.1.3", "1.1.9", "1.1.3"}};
  for (const Case& c : cases) {
    Value p = ruleset("p", "1.0.0", 1, std::string(R"({"pellagon": ")") + c.Parent + "\"}");
    Value d = ruleset("c", "1.0.0", 2, "{" + extendsOf("p", "1.0.0") + R"(, "pellagon": ")" + c.Child + "\"}");
    Result<ObjectPtr> r = resolveWith(d, {p});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ((*r)->str("pellagon"), c.Want) << c.Child << " under " << c.Parent;
  }
}

TEST(Resolve, ScopeMustNarrowTheParents) {
  Value p = ruleset("p", "1.0.0", 1);
  const std::string ext = extendsOf("p", "1.0.0");
  // Refused scopes: the same depth as the parent, a first level with another id, and a first level
  // with an extra member.
  const char* refused[] = {
      R"({"scope": [{"level": "l0", "id": "s0"}]})",
      R"({"scope": [{"level": "l0", "id": "other"}, {"level": "l1", "id": "s1"}]})",
      R"({"scope": [{"level": "l0", "id": "s0", "x-extra": 1}, {"level": "l1", "id": "s1"}]})",
  };
  for (const char* scope : refused) {
    Value d = ruleset("c", "1.0.0", 1, scope);
    // The members string already holds the scope, so the extends member is merged in afterwards.
    d.asObjectPtr()->update(json("{" + ext + "}").asObject());
    EXPECT_EQ(problemLines(resolveWith(d, {p})),
              (std::vector<std::string>{"SCOPE_NOT_NARROWER: c: scope must extend the scope of p"}))
        << scope;
  }
  // Member order inside a level does not matter.
  Value ok = ruleset("c", "1.0.0", 1, R"({"scope": [{"id": "s0", "level": "l0"}, {"level": "l1", "id": "s1"}]})");
  // Adds extends to the reordered-but-equal scope in the same way as the refused cases.
  ok.asObjectPtr()->update(json("{" + ext + "}").asObject());
  EXPECT_TRUE(resolveWith(ok, {p}).ok());
}

TEST(Resolve, ParamsAndTheirOverrides) {
  // limit may only move lower, floor only higher, and mode not at all. tags has no policy.
  Value p = ruleset("p", "1.0.0", 1, R"({"params": {
    "limit": {"type": "number", "default": 100, "overridePolicy": "tighten-only", "tightenDirection": "lower"},
    "floor": {"type": "integer", "default": 5, "overridePolicy": "tighten-only", "tightenDirection": "higher"},
    "mode": {"type": "string", "default": "a", "overridePolicy": "locked"},
    "tags": {"type": "stringList", "default": []}}})");
  auto run = [&](const std::string& members) {
    return resolveWith(ruleset("c", "1.0.0", 2, "{" + extendsOf("p", "1.0.0") + "," + members + "}"), {p});
  };
  struct Case {
    const char* Members;
    std::vector<std::string> Want;  // empty: resolves
  };
  // Moving toward the tighten direction, or staying equal, passes. Moving the other way gives
  // PARAM_LOOSENED. A locked param is refused even when the value is the same, and overrides must
  // match the param's type.
  const Case cases[] = {
      {R"("overrides": {"params": {"limit": 80}})", {}},
      {R"("overrides": {"params": {"limit": 100}})", {}},
      {R"("overrides": {"params": {"limit": 120}})", {"PARAM_LOOSENED: c: param limit may only move lower"}},
      {R"("overrides": {"params": {"floor": 7}})", {}},
      {R"("overrides": {"params": {"floor": 4}})", {"PARAM_LOOSENED: c: param floor may only move higher"}},
      {R"("overrides": {"params": {"floor": 5.5}})", {"PARAM_TYPE_MISMATCH: c: override of param floor is not an integer"}},
      {R"("overrides": {"params": {"mode": "a"}})", {"PARAM_LOCKED: c: param mode is locked by p@1.0.0"}},
      {R"("overrides": {"params": {"missing": 1}})", {"PARAM_UNKNOWN: c: override of unknown param missing"}},
      {R"("overrides": {"params": {"tags": ["x", 1]}})", {"PARAM_TYPE_MISMATCH: c: override of param tags is not a stringList"}},
      {R"("params": {"limit": {"type": "number", "default": 1}})",
       {"PARAM_REDEFINED: c: param limit is inherited; use overrides.params"}},
      {R"("params": {"own": {"type": "boolean", "default": 0}})",
       {"PARAM_TYPE_MISMATCH: c: default of param own is not a boolean"}},
      // A child may override a param it declares itself, under that param's policy.
      {R"("params": {"own": {"type": "number", "default": 3, "overridePolicy": "locked"}},
          "overrides": {"params": {"own": 3}})",
       {"PARAM_LOCKED: c: param own is locked by c@1.0.0"}},
      {R"("params": {"own": {"type": "number", "default": 3}}, "overrides": {"params": {"own": 4}})", {}},
  };
  for (const Case& c : cases) {
    Result<ObjectPtr> r = run(c.Members);
    if (c.Want.empty()) {
      EXPECT_TRUE(r.ok()) << c.Members << ": " << (r.ok() ? "" : r.error().message());
    } else {
      EXPECT_EQ(problemLines(r), c.Want) << c.Members;
    }
  }
  // The override takes the place and origin of the param and changes only its value.
  Result<ObjectPtr> r = run(R"("overrides": {"params": {"limit": 80}})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(text(member(*r, "params").valueOrNull("limit")),
            R"({"type":"number","default":100,"overridePolicy":"tighten-only","tightenDirection":"lower","value":80,"origin":"p@1.0.0"})");
}

// p tightens limit from 100 to 80. c's 90 is still below the default but above 80, so it is
// refused: the comparison uses the current value.
TEST(Resolve, TightenOnlyFollowsTheCurrentValueDownTheChain) {
  Value g = ruleset("g", "1.0.0", 1, R"({"params": {
    "limit": {"type": "number", "default": 100, "overridePolicy": "tighten-only", "tightenDirection": "lower"}}})");
  Value p = ruleset("p", "1.0.0", 2, "{" + extendsOf("g", "1.0.0") + R"(, "overrides": {"params": {"limit": 80}}})");
  Value c = ruleset("c", "1.0.0", 3, "{" + extendsOf("p", "1.0.0") + R"(, "overrides": {"params": {"limit": 90}}})");
  EXPECT_EQ(problemLines(resolveWith(c, {g, p})),
            (std::vector<std::string>{"PARAM_LOOSENED: c: param limit may only move lower"}));
}

TEST(Resolve, RuleOverridesUnderThePolicies) {
  // An empty policy leaves out overridePolicy, so both rules have no policy member.
  auto parentWith = [](const std::string& policy) {
    std::string member = policy.empty() ? "" : R"("overridePolicy": ")" + policy + R"(", )";
    return ruleset("p", "1.0.0", 1, R"({"rules": [
      {"id": "p.warn", "kind": "validation", "target": {"entity": "E"}, "operations": ["create"], )" + member +
                                          R"("assert": true, "severity": "warning", "acknowledgement": "required",
       "finding": {"code": "P-WARN", "message": "w"}},
      {"id": "p.err", "kind": "validation", "target": {"entity": "E"}, "operations": ["create"], )" + member +
                                          R"("assert": true, "severity": "error", "finding": {"code": "P-ERR", "message": "e"}}]})");
  };
  struct Case {
    const char* Entry;
    bool Loosens;
  };
  // Loosens marks a weakening change: lower severity, disabling, acknowledgement "none", or
  // allowing acceptance.
  const Case cases[] = {
      {R"({"rule": "p.warn", "set": {"severity": "error"}, "reason": "r"})", false},
      {R"({"rule": "p.err", "set": {"severity": "warning"}, "reason": "r"})", true},
      {R"({"rule": "p.err", "set": {"severity": "info"}, "reason": "r"})", true},
      {R"({"rule": "p.err", "set": {"enabled": false}, "reason": "r"})", true},
      {R"({"rule": "p.err", "set": {"enabled": true}, "reason": "r"})", false},
      {R"({"rule": "p.warn", "set": {"acknowledgement": "none"}, "reason": "r"})", true},
      {R"({"rule": "p.err", "set": {"acknowledgement": "required"}, "reason": "r"})", false},
      {R"({"rule": "p.err", "set": {"acceptance": {"allowed": true}}, "reason": "r"})", true},
      {R"({"rule": "p.err", "set": {"acceptance": {"allowed": false}}, "reason": "r"})", false},
  };
  // Loosening is refused both with no policy and with "tighten-only", so a missing rule policy
  // behaves like tighten-only. Only "open" accepts it.
  for (const std::string policy : {"", "tighten-only", "open"}) {
    Value p = parentWith(policy);
    for (const Case& c : cases) {
      Value d = ruleset("c", "1.0.0", 2, "{" + extendsOf("p", "1.0.0") + R"(, "overrides": {"rules": [)" + c.Entry + "]}}");
      Result<ObjectPtr> r = resolveWith(d, {p});
      // The rule id is read back from the entry for the expected message.
      std::string id = json(c.Entry).asObject().str("rule");
      if (c.Loosens && policy != "open") {
        EXPECT_EQ(problemLines(r), (std::vector<std::string>{"RULE_LOOSENED: c: rule " + id + " is tighten-only [" + id + "]"}))
            << policy << " " << c.Entry;
      } else {
        EXPECT_TRUE(r.ok()) << policy << " " << c.Entry << ": " << (r.ok() ? "" : r.error().message());
      }
    }
  }
  // An acceptance that was already allowed may change.
  Value allowed = ruleset("p", "1.0.0", 1, R"({"rules": [{"id": "p.err", "kind": "validation", "target": {"entity": "E"},
    "operations": ["create"], "assert": true, "severity": "error", "acceptance": {"allowed": true},
    "finding": {"code": "P-ERR", "message": "e"}}]})");
  // The parent already allows acceptance, so changing it, here by adding roles, is not a
  // loosening.
  EXPECT_TRUE(resolveWith(ruleset("c", "1.0.0", 2, "{" + extendsOf("p", "1.0.0") +
                                                     R"(, "overrides": {"rules": [{"rule": "p.err", "set": {"acceptance": {"allowed": true, "roles": ["a"]}}, "reason": "r"}]}})"),
                          {allowed})
                  .ok());
}

TEST(Resolve, LockedAndUnknownRules) {
  Value p = ruleset("p", "1.0.0", 1, R"({"rules": [{"id": "p.locked", "kind": "x-audit", "target": {"entity": "E"},
    "operations": ["read"], "overridePolicy": "locked"}]})");
  auto run = [&](const std::string& members) {
    return resolveWith(ruleset("c", "1.0.0", 2, "{" + extendsOf("p", "1.0.0") + "," + members + "}"), {p});
  };
  // A locked rule refuses every override, even one that only enables it.
  EXPECT_EQ(problemLines(run(R"("overrides": {"rules": [{"rule": "p.locked", "set": {"enabled": true}, "reason": "r"}]})")),
            (std::vector<std::string>{"RULE_LOCKED: c: rule p.locked is locked by p@1.0.0 [p.locked]"}));
  EXPECT_EQ(problemLines(run(R"("overrides": {"rules": [{"rule": "p.none", "set": {"enabled": true}, "reason": "r"}]})")),
            (std::vector<std::string>{"RULE_UNKNOWN: c: override of unknown rule p.none"}));
  // A document's own rules cannot be overridden by itself.
  EXPECT_EQ(problemLines(run(R"("rules": [{"id": "c.own", "kind": "x-audit", "target": {"entity": "E"}, "operations": ["read"]}],
    "overrides": {"rules": [{"rule": "c.own", "set": {"enabled": true}, "reason": "r"}]})")),
            (std::vector<std::string>{"RULE_UNKNOWN: c: override of unknown rule c.own"}));
  // Redeclaring an inherited rule id is a duplicate, as is the same id twice in one document.
  EXPECT_EQ(problemLines(run(R"("rules": [{"id": "p.locked", "kind": "x-audit", "target": {"entity": "E"}, "operations": ["read"]}])")),
            (std::vector<std::string>{"RULE_DUPLICATE: c: duplicate rule id p.locked [p.locked]"}));
  EXPECT_EQ(problemLines(run(R"("rules": [{"id": "c.r", "kind": "x-audit", "target": {"entity": "E"}, "operations": ["read"]},
    {"id": "c.r", "kind": "x-b", "target": {"entity": "E"}, "operations": ["read"]}])")),
            (std::vector<std::string>{"RULE_DUPLICATE: c: duplicate rule id c.r [c.r]"}));
}

TEST(Resolve, OverriddenRuleKeepsItsPlaceAndOrigin) {
  Value p = ruleset("p", "1.0.0", 1, R"({"rules": [
    {"id": "p.a", "kind": "validation", "target": {"entity": "E"}, "operations": ["create"], "assert": true,
     "severity": "warning", "finding": {"code": "P-A", "message": "a"}},
    {"id": "p.b", "kind": "x-audit", "target": {"entity": "E"}, "operations": ["read"]}]})");
  Value c = ruleset("c", "1.0.0", 2, "{" + extendsOf("p", "1.0.0") + R"(,
    "rules": [{"id": "c.a", "kind": "x-audit", "target": {"entity": "E"}, "operations": ["read"]}],
    "overrides": {"rules": [{"rule": "p.a", "set": {"enabled": true, "severity": "error"}, "reason": "stricter"}]}})");
  // p.a is overridden in place. It keeps index 0 and its origin, and c.a is appended after the
  // inherited rules.
  Result<ObjectPtr> r = resolveWith(c, {p});
  ASSERT_TRUE(r.ok()) << r.error().message();
  const List& rules = *(*r)->list("rules");
  ASSERT_EQ(rules.size(), 3u);
  // Keys set by the override that the rule already had, such as severity, change in place. New
  // ones (enabled) follow origin, and overriddenBy comes last.
  EXPECT_EQ(text(rules[0]),
            R"({"id":"p.a","kind":"validation","target":{"entity":"E"},"operations":["create"],"assert":true,)"
            R"("severity":"error","finding":{"code":"P-A","message":"a"},"origin":"p@1.0.0","enabled":true,)"
            R"("overriddenBy":"c@1.0.0"})");
  EXPECT_EQ(rules[1].asObject().str("id"), "p.b");
  EXPECT_FALSE(rules[1].asObject().has("overriddenBy"));
  EXPECT_EQ(rules[2].asObject().str("id"), "c.a");
}

// Entities merge member by member: the child replaces description, schema and fieldTypes, while
// the parent's x-p survives. Types are replaced whole. Operators and locales are unioned, and
// messages merge per key within each locale.
TEST(Resolve, EntitiesTypesOperatorsFunctionsAndMessagesMerge) {
  Value p = ruleset("p", "1.0.0", 1, R"({
    "entities": {"Order": {"description": "parent", "schema": {"$ref": "o.json#/Order"}, "fieldTypes": {"/total": "Money"}, "x-p": 1}},
    "types": {"Money": {"base": "number"}},
    "operators": {"x-a": {"description": "a"}},
    "functions": {"f": {"params": [], "body": 1}},
    "messages": {"en": {"k": "parent", "only": "p"}, "de": {"k": "Eltern"}}})");
  const std::string ext = extendsOf("p", "1.0.0");
  Result<ObjectPtr> r = resolveWith(ruleset("c", "1.0.0", 2, "{" + ext + R"(,
    "entities": {"Order": {"description": "child", "schema": {"$ref": "c.json#/Order"}, "fieldTypes": {"/total": "Money", "/tax": "Money"}}},
    "types": {"Money": {"description": "replaced whole"}},
    "operators": {"x-b": {"description": "b"}},
    "messages": {"en": {"k": "child", "new": "n"}, "fr": {"k": "enfant"}}})"),
                                    {p});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(text((*r)->valueOrNull("entities")),
            R"({"Order":{"description":"child","schema":{"$ref":"c.json#/Order"},"fieldTypes":{"/total":"Money","/tax":"Money"},"x-p":1}})");
  EXPECT_EQ(text((*r)->valueOrNull("types")), R"({"Money":{"description":"replaced whole"}})");
  EXPECT_EQ(text((*r)->valueOrNull("operators")), R"({"x-a":{"description":"a"},"x-b":{"description":"b"}})");
  EXPECT_EQ(text((*r)->valueOrNull("messages")), R"({"en":{"k":"child","only":"p","new":"n"},"de":{"k":"Eltern"},"fr":{"k":"enfant"}})");

  // Rebinding a field type bound by a parent is refused; the field "/total" of Order is reported
  // as "Order/total".
  EXPECT_EQ(problemLines(resolveWith(ruleset("c", "1.0.0", 2, "{" + ext + R"(,
    "entities": {"Order": {"schema": {"$ref": "o.json#/Order"}, "fieldTypes": {"/total": "Amount"}}}})"),
                                     {p})),
            (std::vector<std::string>{"FIELD_TYPE_REBOUND: c: Order/total is bound to Money by a parent"}));
  // An inherited function may not be redefined, even with a different body.
  EXPECT_EQ(problemLines(resolveWith(ruleset("c", "1.0.0", 2, "{" + ext + R"(,
    "functions": {"f": {"params": [], "body": 2}}})"),
                                     {p})),
            (std::vector<std::string>{"FUNCTION_REDEFINED: c: function f is inherited and cannot be redefined"}));
}

TEST(Resolve, StopsAtTheFirstProblem) {
  // Both params are wrong; only the first is reported.
  Value d = ruleset("a", "1.0.0", 1, R"({"params": {"x": {"type": "number", "default": "1"}, "y": {"type": "string", "default": 2}}})");
  // x comes before y in the document, and only x is reported.
  EXPECT_EQ(problemLines(resolveWith(d)), (std::vector<std::string>{"PARAM_TYPE_MISMATCH: a: default of param x is not a number"}));
}

TEST(Resolve, SchemaFailureReportsEveryViolation) {
  // Schema validation, unlike the later checks, reports every violation, here the wrong kind and
  // an unknown conflictPolicy value.
  Value d = ruleset("a", "1.0.0", 1, R"({"kind": "Rules", "conflictPolicy": "max"})");
  std::vector<std::string> lines = problemLines(resolveWith(d));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "SCHEMA_INVALID: conflictPolicy: \"max\" is not one of [\"fail\",\"priority\"]");
  EXPECT_EQ(lines[1], "SCHEMA_INVALID: kind: \"RuleSet\" was expected");
  // Not an object at all.
  EXPECT_EQ(problemLines(resolveWith(Value::string("x"))).size(), 1u);
}

}  // namespace
}  // namespace pelg
