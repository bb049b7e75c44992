/*
 * Tests for the JSON value model: the ordered Object, reading with ParseJSON, the writers
 * writeJSON, Marshal, MarshalIndent and appendString, and normalize, isNormalized and clone. The
 * helpers parsedJSON and parseError wrap ParseJSON, so each test states either the value it
 * expects or the exact error message. Reading tests check that member order and number text stay
 * as written, and that errors name a zero-based byte offset. Writing tests compare writeJSON,
 * which copies stored text, with Marshal and MarshalIndent, which normalize first. The deep-value
 * test builds values in code to check that no operation recurses once per level.
 */
#include "values/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <type_traits>
#include <utility>

#include "values/normalize.h"
#include "values/value_ops.h"

namespace pelg {
namespace {

// On a parse error this records a non-fatal failure with the message and returns a null Value, so
// the test goes on and reports the later mismatches as well.
Value parsedJSON(std::string_view text) {
  Result<Value> v = ParseJSON(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error().message());
  return v.ok() ? *v : Value();
}

// The "(no error)" text makes an EXPECT_EQ against a message fail with a readable value when the
// input was wrongly accepted.
std::string parseError(std::string_view text) {
  Result<Value> v = ParseJSON(text);
  if (v.ok()) return "(no error)";
  return v.error().message();
}

// The text is not checked here: "x" and "nope" later become number Values and fail only when
// normalized.
Value numJSON(std::string text) { return Value::numberText(std::move(text)); }
Value strJSON(std::string text) { return Value::string(std::move(text)); }

// --- Object ---

TEST(Object, SetKeepsThePlaceOfAPresentName) {
  // Setting a name that is already present replaces its value in place, so "a" stays before "b"
  // after its value becomes 3. Delete returns whether it removed a member, so the second Delete of
  // "a" is false.
  auto o = Object::make();
  o->Set("a", numJSON("1"));
  o->Set("b", numJSON("2"));
  o->Set("a", numJSON("3"));
  EXPECT_EQ(o->Keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o->valueOrNull("a").asNumberText(), "3");
  EXPECT_EQ(o->Len(), 2u);
  EXPECT_TRUE(o->Delete("a"));
  EXPECT_FALSE(o->Delete("a"));
  EXPECT_EQ(o->Keys(), (std::vector<std::string>{"b"}));
  EXPECT_FALSE(o->has("a"));
}

// Typed reads return a default for a missing member or one of the wrong kind: str gives "" for a
// number and obj gives nullptr for a string. list on a missing name gives an empty list rather
// than null, because the test dereferences it. A Value that holds a null ObjectPtr reads as an
// empty Object, and so does orEmpty.
TEST(Object, TypedReadsGiveDefaults) {
  Value v = parsedJSON(R"({"s":"x","o":{"k":1},"l":[1],"n":2})");
  const Object& o = v.asObject();
  EXPECT_EQ(o.str("s"), "x");
  EXPECT_EQ(o.str("n"), "");
  EXPECT_EQ(o.obj("o")->Len(), 1u);
  EXPECT_EQ(o.obj("s"), nullptr);
  EXPECT_EQ(o.list("l")->size(), 1u);
  EXPECT_TRUE(o.list("missing")->empty());
  EXPECT_TRUE(o.valueOrNull("missing").isNull());
  Value nullObject{ObjectPtr()};
  EXPECT_EQ(nullObject.asObject().Len(), 0u);
  EXPECT_EQ(orEmpty(ObjectPtr())->Len(), 0u);
}

// A const Object hands out its parts for reading only; a mutable one hands out
// the parts themselves, so that a change through them is the Object's own.
TEST(Object, AConstObjectHandsOutItsPartsForReadingOnly) {
  // These checks run at compile time, so changing the const or mutable overloads breaks the build
  // rather than a test run.
  static_assert(std::is_same_v<decltype(std::declval<const Object&>().obj("")), ConstObjectPtr>);
  static_assert(std::is_same_v<decltype(std::declval<const Object&>().list("")), ConstListPtr>);
  static_assert(std::is_same_v<decltype(std::declval<Object&>().obj("")), ObjectPtr>);
  static_assert(std::is_same_v<decltype(std::declval<Object&>().list("")), ListPtr>);
  static_assert(std::is_same_v<decltype(orEmpty(std::declval<const ConstObjectPtr&>())), ConstObjectPtr>);
  Value v = parsedJSON(R"({"o":{"k":1},"l":[1]})");
  Object& o = *v.asObjectPtr();
  o.obj("o")->Set("added", Value());
  o.list("l")->push_back(Value());
  const Object& read = o;
  EXPECT_EQ(read.obj("o").get(), o.obj("o").get());
  EXPECT_EQ(writeJSON(v), R"({"o":{"k":1,"added":null},"l":[1,null]})");
  // Reading a missing list through the mutable overload gives an empty list but does not add a
  // member, as the next line checks.
  EXPECT_TRUE(o.list("missing")->empty());
  EXPECT_FALSE(o.has("missing"));
}

TEST(Object, EachVisitsTheMembersPresentWhenItStarts) {
  auto o = Object::make();
  o->Set("a", numJSON("1"));
  o->Set("b", numJSON("2"));
  std::vector<std::string> seen;
  // Appending while visiting must neither crash nor visit the new members.
  o->each([&](const std::string& name, const Value& v) {
    for (int i = 0; i < 50; ++i) o->Set(name + std::to_string(i), v);
    seen.push_back(name);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o->Len(), 102u);
}

// shallowCopy makes a new Object that shares the member values: adding "c" leaves the original
// with 2 members, and the list under "a" is the same pointer. update replaces "a" in its existing
// first place and appends "d", which gives a,b,c,d.
TEST(Object, CopyIsShallowAndUpdateMergesInOrder) {
  Value v = parsedJSON(R"({"a":[1],"b":2})");
  ObjectPtr copy = v.asObject().shallowCopy();
  copy->Set("c", numJSON("3"));
  EXPECT_EQ(v.asObject().Len(), 2u);
  EXPECT_EQ(copy->valueOrNull("a").asList(), v.asObject().valueOrNull("a").asList());  // shared
  Value other = parsedJSON(R"({"d":4,"a":5})");
  copy->update(other.asObject());
  EXPECT_EQ(writeJSON(Value(copy)), R"({"a":5,"b":2,"c":3,"d":4})");
}

// --- Reading ---

TEST(ParseJSON, RepeatedNamesKeepTheFirstPlaceAndTheLastValue) {
  // A repeated name keeps the place of its first occurrence and takes the value of its last.
  Value v = parsedJSON(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(v.asObject().Keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(v.asObject().valueOrNull("a").asNumberText(), "3");

  // Names alike in size and outer bytes, one written with an escape, and
  // repeats past the first 16 and 64 members.
  const struct {
    std::string Text;
    std::vector<std::string> Names;
    std::string Last;  // the member "x" after reading
  } cases[] = {
      {R"({"axb":1,"ayb":2,"x":0,"axb":3})", {"axb", "ayb", "x"}, "0"},
      {R"({"x":1,"\u0078":2})", {"x"}, "2"},
      {R"({"":1,"x":2,"":3})", {"", "x"}, "2"},
  };
  for (const auto& c : cases) {
    Value o = parsedJSON(c.Text);
    EXPECT_EQ(o.asObject().Keys(), c.Names) << c.Text;
    EXPECT_EQ(o.asObject().valueOrNull("x").asNumberText(), c.Last) << c.Text;
  }
  // For 17 members the text ends with "n0":"again","n16":"last". Keys keep their first order and
  // both values are replaced.
  for (size_t members : {17, 70}) {
    std::string text = "{";
    std::vector<std::string> names;
    for (size_t i = 0; i < members; ++i) {
      names.push_back("n" + std::to_string(i));
      text += "\"" + names.back() + "\":" + std::to_string(i) + ",";
    }
    text += "\"n0\":\"again\",\"n" + std::to_string(members - 1) + "\":\"last\"}";
    Value o = parsedJSON(text);
    EXPECT_EQ(o.asObject().Keys(), names);
    EXPECT_EQ(o.asObject().str("n0"), "again");
    EXPECT_EQ(o.asObject().str(names.back()), "last");
  }
}

// The reader stores every number literal as written, including 30 digits and 1e400, which are
// beyond a double. Only normalize rewrites them: 1.50 becomes 1.5, 1E2 becomes 100 and -0 becomes
// 0.
TEST(ParseJSON, KeepsNumberLiteralsAsWritten) {
  Value v = parsedJSON("[1.50, 1E2, -0, 123456789012345678901234567890, 1e400]");
  const List& items = *v.asList();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].asNumberText(), "1.50");
  EXPECT_EQ(items[1].asNumberText(), "1E2");
  EXPECT_EQ(items[2].asNumberText(), "-0");
  EXPECT_EQ(items[3].asNumberText(), "123456789012345678901234567890");
  EXPECT_EQ(items[4].asNumberText(), "1e400");
  Result<Value> n = normalize(parsedJSON("[1.50, 1E2, -0]"));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(writeJSON(*n), "[1.5,100,0]");
}

TEST(ParseJSON, ReadsEveryKind) {
  // Space, tab, CR and LF are accepted around the value. has("n") is true even though the value is
  // null, which valueOrNull alone cannot tell apart from a missing member.
  Value v = parsedJSON(" \t\r\n{\"n\":null,\"t\":true,\"f\":false,\"s\":\"x\",\"l\":[],\"o\":{}} \n");
  const Object& o = v.asObject();
  EXPECT_TRUE(o.valueOrNull("n").isNull());
  EXPECT_TRUE(o.has("n"));
  EXPECT_TRUE(o.valueOrNull("t").asBool());
  EXPECT_FALSE(o.valueOrNull("f").asBool());
  EXPECT_EQ(o.valueOrNull("s").asString(), "x");
  EXPECT_TRUE(o.valueOrNull("l").isList());
  EXPECT_TRUE(o.valueOrNull("l").asList()->empty());
  EXPECT_TRUE(o.valueOrNull("o").isObject());
  EXPECT_EQ(o.valueOrNull("o").asObject().Len(), 0u);
}

TEST(ParseJSON, DecodesEscapes) {
  const struct {
    const char* Text;
    std::string Want;
  } cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},               // a surrogate pair
      {R"("\ud83d")", "\xEF\xBF\xBD"},                         // lone high surrogate
      {R"("\ude00x")", "\xEF\xBF\xBDx"},                       // lone low surrogate
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},               // high, then no low
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\"\xFF\xFE\"", "\xFF\xFE"},  // invalid UTF-8 is kept byte for byte
      {"\"\x7F\"", "\x7F"},
  };
  for (const auto& c : cases) {
    Value v = parsedJSON(c.Text);
    ASSERT_TRUE(v.isString()) << c.Text;
    EXPECT_EQ(v.asString(), c.Want) << c.Text;
  }
}

