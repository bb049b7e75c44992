/*
 * Tests the Walker, which turns an object schema into rule records plus skip notes that explain
 * what was not derived. The walk helper finds the start schema by a slash-separated pointer and
 * builds a Walker over the whole document, so $ref resolves against it. It then calls resolve,
 * notDerived and object in that order and collects rules and skips in walk order. Tests cover
 * required properties, nullability, $ref chains and recursion, and nested objects and lists. They
 * also cover id collisions, the table order of unsupported keywords, and the rule, title and
 * expression each constraint keyword yields.
 */
#include "derive/walker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values/json.h"

namespace pelg::derive {
namespace {

// A walk of the object schema at the pointer: one line per rule ("<id> <source>")
// and one per skip ("<pointer>: <reason>"), in walk order, and the rules themselves.
struct Walk {
  // Each entry is "<id> <x-generated-from>", the rule id and the schema pointer it came from.
  std::vector<std::string> Rules;
  std::vector<std::string> Skips;
  // The full rule objects, kept so member can read any field such as when, assert or title.
  std::vector<Value> Records;

  // The compact JSON of the rule's member.
  std::string member(const std::string& id, const std::string& name) const {
    // A linear search by id. A missing rule returns "no rule <id>" so the failed assertion shows
    // which id was absent, and a missing member renders as null.
    for (const Value& record : Records) {
      if (record.asObject().str("id") == id) return writeJSON(record.asObject().valueOrNull(name));
    }
    return "no rule " + id;
  }
};

// jsonSchema selects JSON Schema mode (true) or OpenAPI mode (false), which changes how "#"
// resolves. The entity name feeds the target, and its lower-case form starts every rule id.
Walk walk(const std::string& document, const std::string& pointer = "", bool jsonSchema = true,
          const std::string& entity = "Order") {
  Value doc = *ParseJSON(document);
  Value root = doc;
  // Segments are looked up as written. A missing member gives null, and resolve then decides what
  // that means.
  if (!pointer.empty()) {
    std::string rest = pointer.substr(1);
    size_t start = 0;
    while (true) {
      size_t slash = rest.find('/', start);
      root = root.asObject().valueOrNull(rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  // The whole document is passed so references resolve from its root; the last argument is 1000 in
  // every walk here.
  Walker walker(doc, entity, jsonSchema, 1000);
  // When resolve yields nothing, no rules come from the start schema, only whatever skips resolve
  // recorded.
  std::optional<Resolved> resolved = walker.resolve(root, pointer);
  Walk out;
  if (resolved) {
    // notDerived runs before object, so skips for unsupported keywords on the start schema come
    // first, as the root's /allOf and /patternProperties skips show.
    walker.notDerived(resolved->Schema, resolved->Pointer);
    // An empty Place means the entity itself: its properties get no when guard and no forEach.
    walker.object(resolved->Schema, resolved->Pointer, Place{});
  }
  for (const Value& rule : walker.rules()) {
    out.Rules.push_back(rule.asObject().str("id") + " " + rule.asObject().str("x-generated-from"));
  }
  for (const Skip& skip : walker.skips()) out.Skips.push_back(skip.Pointer + ": " + skip.Reason);
  out.Records = walker.rules();
  return out;
}

using Lines = std::vector<std::string>;

TEST(DeriveWalker, PropertiesThatAreNoSchemaObjects) {
  // Property schemas that are not objects yield no rules, not even required rules. Only false is
  // reported, since it forbids the property.
  Walk w = walk(R"({"properties": {"a": true, "b": 5, "c": "x", "d": false}, "required": ["a", "b", "c", "d"]})");
  EXPECT_EQ(w.Rules, Lines{});
  EXPECT_EQ(w.Skips, Lines{"/properties/d: a false schema (the property must be absent) is not derived"});
}

TEST(DeriveWalker, RequiredRules) {
  // "a" is listed twice but gives one rule from index 0. d's unresolvable $ref leaves no required
  // rule and no required skip. Names absent from properties (7, ghost) are reported after every
  // declared property.
  Walk w = walk(R"({"properties": {
      "a": {}, "b": {"readOnly": true}, "c": {"type": ["string", "null"]}, "d": {"$ref": "#/nowhere"},
      "e": {"$ref": "#/$defs/E", "readOnly": true, "type": "string", "minLength": 1, "title": "passes"},
      "f": {"type": "null"}},
    "required": ["a", 7, "a", "b", "c", "d", "e", "f", "ghost"],
    "$defs": {"E": {"type": "string"}}})");
  // e's type rule carries the pointer inside $defs/E, because a $ref's rules come from its target.
  // The type and minLength beside that $ref are skipped, and title is ignored.
  EXPECT_EQ(w.Rules, (Lines{"order.a.required /required/0", "order.c.type /properties/c/type", "order.e.type /$defs/E/type"}));
  EXPECT_EQ(w.Skips,
            (Lines{
                "/required/3: b is readOnly: the server assigns it, so a request need not carry it",
                "/required/4: c may be null, and a rule cannot tell a null property from an absent one",
                "/properties/d/$ref: #/nowhere does not resolve",
                "/properties/e/type: a constraint next to $ref is not derived; move it into the referenced schema",
                "/properties/e/minLength: a constraint next to $ref is not derived; move it into the referenced schema",
                "/required/6: e is readOnly: the server assigns it, so a request need not carry it",
                "/required/7: f may be null, and a rule cannot tell a null property from an absent one",
                "/required/1: 7 is required but not declared under properties, so the entity schema does not know the path",
                "/required/8: ghost is required but not declared under properties, so the entity schema does not know the path",
            }));
  EXPECT_EQ(w.member("order.a.required", "when"), "null");  // a property of the entity itself has no guard
  // The required test is exists on the property's path under data.
  EXPECT_EQ(w.member("order.a.required", "assert"), R"({"op":"exists","args":[{"var":"data.a"}]})");
}

TEST(DeriveWalker, NullableLetsAValueBeNull) {
  // OpenAPI 3.0 writes nullable: true where JSON Schema writes "null" among the types.
  Walk w = walk(R"({"properties": {
      "a": {"type": "string", "nullable": true}, "b": {"$ref": "#/$defs/E", "nullable": true}, "c": {"$ref": "#/$defs/N"},
      "d": {"type": "string", "nullable": false},
      "tags": {"type": "array", "items": {"type": "string", "nullable": true}},
      "codes": {"type": "array", "items": {"type": ["string", "integer", "null"]}},
      "rows": {"type": "array", "items": {"type": "object", "nullable": true, "required": ["x"], "properties": {"x": {}}}}},
    "required": ["a", "b", "c", "d"],
    "$defs": {"E": {"type": "string"}, "N": {"type": "integer", "nullable": 1}}})");
  EXPECT_EQ(w.Skips, (Lines{"/required/0: a may be null, and a rule cannot tell a null property from an absent one",
                            "/required/1: b may be null, and a rule cannot tell a null property from an absent one",
                            "/required/2: c may be null, and a rule cannot tell a null property from an absent one"}));
  EXPECT_EQ(w.Rules, (Lines{"order.a.type /properties/a/type", "order.b.type /$defs/E/type", "order.c.type /$defs/N/type",
                            "order.d.required /required/3", "order.d.type /properties/d/type",
                            "order.tags.type /properties/tags/type", "order.tags.items-type /properties/tags/items/type",
                            "order.codes.type /properties/codes/type", "order.codes.items-type /properties/codes/items/type",
                            "order.rows.type /properties/rows/type", "order.rows.items-type /properties/rows/items/type",
                            "order.rows.x.required /properties/rows/items/required/0"}));
  // The rules of a property are guarded by exists(), which null fails; all()
  // sees every entry, so an entry that may be null passes the entries' type test.
  const std::string item = R"({"op":"typeOf","args":[{"var":"item"}]})";
  EXPECT_EQ(w.member("order.tags.items-type", "assert"),
            R"({"op":"all","args":[{"var":"data.tags"},{"op":"or","args":[{"op":"eq","args":[)" + item +
                R"(,"string"]},{"op":"eq","args":[)" + item + R"(,"null"]}]}]})");
  EXPECT_EQ(w.member("order.tags.items-type", "title"), R"("Every entry of Tags is text or null")");
  // integer is tested as a number whose mod 1 is 0, joined by or with the other allowed types.
  EXPECT_EQ(w.member("order.codes.items-type", "title"), R"("Every entry of Codes is text or a whole number or null")");
  EXPECT_EQ(w.member("order.codes.items-type", "assert"),
            R"({"op":"all","args":[{"var":"data.codes"},{"op":"or","args":[{"op":"eq","args":[)" + item +
                R"(,"string"]},{"op":"and","args":[{"op":"eq","args":[)" + item +
                R"(,"number"]},{"op":"eq","args":[{"op":"mod","args":[{"var":"item"},1]},0]}]},{"op":"eq","args":[)" +
                item + R"(,"null"]}]}]})");
  EXPECT_EQ(w.member("order.rows.items-type", "title"), R"("Every entry of Rows is an object or null")");
  // The property's own type title omits null, unlike the entry titles, because the exists guard
  // already skips a null property.
  EXPECT_EQ(w.member("order.a.type", "title"), R"("A is text")");
}

TEST(DeriveWalker, ReadOnlyIsNotAConstraintBesideRef) {
  // readOnly beside $ref passes without a skip, and still makes the required constraint a skip.
  Walk w = walk(R"({"properties": {"id": {"$ref": "#/$defs/Id", "readOnly": true, "description": "x"}},
                    "required": ["id"], "$defs": {"Id": {"type": "string"}}})");
  EXPECT_EQ(w.Skips, Lines{"/required/0: id is readOnly: the server assigns it, so a request need not carry it"});
  // The type rule comes from the referenced schema although readOnly sits beside the $ref.
  EXPECT_EQ(w.Rules, Lines{"order.id.type /$defs/Id/type"});
}

