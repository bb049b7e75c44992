/*
 * Checks the YAML writer from the smallest piece up: the choice between plain and double-quoted
 * scalars, the escapes inside quotes, canonical number text, flow forms, and flow or block style
 * chosen by depth and by a width of 120 code points. The whole-file test fixes the header
 * comments, blank lines and indentation that toYAML produces. The read-back tests run written text
 * through parseYAML and the strict ruleset reader. They require readsBackAsItself and the
 * ReadsBack flag of writeYAML to agree with that reader case by case, also when one Value sits at
 * several places in a document.
 */
#include "derive/writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "derive/naming.h"
#include "derive/reader.h"
#include "same_tree.h"
#include "values/decimal.h"
#include "values/json.h"
#include "values/portable_yaml.h"

namespace pelg::derive {
namespace {

// Turns a JSON literal of the cases below into a Value.
Value json(const char* text) { return *ParseJSON(text); }

// Each quoted text would otherwise read as something other than that string, or lose characters:
// numbers in several notations, null and boolean words, dates and times, a key-value pair, a
// comment, indicator characters, blanks at the ends or doubled, a tab, and non-ASCII bytes. The
// plain list marks the limits: a version number, the single letters y and n, a leading slash or
// dollar sign, and quotes or parentheses inside words stay unquoted.
TEST(DeriveWriter, QuotesEveryStringAReaderWouldTakeForSomethingElse) {
  const char* quotedTexts[] = {
      "", "1.0", "1e5", "012", "null", "Null", "~", "yes", "no", "on", "off", "1_000", "0b101",
      "2024-01-31", "12:30", "a: b", "#x", " lead", "trail ", "two  blanks", "{field} is required.",
      "./openapi.yaml#/components/schemas/Order", "na\xC3\xAFve", "<<", "=", "!", "&", "*", "-", "a\tb",
  };
  // Comparing with doubleQuoted of the same text checks only the choice to quote; the escapes
  // themselves are checked in QuotedEscapes.
  for (const char* t : quotedTexts) EXPECT_EQ(scalarText(Value::string(t)), doubleQuoted(t)) << t;
  const char* plainTexts[] = {
      "1.0.0", "y", "n", "RuleSet", "GEN-ORDER-020", "/components/schemas/Order", "$ref", "x-generated-from",
      "O'Brien", "a (b) c", "an object", "a.b+c@d",
  };
  for (const char* t : plainTexts) EXPECT_EQ(scalarText(Value::string(t)), t) << t;
}

TEST(DeriveWriter, QuotedEscapes) {
  struct Case {
    const char* In;
    const char* Out;
  } cases[] = {
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nbreak\r\t", "\"line\\nbreak\\r\\t\""},
      {"\x1B\x7F", "\"\\x1B\\x7F\""},
      {"\xC2\xA0|\xC2\xA1", "\"\\xA0|\xC2\xA1\""},
      {"\xE2\x80\xA8\xEF\xBB\xBF\xEF\xBF\xBE", "\"\\u2028\\uFEFF\\uFFFE\""},
      {"\xF0\x9F\x98\x80", "\"\\U0001F600\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},
      {"it's / ok", "\"it's / ok\""},
  };
  for (const Case& c : cases) EXPECT_EQ(doubleQuoted(c.In), c.Out) << c.In;
}

// Numbers come out in one shortest form: trailing zeros, a plus sign and leading zeros go,
// exponents are written out, and negative zero becomes 0. Past 2^53 the value is rounded as a
// double, so 9007199254740993 prints as 9007199254740992 and 12345678901234567890 as
// 12345678901234567000. Non-numbers such as abc, a lone minus or the empty string come back
// unchanged, as does 1e999.
TEST(DeriveWriter, CanonNum) {
  struct Case {
    const char* In;
    const char* Out;
  } cases[] = {
      {"1.50", "1.5"}, {"15e-1", "1.5"},  {"1.5", "1.5"},     {"10", "10"},
      {"1e1", "10"},   {"+007", "7"},     {"-0", "0"},        {"2.0", "2"},
      {"1e3", "1000"}, {"1.5e-7", "0.00000015"}, {"-0.0", "0"}, {"-12", "-12"},
      {"9007199254740992", "9007199254740992"},
      {"9007199254740993", "9007199254740992"},
      {"12345678901234567890", "12345678901234567000"},
      {"1e999", "1e999"}, {"abc", "abc"},
      {"0", "0"}, {"00", "0"}, {"-", "-"}, {"", ""},
      {"123456789012345", "123456789012345"}, {"-123456789012345", "-123456789012345"},
      {"1234567890123456", "1234567890123456"}, {"-0012", "-12"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonicalNumberText(c.In), c.Out) << c.In;
}

TEST(DeriveWriter, FlowForms) {
  EXPECT_EQ(flow(json(R"(["a", "b"])")), "[a, b]");
  EXPECT_EQ(flow(json(R"([{"var": "data.x"}, 1])")), "[ { var: data.x }, 1 ]");
  EXPECT_EQ(flow(json("[[]]")), "[ [] ]");
  EXPECT_EQ(flow(json("[]")), "[]");
  EXPECT_EQ(flow(json("{}")), "{}");
  EXPECT_EQ(flow(json(R"({"a": null, "b": true, "c": 1.50})")), "{ a: null, b: true, c: 1.5 }");
}

TEST(DeriveWriter, BlockStyleByDepthAndWidth) {
  // A non-empty container at depth 1 or more is block style however short.
  EXPECT_EQ(lines("metadata:", json(R"({"id": "x"})"), 0, 1), (std::vector<std::string>{"metadata:", "  id: x"}));
  // At depth 0 a line of exactly 120 code points stays in flow style; 121 breaks.
  auto entry = [](size_t length, const std::string& filler) {
    std::string value;
    while (value.size() < length) value += filler;
    return value;
  };
  std::string key = "k:";  // "k: [" + value + "]" is 5 code points more than the value
  std::string fits = entry(115, "a");
  EXPECT_EQ(lines(key, Value::list({Value::string(fits)}), 0, 0).size(), 1u);
  // One letter more gives 121 code points, so the list breaks into block form with its dash
  // indented two under the key.
  EXPECT_EQ(lines(key, Value::list({Value::string(fits + "a")}), 0, 0),
            (std::vector<std::string>{"k:", "  - " + fits + "a"}));
  // Code points, not bytes: 115 accented letters fit although they take 230 bytes (quoted, so 113).
  std::string accents;
  for (int i = 0; i < 113; ++i) accents += "\xC3\xA9";
  // The line counts 4 + 115 + 1 = 120 code points but 233 bytes, so a width counted in bytes would
  // have broken it.
  EXPECT_EQ(lines(key, Value::list({Value::string(accents)}), 0, 0).size(), 1u);
  // A list nested directly in a list gives a line that ends in "-".
  std::string longText = entry(130, "b");
  // The outer list is block style at depth 1, and its only entry is a list, so that dash stands
  // alone and the inner entries indent two further.
  EXPECT_EQ(lines("k:", Value::list({Value::list({Value::string(longText)})}), 0, 1),
            (std::vector<std::string>{"k:", "  -", "    - " + longText}));
  // An Object as a list entry shares its first line with the dash.
  EXPECT_EQ(lines("-", json(R"({"id": "a", "kind": "validation"})"), 2, 1),
            (std::vector<std::string>{"  - id: a", "    kind: validation"}));
}

// Header entries become comment lines: trailing blanks are cut, an empty entry gives a bare #, and
// each line break turns into a space, so the CR LF of the third entry gives two. The two leading
// scalars share a block, each later member follows a blank line, and so do block-style rules
// entries; the short scope entry stays a flow Object on its dash line.
TEST(DeriveWriter, TheWholeFile) {
  Value document = json(R"({
    "pellagon": "1.0.0", "kind": "RuleSet",
    "metadata": {"id": "acme.x", "version": "1.0.0"},
    "scope": [{"level": "organization", "id": "acme"}],
    "entities": {"Order": {"schema": {"$ref": "./openapi.yaml#/components/schemas/Order"}}},
    "rules": [{"id": "a", "kind": "validation"}, {"id": "b"}],
    "messages": {"en": {"generated.required": "{field} is required."}},
    "tests": []
  })");
  EXPECT_EQ(toYAML(document.asObject(), {"first  \t", "", "a\nb\r\nc"}),
            "# first\n"
            "#\n"
            "# a b  c\n"
            "pellagon: 1.0.0\n"
            "kind: RuleSet\n"
            "\n"
            "metadata:\n"
            "  id: acme.x\n"
            "  version: 1.0.0\n"
            "\n"
            "scope:\n"
            "  - { level: organization, id: acme }\n"
            "\n"
            "entities:\n"
            "  Order:\n"
            "    schema: { $ref: \"./openapi.yaml#/components/schemas/Order\" }\n"
            "\n"
            "rules:\n"
            "  - id: a\n"
            "    kind: validation\n"
            "\n"
            "  - id: b\n"
            "\n"
            "messages:\n"
            "  en:\n"
            "    generated.required: \"{field} is required.\"\n"
            "\n"
            "tests: []\n");
  // With no header and one member, the output is that single line with no leading blank line.
  EXPECT_EQ(toYAML(json(R"({"rules": []})").asObject(), {}), "rules: []\n");
}

// Texts that need quoting or escapes, and nested empty containers, must come back equal, compared
// as JSON; the numbers member is written but not compared.
TEST(DeriveWriter, WhatItWritesReadsBackAsTheSameValue) {
  Value document = json(R"({"texts": ["", "yes", "1.0", "a: b", "#", "tab\there", "\u00e9\u00a0\u2028\ud83d\ude00",
                                      "0b101", "0x1F", "2024-01-31", "<<", "line\nbreak", "\\", "\"", "' x"],
                            "numbers": [1, -2, 0.5],
                            "nested": {"a": [{"b": [1, {"c": null}]}, []], "d": {}}})");
  std::string yaml = toYAML(document.asObject(), {"header"});
  Result<Value> back = parseYAML(yaml);
  ASSERT_TRUE(back.ok()) << back.error().message() << "\n" << yaml;
  EXPECT_EQ(writeJSON(back->asObject().valueOrNull("texts")), writeJSON(document.asObject().valueOrNull("texts")));
  EXPECT_EQ(writeJSON(back->asObject().valueOrNull("nested")), writeJSON(document.asObject().valueOrNull("nested")));
}