// Input that stops early, including input that is only whitespace or a partial literal such as
// "tru", "-" or "1e+", gives the same message with no offset.
TEST(ParseJSON, ReportsTruncatedInputAsUnexpectedEOF) {
  for (const char* text : {"", "   ", "\n\t", "[", "[1,", "[1", "{", "{\"a\"", "{\"a\":", "{\"a\":1", "{\"a\":1,", "\"abc",
                           "\"a\\", "\"\\u12", "tru", "-", "1.", "1e", "1e+"}) {
    EXPECT_EQ(parseError(text), "unexpected EOF") << text;
  }
}

// Once a whole value has been read, any other non-whitespace is refused. "01" ends up here because
// a leading zero ends the literal.
TEST(ParseJSON, RefusesAnythingAfterTheValue) {
  for (const char* text : {"{}[]", "1 2", "\"a\" b", "null x", "[] \x01", "01", "{} }", "true false", "1\"x"}) {
    EXPECT_EQ(parseError(text), "unexpected data after the JSON value") << text;
  }
}

// The offset is zero-based and points at the offending byte, so in "[1,]" the ']' is at 3. A
// non-ASCII byte is named in hex, which makes a UTF-8 byte order mark a syntax error at offset 0.
TEST(ParseJSON, NamesSyntaxErrorsWithTheirByteOffset) {
  const struct {
    const char* Text;
    const char* Want;
  } cases[] = {
      {"[1,]", "JSON syntax error at byte offset 3: expected a JSON value, found ']'"},
      {"[1 2]", "JSON syntax error at byte offset 3: expected ',' or ']' after a list element, found '2'"},
      {"{\"a\":1 \"b\":2}", "JSON syntax error at byte offset 7: expected ',' or '}' after an object member, found '\"'"},
      {"{1:2}", "JSON syntax error at byte offset 1: expected a string as member name, found '1'"},
      {"{\"a\",1}", "JSON syntax error at byte offset 4: expected ':' after the member name, found ','"},
      {"{\"a\":1,}", "JSON syntax error at byte offset 7: expected a string as member name, found '}'"},
      {"+1", "JSON syntax error at byte offset 0: expected a JSON value, found '+'"},
      {".5", "JSON syntax error at byte offset 0: expected a JSON value, found '.'"},
      {"True", "JSON syntax error at byte offset 0: expected a JSON value, found 'T'"},
      {"nulx", "JSON syntax error at byte offset 3: expected the literal null, found 'x'"},
      {"-a", "JSON syntax error at byte offset 1: expected a digit after '-', found 'a'"},
      {"1.e5", "JSON syntax error at byte offset 2: expected a digit after the decimal point, found 'e'"},
      {"1e+x", "JSON syntax error at byte offset 3: expected a digit in the exponent, found 'x'"},
      {"\"a\tb\"", "JSON syntax error at byte offset 2: control character byte 0x09 in a string (write it as an escape)"},
      {"\"\\x\"", "JSON syntax error at byte offset 2: invalid escape 'x' in a string"},
      {"\"\\u12g4\"", "JSON syntax error at byte offset 5: expected a hexadecimal digit in a \\u escape, found 'g'"},
      {"\xEF\xBB\xBF{}", "JSON syntax error at byte offset 0: expected a JSON value, found byte 0xef"},
      {"[\"x\" , NaN]", "JSON syntax error at byte offset 7: expected a JSON value, found 'N'"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseError(c.Text), c.Want) << c.Text;
}

TEST(ParseJSON, LimitsNestingInsteadOfOverflowingTheStack) {
  // Builds depth opening texts, a 0, and depth closing texts.
  auto nested = [](size_t depth, const char* open, const char* close) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    s += "0";
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  // Exactly kMaxJSONDepth levels are accepted and one more is refused. The 1001st '[' sits at
  // offset 1000, and the messages give the limit as 1000.
  Result<Value> deepest = ParseJSON(nested(kMaxJSONDepth, "[", "]"));
  ASSERT_TRUE(deepest.ok());
  EXPECT_EQ(parseError(nested(kMaxJSONDepth + 1, "[", "]")),
            "JSON nested too deeply (more than 1000 levels) at byte offset 1000");
  // 100000 unclosed '[' fail on depth, not EOF, so the depth check is reached first. Each object
  // level is the 5 bytes {"a":, so the 1001st level opens at 5 × 1000 = 5000.
  EXPECT_EQ(parseError(std::string(100000, '[')),
            "JSON nested too deeply (more than 1000 levels) at byte offset 1000");
  EXPECT_EQ(parseError(nested(100000, "{\"a\":", "}")),
            "JSON nested too deeply (more than 1000 levels) at byte offset 5000");
  EXPECT_TRUE(ParseJSON(nested(kMaxJSONDepth, "{\"a\":", "}")).ok());
}

// --- Writing ---

TEST(MarshalIndent, WritesMembersInOrderWithTheIndent) {
  // The indented form puts ": " after each name, writes empty containers as {} or [] on one line
  // and has no trailing newline. Members keep their order, with z before a.
  Value v = parsedJSON(R"({"a":[1,{}],"b":[]})");
  Result<std::string> indented = MarshalIndent(v, "  ");
  ASSERT_TRUE(indented.ok());
  EXPECT_EQ(*indented,
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {}\n"
            "  ],\n"
            "  \"b\": []\n"
            "}");
  EXPECT_EQ(*Marshal(v), R"({"a":[1,{}],"b":[]})");
  EXPECT_EQ(*MarshalIndent(parsedJSON(R"({"z":1,"a":{"m":"x"}})"), "\t"), "{\n\t\"z\": 1,\n\t\"a\": {\n\t\t\"m\": \"x\"\n\t}\n}");
}

// Marshal normalizes before writing. 9007199254740993 is 2^53+1, which a double cannot hold, so it
// becomes 9007199254740992, and a null ObjectPtr is written as null.
TEST(MarshalIndent, NormalizesFirst) {
  auto o = Object::make();
  o->Set("n", numJSON("1.50"));
  o->Set("big", numJSON("9007199254740993"));
  o->Set("none", Value(ObjectPtr()));
  o->Set("empty", Value::list());
  EXPECT_EQ(*Marshal(Value(o)), R"({"n":1.5,"big":9007199254740992,"none":null,"empty":[]})");
  // The unnormalized writer copies number text and writes a null Object as {}.
  EXPECT_EQ(writeJSON(Value(o)), R"({"n":1.50,"big":9007199254740993,"none":{},"empty":[]})");

  // The error names 1e400 and not "x", which comes after it, because writing stops at the first
  // failing number.
  Result<std::string> bad = Marshal(Value::list({numJSON("1"), numJSON("1e400"), numJSON("x")}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "pellagon: the number 1e400 is outside the range of a double");
}

TEST(AppendString, EscapesOnlyWhatJSONRequires) {
  std::string out;
  appendString(out, "\"\\\t\x01<\xC3\xA9");
  EXPECT_EQ(out, "\"\\\"\\\\\\t\\u0001<\xC3\xA9\"");
  out.clear();
  appendString(out, std::string("\b\f\n\r\x1f\x00\x7f>&\xE2\x80\xA8\xFF", 13));
  EXPECT_EQ(out, "\"\\b\\f\\n\\r\\u001f\\u0000\x7f>&\xE2\x80\xA8\xFF\"");
}

TEST(WriteJSON, RoundTripsADocument) {
  const std::string text =
      R"({"id":"r-1","version":"1.2.0","rules":[{"when":{"op":">","args":[{"var":"amount"},1.50]},)"
      R"("tags":["a","b"],"on":true,"off":false,"none":null,"esc":"line\nnext \"q\" \\ \u0001"}],)"
      R"("empty":{},"nothing":[],"unicode":"caf)" "\xC3\xA9 \xF0\x9F\x98\x80" R"(","raw":"\u00e9"})";
  Value v = parsedJSON(text);
  std::string written = writeJSON(v);
  EXPECT_EQ(written.find("\\u00e9"), std::string::npos);  // written as the character itself
  Value again = parsedJSON(written);
  EXPECT_EQ(writeJSON(again), written);
  EXPECT_TRUE(equal(v, again));
  Result<std::string> indented = MarshalIndent(v, "  ");
  ASSERT_TRUE(indented.ok());
  // The indented form normalizes, so 1.50 becomes 1.5, and it is compared with the normalized
  // compact text.
  EXPECT_EQ(writeJSON(parsedJSON(*indented)), writeJSON(*normalize(v)));
}