TEST(DeriveWalker, References) {
  // A chain of references is followed and the rules carry the pointers of its end.
  Walk chain = walk(R"({"properties": {"p": {"$ref": "#/$defs/A"}},
                        "$defs": {"A": {"$ref": "#/$defs/B"}, "B": {"type": "object", "properties": {"x": {"type": "string"}}}}})");
  // Both rules point into $defs/B, the end of the chain A to B, including the nested property x.
  EXPECT_EQ(chain.Rules, (Lines{"order.p.type /$defs/B/type", "order.p.x.type /$defs/B/properties/x/type"}));

  // A reference back to an object being walked, at any depth, is a recursion skip.
  Walk back = walk(R"({"properties": {"p": {"$ref": "#/$defs/Node"}},
                       "$defs": {"Node": {"properties": {"child": {"properties": {"up": {"$ref": "#/$defs/Node"}}}}}}})");
  // The skip sits at the $ref that closes the cycle, three levels under Node.
  EXPECT_EQ(back.Skips, Lines{"/$defs/Node/properties/child/properties/up/$ref: #/$defs/Node refers back to a schema "
                              "that contains it; recursion is not derived"});

  // A loop made only of references ends with the same skip.
  Walk loop = walk(R"({"properties": {"p": {"$ref": "#/$defs/A"}, "q": {"$ref": "#/$defs/Self"}},
                       "$defs": {"A": {"$ref": "#/$defs/B"}, "B": {"$ref": "#/$defs/A"}, "Self": {"$ref": "#/$defs/Self"}}})");
  // A loop of references never reaches a schema, so no rules come from p or q.
  EXPECT_EQ(loop.Rules, Lines{});
  // The A–B loop is reported once, at B's $ref, where A would be entered again; Self is reported
  // at its own $ref.
  EXPECT_EQ(loop.Skips,
            (Lines{"/$defs/B/$ref: #/$defs/A refers back to a schema that contains it; recursion is not derived",
                   "/$defs/Self/$ref: #/$defs/Self refers back to a schema that contains it; recursion is not derived"}));

  // "#" is the document in JSON Schema mode and another document in OpenAPI mode;
  // only object members are followed, never list entries.
  const char* refs = R"({"openapi": "3.1.0", "properties": {"r": {"$ref": "#"}, "l": {"$ref": "#/allOf/0"},
                          "o": {"$ref": "other.yaml#/X"}, "n": {"$ref": 5}}, "allOf": [{"type": "string"}]})";
  // In OpenAPI mode "#" counts as another document, and so does a $ref that is not a string, 5.
  // "#/allOf/0" fails because resolution does not step into list entries.
  EXPECT_EQ(walk(refs, "", false).Skips,
            (Lines{"/allOf: schema composition is not derived; write the rule by hand",
                   "/properties/r/$ref: # is in another document; only local references are followed",
                   "/properties/l/$ref: #/allOf/0 does not resolve",
                   "/properties/o/$ref: other.yaml#/X is in another document; only local references are followed",
                   "/properties/n/$ref: 5 is in another document; only local references are followed"}));
  // In the default JSON Schema mode "#" is the root being walked, so it is reported as recursion.
  Walk root = walk(R"({"properties": {"r": {"$ref": "#"}}})");
  EXPECT_EQ(root.Skips, Lines{"/properties/r/$ref: # refers back to a schema that contains it; recursion is not derived"});
}

