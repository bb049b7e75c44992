// The one-pass normalizing reader and the word-at-a-time string scans must give
// exactly what ParseJSON followed by normalize, and the byte-wise writer, give.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values/json.h"
#include "values/normalize.h"

namespace pelg {
namespace {

// ParseJSON then normalize, written out; or the error message.
std::string twoPasses(const std::string& text) {
  Result<Value> v = ParseJSON(text);
  if (v) v = normalize(*v);
  return v ? writeJSON(*v) : "error: " + v.error().message();
}

std::string onePass(const std::string& text) {
  Result<Value> v = ParseNormalizedJSON(text);
  return v ? writeJSON(*v) : "error: " + v.error().message();
}

TEST(ParseNormalizedJSON, GivesWhatParsingThenNormalizingGives) {
  // Literals on both sides of every shortcut the reader takes for numbers.
  const std::vector<std::string> numbers = {
      "0", "-0", "0.0", "-0.0", "1", "-1", "10", "1500", "123456789012345", "1234567890123456",
      "99999999999999999999", "0.5", "0.50", "-0.25", "4.95", "150.5", "1.10", "0.000001", "0.0000001",
      "0.0000015", "0.00000123", "123.456", "12345678.1234567", "12345678.12345678", "1e2", "1E-7",
      "2.5e+3", "0.1", "0.30000000000000004", "007", "1e400", "-1e400", "1e-400", "9007199254740993"};
  for (const std::string& n : numbers) {
    std::string list = "[" + n + "]";
    EXPECT_EQ(onePass(list), twoPasses(list)) << n;
  }
  const std::vector<std::string> documents = {
      R"({"a":1.50,"b":[1e1,{"c":-0}],"d":"x"})",
      R"({"a":1e999,"a":2})",                  // the failing number was replaced
      R"({"a":1,"b":1e999,"a":1e9999})",       // the first failing number as the value stands
      R"([1e999, 2)",                          // the syntax error comes first
      R"({"s":"a\"b\\c\u00e9\n","t":"0123456789abcdef\u0001"})",
      "", "[", "nul"};
  for (const std::string& d : documents) EXPECT_EQ(onePass(d), twoPasses(d)) << d;
}

TEST(AppendString, EscapesAtEveryPlaceOfAWord) {
  // Each special byte at every offset of a text longer than two words.
  for (char special : std::string("\"\\\x01\x1f\n")) {
    for (size_t at = 0; at < 20; ++at) {
      std::string text(20, 'a');
      text[at] = special;
      text += "\xc3\xa9\x7f";  // bytes above 0x7f and DEL need no escape
      std::string expected = "\"";
      for (unsigned char c : text) {
        if (c == '"') expected += "\\\"";
        else if (c == '\\') expected += "\\\\";
        else if (c == '\n') expected += "\\n";
        else if (c < 0x20) expected += std::string("\\u00") + "0123456789abcdef"[c >> 4] + "0123456789abcdef"[c & 15];
        else expected += static_cast<char>(c);
      }
      expected += '"';
      std::string out;
      appendString(out, text);
      EXPECT_EQ(out, expected) << at;
      // And the reader takes the written text back to the same bytes.
      Result<Value> back = ParseJSON(out);
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(back->asString(), text) << at;
    }
  }
}

}  // namespace
}  // namespace pelg