// Values built in code are not bounded by the reader's limit: writing,
// copying, comparing and releasing them must not recurse once per level.
TEST(WriteJSON, HandlesVeryDeepValuesBuiltInCode) {
  // Even i adds a list and odd i adds an object holding "k", so the value alternates kinds 100000
  // levels deep.
  constexpr int kDepth = 100000;
  Value v = numJSON("1");
  for (int i = 0; i < kDepth; ++i) {
    if (i % 2 == 0) {
      v = Value::list({v});
    } else {
      auto o = Object::make();
      o->Set("k", v);
      v = Value(o);
    }
  }
  std::string compact = writeJSON(v);
  // Each of the 50000 lists adds "[" and "]" (2 bytes), each of the 50000 objects adds {"k": and }
  // (6 bytes), plus the 1: 100000 + 300000 + 1 = 400001.
  EXPECT_EQ(compact.size(), static_cast<size_t>(kDepth / 2 * 2 + kDepth / 2 * 6 + 1));
  Result<std::string> marshalled = Marshal(v);
  ASSERT_TRUE(marshalled.ok());
  EXPECT_EQ(*marshalled, compact);
  Value copy = clone(v);
  EXPECT_TRUE(equal(v, copy));
  EXPECT_EQ(writeJSON(copy), compact);
  Result<Value> normalized = normalize(v);
  ASSERT_TRUE(normalized.ok());
  EXPECT_TRUE(equalHost(v, *normalized));
}