TEST(DeriveWalker, NestedObjectsAndLists) {
  Walk w = walk(R"({"properties": {
      "customer": {"type": "object", "required": ["name"], "properties": {"name": {"type": "string"}}},
      "lines": {"type": "array", "items": {"type": "object", "required": ["quantity", "address"],
        "properties": {"quantity": {"type": "integer"},
                       "address": {"type": "object", "required": ["zip"], "properties": {"zip": {}}},
                       "parts": {"type": "array", "items": {"type": "object", "properties": {"id": {"type": "string"}}}}}}}}})");
  // For each object the type rule comes first, then each property's required rule followed by that
  // property's own rules, recursing in property order. zip has no type rule because its schema is
  // empty.
  EXPECT_EQ(w.Rules, (Lines{
                         "order.customer.type /properties/customer/type",
                         "order.customer.name.required /properties/customer/required/0",
                         "order.customer.name.type /properties/customer/properties/name/type",
                         "order.lines.type /properties/lines/type",
                         "order.lines.items-type /properties/lines/items/type",
                         "order.lines.quantity.required /properties/lines/items/required/0",
                         "order.lines.quantity.type /properties/lines/items/properties/quantity/type",
                         "order.lines.address.required /properties/lines/items/required/1",
                         "order.lines.address.type /properties/lines/items/properties/address/type",
                         "order.lines.address.zip.required /properties/lines/items/properties/address/required/0",
                         "order.lines.parts.type /properties/lines/items/properties/parts/type",
                         "order.lines.parts.items-type /properties/lines/items/properties/parts/items/type",
                     }));
  // parts still gets its type and items-type rules, but the object entries of parts, and so id,
  // give no rules.
  EXPECT_EQ(w.Skips, Lines{"/properties/lines/items/properties/parts/items: a list of objects inside the entries of a "
                           "list is not derived: forEach reaches one level"});
  // A required rule in a nested object is guarded by its parent being an object. Inside list
  // entries, paths are relative to item and the guard tests item or item.address.
  EXPECT_EQ(w.member("order.customer.name.required", "when"),
            R"({"op":"eq","args":[{"op":"typeOf","args":[{"var":"data.customer"}]},"object"]})");
  EXPECT_EQ(w.member("order.lines.quantity.required", "when"),
            R"({"op":"eq","args":[{"op":"typeOf","args":[{"var":"item"}]},"object"]})");
  EXPECT_EQ(w.member("order.lines.address.zip.required", "when"),
            R"({"op":"eq","args":[{"op":"typeOf","args":[{"var":"item.address"}]},"object"]})");
  EXPECT_EQ(w.member("order.lines.quantity.required", "forEach"), R"("/lines")");
  // Under forEach the target field is relative to the entry, /quantity, and the entity is the name
  // passed to walk.
  EXPECT_EQ(w.member("order.lines.quantity.required", "target"), R"({"entity":"Order","field":"/quantity"})");
  // Titles and finding args use a capitalised form of the property name: Lines and Quantity.
  EXPECT_EQ(w.member("order.lines.quantity.required", "title"), R"("Lines quantity is required")");
  EXPECT_EQ(w.member("order.lines.quantity.required", "finding"),
            R"({"code":"","message":"generated.required","args":{"field":"Quantity"}})");
  EXPECT_EQ(w.member("order.lines.parts.items-type", "forEach"), R"("/lines")");
  // The var item names the line entry in item.parts and the entry all is visiting inside the test.
  EXPECT_EQ(w.member("order.lines.parts.items-type", "assert"),
            R"({"op":"all","args":[{"var":"item.parts"},{"op":"eq","args":[{"op":"typeOf","args":[{"var":"item"}]},"object"]}]})");
}