// A document said to read back as itself is what the strict reader of ruleset
// files gives for the written file, kind for kind and without a problem; what
// it would read otherwise (or only with a problem) is not said to.
TEST(DeriveWriter, ReadsBackAsItselfOnlyWhereTheStrictReaderAgrees) {
  // Seventy nested lists around one text, used below as a value too deep to read back.
  Value deep = Value::string("leaf");
  for (int i = 0; i < 70; ++i) deep = Value::list({deep});
  // An Object whose only member is named <<; every case holding it expects no read-back.
  ObjectPtr merge = Object::make();
  merge->Set("<<", Value::string("x"));
  // One Value reused at several places, so a repeated text is judged at each place; notUTF8 does
  // the same for a text that fails.
  Value shared = Value::string("a shared text");
  Value notUTF8 = Value::string("\xFE");
  struct Case {
    const char* Name;
    Value Document;
    bool ReadsBack;
  } cases[] = {
      {"texts", json(R"({"t": ["", "y", "yes", "1.0", "a: b", "#", "tab\there", "\u00e9\u00a0\u2028\ud83d\ude00", "<<",
                                "0x1F", "2024-01-31", "line\nbreak", "\\", "' x", "GEN-ORDER-020"]})"),
       true},
      {"words", json(R"({"rules": [{"id": "a.b", "when": {"op": "exists", "args": [{"var": "data.a"}]}}]})"), true},
      {"whole numbers, booleans, null", json(R"({"n": [1, -2, 0, 9007199254740992], "b": [true, false], "z": null})"), true},
      {"a fraction not read as a float", json(R"({"n": 0.5})"), false},
      {"beyond 2^53", json(R"({"n": 12345678901234567890})"), false},
      {"a decimal", obj({{"n", Value(Decimal::fromInt(3))}}), false},
      {"not UTF-8", obj({{"s", Value::string("\xFF")}}), false},
      {"a member name not UTF-8", obj({{"\xFF", Value::string("x")}}), false},
      {"a merge key", obj({{"m", Value(merge)}}), false},
      {"deep", obj({{"d", deep}}), false},
      // The writer judges as it writes: what a flow form cut short or given up
      // for the block form left unwritten is judged where it is written.
      {"not UTF-8 past a flow form cut short",
       obj({{"rules", Value::list({obj({{"a", obj({{"long", Value::string(std::string(600, 'x'))},
                                                  {"s", Value::string("\xFF")}})}})})}}),
       false},
      {"a merge key past a flow form given up",
       obj({{"rules", Value::list({obj({{"a", obj({{"long", Value::string(std::string(150, 'x'))},
                                                  {"m", Value(merge)}})}})})}}),
       false},
      {"deep under a block form", obj({{"entities", obj({{"e", obj({{"long", Value::string(std::string(600, 'x'))},
                                                                     {"d", deep}})}})}}),
       false},
      {"a text met again", obj({{"t", Value::list({shared, shared, obj({{"u", shared}})})}}), true},
      {"a text not UTF-8 met again", obj({{"t", Value::list({notUTF8, Value::string("x"), notUTF8})}}), false},
      {"names alike but for a middle byte",
       json(R"({"l": [{"axxb": 1}, {"a\u00ffb": 1}, {"axxb": 2}, {"a<<b": 3}]})"), true},
      {"a name not UTF-8 among names alike",
       obj({{"l", Value::list({obj({{"axb", Value::string("1")}}), obj({{"a\xFF" "b", Value::string("1")}}),
                                obj({{"axb", Value::string("2")}})})}}),
       false},
  };
  // For every case, the standalone verdict and the flag of writeYAML must match, and writeYAML's
  // text must equal toYAML's. Only cases expected to read back are then parsed by the strict
  // reader, which must report no problems and give a tree equal to the input kind for kind.
  for (const Case& c : cases) {
    const Object& document = c.Document.asObject();
    EXPECT_EQ(readsBackAsItself(document), c.ReadsBack) << c.Name;
    Written written = writeYAML(document, {"header"});
    EXPECT_EQ(written.ReadsBack, c.ReadsBack) << c.Name;
    EXPECT_EQ(written.Text, toYAML(document, {"header"})) << c.Name;
    if (!c.ReadsBack) continue;
    Result<pelg::Document> read = pelg::parseYAML(toYAML(document, {"header"}));
    ASSERT_TRUE(read.ok()) << c.Name << ": " << read.error().message();
    EXPECT_TRUE(read->Problems.empty()) << c.Name;
    EXPECT_TRUE(test_support::sameTree(read->Value, c.Document)) << c.Name << "\n" << toYAML(document, {});
  }
}