// --- Normalizing and copying ---

TEST(Normalize, SortsHostMapsByBytes) {
  // Names are sorted by byte, so "C" (0x43) comes before the lowercase names, and 2.0 is written
  // as 2.
  std::map<std::string, Value> map{{"b", numJSON("1")}, {"a", numJSON("2.0")}, {"C", Value()}};
  Result<Value> v = normalize(map);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(writeJSON(*v), R"({"C":null,"a":2,"b":1})");
}

TEST(Normalize, TakesMachineNumbersThroughADouble) {
  // 2^53+1 rounds to 2^53 in a double. int64 max rounds to 2^63, whose shortest digits print as
  // 9223372036854776000. 0.1f widens exactly to 0.10000000149011612.
  EXPECT_EQ(writeJSON(*normalize(int64_t{9007199254740993})), "9007199254740992");
  // 2^63 and 2^64 in plain digits, with the shortest digits of their double.
  EXPECT_EQ(writeJSON(*normalize(std::numeric_limits<int64_t>::max())), "9223372036854776000");
  EXPECT_EQ(writeJSON(*normalize(std::numeric_limits<int64_t>::min())), "-9223372036854776000");
  EXPECT_EQ(writeJSON(*normalize(std::numeric_limits<uint64_t>::max())), "18446744073709552000");
  EXPECT_EQ(writeJSON(*normalize(42)), "42");
  EXPECT_EQ(writeJSON(*normalize(static_cast<unsigned char>(7))), "7");
  EXPECT_EQ(writeJSON(*normalize(0.1)), "0.1");
  EXPECT_EQ(writeJSON(*normalize(0.1f)), "0.10000000149011612");
  Result<Value> nan = normalize(std::nan(""));
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error().message(), "pellagon: NaN and infinity are not JSON numbers");
}