// items beside a type that allows no list describes nothing the data can hold,
// and forEach fails on a value that is no list: the entries of a field that may
// hold one are derived only when it must be a list (or null).
TEST(DeriveWalker, ItemsBesideATypeThatIsNotOnlyAList) {
  // mainImage and code cannot be lists, so their items give no rule at all. loose, either and tags
  // may hold other values, yet their items-type rule is still derived. Only object entries need an
  // array-only field, since their rules use forEach, so tags has no notOnly skip. images, array or
  // null, gets the full entry rules.
  Walk w = walk(R"({"$defs": {"Image": {"type": "object", "required": ["url"], "properties": {"url": {"type": "string"}}}},
    "properties": {
      "mainImage": {"type": "object", "items": {"$ref": "#/$defs/Image"}},
      "code": {"type": ["string", "null"], "items": {"type": "string"}},
      "loose": {"items": {"$ref": "#/$defs/Image"}},
      "either": {"type": ["object", "array"], "items": {"type": "object", "properties": {"url": {"maxLength": 9}}}},
      "tags": {"items": {"type": "string", "maxLength": 3}},
      "images": {"type": ["array", "null"], "items": {"$ref": "#/$defs/Image"}}}})");
  EXPECT_EQ(w.Rules, (Lines{"order.main-image.type /properties/mainImage/type", "order.code.type /properties/code/type",
                            "order.loose.items-type /$defs/Image/type", "order.either.type /properties/either/type",
                            "order.either.items-type /properties/either/items/type", "order.tags.items-type /properties/tags/items/type",
                            "order.images.type /properties/images/type", "order.images.items-type /$defs/Image/type",
                            "order.images.url.required /$defs/Image/required/0", "order.images.url.type /$defs/Image/properties/url/type"}));
  std::string noList = "the type of the field allows no list, so the entries that items describes are not derived";
  std::string notOnly = "the field may hold other values than a list, and a forEach rule fails on those: the entries are not "
                        "derived (give the field type: array)";
  EXPECT_EQ(w.Skips, (Lines{"/properties/mainImage/items: " + noList, "/properties/code/items: " + noList,
                            "/properties/loose/items: " + notOnly, "/properties/either/items: " + notOnly,
                            "/properties/tags/items/maxLength: apart from their type, constraints on list entries that are "
                            "not objects are not derived; write a rule with all"}));
  // Only rules under images may carry forEach; every other field's entries are checked without it.
  for (const Value& record : w.Records) {
    if (record.asObject().str("id").rfind("order.images.", 0) != 0) {
      EXPECT_FALSE(record.asObject().has("forEach")) << writeJSON(record);
    }
  }
  EXPECT_EQ(w.member("order.images.url.required", "forEach"), R"("/images")");
}

