/*
 * Checks the helpers that walk schema documents. pointerSegments cuts a pointer into names, deref
 * steps from a document's root through object members, local follows a node's local "$ref" chain
 * within one document, and schemaAt walks a schema along a data path through properties and items.
 * Found nodes are compared by ObjectPtr identity, which shows these helpers hand back the
 * document's existing Objects. Where the schema cannot describe a path, schemaAt answers with the
 * shared anySchema object; where it rules the path out, it gives no node.
 */
#include "model/schema_navigation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "values/json.h"

namespace pelg {
namespace {

using Segments = std::vector<std::string>;

// A text that does not parse records a test failure with the parser's message and yields a null
// Value, so the test goes on and fails at its expectations.
Value parseSchema(std::string_view text) {
  Result<Value> v = ParseJSON(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error().message());
  return v.ok() ? *v : Value();
}

// The node as JSON text, or "none".
std::string shown(const std::optional<Value>& node) { return node ? writeJSON(*node) : "none"; }

// Empty segments at either end are dropped while an empty one between names stays, so "/a//b"
// keeps three segments. A pointer with no names at all, such as "" or "///", still gives one empty
// segment.
TEST(PointerSegments, SplitsAtSlashes) {
  struct Case {
    const char* Pointer;
    pelg::Segments Segments;
  };
  const std::vector<Case> cases = {
      {"/a/b/", {"a", "b"}},
      {"a/b", {"a", "b"}},
      {"//a//", {"a"}},
      {"/a//b", {"a", "", "b"}},
      {"", {""}},
      {"/", {""}},
      {"///", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(pointerSegments(c.Pointer), c.Segments) << c.Pointer;
}

// The cases trace each step from the root. "~1" and "~0" inside a segment are undone, and a
// leading "#" and empty segments are skipped. So "#//a", "#/#a" and "a" all reach the member "a",
// while "#" and "#/" reach the member named by the empty string.
TEST(Deref, StepsIntoObjectMembers) {
  Value document = parseSchema(R"({
    "a/b": 1, "a~1": 2, "a": 3, "": 4, "~": 5,
    "allOf": [{"x": 6}], "n": {"m": {"k": 7}}, "z": null
  })");
  struct Case {
    const char* Reference;
    const char* Node;  // JSON text, or "none"
  };
  const std::vector<Case> cases = {
      {"#/a~1b", "1"},
      {"#/a~01", "2"},  // "~1" is undone first, so this names a~1
      {"#//a", "3"},
      {"#/#a", "3"},
      {"a", "3"},
      {"#", "4"},
      {"#/", "4"},
      {"#/~0", "5"},
      {"#/n/m/k", "7"},
      {"#/n/m", R"({"k":7})"},
      {"#/z", "null"},
      {"#/allOf/0", "none"},  // lists cannot be stepped into
      {"#/missing", "none"},
      {"#/a/x", "none"},
      {"#/z/x", "none"},
      {"#/n/", "none"},
  };
  // shown turns a missing node into "none", so a member holding JSON null ("#/z") stays apart from
  // an absent one.
  for (const Case& c : cases) EXPECT_EQ(shown(deref(document, c.Reference)), c.Node) << c.Reference;
  // A document that is a list gives no node even for index 0, as lists are never stepped into.
  EXPECT_EQ(shown(deref(parseSchema("[1]"), "#/0")), "none");
}

// A document whose defs r0 to r(n-1) are n local references in a row, the last
// pointing at {"type": "string"}.
Value referenceChain(int n) {
  ObjectPtr defs = Object::make();
  // Defs r0 to r(n-2) each refer to the next def. For n = 1 the loop does not run, and r0 is the
  // last def, pointing straight at the target.
  for (int i = 1; i < n; ++i) {
    ObjectPtr ref = Object::make();
    ref->Set("$ref", Value::string("#/defs/r" + std::to_string(i)));
    defs->Set("r" + std::to_string(i - 1), Value(ref));
  }
  ObjectPtr last = Object::make();
  last->Set("$ref", Value::string("#/target"));
  // For n = 3 this gives r0 -> r1 -> r2 -> target, so resolving r0 follows n references in all.
  defs->Set("r" + std::to_string(n - 1), Value(last));
  ObjectPtr document = Object::make();
  document->Set("defs", Value(defs));
  document->Set("target", parseSchema(R"({"type":"string"})"));
  return Value(document);
}

// Reaching the target from r0 takes n references, so up to 63 followed references resolve and 64
// or more give no node.
TEST(Local, FollowsChainsOfUpTo63References) {
  for (int n : {1, 2, 62, 63}) {
    Value document = referenceChain(n);
    // deref returns r0's own "$ref" object unresolved, and local follows the chain from there.
    EXPECT_EQ(shown(local(document, *deref(document, "#/defs/r0"))), R"({"type":"string"})") << n;
  }
  for (int n : {64, 65, 200}) {
    Value document = referenceChain(n);
    EXPECT_EQ(shown(local(document, *deref(document, "#/defs/r0"))), "none") << n;
  }
}

// local follows only a string "$ref" naming a place in the same document. A node with a reference
// to another file, a non-string reference or no reference comes back as it stands. A local
// reference that loops or names no member gives no node.
TEST(Local, ResolvesOnlyLocalReferences) {
  Value document = parseSchema(R"({
    "a": {"$ref": "#/b"}, "b": {"$ref": "#/a"},
    "self": {"$ref": "#/self"},
    "plain": {"type": "number"}
  })");
  struct Case {
    const char* Node;
    const char* Resolved;
  };
  const std::vector<Case> cases = {
      {R"({"$ref":"#/a"})", "none"},  // a cycle
      {R"({"$ref":"#/self"})", "none"},
      {R"({"$ref":"#/missing"})", "none"},
      {R"({"$ref":"#/plain"})", R"({"type":"number"})"},
      {R"({"$ref":"other.json#/x"})", R"({"$ref":"other.json#/x"})"},  // another file is not followed
      {R"({"$ref":5})", R"({"$ref":5})"},
      {R"({"type":"string"})", R"({"type":"string"})"},
      {"true", "true"},
      {"null", "null"},
      {"[1]", "[1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(local(document, parseSchema(c.Node))), c.Resolved) << c.Node;
}

class SchemaAtTest : public ::testing::Test {
 protected:
  Value document_ = parseSchema(R"({
    "type": "object",
    "properties": {
      "lines": {"type": "array", "items": {"$ref": "#/$defs/line"}},
      "tags": {"items": {"type": "string"}},
      "name": {"type": "string"},
      "loose": {"type": "object"},
      "flag": true,
      "combo": {"allOf": [{"properties": {"a": {}}}]},
      "open": {"additionalProperties": true, "properties": {"k": {}}},
      "external": {"$ref": "other.json#/x"},
      "broken": {"type": "array", "items": {"$ref": "#/$defs/missing"}},
      "bare": {"type": "array"},
      "matrix": {"items": {"items": {"properties": {"v": {"type": "integer"}}}}},
      "alias": {"$ref": "#/$defs/line"},
      "looped": {"$ref": "#/properties/looped"}
    },
    "$defs": {"line": {"type": "object", "properties": {"price": {"type": "number"}}}}
  })");

  // "any" for the any schema, "none", or the document's own node at the reference.
  std::string at(const Segments& segments) {
    // The fixture's document is both the root that references resolve against and the starting
    // node.
    std::optional<Value> node = schemaAt(document_, document_, segments);
    if (!node) return "none";
    // anySchema is recognised by identity, not content. An empty schema written in the document,
    // such as the "a" of "combo", is a different object.
    if (node->isObject() && node->objectIf() == anySchema().objectIf()) return "any";
    // The node is matched by ObjectPtr against each listed reference in turn. A node not among
    // kNodes shows as "another node", which no case expects.
    for (const char* ref : kNodes) {
      std::optional<Value> declared = deref(document_, ref);
      if (declared && declared->isObject() && declared->asObjectPtr() == node->asObjectPtr()) return ref;
    }
    return "another node";
  }

  static constexpr const char* kNodes[] = {
      "#/$defs/line/properties/price", "#/$defs/line", "#/properties/tags/items",
      "#/properties/matrix/items/items/properties/v", "#/properties/alias", "#/properties/name",
      "#/properties/open/properties/k",
  };
};

// A numeric segment steps into an array's items. A named segment at an array steps through its
// items to the element's properties, so "lines.price" and "lines.0.price" reach the same node.
// References met before the last segment are resolved.
TEST_F(SchemaAtTest, FindsTheSchemaOfAPath) {
  struct Case {
    Segments Path;
    const char* Schema;
  };
  const std::vector<Case> cases = {
      // Through an array: a named segment names a property of its elements.
      {{"lines", "price"}, "#/$defs/line/properties/price"},
      {{"lines", "0", "price"}, "#/$defs/line/properties/price"},
      {{"lines", "x"}, "none"},
      {{"lines", "0"}, "#/$defs/line"},
      {{"tags", "3"}, "#/properties/tags/items"},
      {{"matrix", "0", "1", "v"}, "#/properties/matrix/items/items/properties/v"},
      {{"matrix", "v"}, "any"},
      {{"alias", "price"}, "#/$defs/line/properties/price"},
      // The last node is given as it stands, its reference unresolved.
      {{"alias"}, "#/properties/alias"},
      {{"missing"}, "none"},
      {{"name"}, "#/properties/name"},
      // Schemas that cannot tell accept everything below them.
      {{"name", "x"}, "any"},
      {{"loose", "x", "y"}, "any"},
      {{"flag", "x"}, "any"},
      {{"combo", "a"}, "any"},
      {{"combo", "b"}, "any"},
      {{"external", "x"}, "any"},
      {{"broken", "x"}, "any"},
      {{"broken", "0"}, "any"},
      {{"bare", "0"}, "any"},
      {{"bare", "x", "y"}, "any"},
      {{"looped", "x"}, "any"},
      // Only properties count: additionalProperties does not open the schema.
      {{"open", "k"}, "#/properties/open/properties/k"},
      {{"open", "z"}, "none"},
      {{"0"}, "none"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& s : c.Path) label += "." + s;
    EXPECT_EQ(at(c.Path), c.Schema) << label;
  }
}

// With no segments, schemaAt returns the start node itself, the same ObjectPtr, even though it is
// an unresolved "$ref".
TEST_F(SchemaAtTest, AnEmptyPathGivesTheStartingNode) {
  Value start = parseSchema(R"({"$ref":"#/$defs/line"})");
  std::optional<Value> node = schemaAt(document_, start, {});
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->asObjectPtr(), start.asObjectPtr());
}

// Every call gives the same empty object, which is why SchemaAtTest can spot it by pointer.
TEST(AnySchema, IsOneSharedEmptyObject) {
  ASSERT_TRUE(anySchema().isObject());
  EXPECT_EQ(anySchema().asObject().Len(), 0u);
  EXPECT_EQ(anySchema().asObjectPtr(), anySchema().asObjectPtr());
}

}  // namespace
}  // namespace pelg