TEST(Normalize, BuildsNewContainersAndStopsAtTheFirstError) {
  // The normalized containers are new, as the different pointers show. The null ObjectPtr added
  // under "nil" becomes null.
  Value v = parsedJSON(R"({"b":[1.0,{"x":2E0}],"a":"s"})");
  v.asObjectPtr()->Set("nil", Value(ObjectPtr()));
  Result<Value> n = normalize(v);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(writeJSON(*n), R"({"b":[1,{"x":2}],"a":"s","nil":null})");
  EXPECT_NE(n->asObjectPtr(), v.asObjectPtr());
  EXPECT_NE(n->asObject().valueOrNull("b").asList(), v.asObject().valueOrNull("b").asList());

  // Members are normalized in order. The list under "a" holding "x" is fine, so "b":1e999 fails
  // first and "c" and "d" are never reached.
  Value bad = parsedJSON(R"({"a":[1,"x"],"b":1e999,"c":1e400})");
  bad.asObjectPtr()->Set("d", numJSON("nope"));
  Result<Value> failed = normalize(bad);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "pellagon: the number 1e999 is outside the range of a double");
  EXPECT_EQ(normalize(numJSON("1.2.3")).error().message(), "pellagon: \"1.2.3\" is not a JSON number");
}

TEST(Normalize, TakesTheObjectOfARecord) {
  // normalize takes the Object from jsonValue and keeps the record's member order, z before a,
  // unlike the sorting of host maps.
  struct Record : JSONValuer {
    ObjectPtr jsonValue() const override {
      auto o = Object::make();
      o->Set("z", numJSON("1.0"));
      o->Set("a", strJSON("x"));
      return o;
    }
  };
  Result<Value> v = normalize(Record());
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(writeJSON(*v), R"({"z":1,"a":"x"})");
}