TEST(DeriveWalker, ScalarListEntries) {
  // Keywords on scalar entries other than type are skipped: an empty allOf is still reported,
  // while description passes silently. uniqueItems on the list itself comes first.
  Walk w = walk(R"({"properties": {"tags": {"type": "array", "uniqueItems": true,
      "items": {"type": ["string", "integer"], "maxLength": 3, "enum": ["a"], "allOf": [], "description": "x"}}}})");
  EXPECT_EQ(w.Rules, (Lines{"order.tags.type /properties/tags/type", "order.tags.items-type /properties/tags/items/type"}));
  std::string reason = "apart from their type, constraints on list entries that are not objects are not derived; write a rule with all";
  EXPECT_EQ(w.Skips, (Lines{"/properties/tags/uniqueItems: Pellagon has no operator that compares the entries of a list with each other",
                            "/properties/tags/items/maxLength: " + reason, "/properties/tags/items/enum: " + reason,
                            "/properties/tags/items/allOf: " + reason}));
  EXPECT_EQ(w.member("order.tags.items-type", "title"), R"("Every entry of Tags is text or a whole number")");
}

TEST(DeriveWalker, NamesThatCannotBeRulePathsOrIds) {
  // fooBar and foo_bar both become foo-bar. The first takes order.foo-bar.type, and the second's
  // type rule is skipped with the first's pointer. Its min-length rule has a free id and is kept.
  // Names with a space, a lone underscore or a non-ASCII letter are skipped entirely.
  Walk w = walk(R"({"properties": {"fooBar": {"type": "string"}, "foo_bar": {"type": "string", "minLength": 1},
                    "a b": {}, "_": {}, "caf\u00e9": {}}})");
  EXPECT_EQ(w.Rules, (Lines{"order.foo-bar.type /properties/fooBar/type", "order.foo-bar.min-length /properties/foo_bar/minLength"}));
  EXPECT_EQ(w.Skips, (Lines{
                         "/properties/foo_bar/type: its rule id order.foo-bar.type is already taken by "
                         "/properties/fooBar/type; two property names differ only in case or punctuation",
                         "/properties/a b: the property name 'a b' cannot be written in a ruleset path (letters, digits, _ and - only)",
                         "/properties/_: the property name '_' cannot be written in a ruleset path (letters, digits, _ and - only)",
                         "/properties/caf\u00e9: the property name 'caf\u00e9' cannot be written in a ruleset path (letters, digits, _ and - only)",
                     }));
}

