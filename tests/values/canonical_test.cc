#include "values/canonical.h"

#include <gtest/gtest.h>

#include <map>

#include "values/json.h"
#include "values/normalize.h"
#include "values/value_ops.h"
#include "platform/sha256.h"

namespace pelg {
namespace {

Value parsed(std::string_view text) {
  Result<Value> v = ParseJSON(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

std::string canonicalOf(std::string_view text) {
  Result<std::string> c = canonicalOfHost(parsed(text));
  EXPECT_TRUE(c.ok()) << text << ": " << (c.ok() ? "" : c.error().message());
  return c.ok() ? *c : "";
}

TEST(Canonical, SortsMembersAndDropsWhitespace) {
  const struct {
    const char* Text;
    const char* Want;
  } cases[] = {
      {R"({"b": 1, "a": [true, null], "A": "x"})", R"({"A":"x","a":[true,null],"b":1})"},
      {R"([1.0, 1E+2, -0.000])", "[1,100,0]"},
      {R"({"z": {"y": 1, "x": {}}, "e": []})", R"({"e":[],"z":{"x":{},"y":1}})"},
      {R"(["tab\tquote\" < \u00e9 \u2028"])", "[\"tab\\tquote\\\" < \xC3\xA9 \xE2\x80\xA8\"]"},
      {R"(1e21)", "1000000000000000000000"},
      {R"(1e-7)", "0.0000001"},
      {R"(0.10000000000000000001)", "0.1"},  // normalized through a double first
      {R"(9007199254740993)", "9007199254740992"},
      {R"(-2.50)", "-2.5"},
      {R"("")", "\"\""},
      {R"(null)", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalOf(c.Text), c.Want) << c.Text;
}

TEST(Canonical, OrdersMembersByUTF16CodeUnits) {
  // U+1F600 is D83D DE00 in UTF-16 and so comes before U+FF01, though its UTF-8 bytes sort after.
  Value v = parsed("{\"\xEF\xBC\x81\":1,\"\xF0\x9F\x98\x80\":2,\"a\":3,\"B\":4,\"\xC3\xA9\":5}");
  EXPECT_EQ(canonical(v), "{\"B\":4,\"a\":3,\"\xC3\xA9\":5,\"\xF0\x9F\x98\x80\":2,\"\xEF\xBC\x81\":1}");
}

TEST(Canonical, IgnoresMemberOrderUnlikeTheOrderedWriter) {
  Value first = parsed(R"({"a":1,"b":{"c":[1,2],"d":"x"}})");
  Value second = parsed(R"({"b":{"d":"x","c":[1.0,2]},"a":1})");
  EXPECT_TRUE(equal(first, second));
  EXPECT_EQ(*canonicalOfHost(first), *canonicalOfHost(second));
  EXPECT_NE(*MarshalIndent(first, "  "), *MarshalIndent(second, "  "));
  EXPECT_EQ("sha256:" + sha256Hex(*canonicalOfHost(first)), "sha256:" + sha256Hex(*canonicalOfHost(second)));
}

TEST(Canonical, NormalizesHostValuesAndReturnsTheirError) {
  auto o = Object::make();
  o->Set("nil", Value(ObjectPtr()));
  o->Set("n", Value::numberText("1.50"));
  EXPECT_EQ(*canonicalOfHost(Value(o)), R"({"n":1.5,"nil":null})");
  EXPECT_EQ(canonical(Value(o)), R"({"n":1.5,"nil":{}})");  // model values are taken as they are

  Result<std::string> bad = canonicalOfHost(parsed(R"({"b":1e400,"a":"x"})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "pellagon: the number 1e400 is outside the range of a double");

  std::map<std::string, Value> map{{"b", Value::numberText("2")}, {"a", Value::numberText("1")}};
  Result<Value> fromMap = normalize(map);
  EXPECT_EQ(canonical(*fromMap), R"({"a":1,"b":2})");
}

TEST(Canonical, WritesDecimalsInPlainNotation) {
  Value v = Value::list({Value(Decimal(false, uint64_t{15}, -1)), Value(Decimal(true, uint64_t{1}, 25)),
                         Value(Decimal(false, uint64_t{123}, -12))});
  EXPECT_EQ(canonical(v), "[1.5,-10000000000000000000000000,0.000000000123]");
  EXPECT_EQ(*canonicalOfHost(v), "[1.5,-10000000000000000000000000,0.000000000123]");
}

TEST(UTF16Less, ComparesCodeUnitsNotBytes) {
  const struct {
    std::string A, B;
    bool Less;
  } cases[] = {
      {"B", "a", true},
      {"a", "B", false},
      {"ab", "abc", true},
      {"abc", "ab", false},
      {"same", "same", false},
      {"", "a", true},
      {"x\xF0\x9F\x98\x80", "x\xEF\xBC\x81", true},     // U+1F600 before U+FF01
      {"x\xEF\xBC\x81", "x\xF0\x9F\x98\x80", false},
      {"\xF0\x90\x80\x80", "\xEE\x80\x80", true},       // U+10000 (D800 DC00) before U+E000
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", true},   // same high surrogate, low decides
      {"\xC3\xA9", "\xC3\xAA", true},
      {"\xE2\x82\xAC", "\xE2", true},                   // U+20AC before the invalid byte (U+FFFD)
      {"\xE2", "\xE2\x82\xAC", false},                  // though it is a byte prefix
      {"\xFF", "\xEF\xBF\xBD", false},                  // an invalid byte equals U+FFFD
      {"\xEF\xBF\xBD", "\xFF", false},
      {"\xFF", "\xEF\xBF\xBD" "a", true},
      {"\xC3\xA9z", "\xC3\xA9\xF0\x9F\x98\x80", true},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16Less(c.A, c.B), c.Less) << c.A << " < " << c.B;
}

TEST(Canonical, HandlesVeryDeepValues) {
  Value v = Value::numberText("1");
  for (int i = 0; i < 100000; ++i) {
    auto o = Object::make();
    o->Set("b", Value::boolean(true));
    o->Set("a", v);
    v = Value(o);
  }
  std::string c = canonical(v);
  EXPECT_EQ(c.size(), 1 + 15 * 100000u);
  EXPECT_EQ(c.substr(0, 10), R"({"a":{"a":)");
  EXPECT_EQ(c.substr(c.size() - 20), R"(,"b":true},"b":true})");
  EXPECT_EQ(*canonicalOfHost(v), c);
}

}  // namespace
}  // namespace pelg