// isNormalized is true only when the tree is already written in the form normalize gives.
// 1234567890123456 has 16 digits yet is true, because its double holds it exactly, and 1e+21 is
// the shortest form of its double.
TEST(Normalize, IsNormalizedTellsWhetherNormalizeWouldChangeAnything) {
  struct Case {
    const char* Name;
    Value Tree;
    bool Want;
  } cases[] = {
      {"scalars and texts", parsedJSON(R"({"a":[null,true,"x",1,-2.5,1e+21],"b":{}})"), true},
      {"a whole number written with a point", parsedJSON(R"({"a":[1,{"b":2.0}]})"), false},
      {"an exponent that is not the shortest form", parsedJSON("[1e3]"), false},
      {"trailing zeros", parsedJSON("[0.50]"), false},
      {"a decimal", Value::list({Value(Decimal::fromInt(1))}), false},
      {"a float read from YAML", Value::list({Value::floatNumberText("1")}), false},
      {"number text that is no number", Value::list({numJSON("01")}), false},
      {"a null Object reference", Value::list({Value(ObjectPtr())}), false},
      {"whole numbers up to fifteen digits and beyond", parsedJSON("[0,-15,999999999999999,-123456789012345,1234567890123456]"), true},
      {"a negative zero", parsedJSON("[-0]"), false},
      {"a whole number whose double is not its text", parsedJSON("[12345678901234567891]"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isNormalized(c.Tree), c.Want) << c.Name;
    // Where it says yes, normalize gives the same tree.
    if (c.Want) {
      EXPECT_EQ(writeJSON(*normalize(c.Tree)), writeJSON(c.Tree)) << c.Name;
    }
  }
}

TEST(Clone, CopiesDeeply) {
  Value original = parsedJSON(R"({"a":{"list":[1,2]},"s":"x"})");
  original.asObjectPtr()->Set("nil", Value(ObjectPtr()));
  Value copy = clone(original);
  // The push into the copy's nested list does not reach the original, which shows the copy is
  // deep. writeJSON writes the original's null ObjectPtr as {}.
  copy.asObjectPtr()->obj("a")->list("list")->push_back(numJSON("3"));
  copy.asObjectPtr()->Set("added", Value());
  EXPECT_EQ(writeJSON(original), R"({"a":{"list":[1,2]},"s":"x","nil":{}})");
  EXPECT_EQ(writeJSON(copy), R"({"a":{"list":[1,2,3]},"s":"x","nil":{},"added":null})");
  // clone replaces the null ObjectPtr with a real empty Object, so its pointer is not null.
  EXPECT_NE(copy.asObject().valueOrNull("nil").asObjectPtr(), nullptr);  // a null Object becomes a real empty one
}

}  // namespace
}  // namespace pelg