TEST(DeriveWalker, UnsupportedKeywordsInTableOrder) {
  // Skips follow a fixed keyword order, not document order: within p, const precedes uniqueItems
  // although else and if were written first. additionalProperties: true on the root gives no skip,
  // while false on p does.
  Walk w = walk(R"({"properties": {"p": {"else": 1, "const": 1, "additionalProperties": false, "maxProperties": 2,
                    "uniqueItems": true, "if": {}, "prefixItems": [], "dependentRequired": {}}},
                    "additionalProperties": true, "patternProperties": {}})");
  EXPECT_EQ(w.Skips, (Lines{
                         "/patternProperties: a rule names the fields it checks and cannot enumerate the properties of an object",
                         "/properties/p/const: not derived; write a rule with eq",
                         "/properties/p/uniqueItems: Pellagon has no operator that compares the entries of a list with each other",
                         "/properties/p/prefixItems: positional entries are not derived",
                         "/properties/p/additionalProperties: a rule names the fields it checks and cannot enumerate the properties of an object",
                         "/properties/p/maxProperties: a rule names the fields it checks and cannot enumerate the properties of an object",
                         "/properties/p/dependentRequired: not derived; write a required rule with a when guard",
                         "/properties/p/if: schema composition is not derived; write the rule by hand",
                         "/properties/p/else: schema composition is not derived; write the rule by hand",
                     }));
}

// The rules and skips of one property schema.
Walk property(const std::string& schema) { return walk(R"({"properties": {"p": )" + schema + "}}"); }

