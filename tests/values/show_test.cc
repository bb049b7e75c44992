// A value as messages quote it: compact JSON cut after 80 bytes at a
// character boundary, and written no further than it is shown.

#include "values/show.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/utf8.h"
#include "value_documents.h"

namespace pelg {
namespace {

Value str(std::string s) { return Value::string(std::move(s)); }

using testing::json;
using testing::shared;

TEST(Show, CompactAndCut) {
  EXPECT_EQ(show(str("ab")), "\"ab\"");
  EXPECT_EQ(show(Value()), "null");
  ObjectPtr o = Object::make();
  o->Set("b", Value::numberText("1.50"));
  o->Set("a", Value::list({Value::boolean(true), Value(Decimal::fromInt(-3))}));
  EXPECT_EQ(show(Value(o)), "{\"b\":1.50,\"a\":[true,-3]}");

  // A string shown as 80 bytes: 78 letters between the quotes.
  std::string exact = show(str(std::string(78, 'x')));
  EXPECT_EQ(exact.size(), 80u);
  EXPECT_EQ(exact, "\"" + std::string(78, 'x') + "\"");
  std::string cut = show(str(std::string(79, 'x')));
  EXPECT_EQ(cut.size(), 83u);
  EXPECT_EQ(cut, "\"" + std::string(79, 'x') + "...");
}

TEST(Show, CutsAtACharacterBoundary) {
  // "é" is two bytes; after a quote and 78 or 76 letters one lies across byte 80.
  struct Case { size_t Letters; size_t ShownBytes; };
  const Case cases[] = {{77, 80}, {78, 79}, {76, 79}};
  for (const Case& c : cases) {
    std::string s = std::string(c.Letters, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9";
    std::string shown = show(str(s));
    ASSERT_GT(shown.size(), 80u);
    EXPECT_EQ(shown.size(), c.ShownBytes + 3) << c.Letters;
    EXPECT_TRUE(utf8::valid(shown)) << c.Letters;
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  }
  // A four-byte character straddling the cut goes whole.
  std::string s = std::string(78, 'x') + "\xF0\x9F\x98\x80" + "tail";
  std::string shown = show(str(s));
  EXPECT_EQ(shown, "\"" + std::string(78, 'x') + "...");
}

// show wrote the whole value before cutting it to 80 bytes; a value that shares
// one list at every level is tiny in memory and endless when written out.
TEST(ShowRobustness, WritesNoMoreThanItShows) {
  std::string text = show(shared(100));
  EXPECT_EQ(text.size(), 83u);
  EXPECT_EQ(text.substr(0, 10), R"([[[[[[[[[[)");
  EXPECT_EQ(text.substr(80), "...");
  EXPECT_EQ(show(json(R"({"a":[1,"b"]})")), R"({"a":[1,"b"]})");
}

TEST(ShowRobustness, PrefixIsTheWholeTextWhenShort) {
  Value v = json(R"({"a":[1,2.50,"x"],"b":{}})");
  EXPECT_EQ(writeJSONPrefix(v, 1000), writeJSON(v));
  std::string cut = writeJSONPrefix(v, 5);
  EXPECT_GE(cut.size(), 5u);
  EXPECT_EQ(writeJSON(v).substr(0, cut.size()), cut);
}

}  // namespace
}  // namespace pelg