// A list or Object met again in one document is written as at its first
// place, and judged as there, whatever it holds and however deep it lies
// again: the same document made of parts of its own reads the same.
TEST(DeriveWriter, ListsAndObjectsMetAgainAreWrittenAndJudgedAlike) {
  auto nested = [](Value leaf, int levels) {
    for (int i = 0; i < levels; ++i) leaf = Value::list({leaf});
    return leaf;
  };
  // The two deep parts differ only in DeepAt: ten levels of lists placed under 50 more still read
  // back, under 55 they do not.
  struct Part {
    const char* Name;
    std::function<Value()> Make;  // a new tree of the same value at each call
    int DeepAt;                   // how deep the part lies at its last place
    bool ReadsBack;
  } parts[] = {
      {"a short list", [] { return json(R"(["create", "update"])"); }, 2, true},
      {"an Object", [] { return json(R"({"entity": "Order", "field": "/a", "n": [1, {"b": null}]})"); }, 2, true},
      {"a text not UTF-8", [] { return Value::list({Value::string("ok"), Value::string("\xFE")}); }, 2, false},
      {"a merge key", [] { return obj({{"<<", Value::string("x")}}); }, 2, false},
      {"a form cut short", [] { return obj({{"long", Value::string(std::string(600, 'x'))}, {"s", Value::string("y")}}); }, 2, true},
      {"a form given up", [] { return obj({{"long", Value::string(std::string(150, 'x'))}, {"s", Value::string("y")}}); }, 2, true},
      {"a part deep again", [&] { return nested(Value::string("leaf"), 10); }, 55, false},
      {"a part not deep again", [&] { return nested(Value::string("leaf"), 10); }, 50, true},
  };
  for (const Part& part : parts) {
    // make is called five times: under a, as the first entry of b, under c inside b, under d in a
    // second rule, and at the bottom of DeepAt lists under deep.
    auto document = [&](const std::function<Value()>& make) {
      Value entry = obj({{"a", make()}, {"b", Value::list({make(), obj({{"c", make()}})})}});
      return obj({{"rules", Value::list({entry, obj({{"d", make()}})})}, {"deep", nested(make(), part.DeepAt)}});
    };
    // shared hands out one Value at all five places while apart builds a fresh tree for each, so
    // equal text shows a repeated Value is written as its copy would be.
    Value once = part.Make();
    Value shared = document([&] { return once; });
    Value apart = document(part.Make);
    Written written = writeYAML(shared.asObject(), {});
    EXPECT_EQ(written.Text, writeYAML(apart.asObject(), {}).Text) << part.Name;
    // The shared document's verdict must match the expected one both from writeYAML and from
    // readsBackAsItself.
    EXPECT_EQ(written.ReadsBack, part.ReadsBack) << part.Name;
    EXPECT_EQ(readsBackAsItself(shared.asObject()), part.ReadsBack) << part.Name;
  }
}

}  // namespace
}  // namespace pelg::derive