TEST(DeriveConstraints, RulesAndSkipsOfEachKeyword) {
  struct Case {
    const char* Schema;
    Lines Rules;  // "<suffix>: <title>"
    Lines Skips;  // "<keyword>: <reason>"
  } cases[] = {
      {R"({"type": ["string", "null"]})", {"type: P is text"}, {}},
      {R"({"type": "null"})", {}, {}},
      {R"({"type": []})", {}, {}},
      {R"({"type": ["string", 5]})", {}, {"type: ['string', 5] is not a JSON Schema type"}},
      {R"({"type": "date"})", {}, {"type: 'date' is not a JSON Schema type"}},
      {R"({"type": "integer"})", {"type: P is a whole number"}, {}},
      {R"({"type": ["boolean", "object"]})", {"type: P is true or false or an object"}, {}},
      {R"({"enum": ["a", null]})", {"enum: P is one of the allowed values"}, {}},
      {R"({"enum": [null]})", {}, {"enum: only an enum of strings, numbers and booleans is derived"}},
      {R"({"enum": [[1], 2]})", {}, {"enum: only an enum of strings, numbers and booleans is derived"}},
      {R"({"enum": "a"})", {}, {"enum: only an enum of strings, numbers and booleans is derived"}},
      {R"({"enum": [1, 12345678901234567890]})", {}, {"enum: an entry has more than 15 significant digits (specification 4.2)"}},
      {R"({"minLength": 1})", {"min-length: P has at least 1 character"}, {}},
      {R"({"maxLength": 3})", {"max-length: P has at most 3 characters"}, {}},
      {R"({"minLength": 2.0})", {}, {"minLength: the value is not a non-negative whole number"}},
      {R"({"minLength": -1})", {}, {"minLength: the value is not a non-negative whole number"}},
      {R"({"minLength": "3"})", {}, {"minLength: the value is not a non-negative whole number"}},
      {R"({"maxItems": 2, "minItems": 1})", {"min-items: P has at least 1 entry", "max-items: P has at most 2 entries"}, {}},
      {R"({"pattern": "^[0-9]+$"})", {"pattern: P matches its pattern"}, {}},
      {R"({"pattern": 5})", {}, {"pattern: not a portable pattern (specification 4.4): it is not a string"}},
      {R"({"pattern": "[a&&b]"})", {}, {"pattern: not a portable pattern (specification 4.4): '&&' inside a character class is not portable"}},
      {R"({"pattern": "[^@]{1,999}[^@]{1,999}[^@]{1,999}@"})", {}, {"pattern: a pattern that compiles to more than 20000 instructions is not derived; matching it would be slow"}},
      {R"({"pattern": "^[^@]{1,999}@"})", {"pattern: P matches its pattern"}, {}},
      {R"({"format": "date-time"})", {"format: P has the format date-time"}, {}},
      {R"({"format": "uri"})", {}, {"format: format 'uri' is not derived (derived: email, date, date-time, uuid)"}},
      {R"({"format": 5})", {}, {"format: format 5 is not derived (derived: email, date, date-time, uuid)"}},
      {R"({"exclusiveMinimum": true})", {}, {"exclusiveMinimum: the boolean form of OpenAPI 3.0 is not derived; OpenAPI 3.1 gives the bound as a number"}},
      {R"({"multipleOf": 0})", {}, {"multipleOf: the value is not a positive number"}},
      {R"({"multipleOf": "2"})", {}, {"multipleOf: the value is not a positive number"}},
      {R"({"multipleOf": 0.01})", {"multiple-of: P is a multiple of 0.01"}, {}},
      {R"({"minimum": "1"})", {}, {"minimum: the value is not a number"}},
      {R"({"maximum": 1234567890.123456})", {}, {"maximum: the value has more than 15 significant digits (specification 4.2)"}},
      {R"({"minimum": 0.000001})", {"minimum: P is at least 0.000001"}, {}},
      {R"({"exclusiveMaximum": 1.50, "exclusiveMinimum": -2})",
       {"exclusive-minimum: P is greater than -2", "exclusive-maximum: P is less than 1.5"}, {}},
  };
  // Each id must start with order.p. and each skip with /properties/p/, since the prefixes are cut
  // by length.
  for (const Case& c : cases) {
    Walk w = property(c.Schema);
    Lines rules, skips;
    for (const Value& record : w.Records) {
      std::string id = record.asObject().str("id");
      rules.push_back(id.substr(std::string("order.p.").size()) + ": " + record.asObject().str("title"));
    }
    for (const std::string& skip : w.Skips) skips.push_back(skip.substr(std::string("/properties/p/").size()));
    EXPECT_EQ(rules, c.Rules) << c.Schema;
    EXPECT_EQ(skips, c.Skips) << c.Schema;
  }
}

TEST(DeriveConstraints, Expressions) {
  // Even with type integer, min-length is guarded by typeOf string, so it applies only when the
  // value is text. The type rule is guarded only by exists.
  Walk w = property(R"({"type": "integer", "enum": [1, "a", true], "minLength": 2, "format": "email",
                        "minimum": 1.50, "multipleOf": 5})");
  EXPECT_EQ(w.member("order.p.type", "assert"),
            R"({"op":"and","args":[{"op":"eq","args":[{"op":"typeOf","args":[{"var":"data.p"}]},"number"]},)"
            R"({"op":"eq","args":[{"op":"mod","args":[{"var":"data.p"},1]},0]}]})");
  EXPECT_EQ(w.member("order.p.type", "when"), R"({"op":"exists","args":[{"var":"data.p"}]})");
  EXPECT_EQ(w.member("order.p.enum", "assert"),
            R"({"op":"in","args":[{"var":"data.p"},{"op":"list","args":[1,"a",true]}]})");
  EXPECT_EQ(w.member("order.p.enum", "finding"),
            R"({"code":"","message":"generated.enum","args":{"field":"P","allowed":{"op":"list","args":[1,"a",true]}}})");
  EXPECT_EQ(w.member("order.p.min-length", "assert"), R"({"op":"gte","args":[{"op":"len","args":[{"var":"data.p"}]},2]})");
  EXPECT_EQ(w.member("order.p.min-length", "when"), R"({"op":"eq","args":[{"op":"typeOf","args":[{"var":"data.p"}]},"string"]})");
  EXPECT_EQ(w.member("order.p.format", "finding"), R"({"code":"","message":"generated.formatEmail","args":{"field":"P"}})");
  // The assert keeps the written 1.50, while the title in the table shows 1.5.
  EXPECT_EQ(w.member("order.p.minimum", "assert"), R"({"op":"gte","args":[{"var":"data.p"},1.50]})");
  EXPECT_EQ(w.member("order.p.minimum", "when"), R"({"op":"eq","args":[{"op":"typeOf","args":[{"var":"data.p"}]},"number"]})");
  EXPECT_EQ(w.member("order.p.multiple-of", "assert"), R"({"op":"eq","args":[{"op":"mod","args":[{"var":"data.p"},5]},0]})");
  // The finding carries the factor beside the field name, and enum's finding carries the same list
  // expression as its assert.
  EXPECT_EQ(w.member("order.p.multiple-of", "finding"),
            R"({"code":"","message":"generated.multipleOf","args":{"field":"P","factor":5}})");
}

TEST(DeriveConstraints, KeywordOrderWithinAProperty) {
  // Rules come in a fixed order regardless of document order. type, enum, the string keywords,
  // format, the bounds with their exclusive forms, multipleOf and the item counts come first, then
  // items-type, then nested properties. items is derived here because the type includes array and
  // the entries are not objects.
  Walk w = property(R"({"maxItems": 1, "minItems": 0, "multipleOf": 1, "exclusiveMaximum": 9, "maximum": 9,
                        "exclusiveMinimum": 0, "minimum": 0, "format": "uuid", "pattern": "x", "maxLength": 1,
                        "minLength": 0, "enum": ["x"], "type": ["string", "array"], "not": {},
                        "items": {"type": "string"}, "properties": {"q": {"type": "string"}}})");
  Lines suffixes;
  for (const Value& record : w.Records) suffixes.push_back(record.asObject().str("id"));
  EXPECT_EQ(suffixes, (Lines{"order.p.type", "order.p.enum", "order.p.min-length", "order.p.max-length", "order.p.pattern",
                             "order.p.format", "order.p.minimum", "order.p.exclusive-minimum", "order.p.maximum",
                             "order.p.exclusive-maximum", "order.p.multiple-of", "order.p.min-items", "order.p.max-items",
                             "order.p.items-type", "order.p.q.type"}));
  // not is the only skip; the other keywords all yield rules.
  EXPECT_EQ(w.Skips, Lines{"/properties/p/not: schema composition is not derived; write the rule by hand"});
}

TEST(DeriveConstraints, Positive) {
  // positive reads number text: a leading + and leading zeros are accepted, while zero in any
  // spelling (0.0, -0, 0e5) and negatives are refused, matching the multipleOf 0 skip.
  for (const char* n : {"1", "+1", "0.5", "1e-300", "007"}) EXPECT_TRUE(positive(n)) << n;
  for (const char* n : {"0", "-1", "0.0", "-0.5", "-0", "0e5"}) EXPECT_FALSE(positive(n)) << n;
}

}  // namespace
}  // namespace pelg::derive
